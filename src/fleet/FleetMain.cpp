#include "Fleet.h"

#include <string>
#include <vector>

#include "Conductor.h"
#include "Events.h"
#include "KestraneFwUpgrade.h"
#include "Options.h"
#include "PortWorker.h"
#include "SystemProcess.h"
#include "Usage.h"
#include "Version.h"

namespace {

const char kUsageLine[] =
    "Usage: KestraneFwUpgrade [--list | --port P [--baud B] | --list --port P [--baud B] | --all] [--json]\n"
    "       KestraneFwUpgrade --help | --version\n";

}  // namespace

int Fleet_Main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i] ? argv[i] : "");
    const fleet::Command command = fleet::parseCommand(arguments);
    switch (command.mode) {
    case fleet::Mode::Help: Usage_Print(); return EXIT_USAGE_SHOWN;
    case fleet::Mode::Version: Version_Print("KestraneFwUpgrade"); return EXIT_USAGE_SHOWN;
    case fleet::Mode::List:
        return command.portGiven ? fleet::runPortWorker(command) : fleet::runConductor(command);
    case fleet::Mode::Port: return fleet::runPortWorker(command);
    case fleet::Mode::All: return fleet::runConductor(command);
    case fleet::Mode::Refused: break;
    }
    fprintf(stderr, "KestraneFwUpgrade: %s\n%s", command.whyRefused.c_str(), kUsageLine);
    return fleet::kExitUsage;
}

void Fleet_PrintUsage(FILE* to) {
    fputs("Several units, and scripts (none of these waits for a key or asks a question):\n"
          "  --list          lists every serial port of the system with its device and USB identity\n"
          "                  (vendor and product id, serial number, product) where the system\n"
          "                  knows it, and the unit that answers on it: rate, TX or RX, firmware\n"
          "                  and FPGA versions. The ports are searched side by side, each with\n"
          "                  the search's own sequence; a unit hears only the search's probe,\n"
          "                  \"%fw -v\" and \"%fw -p\".\n"
          "  --port P        upgrades the unit on port P alone, searching that port at every rate\n"
          "                  (or at --baud B only). P is a COM number: 3, COM3.\n"
          "  --baud B        with --port: the unit's rate, one of 115200, 9600, 57600, 4800, 2400,\n"
          "                  1200.\n"
          "  --list --port P lists port P alone.\n"
          "  --all           upgrades every unit that --list finds, side by side, each by a\n"
          "                  process of its own (--port P --baud B). On a terminal one line per\n"
          "                  port changes in place; otherwise a line is written at each change.\n"
          "                  At the end, a table: port, USB serial, TX/RX, firmware before and\n"
          "                  after, time, result.\n"
          "  --json          JSON Lines on standard output instead of the console text, one\n"
          "                  object per event, with --list, --port or --all (README.md: the\n"
          "                  schema).\n"
          "  After the reboot these modes ask the unit for its firmware version again: a unit\n"
          "  counts as upgraded only when it runs the version this program carries.\n",
          to);
    fputs(fleet::systemUsageNotes(), to);
    fputs("Exit status of --list, --port and --all:\n"
          "  0         every unit found was upgraded (--list: at least one unit answered)\n"
          "  1         a unit was not upgraded: an upload failed, or after the reboot it\n"
          "            reports another version or none\n"
          "  2         an argument was refused (the usage line says which), before any port\n"
          "            was opened; or not enough memory\n"
          "  3         no unit answered (--port: on that port; --list, --all: on any port)\n"
          "  4         --port: the port does not exist\n"
          "  5         --port: the port cannot be used (held by another program, permission\n"
          "            denied, settings refused)\n",
          to);
}
