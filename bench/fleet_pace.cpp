// --list and --all over 32 simulated units (16 TX, 16 RX, every rate of the search),
// each figure beside the same program doing one port: --list against one port's search
// (--list --port of the slowest unit), --all against one unit's upgrade (--port of the
// same unit), with the parent's peak memory and CPU time. On Linux, and the Windows build
// under Wine when it is built.
//
// Real timing, and the simulators pace the line at its rate (--pace): a real unit takes
// its images at 11,520 bytes a second, so 32 upgrades wait on their lines side by
// side. The test-time build with unpaced simulators would push 32 images through
// pseudo-terminals as fast as two cores allow, and measure how the machine shares its
// cores among 64 processes rather than whether the tool keeps its units apart. About
// twenty minutes in all.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const int kUnits = 32;
const int kRates[] = {115200, 9600, 57600, 4800, 2400, 1200};
// The slowest unit: its search tries every rate before its own; RX has the larger image.
const int kSlowPort = 12;

std::string unitList() {
    std::string list;
    for (int port = 1; port <= kUnits; ++port) {
        if (!list.empty()) list += ",";
        const int rate = port == kSlowPort ? 1200 : kRates[(port - 1) % 5];
        list += std::to_string(port) + (port % 2 ? ":tx:" : ":rx:") + std::to_string(rate);
    }
    return list;
}

struct Measured {
    bool ended = false;
    int status = -1;
    double seconds = 0;
    double parentCpu = 0;     // user + system of the program's own process
    long parentPeakKiB = 0;   // its peak resident set
    std::string output;
};

// The program's own process, as /proc shows it until it ends.
void sample(pid_t pid, Measured& measured) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) measured.parentPeakKiB = std::max(measured.parentPeakKiB, atol(line.c_str() + 6));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    measured.parentCpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Under Wine the first start in a port directory makes its copy of the Wine prefix (some
// ten seconds): that is done before anything is timed.
void warmUp(const PortDir& ports) {
    TerminalProcess tool({binPath("KestraneFwUpgrade"), "--version"}, {{ports.envEntry()}, false, ""});
    tool.waitForExit(120000);
}

Measured run(const PortDir& ports, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {binPath("KestraneFwUpgrade")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Measured measured;
    const auto start = std::chrono::steady_clock::now();
    TerminalProcess tool(argv, {{ports.envEntry()}, false, ""});
    // 30 minutes: 32 paced upgrades take five.
    for (int waited = 0; waited < 18000 && !measured.ended; ++waited) {
        sample(tool.pid(), measured);
        measured.ended = tool.waitForExit(100);
    }
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!measured.ended) tool.kill();
    measured.status = tool.exitStatus();
    measured.output = tool.output();
    return measured;
}

// A pseudo-terminal lets the tool's last writes of an image slip some 1.2 s ahead of the
// paced line, and the simulator then hears the last byte at most --pace-lag-ms after the
// write (0.9 s by default) so that SUCCESS lands in the tool's one-second read. 32
// simulators and 32 tools on two shared cores can be late by more than the 0.1 s that
// leaves, which no real port shows (its writes return when the bytes have left); 0.3 s
// leaves room. One unit and 32 run alike, so the comparison stays fair.
std::vector<std::string> paced(std::vector<std::string> options) {
    options.insert(options.end(), {"--pace", "--pace-lag-ms", "300", "--version", "1.0.4 XC7A35 1.6 1",
                                   "--version-after", "1.0.6 XC7A35 1.6 1"});
    return options;
}

// The results that are not `upgraded`, one line each, to say what went wrong.
std::string otherResults(const std::string& output) {
    std::string text;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"event\":\"result\"") == std::string::npos || line.find("\"result\":\"upgraded\"") != std::string::npos)
            continue;
        text += "      not upgraded: " + line.substr(0, 400) + "\n";
    }
    return text;
}

int countResults(const std::string& output, const std::string& result) {
    int count = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"event\":\"result\"") != std::string::npos &&
            line.find("\"result\":\"" + result + "\"") != std::string::npos)
            ++count;
    return count;
}

// What a process of the program takes when it only prints its version: under Wine,
// what every Windows process has there (the loader, the system's libraries, the server
// connection). It ends before a sample could see it: its peak comes from the wait.
long versionPeakKiB() {
    PortDir ports;
    warmUp(ports);
    TerminalProcess tool({binPath("KestraneFwUpgrade"), "--version"}, {{ports.envEntry()}, false, ""});
    return tool.waitForExit(120000) ? tool.peakRssKiB() : 0;
}

// The parent's figures, beside the process of the one-port run (the peer above), which
// does the port's work itself.
std::string parentFigures(const Measured& parent, const Measured& peer) {
    char text[320];
    snprintf(text, sizeof text,
             "parent: peak RSS %.1f MiB (goal: under 16 MiB), CPU %.3f s (goal: under 1 s); the one-port run's "
             "process: %.1f MiB, %.3f s",
             static_cast<double>(parent.parentPeakKiB) / 1024, parent.parentCpu,
             static_cast<double>(peer.parentPeakKiB) / 1024, peer.parentCpu);
    std::string figures = text;
    if (testsWindowsPrograms()) {
        const long floorKiB = versionPeakKiB();
        snprintf(text, sizeof text,
                 "\n            the same program printing its version under Wine: %.1f MiB; what the run adds to "
                 "that: %.1f MiB",
                 static_cast<double>(floorKiB) / 1024, static_cast<double>(parent.parentPeakKiB - floorKiB) / 1024);
        figures += text;
    }
    return figures;
}

void listFigures(const char* system) {
    PortDir one;
    SimUnit slow(one.path(), paced({"--units", std::to_string(kSlowPort) + ":rx:1200"}));
    PortDir all;
    SimUnit units(all.path(), paced({"--units", unitList()}));
    if (!slow.ready() || !units.ready()) {
        fprintf(stderr, "fleet_pace: unit-sim did not start: %s%s\n", slow.startupText().c_str(),
                units.startupText().c_str());
        return;
    }
    warmUp(one);
    warmUp(all);
    const Measured peer = run(one, {"--list", "--port", std::to_string(kSlowPort), "--json"});
    const Measured fleet = run(all, {"--list", "--json"});
    printf("  --list, %s: %d units (%d TX, %d RX, every rate), all ports searched side by side\n", system, kUnits,
           kUnits / 2, kUnits / 2);
    printf("    one port's search (--list --port %d, RX at 1200 baud)  %7.2f s\n", kSlowPort, peer.seconds);
    printf("    --list over %d units                                   %7.2f s  %.2fx  (goal: at most 1.2x)  "
           "%d units listed%s\n",
           kUnits, fleet.seconds, fleet.seconds / peer.seconds, countResults(fleet.output, "listed"),
           fleet.status == 0 ? "" : "  -- EXIT STATUS NOT 0");
    printf("    %s\n", parentFigures(fleet, peer).c_str());
}

void allFigures(const char* system) {
    PortDir one;
    SimUnit slow(one.path(), paced({"--units", std::to_string(kSlowPort) + ":rx:1200"}));
    if (!slow.ready()) {
        fprintf(stderr, "fleet_pace: unit-sim did not start: %s\n", slow.startupText().c_str());
        return;
    }
    warmUp(one);
    const Measured peer = run(one, {"--port", std::to_string(kSlowPort), "--json"});
    slow.stop();
    PortDir all;
    SimUnit units(all.path(), paced({"--units", unitList()}));
    if (!units.ready()) {
        fprintf(stderr, "fleet_pace: unit-sim did not start: %s\n", units.startupText().c_str());
        return;
    }
    warmUp(all);
    const Measured fleet = run(all, {"--all", "--json"});
    const std::string tx = flatImageOfSample(kSampleTxFpga);
    const std::string rx = flatImageOfSample(kSampleRxFpga);
    const std::string mcu = flatImageOfSample(kSampleMcu);
    int exact = 0;
    for (int port = 1; port <= kUnits; ++port)
        if (units.saved(port, "fpga.bin") == (port % 2 ? tx : rx) && units.saved(port, "mcu.bin") == mcu) ++exact;
    printf("  --all, %s: %d units (%d TX, %d RX, every rate), images paced at 11,520 bytes/s\n", system, kUnits,
           kUnits / 2, kUnits / 2);
    printf("    one unit's upgrade (--port %d, RX at 1200 baud)        %7.1f s  %s\n", kSlowPort, peer.seconds,
           countResults(peer.output, "upgraded") == 1 ? "upgraded" : "-- NOT UPGRADED");
    printf("    --all over %d units                                   %7.1f s  %.3fx  (goal: at most 1.1x)  "
           "%d upgraded, %d of %d received exactly the flat images\n",
           kUnits, fleet.seconds, fleet.seconds / peer.seconds, countResults(fleet.output, "upgraded"), exact,
           kUnits);
    printf("    %s\n", parentFigures(fleet, peer).c_str());
    fputs(otherResults(peer.output + fleet.output).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    printf("fleet_pace: the shipping tool, real timing, paced simulated units\n");
    if (only.empty() || only == "list") listFigures("Linux");
    if (only.empty() || only == "all") allFigures("Linux");
    if (access((std::string(KESTRANE_BIN_DIR) + "/windows-programs/KestraneFwUpgrade").c_str(), X_OK) != 0 ||
        access((std::string(KESTRANE_WINDOWS_BIN_DIR) + "/KestraneFwUpgrade.exe").c_str(), F_OK) != 0) {
        printf("  (no Windows build: make windows, then make bench, for the figures under Wine)\n");
        return 0;
    }
    setenv("KESTRANE_TEST_TARGET", "windows", 1);
    if (only.empty() || only == "list") listFigures("Windows build under Wine (Wine lists no port: COM1-COM32 tried)");
    if (only.empty() || only == "all") allFigures("Windows build under Wine");
    return 0;
}
