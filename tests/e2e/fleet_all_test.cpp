// --all: every unit found upgraded side by side, each by a process of its own, so that one
// unit's failure touches no other; a line per port while it runs (in place on a terminal),
// the table at the end; Ctrl-C or SIGTERM stops everything at once and leaves no process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

std::vector<std::string> unitsOptions(const std::string& units, bool newVersion = true) {
    std::vector<std::string> options = {"--units", units, "--version", "1.0.4 XC7A35 1.6 1"};
    if (newVersion) options.insert(options.end(), {"--version-after", "1.0.6 XC7A35 1.6 1"});
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

std::vector<std::string> toolArgv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {binPath(kTool)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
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
    const std::string head = "COM" + std::to_string(port) + "   ";
    for (const std::string& line : linesOf(output))
        if (line.rfind(head, 0) == 0) found.push_back(line.substr(head.size()));
    return found;
}

void expectNoToolRunningFor(const std::string& portDir) {
    for (const pid_t pid : toolsRunningFor(portDir)) {
        ADD_FAILURE() << "a process of the tool still runs for " << portDir << ": " << pid;
        kill(pid, SIGKILL);
    }
}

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
    const std::vector<Json> errors = eventsOfPort(events, "error", 8);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].value("detail", "").find("Sending Programmable Logic data"), std::string::npos)
        << errors[0].dump();
    expectNoToolRunningFor(ports.path());
}

// Without a terminal: a line at each change of each port, its verdict, then the table.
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

    const struct {
        int port;
        const char* found;
        const char* verdict;
    } expected[] = {
        {1, "found: TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)", "upgraded"},
        {2, "found: RX unit at 57600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)", "upgraded"},
        {3, "found: TX unit at 115200 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)",
         "NOT upgraded: the unit reports 1.0.4"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.port);
        const std::vector<std::string> lines = linesAbout(output, e.port);
        // In this order, each once: the search, the unit found, each stage and each
        // quarter of its progress, the verdict; then the table's row. Wine lists no port:
        // each of COM1 to COM32 shows once its search has found it there.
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
        ASSERT_GE(lines.size(), 2u);
        const std::string row = lines.back();
        EXPECT_NE(row.find(std::string(e.verdict)), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.size() - strlen(e.verdict)), e.verdict) << row;
        EXPECT_NE(lines[lines.size() - 2].find(e.verdict), std::string::npos) << "the verdict before the table";
    }
    const std::string noUnit = linesAbout(output, 4).back();
    EXPECT_EQ(noUnit.substr(noUnit.size() - 16), "no unit answered") << output;
    EXPECT_NE(output.find("\nPort   USB serial       Unit  Before   After    Time   Result\n"), std::string::npos)
        << output;
    const std::vector<std::string> rows = linesOf(output.substr(output.find("\nPort ") + 1));
    ASSERT_EQ(rows.size(), 4u) << "the header and a row per unit, no other: " << output;
    EXPECT_EQ(rows[1].rfind("COM1   -                TX    1.0.4    1.0.6    0:", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("COM2   -                RX    1.0.4    1.0.6    0:", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("COM3   -                TX    1.0.4    1.0.4    0:", 0), 0u) << rows[3];
}

// On a terminal each port keeps one line, rewritten in place until it shows the verdict.
TEST(FleetAll, OnATerminalEachPortHasOneLineChangingInPlace) {
    SKIP_UNDER_WINE("the terminal of script(1) is no Windows console");
    if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to lend a terminal";
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("3:tx:9600,5:rx:57600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    const std::string command = "stty cols 200; exec '" + binPath(kTool) + "' --all";
    TerminalProcess tool({"/usr/bin/env", "script", "-qfec", command, "/dev/null"}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(300000));
    EXPECT_EQ(tool.exitStatus(), 0) << visible(tool.output());
    const std::string screen = tool.output();
    const std::string up = "\033[2A";
    ASSERT_NE(screen.find(up), std::string::npos) << visible(screen);
    EXPECT_NE(screen.find("COM3   -                TX 9600     FPGA image "), std::string::npos) << visible(screen);
    EXPECT_NE(screen.find("COM5   -                RX 57600    rebooting "), std::string::npos) << "with its percentage";
    // The last drawing, after the last move up: the two verdicts; then the table.
    const std::string last = screen.substr(screen.rfind(up) + up.size());
    EXPECT_EQ(last.rfind("\r\033[KCOM3   -                TX 9600     upgraded\r\n\r\033[KCOM5   -                "
                         "RX 57600    upgraded\r\n\r\nPort ",
                         0),
              0u)
        << visible(last);
}

// Ctrl-C (SIGINT) in the middle of the uploads, SIGTERM during the search: every process
// ends at once, and each unit's result says where it was and what was uploaded.
TEST(FleetAll, AStopEndsEveryProcessAtOnceAndSaysWhereEachUnitWas) {
    struct Case {
        int signalNumber;
        const char* waitFor;  // in the JSON Lines, before the signal
        const char* uploaded;
    };
    std::vector<Case> cases = {{SIGINT, "\"percent\":", "part"}};
    // Wine ends a Windows program on SIGTERM without a word to it; its job ends the children.
    if (!testsWindowsPrograms()) cases.push_back({SIGTERM, "\"event\":\"unit_identified\"", "nothing"});
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signalNumber));
        PortDir ports;
        // Both units stop taking their FPGA image half way, so that the tool's writes wait
        // (up to their limit, 8.5 s) and both are in the middle of an upload at the signal,
        // however far apart a busy machine lets them start; at one rate, both are found
        // at the same point of the search.
        SimUnit units(ports.path(), unitsOptions("2:tx:9600:stall-l,6:rx:9600:stall-l"));
        ASSERT_TRUE(units.ready()) << units.startupText();
        TerminalProcess tool(toolArgv({"--all", "--json"}), {{ports.envEntry()}, false, ""});
        // Both units at once: each has begun its FPGA image, or been identified.
        const auto reached = [&](int port) {
            for (const std::string& line : linesOf(tool.output()))
                if (line.find(c.waitFor) != std::string::npos &&
                    line.find("\"port\":" + std::to_string(port) + ",") != std::string::npos)
                    return true;
            return false;
        };
        bool both = false;
        for (int waited = 0; waited < 1200 && !both && !tool.exited(); ++waited) {
            both = reached(2) && reached(6);
            if (!both) tool.waitForOutput("never", 100);
        }
        ASSERT_TRUE(both) << tool.output();
        tool.sendSignal(c.signalNumber);
        ASSERT_TRUE(tool.waitForExit(20000)) << "it ends at once";
        EXPECT_EQ(tool.exitStatus(), 128 + c.signalNumber);
        expectNoToolRunningFor(ports.path());
        const std::vector<Json> events = jsonLines(tool.output());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("event", ""), "summary");
        EXPECT_EQ(events.back().value("exit_status", 0), 128 + c.signalNumber);
        for (const int port : {2, 6}) {
            SCOPED_TRACE(port);
            const std::vector<Json> results = eventsOfPort(events, "result", port);
            if (results.empty()) {
                // Stopped during its search: the port's unit was not found yet.
                EXPECT_EQ(c.signalNumber, SIGTERM);
                continue;
            }
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].value("result", ""), "stopped");
            EXPECT_EQ(results[0]["error"].value("code", ""), "stopped");
            if (c.signalNumber == SIGINT) {
                EXPECT_EQ(results[0].value("uploaded", ""), c.uploaded);
            }
        }
        EXPECT_NE(tool.errors().find("stopped by"), std::string::npos) << tool.errors();
    }
}
