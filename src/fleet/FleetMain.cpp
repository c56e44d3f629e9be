/*
 * Entry to the modes for several units. It copies the arguments into strings, parses them into a
 * Command, and then shows help or the version, refuses the command, or starts a run. A run first
 * ignores broken pipes, then goes either to the conductor or to a single port worker. Fleet_Main
 * catches memory and thread failures from all of this and returns exit status 2 with a message.
 * Fleet_PrintUsage writes this section of the usage text: the options, then the system's own
 * notes, then the exit statuses.
 */
#include "Fleet.h"

#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "Conductor.h"
#include "ExitStatus.h"
#include "Options.h"
#include "PortWorker.h"
#include "SystemProcess.h"
#include "Usage.h"
#include "Version.h"

namespace {

// A null argv entry becomes "", so parseCommand always gets exactly argc - 1 strings.
int runCommand(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i] ? argv[i] : "");
    const fleet::Command command = fleet::parseCommand(arguments);
    // Help, Version and Refused return without opening any port. Every other mode falls to the
    // default branch and starts a run.
    switch (command.mode) {
    case fleet::Mode::Help:
        Usage_Print();
        Fleet_PrintUsage(stdout);
        // The console run's usage is printed first, then this section after it.
        return EXIT_USAGE_SHOWN;
    case fleet::Mode::Version: Version_Print("KestraneFwUpgrade"); return EXIT_USAGE_SHOWN;
    case fleet::Mode::Refused: break;
    default:
        // A reader that goes away must not end a run in the middle of an upload.
        fleet::ignoreBrokenPipe();
        // --all, and --list without --port, go to the conductor. --port, --list --port and any
        // other run mode go to a single port worker.
        if (command.mode == fleet::Mode::All || (command.mode == fleet::Mode::List && !command.portGiven))
            return fleet::runConductor(command);
        return fleet::runPortWorker(command);
    }
    // Reached only for Refused: the reason, then the usage line, then status 2.
    fprintf(stderr, "KestraneFwUpgrade: %s\n%s", command.whyRefused.c_str(), fleet::kUsageLine);
    return fleet::kExitUsage;
}

}  // namespace

// std::bad_alloc and std::system_error (thrown, for one, when std::thread cannot start a thread)
// both end in kExitUsage after a message on standard error. Any other exception passes through.
int Fleet_Main(int argc, char** argv) {
    try {
        return runCommand(argc, argv);
    } catch (const std::bad_alloc&) {
        fputs("KestraneFwUpgrade: not enough memory to go on\n", stderr);
    } catch (const std::system_error& e) {
        fprintf(stderr, "KestraneFwUpgrade: the system refused a thread: %s\n", e.what());
    }
    return fleet::kExitUsage;
}

void Fleet_PrintUsage(FILE* to) {
    // Written in two blocks with the system's notes between them, so those notes come right after
    // the options and before the exit statuses.
    fputs("Several units, and scripts (none of these waits for a key or asks a question):\n"
          "  --list          lists every serial port with its device and USB identity (vendor\n"
          "                  and product id, serial number, product) where the system knows it,\n"
          "                  and the unit that answers on it: rate, TX or RX, firmware and FPGA\n"
          "                  versions, and whether it needs the upgrade. The ports are searched\n"
          "                  side by side; a unit hears only the search's probe, \"%fw -v\" and\n"
          "                  \"%fw -p\".\n"
          "  --port P        upgrades the unit on port P alone, searching that port at every rate\n"
          "                  (or at --baud B only). P is a COM number: 3, COM3.\n"
          "  --baud B        with --port: the unit's rate, one of 115200, 9600, 57600, 4800, 2400,\n"
          "                  1200.\n"
          "  --list --port P lists port P alone.\n"
          "  --all           upgrades every unit that --list finds and that needs it, side by\n"
          "                  side, each by a process of its own. On a terminal one line per port\n"
          "                  changes in place; otherwise a line is written at each change. At the\n"
          "                  end, a table: port, USB serial, TX/RX, firmware before and after,\n"
          "                  time, result, and for each unit not upgraded what to do next.\n"
          "  --ports LIST    with --list or --all: only these ports; LIST is ports separated by\n"
          "                  commas, each as --port takes it, or a range such as COM1-COM8.\n"
          "  --exclude LIST  with --list or --all: leaves these ports out (a modem, a UPS).\n"
          "  --force         with --port or --all: also upgrades a unit that already runs the\n"
          "                  firmware and FPGA configuration this program carries (without it,\n"
          "                  such a unit is reported \"already at\" and receives nothing).\n"
          "  --retry N       with --all: upgrades a unit again, up to N times (0 to 9), when its\n"
          "                  upload failed or was cut off; its row says so.\n"
          "  --json          JSON Lines on standard output instead of the console text, one\n"
          "                  object per event, with --list, --port or --all (README.md, in the\n"
          "                  release archive README.txt: the schema).\n"
          "  --log FILE      appends the same JSON Lines to FILE, beside the console text or the\n"
          "                  JSON of standard output: the record of every unit of a run.\n"
          "  After the reboot these modes ask the unit for its firmware version again: a unit\n"
          "  counts as upgraded only when it runs the version this program carries.\n",
          to);
    fputs(fleet::systemUsageNotes(), to);
    fputs("Exit status of --list, --port and --all:\n"
          "  0         every unit found was upgraded or already current (--list: at least one\n"
          "            unit answered), and every port could be searched\n"
          "  1         a unit was not upgraded: an upload failed, it is not supported, it\n"
          "            stopped answering, or after the reboot it reports another version\n"
          "  2         an argument was refused (the usage line says which), before any port\n"
          "            was opened; or not enough memory or threads (the upgrades under way\n"
          "            go on to their end first)\n"
          "  3         no unit answered (--port: on that port; --list, --all: on any port)\n"
          "  4         --port: the port does not exist\n"
          "  5         a port could not be used: --port: that one (held by another program,\n"
          "            permission denied, settings refused); --list, --all: a port could not\n"
          "            be searched (and no unit failed)\n"
          "  A closed standard output (a reader that went away) changes none of these: the\n"
          "  run goes on to its end and says the rest on standard error.\n",
          to);
}
