// The command line of the new modes, --list, and --port: an argument the tool does not
// know starts nothing; a list reaches every unit and uploads nothing; one port's upgrade
// ends with a status of its own for each way it can end, and counts only when the unit
// runs the carried firmware after its reboot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

// Name of the tool binary that runTool resolves through binPath and starts for every run in these
// tests.
const char* const kTool = "KestraneFwUpgrade-testtime";
// Passed to fpgaPhase when the expected console transcript is built, so it has to match the length
// the tool prints for the FPGA image in the exact-output comparison.
const int kTxLength = 1102544;
// Passed to firmwarePhase for the same exact-output comparison, for the firmware image's stage.
const int kMcuLength = 117648;

// What one finished tool run leaves behind. The status stays at -1 unless the process reports an
// exit status of its own.
struct ToolRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Starts the tool with the given arguments after the binary's path, using the single environment
// entry that PortDir supplies. It waits up to timeoutMs, which defaults to two minutes because a
// full upgrade runs long, then returns the status, stdout and stderr.
ToolRun runTool(const PortDir& ports, const std::vector<std::string>& arguments, int timeoutMs = 120000) {
    std::vector<std::string> argv = {binPath(kTool)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TerminalProcess tool(argv, {{ports.envEntry()}, false, ""});
    // EXPECT rather than ASSERT: a run that does not end in time is reported, but the caller still
    // gets whatever the process printed, shown through visible().
    EXPECT_TRUE(tool.waitForExit(timeoutMs)) << visible(tool.output());
    return {tool.exitStatus(), tool.output(), tool.errors()};
}

// Takes the options by value and appends testTimeOptions() after them, so the caller's own options
// come first and its vector stays as it was.
std::vector<std::string> withTestTime(std::vector<std::string> options) {
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

// The note the tool gives for a port with no USB device behind it differs between the Windows
// build and the pseudo-terminal build. The list test checks it both on the console and in the JSON
// port_found events.
std::string noUsbNote() {
    return testsWindowsPrograms() ? "Windows lists no device for it" : "a pseudo-terminal, no USB device";
}

}  // namespace

// Every malformed command line must end with status 2, an empty stdout, the reason and the usage
// text on stderr, and no traffic at all to a unit waiting on COM3.
TEST(FleetArguments, WhatTheToolDoesNotKnowIsRefusedBeforeAnyPortIsOpened) {
    PortDir ports;
    // A responsive unit is present so that any probe sent by a run that wrongly started would show
    // up in its recv or noise events.
    SimUnit unit(ports.path(), withTestTime({"--port", "3", "--rate", "9600"}));
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    // Each entry pairs an argument list with the reason text that stderr must contain. This covers
    // unknown switches, missing or malformed values, repeats, and options that conflict or need a
    // partner.
    const struct {
        std::vector<std::string> arguments;
        const char* why;
    } cases[] = {
        {{"/?"}, "unknown argument \"/?\""},
        {{"--bogus"}, "unknown argument \"--bogus\""},
        {{"-x"}, "unknown argument \"-x\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "0"}, "--port takes a COM number"},
        {{"--port", "COM"}, "--port takes a COM number"},
        {{"--port", "3", "--port", "4"}, "--port is given twice"},
        {{"--port", "3", "--baud", "19200"}, "--baud takes one of the rates a unit runs at"},
        {{"--port", "3", "--baud", "-9600"}, "--baud takes one of the rates a unit runs at"},
        {{"--baud", "9600"}, "--baud goes with --port"},
        {{"--all", "--port", "3"}, "--all finds its ports itself"},
        {{"--list", "--all"}, "--list and --all do not go together"},
        {{"--list=yes"}, "--list takes no value"},
        {{"--json"}, "--json goes with --list, --port or --all"},
        {{"--all", "extra"}, "unknown argument \"extra\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = runTool(ports, c.arguments, 30000);
        // Status 2 is reserved for refused command lines; the port tests below use 3, 4 and 5 for
        // failures that happen after a port is chosen.
        EXPECT_EQ(run.status, 2);
        // Nothing at all may go to stdout, so a refused run also prints no JSON event.
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors.find(c.why), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("Usage: KestraneFwUpgrade"), std::string::npos) << run.errors;
    }
    // A started search would have sent its probe by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Checked once after all the cases. The unit's empty recv and noise logs show that none of the
    // fifteen runs opened COM3.
    EXPECT_TRUE(unit.events("recv").empty() && unit.events("noise").empty()) << unit.log();

    // --version is no run either.
    const ToolRun version = runTool(ports, {"--version"}, 30000);
    // --version exits 0 and prints the carried firmware version 1.0.6, again without touching the
    // unit.
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find("1.0.6"), std::string::npos) << version.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(unit.events("recv").empty() && unit.events("noise").empty()) << unit.log();

    // Help wins over everything beside it, and describes the new modes and their statuses.
    const ToolRun help = runTool(ports, {"--all", "--help"}, 30000);
    // --help succeeds even when given alongside --all. Every listed option name, the exit-status
    // heading and the platform's stop signals must appear in it.
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"--list", "--port P", "--baud B", "--all", "--json", "--ports LIST", "--exclude LIST",
                             "--force", "--retry N", "--log FILE", "--version", "README.txt",
                             "Exit status of --list, --port and --all",
                             testsWindowsPrograms() ? "Ctrl-Break or closing the console window" : "SIGTERM or SIGHUP"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
}

// Six ports: units on 1, 2 and 5 run 1.0.4; 4 stays silent; 6 runs 1.0.6 throughout; 7 runs
// firmware 1.0.6 with FPGA 1.5. The list must describe each one and send nothing beyond search and
// identification.
TEST(FleetList, EveryUnitIsListedWithItsVersionsAndHearsNothingButTheSearchAndIdentification) {
    PortDir ports;
    SimUnit units(ports.path(), withTestTime({"--units", "1:tx:9600,2:rx:57600,5:tx:1200,4:rx:115200:silent",
                                              "--version", "1.0.4 XC7A35 1.6 1"}));
    // COM6 runs the carried images already; COM7 the carried firmware beside an older FPGA
    // configuration.
    SimUnit current(ports.path(), withTestTime({"--units", "6:rx:9600", "--version", "1.0.6 XC7A35 1.6 1"}));
    SimUnit olderFpga(ports.path(), withTestTime({"--units", "7:tx:9600", "--version", "1.0.6 XC7A35 1.5 1"}));
    // All three simulators must be up before the tool runs; only the first one's startup text is
    // shown on failure.
    ASSERT_TRUE(units.ready() && current.ready() && olderFpga.ready()) << units.startupText();

    const ToolRun console = runTool(ports, {"--list"});
    EXPECT_EQ(console.status, 0) << console.output << console.errors;
    const struct {
        int port;
        const char* unit;
    } expected[] = {
        {1, "TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)\n       needs the upgrade to 1.0.6"},
        {2, "RX unit at 57600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)\n       needs the upgrade to 1.0.6"},
        {4, "no unit answered"},
        {5, "TX unit at 1200 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)\n       needs the upgrade to 1.0.6"},
        {6, "RX unit at 9600 baud, firmware 1.0.6, FPGA XC7A35 1.6 (device 1)\n       already at 1.0.6"},
        {7, "TX unit at 9600 baud, firmware 1.0.6, FPGA XC7A35 1.5 (device 1)\n       needs the upgrade to 1.0.6"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.port);
        // Anchoring the search on a newline plus three spaces ties it to a line that starts the
        // port's block. For port 1 it searches for "\nCOM1   ".
        const std::string block = "COM" + std::to_string(e.port) + "   ";
        const size_t at = console.output.find("\n" + block);
        ASSERT_NE(at, std::string::npos) << console.output;
        // The port's detail lines are searched only from its header onward: first the "none:" USB
        // note, then the unit line with its verdict.
        const std::string rest = console.output.substr(at);
        EXPECT_NE(rest.find("\n       none: " + noUsbNote() + "\n       " + e.unit + "\n"), std::string::npos)
            << rest;
    }

    // The same list run again as JSON lines. It opens with run_started in mode list and closes
    // with a summary.
    const ToolRun json = runTool(ports, {"--list", "--json"});
    EXPECT_EQ(json.status, 0);
    const std::vector<Json> events = jsonLines(json.output);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value("event", ""), "run_started");
    EXPECT_EQ(events.front().value("mode", ""), "list");
    EXPECT_EQ(events.back().value("event", ""), "summary");
    // Five units answered (1, 2, 5, 6 and 7) on six ports, because silent port 4 counts as a port
    // but not as a unit.
    EXPECT_EQ(events.back().value("units", -1), 5);
    EXPECT_EQ(events.back().value("ports", -1), 6);
    EXPECT_EQ(events.back().value("exit_status", -1), 0);
    // The console summary agrees: ports 1, 2, 5 and 7 need the upgrade, and only port 6 is already
    // at 1.0.6.
    EXPECT_NE(console.output.find("\n5 units on 6 ports: 4 need the upgrade, 1 already at 1.0.6.\n"), std::string::npos)
        << console.output;
    // Every port, the silent one included, is found exactly once, with a null usb field and the
    // platform's no-USB note.
    for (const int port : {1, 2, 4, 5, 6, 7}) {
        const std::vector<Json> found = eventsOfPort(events, "port_found", port);
        ASSERT_EQ(found.size(), 1u) << port;
        EXPECT_TRUE(found[0]["usb"].is_null());
        EXPECT_EQ(found[0].value("usb_note", ""), noUsbNote());
    }
    const struct {
        int port;
        const char* variant;
        int baud;
        const char* firmware;
        bool needsUpgrade;
    } listed[] = {{1, "TX", 9600, "1.0.4", true},
                  {2, "RX", 57600, "1.0.4", true},
                  {5, "TX", 1200, "1.0.4", true},
                  {6, "RX", 9600, "1.0.6", false},
                  {7, "TX", 9600, "1.0.6", true}};
    // Port 7 needs the upgrade although its firmware is already 1.0.6, since its FPGA reports 1.5
    // rather than 1.6.
    for (const auto& l : listed) {
        SCOPED_TRACE(l.port);
        const Json result = resultOf(events, l.port);
        EXPECT_EQ(result.value("result", ""), "listed");
        EXPECT_EQ(result.value("variant", ""), l.variant);
        EXPECT_EQ(result.value("baud", 0), l.baud);
        EXPECT_EQ(result.value("firmware_before", ""), l.firmware);
        // The default passed is the opposite of the expected value, so a missing needs_upgrade
        // field fails the check instead of passing by chance.
        EXPECT_EQ(result.value("needs_upgrade", !l.needsUpgrade), l.needsUpgrade);
        // A list uploads nothing, so no unit has a firmware_after value.
        EXPECT_TRUE(result["firmware_after"].is_null());
        const std::vector<Json> identified = eventsOfPort(events, "unit_identified", l.port);
        ASSERT_EQ(identified.size(), 1u);
        EXPECT_EQ(identified[0].value("fpga_model", ""), "XC7A35");
        EXPECT_EQ(identified[0].value("fpga_device", 0), 1);
        EXPECT_TRUE(identified[0].value("supported", false));
    }
    // The silent port's result and its error code are both no_unit.
    const Json silent = resultOf(events, 4);
    EXPECT_EQ(silent.value("result", ""), "no_unit");
    EXPECT_EQ(silent["error"].value("code", ""), "no_unit");

    // Two lists: each unit heard the probe, "%fw -v" and "%fw -p" (twice for RX) and
    // nothing else, and received no image.
    for (const int port : {1, 2, 5}) {
        SCOPED_TRACE(port);
        const std::vector<std::string> heard = units.events("recv", port);
        EXPECT_TRUE(heardOnlySearchAndIdentification(heard)) << units.log(port);
        int versions = 0;
        int products = 0;
        for (const std::string& line : heard) {
            // The bool result of each comparison adds 0 or 1 to the count.
            versions += line.find("%%%fw -v") != std::string::npos;
            products += line.find("%%%fw -p") != std::string::npos;
        }
        EXPECT_EQ(versions, 2);
        EXPECT_EQ(products, port == 2 ? 4 : 2);
        // No image event means no upload reached the unit during either list.
        EXPECT_TRUE(units.events("image", port).empty());
    }
}

// A unit whose model field sets the window title and rings the bell: --list and --all show
// the field with its controls as escapes (their own cursor movements on a terminal aside,
// no OSC sequence and no bell reaches the terminal); --json keeps the exact bytes.
TEST(FleetList, AModelFieldWithEscapeSequencesIsShownNotObeyed) {
    // The model field and the after-reboot model field both carry the same control text, so the
    // --all run, which reboots the unit, reports it again afterwards.
    PortDir ports;
    SimUnit unit(ports.path(), withTestTime({"--units", "3:tx:9600", "--version", "1.0.4 \\x1b]0;X\\x07 1.6 1",
                                             "--version-after", "1.0.6 \\x1b]0;X\\x07 1.6 1"}));
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    // The form the console must show: the control characters written out as escape text inside the
    // usual FPGA line.
    const std::string shown = "FPGA \\x1b]0;X\\x07 1.6 (device 1)";
    for (const char* mode : {"--list", "--all"}) {
        SCOPED_TRACE(mode);
        const ToolRun console = runTool(ports, {mode});
        EXPECT_EQ(console.status, 0) << visible(console.output) << console.errors;
        EXPECT_NE(console.output.find(shown), std::string::npos) << visible(console.output);
        // Neither the raw ESC followed by "]" nor a raw BEL byte may appear anywhere in the
        // console output.
        EXPECT_EQ(console.output.find("\x1b]"), std::string::npos) << visible(console.output);
        EXPECT_EQ(console.output.find('\x07'), std::string::npos) << visible(console.output);
    }
    const ToolRun json = runTool(ports, {"--list", "--json"});
    const std::vector<Json> identified = eventsOfPort(jsonLines(json.output), "unit_identified", 3);
    ASSERT_EQ(identified.size(), 1u) << json.output;
    // The JSON field keeps the actual control bytes, unlike the console.
    EXPECT_EQ(identified[0].value("fpga_model", ""), "\x1b]0;X\x07");
}

// One silent unit on COM4 serves every case. Status 3 means nothing answered, 4 means the port
// does not exist, 2 means a refused argument and 5 means a port that cannot be used.
TEST(FleetPort, APortWithoutAUsableUnitEndsWithItsOwnStatusAndSaysWhy) {
    PortDir ports;
    SimUnit silent(ports.path(), withTestTime({"--port", "4", "--rate", "9600", "--fault", "silent"}));
    ASSERT_TRUE(silent.ready()) << silent.startupText();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string why;
    };
    std::vector<Case> cases = {
        {{"--port", "4"}, 3, "no unit answered on COM4 at 115200, 9600, 57600, 4800, 2400 or 1200 baud"},
        {{"--port", "COM4", "--baud", "9600"}, 3, "no unit answered on COM4 at 9600 baud"},
        {{"--port", "9"}, 4, "COM9 does not exist"},
    };
    // The Windows build refuses a device path as a --port value. The other build accepts one and
    // reports the port by its COM name.
    if (testsWindowsPrograms()) {
        cases.push_back({{"--port", ports.file("COM4")}, 2, "--port takes a COM number (3 or COM3), not"});
    } else {
        cases.push_back({{"--port", ports.file("COM4")}, 3, "no unit answered on COM4"});
        cases.push_back({{"--port", ports.file("gone")}, 4, ports.file("gone") + ": No such file or directory"});
        // /dev/null exists but is not the device behind any COM port, which gives status 5 rather
        // than 4.
        cases.push_back({{"--port", "/dev/null"}, 5, "no COM port leads to /dev/null"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ToolRun run = runTool(ports, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.errors.find(c.why), std::string::npos) << run.errors;
        // Only the cases where no unit answered print the search line ending in FAILED, with CRLF,
        // on stdout.
        if (c.status == 3) {
            EXPECT_NE(run.output.find("Searching COM4 .................................. FAILED\r\n"), std::string::npos)
                << visible(run.output);
        }
    }

    // Port 9 again as JSON. The result and the single error event both carry port_missing at the
    // searching stage, and the message names COM9.
    const ToolRun missing = runTool(ports, {"--port", "9", "--json"});
    EXPECT_EQ(missing.status, 4);
    const std::vector<Json> events = jsonLines(missing.output);
    const Json result = resultOf(events, 9);
    EXPECT_EQ(result.value("result", ""), "port_missing");
    EXPECT_EQ(result.value("exit_status", 0), 4);
    EXPECT_EQ(result["error"].value("code", ""), "port_missing");
    const std::vector<Json> errors = eventsOfPort(events, "error", 9);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value("stage", ""), "searching");
    EXPECT_NE(errors[0].value("message", "").find("COM9"), std::string::npos) << errors[0].dump();
    // None of these runs got as far as sending an image to the silent unit.
    EXPECT_TRUE(silent.events("image").empty());
}

// Another program holds the port: Linux says so; Wine does not keep a port for one
// process (Windows does).
TEST(FleetPort, APortThatAnotherProgramHoldsCannotBeUsed) {
    SKIP_UNDER_WINE("Wine opens a serial device that another process holds");
    PortDir ports;
    SimUnit unit(ports.path(), withTestTime({"--port", "3", "--rate", "9600"}));
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    // The pipe makes the parent wait until the child has tried to lock the port; without it the
    // tool could open COM3 before the lock exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    // The child opens COM3 without making it its controlling terminal and takes an exclusive,
    // non-blocking flock. It reports '1' only if both succeed, then sleeps in pause() holding the
    // lock until it is killed.
    if (holder == 0) {
        const int fd = open(ports.file("COM3").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        // If the byte cannot be written the child exits at once, so the parent's read sees end of
        // file and its ASSERT fails.
        if (write(ready[1], &held, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    // Closing the parent's write end means that a child dying without writing gives read a return
    // of 0 instead of a wait that never ends.
    close(ready[1]);
    char held = '0';
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, '1');
    const ToolRun run = runTool(ports, {"--port", "3", "--json"});
    // The holder is killed only after the tool has finished, then reaped so that no zombie
    // outlives the test.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // A held port gives status 5, the result port_unusable and the error code port_held.
    EXPECT_EQ(run.status, 5);
    const Json result = resultOf(jsonLines(run.output), 3);
    EXPECT_EQ(result.value("result", ""), "port_unusable");
    EXPECT_EQ(result["error"].value("code", ""), "port_held");
    // The holder is named, as the system knows it: this test's own process.
    const std::string named = "(process " + std::to_string(holder) + ")";
    EXPECT_NE(result["error"].value("holder", "").find(named), std::string::npos) << result.dump();
    EXPECT_NE(result.value("verdict", "").find(named), std::string::npos) << result.dump();
    // The tool never spoke to the unit behind the held port.
    EXPECT_TRUE(unit.events("recv").empty()) << unit.log();
}

// The proof after the reboot: upgraded only when the unit then runs the carried version.
TEST(FleetPort, AnUpgradeCountsOnlyWhenTheRebootedUnitRunsTheCarriedFirmware) {
    // Two endings of the same upgrade: the rebooted unit reports 1.0.6 and the run counts as
    // upgraded with status 0, or it keeps reporting 1.0.4 and the run ends with status 1.
    const struct {
        const char* name;
        const char* versionAfter;  // null: the unit keeps reporting 1.0.4
        int status;
        const char* result;
        const char* ending;
    } cases[] = {
        {"runs 1.0.6", "1.0.6 XC7A35 1.6 1", 0, "upgraded",
         "\r\nFirmware version after reboot ..........  1.0.6\r\n\r\nUpgraded: the unit now runs firmware 1.0.6.\r\n"},
        {"still runs 1.0.4", nullptr, 1, "not_upgraded",
         "\r\nFirmware version after reboot ..........  1.0.4\r\n\r\nERROR: Not upgraded: the unit reports firmware "
         "1.0.4 after the reboot, not 1.0.6.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port directory and simulator for each case, so the second case does not start
        // from a unit that the first case has already upgraded.
        PortDir ports;
        std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--version", "1.0.4 XC7A35 1.6 1"};
        // --version-after is passed only when the case sets it; otherwise the simulator keeps its
        // 1.0.4 version string after the reboot.
        if (c.versionAfter) options.insert(options.end(), {"--version-after", c.versionAfter});
        SimUnit unit(ports.path(), withTestTime(options));
        ASSERT_TRUE(unit.ready()) << unit.startupText();

        // On the console: the system's own texts of every stage, then the proof.
        const ToolRun console = runTool(ports, {"--port", "3"});
        EXPECT_EQ(console.status, c.status) << console.errors;
        using namespace transcript;
        // The whole console output is pinned down from the transcript helpers: the search, the
        // version lines in 1.00.04 form, the TX product, the FPGA and firmware phases with their
        // lengths, the reboot and the case's ending.
        const std::string expected =
            "\n\rYou are about to upload the firmware version 1.0.6\n\r\n\rSearching COM3 "
            ".................................. " +
            found(3, 9600) + versionLines("1.00.04", "XC7A35 1.06  device:1") + productTx() + fpgaPhase(kTxLength) +
            firmwarePhase(kMcuLength) + reboot(true) + c.ending;
        EXPECT_EQ(visible(console.output), visible(expected));
        // The files the simulator saved must equal the flat images built from the bundled samples.
        EXPECT_TRUE(unit.saved("fpga.bin") == flatImageOfSample(kSampleTxFpga));
        EXPECT_TRUE(unit.saved("mcu.bin") == flatImageOfSample(kSampleMcu));

        // The unit may run the carried firmware now: --force upgrades it all the same.
        const ToolRun json = runTool(ports, {"--port", "3", "--baud", "9600", "--force", "--json"});
        EXPECT_EQ(json.status, c.status);
        const std::vector<Json> events = jsonLines(json.output);
        const Json result = resultOf(events, 3);
        EXPECT_EQ(result.value("result", ""), c.result);
        // ok is true exactly when the status is 0.
        EXPECT_EQ(result.value("ok", false), c.status == 0);
        // firmware_before reflects the first run's outcome: 1.0.6 when the unit came back at
        // 1.0.6, otherwise still 1.0.4.
        EXPECT_EQ(result.value("firmware_before", ""), c.versionAfter ? "1.0.6" : "1.0.4") << "the second upgrade";
        EXPECT_EQ(result.value("firmware_after", ""), c.versionAfter ? "1.0.6" : "1.0.4");
        EXPECT_EQ(result.value("uploaded", ""), "all");
        EXPECT_TRUE(result.value("prompt_after_reboot", false));
        // The stage events must come in exactly this order, ending with the check after the
        // reboot.
        std::vector<std::string> stages;
        for (const Json& stage : eventsNamed(events, "stage")) stages.push_back(stage.value("stage", ""));
        EXPECT_EQ(stages, (std::vector<std::string>{"searching", "identifying", "fpga", "firmware", "rebooting",
                                                    "verifying"}));
        // For each stage that takes time, at least three progress events arrive, their percentages
        // never decrease (equal neighbours pass is_sorted), and the last one is 100.
        for (const char* stage : {"fpga", "firmware", "rebooting"}) {
            SCOPED_TRACE(stage);
            std::vector<int> percents;
            for (const Json& progress : eventsNamed(events, "progress"))
                if (progress.value("stage", "") == stage) percents.push_back(progress.value("percent", -1));
            ASSERT_GE(percents.size(), 3u) << "every few percent";
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            EXPECT_EQ(percents.back(), 100);
        }
        // Even a run that ends not_upgraded closes its event stream with a summary.
        EXPECT_EQ(events.back().value("event", ""), "summary");
    }
}

// A unit that runs the carried firmware and FPGA configuration already receives nothing;
// --force uploads to it all the same.
TEST(FleetPort, AUnitAlreadyAtTheCarriedVersionIsLeftAloneUnlessForced) {
    PortDir ports;
    SimUnit unit(ports.path(), withTestTime({"--port", "3", "--rate", "9600", "--version", "1.0.6 XC7A35 1.6 1"}));
    ASSERT_TRUE(unit.ready()) << unit.startupText();

    // Without --force the run exits 0 and says on the console that nothing was uploaded.
    const ToolRun console = runTool(ports, {"--port", "3"});
    EXPECT_EQ(console.status, 0) << console.errors;
    EXPECT_NE(console.output.find("\r\nAlready at firmware 1.0.6: nothing uploaded (--force uploads it anyway).\r\n"),
              std::string::npos)
        << visible(console.output);
    const ToolRun json = runTool(ports, {"--port", "3", "--json"});
    EXPECT_EQ(json.status, 0);
    const Json result = resultOf(jsonLines(json.output), 3);
    // The JSON result marks this as already_current, ok, with nothing uploaded and a verdict
    // naming 1.0.6.
    EXPECT_EQ(result.value("result", ""), "already_current");
    EXPECT_TRUE(result.value("ok", false));
    EXPECT_EQ(result.value("uploaded", ""), "nothing");
    EXPECT_EQ(result.value("verdict", ""), "already at 1.0.6: nothing uploaded");
    // No image event and only search and identification traffic across both runs show that the
    // unit was never written to.
    EXPECT_TRUE(unit.events("image").empty()) << unit.log();
    EXPECT_TRUE(heardOnlySearchAndIdentification(unit.events("recv"))) << unit.log();

    // The same unit with --force counts as upgraded and records two image events.
    const ToolRun forced = runTool(ports, {"--port", "3", "--force", "--json"});
    EXPECT_EQ(forced.status, 0) << forced.errors;
    EXPECT_EQ(resultOf(jsonLines(forced.output), 3).value("result", ""), "upgraded");
    EXPECT_EQ(unit.events("image").size(), 2u) << unit.log();
}
