// --all: every unit found upgraded side by side, each by a process of its own, so that one
// unit's failure touches no other; a line per port while it runs (in place on a terminal,
// never taller than it), the table at the end; every stop reported truthfully, a reader
// that goes away never cutting an upload off, statuses a script can trust, units already
// done left alone, the failed ones retried, the record of --log beside the display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "FleetRunScreen.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

std::vector<std::string> unitsOptions(const std::string& units, bool newVersion = true,
                                      const char* version = "1.0.4 XC7A35 1.6 1", bool testTime = true) {
    std::vector<std::string> options = {"--units", units, "--version", version};
    if (newVersion) options.insert(options.end(), {"--version-after", "1.0.6 XC7A35 1.6 1"});
    if (testTime)
        for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

std::vector<std::string> toolArgv(const std::vector<std::string>& arguments, const char* tool = kTool) {
    std::vector<std::string> argv = {binPath(tool)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string quotedCommand(const std::vector<std::string>& arguments) {
    std::string command = "'" + binPath(kTool) + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    return command;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The lines that begin with "COMn   ", in their order.
std::vector<std::string> linesAbout(const std::string& output, int port) {
    std::vector<std::string> found;
    const std::string head = "COM" + std::to_string(port) + (port < 10 ? "   " : "  ");
    for (const std::string& line : linesOf(output))
        if (line.rfind(head, 0) == 0) found.push_back(line.substr(head.size()));
    return found;
}

// Once the tool has ended, none of its processes is left. Under Wine a Windows process
// that has ended can keep its Unix process for a moment while Wine tears it down: that is
// waited for, up to ten seconds; a process that really stays is still found.
void expectNoToolRunningFor(const std::string& portDir) {
    for (int waited = 0; testsWindowsPrograms() && waited < 100 && !toolsRunningFor(portDir).empty(); ++waited)
        usleep(100000);
    for (const pid_t pid : toolsRunningFor(portDir)) {
        ADD_FAILURE() << "a process of the tool still runs for " << portDir << ": " << pid;
        kill(pid, SIGKILL);
    }
}

// Waits until the JSON Lines so far satisfy reached; false when the tool ended first or
// after two minutes.
bool waitForEvents(TerminalProcess& tool, const std::function<bool(const std::vector<Json>&)>& reached) {
    for (int waited = 0; waited < 1200; ++waited) {
        std::vector<Json> events;
        for (const std::string& line : linesOf(tool.output())) {
            const Json event = Json::parse(line, nullptr, false);
            if (event.is_object()) events.push_back(event);
        }
        if (reached(events)) return true;
        if (tool.exited()) return false;
        tool.waitForOutput("never", 100);
    }
    return false;
}

bool portReached(const std::vector<Json>& events, int port, const std::function<bool(const Json&)>& matches) {
    for (const Json& event : events)
        if (event.value("port", Json()).is_number_integer() && event["port"].get<int>() == port && matches(event))
            return true;
    return false;
}

// Runs the tool on a terminal of the given size (script(1) lends it one).
std::unique_ptr<TerminalProcess> onTerminal(const PortDir& ports, int columns, int rows,
                                            const std::vector<std::string>& arguments) {
    const std::string command = "stty cols " + std::to_string(columns) + " rows " + std::to_string(rows) + "; exec " +
                                quotedCommand(arguments);
    return std::make_unique<TerminalProcess>(std::vector<std::string>{"/usr/bin/env", "script", "-qfec", command, "/dev/null"},
                                             TerminalProcess::Options{{ports.envEntry()}, false, ""});
}

bool haveScript() { return system("command -v script >/dev/null 2>&1") == 0; }

// A process that holds port COM<number> of ports with flock, as a terminal program does,
// until it is killed.
pid_t holdPort(const PortDir& ports, int number) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(ports.file("COM" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        if (write(ready[1], &held, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = '0';
    const bool told = read(ready[0], &held, 1) == 1;
    close(ready[0]);
    return told && held == '1' ? holder : -1;
}

void release(pid_t holder) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// The fault library goes in front of the C library through the dynamic loader: where the
// programs are linked statically, the test-time tool linked dynamically takes its place.
const char* const kFaultableTool = KESTRANE_STATIC_PROGRAMS ? "KestraneFwUpgrade-testtime-dynamic" : kTool;

// The fault library in front of the tool (FleetRunFaults.cpp), with the faults asked for.
std::vector<std::string> withFaults(const PortDir& ports, const std::vector<std::string>& faults) {
    std::vector<std::string> env = {ports.envEntry(), std::string("LD_PRELOAD=") + KESTRANE_FAULTS_LIBRARY};
    env.insert(env.end(), faults.begin(), faults.end());
    return env;
}

#define SKIP_WITHOUT_FAULTS()                                                                          \
    do {                                                                                               \
        SKIP_UNDER_WINE("the fault library takes the place of Linux's C library calls");              \
        if (KESTRANE_SANITIZE_FAULTS) GTEST_SKIP() << "the sanitizers' runtime must come first";      \
    } while (0)

#ifdef KESTRANE_SANITIZE_BUILD
const bool KESTRANE_SANITIZE_FAULTS = true;
#else
const bool KESTRANE_SANITIZE_FAULTS = false;
#endif

}  // namespace

// Eight units of both variants at every rate; one hangs up in the middle of its FPGA image.
TEST(FleetAll, EightUnitsSideBySideAndTheOneThatHangsUpIsReportedAlone) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:57600,3:tx:115200,4:rx:4800,5:tx:2400,6:rx:1200,"
                                             "7:tx:57600,8:rx:9600:hangup-l"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    TerminalProcess tool(toolArgv({"--all", "--json"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(600000)) << tool.output();
    EXPECT_EQ(tool.exitStatus(), 1) << tool.errors();
    const std::vector<Json> events = jsonLines(tool.output());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value("event", ""), "run_started");
    EXPECT_EQ(events.front().value("mode", ""), "all");
    const Json summary = events.back();
    EXPECT_EQ(summary.value("event", ""), "summary");
    EXPECT_EQ(summary.value("units", 0), 8);
    EXPECT_EQ(summary.value("upgraded", 0), 7);
    EXPECT_EQ(summary.value("failed", 0), 1);
    EXPECT_EQ(summary.value("unusable", -1), 0);
    EXPECT_EQ(summary.value("exit_status", 0), 1);

    const std::string txImage = flatImageOfSample(kSampleTxFpga);
    const std::string rxImage = flatImageOfSample(kSampleRxFpga);
    const std::string mcuImage = flatImageOfSample(kSampleMcu);
    const int rates[] = {9600, 57600, 115200, 4800, 2400, 1200, 57600, 9600};
    for (int port = 1; port <= 7; ++port) {
        SCOPED_TRACE(port);
        const bool rx = port % 2 == 0;
        const Json result = resultOf(events, port);
        EXPECT_EQ(result.value("result", ""), "upgraded") << result.dump();
        EXPECT_EQ(result.value("variant", ""), rx ? "RX" : "TX");
        EXPECT_EQ(result.value("baud", 0), rates[port - 1]);
        EXPECT_EQ(result.value("firmware_before", ""), "1.0.4");
        EXPECT_EQ(result.value("firmware_after", ""), "1.0.6");
        EXPECT_EQ(result.value("uploaded", ""), "all");
        EXPECT_EQ(result.value("attempts", 0), 1);
        EXPECT_TRUE(result["advice"].is_null());
        EXPECT_TRUE(units.saved(port, "fpga.bin") == (rx ? rxImage : txImage)) << "the FPGA image of COM" << port;
        EXPECT_TRUE(units.saved(port, "mcu.bin") == mcuImage) << "the firmware image of COM" << port;
        EXPECT_EQ(eventsOfPort(events, "port_found", port).size(), 1u);
        EXPECT_EQ(eventsOfPort(events, "unit_identified", port).size(), 1u);
    }
    const Json failed = resultOf(events, 8);
    EXPECT_EQ(failed.value("result", ""), "failed");
    EXPECT_EQ(failed.value("stage", ""), "fpga");
    EXPECT_EQ(failed.value("uploaded", ""), "part");
    EXPECT_TRUE(failed["firmware_after"].is_null());
    EXPECT_EQ(failed["error"].value("code", ""), "fpga_failed");
    EXPECT_EQ(failed.value("advice", ""), "Upgrade it again: KestraneFwUpgrade --port COM8 --baud 9600") << failed.dump();
    const std::vector<Json> errors = eventsOfPort(events, "error", 8);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].value("message", "").find("the FPGA image transfer failed"), std::string::npos)
        << errors[0].dump();
    expectNoToolRunningFor(ports.path());
}

// Without a terminal: a line at each change of each port, its verdict, then the table, in
// which a long verdict and the next step go on lines of their own.
TEST(FleetAll, WithoutATerminalEachChangeIsALineAndTheTableEndsTheRun) {
    PortDir ports;
    // COM3 keeps reporting 1.0.4 after its reboot: uploaded, but not upgraded.
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:57600"));
    SimUnit stale(ports.path(), unitsOptions("3:tx:115200", false));
    SimUnit silent(ports.path(), unitsOptions("4:tx:9600:silent"));
    ASSERT_TRUE(units.ready() && stale.ready() && silent.ready());
    TerminalProcess tool(toolArgv({"--all"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(300000)) << tool.output();
    EXPECT_EQ(tool.exitStatus(), 1);
    const std::string output = tool.output();
    const size_t tableAt = output.find("\nPort   USB serial       Unit  Before   After    Time   Result\n");
    ASSERT_NE(tableAt, std::string::npos) << output;
    const std::string live = output.substr(0, tableAt);
    const std::string table = output.substr(tableAt + 1);

    const struct {
        int port;
        const char* found;
        const char* verdict;
    } expected[] = {
        {1, "found: TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)", "upgraded"},
        {2, "found: RX unit at 57600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)", "upgraded"},
        {3, "found: TX unit at 115200 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)",
         "NOT upgraded: the unit reports 1.0.4 after the reboot"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.port);
        const std::vector<std::string> lines = linesAbout(live, e.port);
        // In this order, each once: the search, the unit found, each stage and each
        // quarter of its progress, the verdict. Wine lists no port: each of COM1 to
        // COM32 shows once its search has found it there.
        std::vector<std::string> wanted = {"searching", "identifying", e.found, "identifying", "FPGA image"};
        if (testsWindowsPrograms()) wanted.erase(wanted.begin(), wanted.begin() + 2);
        for (const char* stage : {"FPGA image", "firmware", "rebooting"}) {
            if (std::string(stage) != "FPGA image") wanted.push_back(stage);
            for (const char* percent : {" 0%", " 25%", " 50%", " 75%", " 100%"}) wanted.push_back(stage + std::string(percent));
        }
        wanted.push_back("verifying");
        size_t next = 0;
        for (const std::string& line : lines)
            if (next < wanted.size() && line == wanted[next]) ++next;
        EXPECT_EQ(next, wanted.size()) << "missing: " << (next < wanted.size() ? wanted[next] : "") << "\n" << output;
        ASSERT_FALSE(lines.empty());
        const std::string verdict = lines.back();
        EXPECT_EQ(verdict.substr(verdict.size() - strlen(e.verdict)), e.verdict) << verdict;
    }
    const std::string noUnit = linesAbout(live, 4).back();
    EXPECT_EQ(noUnit.substr(noUnit.size() - 16), "no unit answered") << output;

    // A row per unit; the unit not upgraded says why and what to do, on lines of their own.
    const std::vector<std::string> rows = linesOf(table);
    std::vector<std::string> unitRows;
    for (const std::string& row : rows) {
        EXPECT_LE(row.size(), 79u) << row;
        if (row.rfind("COM", 0) == 0) unitRows.push_back(row);
    }
    ASSERT_EQ(unitRows.size(), 3u) << "a row per unit, no other: " << table;
    EXPECT_EQ(unitRows[0].rfind("COM1   -                TX    1.0.4    1.0.6    0:", 0), 0u) << unitRows[0];
    EXPECT_EQ(unitRows[1].rfind("COM2   -                RX    1.0.4    1.0.6    0:", 0), 0u) << unitRows[1];
    EXPECT_EQ(unitRows[2].rfind("COM3   -                TX    1.0.4    1.0.4    0:", 0), 0u) << unitRows[2];
    EXPECT_EQ(unitRows[2].substr(unitRows[2].size() - 12), "NOT upgraded") << unitRows[2];
    EXPECT_NE(table.find("\n       the unit reports 1.0.4 after the reboot\n       Switch the unit off and on, then list it:"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\n         KestraneFwUpgrade --list --port COM3 --baud 115200\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n3 units: 2 upgraded, 1 not upgraded.\n"), std::string::npos) << table;
}

// On a terminal each port keeps one line, rewritten in place; the table replaces them.
TEST(FleetAll, OnATerminalEachPortHasOneLineChangingInPlace) {
    SKIP_UNDER_WINE("the terminal of script(1) is no Windows console");
    if (!haveScript()) GTEST_SKIP() << "no script(1) to lend a terminal";
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("3:tx:9600,5:rx:57600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    const std::unique_ptr<TerminalProcess> tool = onTerminal(ports, 200, 50, {"--all"});
    ASSERT_TRUE(tool->waitForExit(300000));
    EXPECT_EQ(tool->exitStatus(), 0) << visible(tool->output());
    const std::string stream = tool->output();
    ASSERT_NE(stream.find("\033[2A"), std::string::npos) << visible(stream);
    EXPECT_NE(stream.find("COM3   -                TX 9600     FPGA image "), std::string::npos) << visible(stream);
    EXPECT_NE(stream.find("COM5   -                RX 57600    rebooting "), std::string::npos) << "with its percentage";
    Screen screen(200, 50);
    screen.feed(stream);
    EXPECT_EQ(screen.unknownSequence(), "");
    const std::vector<std::string> shown = screen.lines();
    std::string text;
    for (const std::string& line : shown) text += line + "\n";
    EXPECT_NE(text.find("Upgrading every unit found to firmware 1.0.6. Searching COM3, COM5 side by side.\n\n\n"
                        "Port   USB serial       Unit  Before   After    Time   Result\n"
                        "COM3   -                TX    1.0.4    1.0.6    0:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n\n2 units: 2 upgraded.\n"), std::string::npos) << text;
}

// A rack: 32 ports, 16 units, one of which hangs up once and is upgraded again, on a
// terminal of 80 columns and 24 rows. The live lines never scroll the terminal (each
// port's line is in the scrollback at most once), no line runs past the width, and the
// table names every unit.
TEST(FleetAll, ThirtyTwoPortsFitAnEightyByTwentyFourTerminal) {
    SKIP_UNDER_WINE("the terminal of script(1) is no Windows console");
    if (!haveScript()) GTEST_SKIP() << "no script(1) to lend a terminal";
    PortDir ports;
    std::string list;
    for (int port = 1; port <= 31; port += 2) {
        list += (list.empty() ? "" : ",") + std::to_string(port) + (port % 4 == 1 ? ":tx:" : ":rx:") +
                (port % 3 == 0 ? "57600" : "9600") + (port == 13 ? ":hangup-l+replug" : "");
    }
    SimUnit units(ports.path(), unitsOptions(list));
    ASSERT_TRUE(units.ready()) << units.startupText();
    std::vector<std::unique_ptr<PtyPort>> empty;
    for (int port = 2; port <= 32; port += 2) empty.push_back(std::make_unique<PtyPort>(ports, port));
    const std::unique_ptr<TerminalProcess> tool = onTerminal(ports, 80, 24, {"--all", "--retry", "1"});
    ASSERT_TRUE(tool->waitForExit(600000)) << visible(tool->output());
    EXPECT_EQ(tool->exitStatus(), 0) << visible(tool->output());
    Screen screen(80, 24);
    screen.feed(tool->output());
    EXPECT_FALSE(screen.wrapped()) << "a line ran past the 80th column";
    EXPECT_EQ(screen.unknownSequence(), "");
    std::vector<std::string> all = screen.scrollback();
    const std::vector<std::string> shown = screen.lines();
    all.insert(all.end(), shown.begin(), shown.end());
    for (int port = 1; port <= 32; ++port) {
        SCOPED_TRACE(port);
        const std::string head = "COM" + std::to_string(port) + (port < 10 ? "   " : "  ");
        int scrolled = 0;
        for (const std::string& line : screen.scrollback()) scrolled += line.rfind(head, 0) == 0;
        EXPECT_LE(scrolled, 1) << "the lines of COM" << port << " scrolled by";
        if (port % 2 == 0) continue;
        // Its row in the table.
        std::string row;
        for (const std::string& line : all)
            if (line.rfind(head, 0) == 0 && line.find(" 1.0.4    ") != std::string::npos) row = line;
        EXPECT_NE(row.find("upgraded"), std::string::npos) << row;
    }
    std::string text;
    for (const std::string& line : all) text += line + "\n";
    EXPECT_NE(text.find("(after 1 retry)\n"), std::string::npos) << "the row of COM13 says it was retried:\n" << text;
    // The counts end the table; only notices the run had for later (a port slow to open on a
    // busy machine) may follow, fitted to the width as well.
    const auto counts = std::find(all.begin(), all.end(), "16 units: 16 upgraded.");
    ASSERT_NE(counts, all.end()) << text;
    for (auto line = counts + 1; line != all.end(); ++line) {
        EXPECT_TRUE(line->empty() || line->rfind("KestraneFwUpgrade: ", 0) == 0 || line->rfind("  ", 0) == 0)
            << *line;
    }
}

// Ctrl-C to the process group (as a terminal sends it to every process of the run), a
// closed terminal (SIGHUP to the group), SIGTERM to the tool alone: in each stage every
// unit that answered ends "stopped" with what it was sent, never as a failure, and no
// process of the tool is left running.
TEST(FleetAll, EveryStopSaysWhereEachUnitWasAndWhatItWasSent) {
    struct Case {
        const char* name;
        int signalNumber;
        bool toGroup;
        const char* units;
        const char* stage;  // where both units are when the stop comes
        bool realTiming;    // the shipping tool and units at their own pace
    };
    std::vector<Case> cases = {
        // At the real timing the identification that ends a port's search takes seconds
        // after its unit answered.
        {"Ctrl-C in the search", SIGINT, true, "2:tx:115200,6:rx:115200", "identifying", true},
        {"Ctrl-C in the FPGA image", SIGINT, true, "2:tx:9600,6:tx:9600", "fpga", false},
        {"a closed terminal in the reboot", SIGHUP, true, "2:tx:9600,6:rx:57600", "rebooting", false},
        {"SIGTERM in the firmware image", SIGTERM, false, "2:tx:9600,6:tx:9600", "firmware", false},
    };
    if (testsWindowsPrograms()) {
        // Wine turns SIGINT to its process into the console's Ctrl-C; a signal to the group
        // would reach Wine's own processes as well, and SIGTERM and SIGHUP end a Windows
        // program without a word to it.
        cases = {{"Ctrl-C in the FPGA image", SIGINT, false, "2:tx:9600,6:tx:9600", "fpga", false}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        SimUnit units(ports.path(), unitsOptions(c.units, true, "1.0.4 XC7A35 1.6 1", !c.realTiming));
        ASSERT_TRUE(units.ready()) << units.startupText();
        TerminalProcess tool(toolArgv({"--all", "--json"}, c.realTiming ? "KestraneFwUpgrade" : kTool),
                             {{ports.envEntry()}, false, ""});
        const std::string stage = c.stage;
        const auto inStage = [&](const Json& event) {
            if (stage == "identifying") return event.value("event", "") == "unit_answered";
            if (stage == "rebooting") return event.value("event", "") == "stage" && event.value("stage", "") == stage;
            return event.value("event", "") == "progress" && event.value("stage", "") == stage;
        };
        ASSERT_TRUE(waitForEvents(tool, [&](const std::vector<Json>& events) {
            return portReached(events, 2, inStage) && portReached(events, 6, inStage);
        })) << tool.output() << units.log(2) << units.log(6);
        if (c.toGroup) {
            kill(-tool.pid(), c.signalNumber);
        } else {
            tool.sendSignal(c.signalNumber);
        }
        ASSERT_TRUE(tool.waitForExit(30000)) << "it ends at once";
        EXPECT_EQ(tool.exitStatus(), 128 + c.signalNumber);
        expectNoToolRunningFor(ports.path());
        const std::vector<Json> events = jsonLines(tool.output());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("event", ""), "summary");
        EXPECT_EQ(events.back().value("exit_status", 0), 128 + c.signalNumber);
        EXPECT_EQ(events.back().value("stopped", 0), 2);
        EXPECT_EQ(events.back().value("failed", -1), 0);
        for (const Json& error : eventsNamed(events, "error")) EXPECT_NE(error.value("code", ""), "worker_failed");
        int inTheStage = 0;
        for (const int port : {2, 6}) {
            SCOPED_TRACE(port);
            const Json result = resultOf(events, port);
            ASSERT_TRUE(result.is_object());
            EXPECT_EQ(result.value("result", ""), "stopped") << result.dump();
            EXPECT_EQ(result["error"].value("code", ""), "stopped");
            // What it was sent follows from where it was.
            const std::string where = result.value("stage", "");
            const std::string uploaded = result.value("uploaded", "");
            if (where == "searching" || where == "identifying") {
                EXPECT_EQ(uploaded, "nothing");
            } else if (where == "fpga" || where == "firmware") {
                EXPECT_EQ(uploaded, "part");
            } else {
                EXPECT_EQ(uploaded, "all") << where;
            }
            inTheStage += where == stage;
            EXPECT_NE(result.value("verdict", "").find("stopped during"), std::string::npos) << result.dump();
        }
        EXPECT_GE(inTheStage, 1) << "the stop came in " << stage;
        EXPECT_NE(tool.errors().find("stopped by"), std::string::npos) << tool.errors();
    }
}

// A reader that goes away after the first result (grep -m1): every upload goes on to its
// end with exact images, the status is the run's own, and the results go to standard error.
TEST(FleetAll, AClosedPipeNeverCutsAnUploadOff) {
    PortDir ports;
    // COM1 runs the carried images already: its result comes while the others upload.
    SimUnit current(ports.path(), unitsOptions("1:tx:9600", true, "1.0.6 XC7A35 1.6 1"));
    SimUnit units(ports.path(), unitsOptions("2:rx:9600,3:tx:57600"));
    ASSERT_TRUE(current.ready() && units.ready()) << units.startupText();
    TempDir folder("kestrane-pipe");
    const std::string first = folder.file("first.jsonl");
    const std::string command = quotedCommand({"--all", "--json"}) + " | grep -m1 '\"event\":\"result\"' > '" + first +
                                "'; echo \"tool status ${PIPESTATUS[0]}\" >&2";
    TerminalProcess shell({"/bin/bash", "-c", command}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(shell.waitForExit(300000));
    EXPECT_NE(shell.errors().find("tool status 0"), std::string::npos) << shell.errors();
    EXPECT_NE(fileContents(first).find("\"result\":\"already_current\""), std::string::npos) << fileContents(first);
    EXPECT_NE(shell.errors().find("standard output was closed"), std::string::npos) << shell.errors();
    EXPECT_NE(shell.errors().find("COM2: upgraded"), std::string::npos) << shell.errors();
    EXPECT_NE(shell.errors().find("COM3: upgraded"), std::string::npos) << shell.errors();
    EXPECT_TRUE(units.saved(2, "fpga.bin") == flatImageOfSample(kSampleRxFpga));
    EXPECT_TRUE(units.saved(2, "mcu.bin") == flatImageOfSample(kSampleMcu));
    EXPECT_TRUE(units.saved(3, "fpga.bin") == flatImageOfSample(kSampleTxFpga));
    EXPECT_TRUE(units.saved(3, "mcu.bin") == flatImageOfSample(kSampleMcu));
    EXPECT_TRUE(current.events("image", 1).empty());
    expectNoToolRunningFor(ports.path());
}

// A port that another program holds is a result of its own, its holder named, and makes
// the status non-zero; so does a search that crashed. --list tells either from "no unit".
TEST(FleetAll, APortThatCouldNotBeSearchedIsAResultOfItsOwn) {
    SKIP_UNDER_WINE("Wine opens a serial device that another process holds");
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,3:rx:9600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    const pid_t holder = holdPort(ports, 3);
    ASSERT_GT(holder, 0);
    const std::string named = "(process " + std::to_string(holder) + ")";

    TerminalProcess all(toolArgv({"--all", "--json"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(all.waitForExit(300000));
    TerminalProcess list(toolArgv({"--list"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(list.waitForExit(120000));
    release(holder);

    EXPECT_EQ(all.exitStatus(), 5) << all.errors();
    const std::vector<Json> events = jsonLines(all.output());
    EXPECT_EQ(resultOf(events, 1).value("result", ""), "upgraded");
    const Json held = resultOf(events, 3);
    EXPECT_EQ(held.value("result", ""), "port_unusable");
    EXPECT_EQ(held["error"].value("code", ""), "port_held");
    EXPECT_NE(held["error"].value("holder", "").find(named), std::string::npos) << held.dump();
    EXPECT_EQ(events.back().value("unusable", 0), 1);
    EXPECT_EQ(events.back().value("exit_status", 0), 5);
    EXPECT_TRUE(units.events("recv", 3).empty()) << units.log(3);

    EXPECT_EQ(list.exitStatus(), 5) << list.output();
    // The report's lines, each long one joined again.
    std::string report = list.output();
    for (size_t at; (at = report.find("\n       ", report.find("COM3   "))) != std::string::npos;) report.replace(at, 8, " ");
    EXPECT_NE(report.find("could not be searched: COM3 is held by another program: "), std::string::npos) << report;
    EXPECT_NE(report.find(named), std::string::npos) << report;
    EXPECT_NE(report.find("1 unit on 2 ports: 1 already at 1.0.6. 1 port could not be searched.\n"), std::string::npos)
        << report;
}

TEST(FleetAll, ASearchThatCrashedIsNoEmptyPort) {
    SKIP_WITHOUT_FAULTS();
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:9600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    TerminalProcess list(toolArgv({"--list", "--json"}, kFaultableTool),
                         {withFaults(ports, {"KESTRANE_FAULT_CRASH=--list --port COM2 "}), false, ""});
    ASSERT_TRUE(list.waitForExit(120000));
    EXPECT_EQ(list.exitStatus(), 5) << list.errors();
    const std::vector<Json> events = jsonLines(list.output());
    const Json crashed = resultOf(events, 2);
    EXPECT_EQ(crashed.value("result", ""), "port_unusable");
    EXPECT_EQ(crashed["error"].value("code", ""), "worker_failed");
    EXPECT_NE(crashed["error"].value("message", "").find("ended without a result (exit status 134)"), std::string::npos)
        << crashed.dump();
    EXPECT_EQ(events.back().value("units", 0), 1);
    EXPECT_EQ(events.back().value("unusable", 0), 1);
}

// A unit that runs the carried images already is reported as such and receives nothing;
// --force upgrades it all the same.
TEST(FleetAll, UnitsAlreadyDoneAreLeftAloneUnlessForced) {
    PortDir ports;
    SimUnit older(ports.path(), unitsOptions("1:tx:9600"));
    SimUnit current(ports.path(), unitsOptions("2:rx:57600", true, "1.0.6 XC7A35 1.6 1"));
    ASSERT_TRUE(older.ready() && current.ready());
    TerminalProcess tool(toolArgv({"--all", "--json"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(300000));
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errors();
    std::vector<Json> events = jsonLines(tool.output());
    EXPECT_EQ(resultOf(events, 1).value("result", ""), "upgraded");
    const Json done = resultOf(events, 2);
    EXPECT_EQ(done.value("result", ""), "already_current");
    EXPECT_EQ(done.value("verdict", ""), "already at 1.0.6: nothing uploaded");
    EXPECT_EQ(done.value("uploaded", ""), "nothing");
    EXPECT_EQ(events.back().value("already_current", 0), 1);
    EXPECT_TRUE(current.events("image", 2).empty());
    EXPECT_TRUE(heardOnlySearchAndIdentification(current.events("recv", 2))) << current.log(2);

    TerminalProcess forced(toolArgv({"--all", "--force", "--ports", "COM2", "--json"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(forced.waitForExit(300000));
    EXPECT_EQ(forced.exitStatus(), 0) << forced.errors();
    events = jsonLines(forced.output());
    EXPECT_EQ(resultOf(events, 2).value("result", ""), "upgraded");
    EXPECT_TRUE(eventsOfPort(events, "port_found", 1).empty()) << "--ports leaves COM1 out";
    EXPECT_EQ(current.events("image", 2).size(), 2u) << current.log(2);
    EXPECT_TRUE(current.saved(2, "fpga.bin") == flatImageOfSample(kSampleRxFpga));
}

// --retry: a unit that hangs up in the middle of its FPGA image, and is there again a
// moment later, is upgraded again, and its row says so.
TEST(FleetAll, RetryUpgradesAgainAUnitWhoseUploadWasCutOff) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,5:rx:9600:hangup-l+replug"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    TerminalProcess tool(toolArgv({"--all", "--retry", "1", "--json"}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(300000));
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errors();
    const std::vector<Json> events = jsonLines(tool.output());
    const Json retried = resultOf(events, 5);
    EXPECT_EQ(retried.value("result", ""), "upgraded") << retried.dump();
    EXPECT_EQ(retried.value("attempts", 0), 2);
    // (On a busy machine the prompt after the reboot may come too late for the test-time
    // build's last read: the verdict then says so in the middle.)
    const std::string verdict = retried.value("verdict", "");
    EXPECT_EQ(verdict.rfind("upgraded", 0), 0u) << verdict;
    const std::string retry = "(after 1 retry)";
    EXPECT_TRUE(verdict.size() > retry.size() && verdict.compare(verdict.size() - retry.size(), retry.size(), retry) == 0)
        << verdict;
    EXPECT_EQ(resultOf(events, 1).value("attempts", 0), 1);
    const std::vector<Json> errors = eventsOfPort(events, "error", 5);
    ASSERT_EQ(errors.size(), 1u) << "the attempt that was cut off";
    EXPECT_EQ(errors[0].value("code", ""), "fpga_failed");
    EXPECT_TRUE(units.saved(5, "fpga.bin") == flatImageOfSample(kSampleRxFpga));
    EXPECT_TRUE(units.saved(5, "mcu.bin") == flatImageOfSample(kSampleMcu));
}

// --ports and --exclude: the ports named, without those left out; a port named that is
// not there is said to be so.
TEST(FleetAll, PortsAndExcludeLimitTheRunToThePortsNamed) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:9600,3:tx:57600,4:rx:57600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    TerminalProcess tool(toolArgv({"--list", "--ports", "COM1-COM3,9", "--exclude", "2", "--json"}),
                         {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(120000));
    const std::vector<Json> events = jsonLines(tool.output());
    EXPECT_EQ(resultOf(events, 1).value("result", ""), "listed");
    EXPECT_EQ(resultOf(events, 3).value("result", ""), "listed");
    for (const int port : {2, 4}) {
        EXPECT_TRUE(eventsOfPort(events, "result", port).empty()) << port;
        EXPECT_TRUE(units.events("recv", port).empty()) << units.log(port);
    }
    if (testsWindowsPrograms()) {
        // Wine lists no port: a number it does not have stays unmentioned, as COM1 to COM32 do.
        EXPECT_EQ(tool.exitStatus(), 0);
    } else {
        EXPECT_EQ(tool.exitStatus(), 5);
        EXPECT_EQ(resultOf(events, 9).value("result", ""), "port_missing");
    }
}

// --log keeps the JSON Lines of the run in a file beside the console's lines and table,
// after what the file held.
TEST(FleetAll, TheLogKeepsTheRecordBesideTheDisplay) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:57600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    TempDir folder("kestrane-log");
    const std::string log = folder.file("units.jsonl");
    std::ofstream(log) << "{\"an earlier run\":true}\n";
    TerminalProcess tool(toolArgv({"--all", "--log", log}), {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(300000));
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errors();
    EXPECT_NE(tool.output().find("\nPort   USB serial       Unit  Before   After    Time   Result\n"), std::string::npos)
        << tool.output();
    EXPECT_NE(tool.output().find("\nCOM1   FPGA image 50%\n"), std::string::npos) << tool.output();
    const std::string record = fileContents(log);
    ASSERT_EQ(record.rfind("{\"an earlier run\":true}\n", 0), 0u) << record;
    const std::vector<Json> events = jsonLines(record.substr(record.find('\n') + 1));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value("event", ""), "run_started");
    EXPECT_EQ(events.back().value("event", ""), "summary");
    EXPECT_EQ(events.back().value("upgraded", 0), 2);
    EXPECT_EQ(resultOf(events, 2).value("result", ""), "upgraded");
    EXPECT_FALSE(eventsOfPort(events, "progress", 1).empty());
}

// No thread, or no memory for a moment: status 2 and a message, never an abort; the
// upgrades under way go on to their end and have their results.
TEST(FleetAll, WithoutThreadsOrMemoryTheRunEndsWithStatusTwoAndEveryUnitItsResult) {
    SKIP_WITHOUT_FAULTS();
    {
        SCOPED_TRACE("no thread for the third port");
        PortDir ports;
        SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:9600,3:tx:9600,4:rx:9600"));
        ASSERT_TRUE(units.ready()) << units.startupText();
        TerminalProcess tool(toolArgv({"--all", "--json"}, kFaultableTool),
                             {withFaults(ports, {"KESTRANE_FAULT_THREADS_AFTER=2"}), false, ""});
        ASSERT_TRUE(tool.waitForExit(120000));
        EXPECT_EQ(tool.exitStatus(), 2) << tool.errors();
        EXPECT_NE(tool.errors().find("the system refused a thread"), std::string::npos) << tool.errors();
        const std::vector<Json> events = jsonLines(tool.output());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("exit_status", 0), 2);
        for (int port = 1; port <= 4; ++port) EXPECT_TRUE(units.events("image", port).empty()) << port;
        expectNoToolRunningFor(ports.path());
    }
    {
        SCOPED_TRACE("no memory once both images went out");
        PortDir ports;
        SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:57600"));
        ASSERT_TRUE(units.ready()) << units.startupText();
        TerminalProcess tool(toolArgv({"--all", "--json"}, kFaultableTool), {withFaults(ports, {}), false, ""});
        const auto rebooting = [](const Json& event) { return event.value("stage", "") == "rebooting"; };
        ASSERT_TRUE(waitForEvents(tool, [&](const std::vector<Json>& events) {
            return portReached(events, 1, rebooting) && portReached(events, 2, rebooting);
        })) << tool.output();
        tool.sendSignal(SIGUSR1);
        ASSERT_TRUE(tool.waitForExit(120000));
        EXPECT_EQ(tool.exitStatus(), 2) << tool.errors();
        EXPECT_NE(tool.errors().find("not enough memory"), std::string::npos) << tool.errors();
        const std::vector<Json> events = jsonLines(tool.output());
        for (const int port : {1, 2}) EXPECT_EQ(resultOf(events, port).value("result", ""), "upgraded") << port;
        EXPECT_EQ(events.back().value("upgraded", 0), 2);
    }
}
