// The console run as a user sees it: the tool with its standard input on a terminal, its
// whole output compared byte for byte, and its exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PortReport.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "firmware/BinImage.h"

namespace {

const std::string kBanner =
    "\n\rYou are about to upload the firmware version 1.0.6"
    "\n\r\n\rDetecting COM port and Baud Rate..................";
const std::string kSearchFailed = "FAILED\n\r\n\rEnter the COM port number : ";
const std::string kBaudPrompt = "\n\r\n\rEnter the BAUD RATE       : ";
const std::string kNotANumber = "\r\nERROR: A decimal number was expected !\r\n";
const std::string kUpgradeFailed = "\n\rERROR: The update was not successful.\r\n";
const std::string kPressAnyKey = "\r\nPress any key to exit";
// What identification writes about a unit that never answers.
const std::string kSilentUnit = "Checking product .......... FAILED, Unknown product\r\n";

std::string opening(const std::string& port) { return "\r\nOpening COM" + port + "...................."; }
std::string settingRate(const std::string& rate) { return "\r\nSetting baud rate at " + rate + ".........."; }

// Whether another program could take the device now (the tool holds flock while open).
bool deviceIsFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

struct Finished {
    std::string output;
    std::string terminal;  // what the user's screen echoed of the keys
    int status;
};

// Answers the dialogue's prompts in turn, then waits at the exit prompt: the program
// must still wait there (what was typed before does not count), and a key without Enter
// ends it. atKeyWait runs while the program waits for that key.
template <typename AtKeyWait>
Finished runDialogue(TerminalProcess& tool, const std::vector<std::string>& answers, AtKeyWait atKeyWait) {
    const char* const prompts[] = {"Enter the COM port number : ", "Enter the BAUD RATE       : "};
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(tool.waitForOutput(prompts[i], 30000)) << visible(tool.output());
        tool.type(answers[i]);
    }
    EXPECT_TRUE(tool.waitForOutput(kPressAnyKey, 30000)) << visible(tool.output());
    EXPECT_FALSE(tool.waitForExit(500)) << "the key wait took input typed before it";
    atKeyWait();
    EXPECT_TRUE(tool.pressKeyUntilExit("x")) << "a single key without Enter ends the key wait";
    return {tool.output(), tool.terminal(), tool.exitStatus()};
}

Finished runDialogue(TerminalProcess& tool, const std::vector<std::string>& answers) {
    return runDialogue(tool, answers, [] {});
}

TEST(Entry, NoPortAtAllLeadsToTheDialogueAndAFailedOpen) {
    PortDir ports;  // nothing in it: all 32 probes fail in silence
    TerminalProcess tool({binPath("KestraneFwUpgrade")}, {{ports.envEntry()}, true, ""});
    const Finished run = runDialogue(tool, {"7\r"});
    EXPECT_EQ(visible(run.output),
              visible(kBanner + kSearchFailed + opening("7") + "ERROR: Opening COM7 failed !" + kPressAnyKey));
    EXPECT_EQ(run.status, 255);
    // Wine's console echoes nothing to the Unix terminal it reads: not shown there.
    if (!testsWindowsPrograms()) {
        EXPECT_EQ(run.terminal, "7\r\n") << "the answer is echoed, the key is not";
    }
}

TEST(Entry, PortOpenedByHandAtARateEnteredByHand) {
    PortDir ports;
    PtyPort port(ports, 3);  // a line with no unit on it
    TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, true, ""});
    // A second Enter after the rate stays behind in the terminal: it must not end the key wait.
    const Finished run = runDialogue(tool, {"3\r", "57600\r\r"}, [&port] {
        EXPECT_TRUE(deviceIsFree(port.linkPath())) << "the port is closed before the last message";
    });
    EXPECT_EQ(visible(run.output), visible(kBanner + kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt +
                                           settingRate("57600") + "OK\r\n" + kSilentUnit + kUpgradeFailed +
                                           kPressAnyKey));
    EXPECT_EQ(run.status, 1) << "a run that reached the upgrade and failed";
    EXPECT_EQ(run.terminal.find('x'), std::string::npos) << visible(run.terminal);
    // The line keeps what the tool set last: the rate entered, CTS flow control on.
    EXPECT_EQ(port.lineSpeed(), 57600u);
    EXPECT_TRUE(port.ctsFlowControl());
    EXPECT_TRUE(port.rawEightNOne());
    // The upgrade talked to the unit on that line.
    EXPECT_NE(port.read(200).find("%%%fw -v\n\r"), std::string::npos);
}

TEST(Entry, UnusableAnswersEndTheRunWithStatus255) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::string afterSearch;  // everything after the banner
    } cases[] = {
        {"port that does not exist", {"9\r"}, kSearchFailed + opening("9") + "ERROR: Opening COM9 failed !"},
        {"port zero", {"0\r"}, kSearchFailed + opening("0") + "ERROR: Opening COM0 failed !"},
        {"negative port", {"-3\r"}, kSearchFailed + opening("-3") + "ERROR: Opening COM-3 failed !"},
        {"refused rate zero", {"3\r", "0\r"}, kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt + settingRate("0")},
        {"refused negative rate",
         {"3\r", "-9600\r"},
         kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt + settingRate("-9600")},
        {"word for the port", {"abc\r"}, kSearchFailed + kNotANumber},
        {"number with a tail for the port", {"3x\r"}, kSearchFailed + kNotANumber},
        {"port beyond int", {"99999999999\r"}, kSearchFailed + kNotANumber},
        {"word for the rate", {"3\r", "fast\r"}, kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt + kNotANumber},
        {"hex for the rate", {"3\r", "0x1C200\r"}, kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt + kNotANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        PtyPort port(ports, 3);
        TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, true, ""});
        const Finished run = runDialogue(tool, c.answers, [&port] {
            EXPECT_TRUE(deviceIsFree(port.linkPath())) << "no port is left open";
        });
        EXPECT_EQ(visible(run.output), visible(kBanner + c.afterSearch + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(port.lineSpeed(), 1200u) << "the rate the search tried last stays";
    }
}

TEST(Entry, AnswersMayCarryBlanksAndEmptyLinesAreWaitedThrough) {
    PortDir ports;
    TerminalProcess tool({binPath("KestraneFwUpgrade")}, {{ports.envEntry()}, true, ""});
    const Finished run = runDialogue(tool, {"\r  \r  +12 \r"});
    EXPECT_EQ(visible(run.output),
              visible(kBanner + kSearchFailed + opening("12") + "ERROR: Opening COM12 failed !" + kPressAnyKey));
    EXPECT_EQ(run.status, 255);
}

TEST(Entry, WithoutATerminalTheRunEndsAtOnce) {
    PortDir ports;
    TerminalProcess tool({binPath("KestraneFwUpgrade")}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(20000)) << visible(tool.output());
    EXPECT_EQ(visible(tool.output()), visible(kBanner + kSearchFailed + kNotANumber + kPressAnyKey));
    EXPECT_EQ(tool.exitStatus(), 255);
    EXPECT_EQ(tool.errors(), portReport::noPortFound(ports)) << "the search's report, and nothing else";
}

TEST(Entry, SampleBuildWithoutPortDirectoryOpensNoPortAtAll) {
    if (!AUTOGEN_IS_SAMPLE_SET) GTEST_SKIP() << "built with real image files";
    // COM17 is /dev/ttyS0 in the fixed table; a sample build must not reach it, nor any
    // other real device.
    const struct {
        const char* number;
    } cases[] = {{"1"}, {"9"}, {"17"}, {"32"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        TerminalProcess tool({"/usr/bin/env", "-u", "COM_PORT_DIR", binPath("KestraneFwUpgrade")}, {{}, true, ""});
        const Finished run = runDialogue(tool, {std::string(c.number) + "\r"});
        EXPECT_EQ(visible(run.output), visible(kBanner + kSearchFailed + opening(c.number) + "ERROR: Opening COM" +
                                               c.number + " failed !" + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
    }
}

// A request for help must not probe the machine's serial devices: a unit answering at the
// first rate of the search hears nothing. "--help" or "-h" asks for help, whatever else is
// given (the modes for several units refuse what they do not know); without arguments
// the run goes on as before.
TEST(Entry, HelpAloneShowsTheUsageAndTouchesNoPort) {
    const struct {
        std::vector<std::string> arguments;
        bool help;
    } cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--help", "extra"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        PortDir ports;
        std::vector<std::string> unitOptions = {"--port", "1", "--rate", "115200", "--fault", "silent"};
        for (const std::string& option : testTimeOptions()) unitOptions.push_back(option);
        SimUnit unit(ports.path(), unitOptions);
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        std::vector<std::string> argv = {binPath("KestraneFwUpgrade-testtime")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        TerminalProcess tool(argv, {{ports.envEntry()}, false, ""});
        ASSERT_TRUE(tool.waitForExit(30000)) << visible(tool.output());
        if (c.help) {
            EXPECT_EQ(tool.errors(), "");
            EXPECT_EQ(tool.exitStatus(), 0);
            EXPECT_EQ(tool.output().rfind("Usage: KestraneFwUpgrade\n", 0), 0u) << tool.output();
            for (const char* part : {"Ports:", "Exit status", "130"})
                EXPECT_NE(tool.output().find(part), std::string::npos) << part;
            EXPECT_EQ(unit.events("recv").size() + unit.events("noise").size(), 0u) << unit.log();
        } else {
            EXPECT_EQ(visible(tool.output()), visible(kBanner + kSearchFailed + kNotANumber + kPressAnyKey));
            EXPECT_EQ(tool.exitStatus(), 255);
            EXPECT_FALSE(unit.events("recv").empty()) << "the search probed the unit: " << unit.log();
            EXPECT_EQ(tool.errors(), portReport::header() + portReport::port(ports, 1, "no unit answered at any rate"));
        }
    }
}

// --help describes the system the program runs on, not the other one, and the build it
// is: the test-time build says so and gives its own reboot wait.
TEST(Entry, HelpDescribesThisSystemAndThisBuild) {
    const std::vector<std::string> linuxParts = {"COM_PORT_DIR", "/dev/ttyUSB0-7", "/dev/ttyACM0-7", "/dev/ttyS0-15",
                                                 "dialout", "  255       no usable link", "  130, 143  ended by Ctrl-C or SIGTERM",
                                                 "  129       ended because the terminal went away (SIGHUP)"};
    const std::vector<std::string> windowsParts = {"Device Manager",
                                                   "\"Ports (COM & LPT)\"",
                                                   "Exit status (%ERRORLEVEL%):",
                                                   "  -1        no usable link",
                                                   "  130       ended by Ctrl-C or Ctrl-Break",
                                                   "  129       ended because the console window was closed",
                                                   "if not %ERRORLEVEL%==0"};
    const std::vector<std::string>& thisSystem = testsWindowsPrograms() ? windowsParts : linuxParts;
    const std::vector<std::string>& otherSystem = testsWindowsPrograms() ? linuxParts : windowsParts;
    // The rule of a build that must reach no real unit, as this system keeps it.
    const std::string simulatedPortsRule =
        testsWindowsPrograms()
            ? "It opens only simulated ports: on Windows none at all; under Wine those of the\nsimulated units' "
              "directory, and there none that shows modem lines (a real serial\nport), which is closed again "
              "before any setting or byte reaches it.\n"
            : "It opens only simulated ports: pseudo-terminals under COM_PORT_DIR, whatever link\nleads to them. "
              "A serial device (a USB adapter, a port on the board) is refused before\nit is opened, never sent a "
              "byte.\n";
    const std::string sampleParagraph =
        "This build carries the SYNTHETIC SAMPLE images, for the tests and the demo only.\n" + simulatedPortsRule;
    const struct {
        const char* program;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    } builds[] = {
        {"KestraneFwUpgrade",
         {"4. It waits 138 seconds for the unit to reboot", AUTOGEN_IS_SAMPLE_SET ? sampleParagraph : "Ports:"},
         {"TEST-TIME"}},
        {"KestraneFwUpgrade-testtime",
         {"4. It waits 13.8 seconds for the unit to reboot",
          "This is the TEST-TIME build, for the tests only: every pause and time-out is divided\nby 10 (a read "
          "still lasts at least 250 ms), whatever images it carries.\n" + simulatedPortsRule + "\n"},
         {"138 seconds"}},
    };
    for (const auto& build : builds) {
        SCOPED_TRACE(build.program);
        TerminalProcess tool({binPath(build.program), "--help"}, {{}, false, ""});
        ASSERT_TRUE(tool.waitForExit(30000));
        EXPECT_EQ(tool.exitStatus(), 0);
        EXPECT_EQ(tool.errors(), "");
        const std::string& help = tool.output();
        for (const std::string& part : thisSystem) EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
        for (const std::string& part : otherSystem) EXPECT_EQ(help.find(part), std::string::npos) << part << "\n" << help;
        for (const std::string& part : build.parts) EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
        for (const std::string& part : build.absent) EXPECT_EQ(help.find(part), std::string::npos) << part;
    }
}

// A rate the port refuses says why on standard error, as a port that cannot be used
// does; the console's text stays as it was.
TEST(Entry, ARefusedRateSaysWhyOnStandardError) {
    for (const std::string rate : {"0", "-9600"}) {
        SCOPED_TRACE(rate);
        PortDir ports;
        PtyPort port(ports, 3);
        TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, true, ""});
        const Finished run = runDialogue(tool, {"3\r", rate + "\r"});
        EXPECT_EQ(visible(run.output), visible(kBanner + kSearchFailed + opening("3") + "OK\r\n" + kBaudPrompt +
                                               settingRate(rate) + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(tool.errors(), portReport::header() + portReport::port(ports, 3, "no unit answered at any rate") +
                                     " -- " + portReport::device(ports, 3) + ": refused the line settings (" + rate +
                                     " baud): no line runs at that rate. Run the tool again and enter the rate the "
                                     "unit runs at (the search tries 115200, 9600, 57600, 4800, 2400 and 1200).\n");
    }
}

// The test-time build waits a tenth of what a unit needs: it must reach no real unit,
// whatever images it carries. Built as with FIRMWARE_DIR (the real images), it opens only
// simulated ports, as a sample build does; on Linux the fixed device table (COM17 is
// /dev/ttyS0) is out of its reach, on Windows a port the system offers is left alone.
TEST(Entry, TestTimeBuildWithRealImagesOpensOnlySimulatedPorts) {
    const char* const program = "KestraneFwUpgrade-testtime-firmware-dir";
    const std::string lead = "This test-time build (its pauses and time-outs divided by " +
                             std::to_string(KESTRANE_TEST_TIME_DIVISOR) + ") ";
    if (testsWindowsPrograms()) {
        PortDir ports;
        SimUnit unit(ports.path(), {});
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        TerminalProcess tool({binPath(program)}, {{"KESTRANE_WINE_PORTS=" + ports.path()}, true, ""});
        const Finished run = runDialogue(tool, {"3\r"});
        EXPECT_EQ(visible(run.output),
                  visible(kBanner + kSearchFailed + opening("3") + "ERROR: Opening COM3 failed !" + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(unit.events("recv").empty()) << unit.log();
        EXPECT_EQ(tool.errors(), "\n" + lead +
                                     "opens ports only under Wine, with COM_PORT_DIR naming the simulated ones, and "
                                     "there only pseudo-terminals: it never opens a real device.\n");
        return;
    }
    TerminalProcess tool({"/usr/bin/env", "-u", "COM_PORT_DIR", binPath(program)}, {{}, true, ""});
    const Finished run = runDialogue(tool, {"17\r"});
    EXPECT_EQ(visible(run.output),
              visible(kBanner + kSearchFailed + opening("17") + "ERROR: Opening COM17 failed !" + kPressAnyKey));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(tool.errors(), "\n" + lead +
                                 "opens only simulated ports: pseudo-terminals under COM_PORT_DIR, which is not set. "
                                 "It never opens a real device.\n");
}

// A build that must reach no real unit opens pseudo-terminals only, whatever COM_PORT_DIR
// holds: a link to anything else is refused with what it leads to, before it is opened (the
// real-driver suite shows that a USB adapter behind such a link hears nothing, not even a
// change of its modem lines). The search lists the port with its refusal; the port entered
// by hand fails to open, and the rule is said once.
TEST(Entry, BuildsForSimulatedUnitsOpenNothingButAPseudoTerminal) {
    if (testsWindowsPrograms()) GTEST_SKIP() << "Windows' rule: Wine cannot show what a link leads to before the open";
    PortDir ports;
    const std::string file = ports.file("regular-file");
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    const struct {
        const char* target;
        std::string refusal;
    } cases[] = {
        {"/dev/null", "/dev/null (character device 1:3) is no pseudo-terminal"},
        {file.c_str(), std::filesystem::canonical(file).string() + " (a regular file) is no pseudo-terminal"},
    };
    const std::string lead = AUTOGEN_IS_SAMPLE_SET ? "This build carries the synthetic sample images and "
                                                   : "This test-time build (its pauses and time-outs divided by " +
                                                         std::to_string(KESTRANE_TEST_TIME_DIVISOR) + ") ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        unlink(ports.file("COM1").c_str());
        ASSERT_EQ(symlink(c.target, ports.file("COM1").c_str()), 0);
        TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, true, ""});
        const Finished run = runDialogue(tool, {"1\r"});
        EXPECT_EQ(visible(run.output),
                  visible(kBanner + kSearchFailed + opening("1") + "ERROR: Opening COM1 failed !" + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(tool.errors(), portReport::header() + portReport::port(ports, 1, "refused: " + c.refusal) + lead +
                                     "opens only simulated ports: pseudo-terminals under COM_PORT_DIR. It never "
                                     "opens a real device.\n -- " +
                                     ports.file("COM1") + ": " + c.refusal + ".\n");
    }
}

// On Windows a sample build opens ports only under Wine, with COM_PORT_DIR naming the
// simulated ones: a unit that the system does offer as COM3 is left alone without it.
TEST(Entry, SampleBuildOnWindowsLeavesAPortAloneWithoutPortDirectory) {
    if (!testsWindowsPrograms()) GTEST_SKIP() << "the Windows build's own rule";
    if (!AUTOGEN_IS_SAMPLE_SET) GTEST_SKIP() << "built with real image files";
    PortDir ports;
    SimUnit unit(ports.path(), {});
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool({binPath("KestraneFwUpgrade")}, {{"KESTRANE_WINE_PORTS=" + ports.path()}, true, ""});
    const Finished run = runDialogue(tool, {"3\r"});
    EXPECT_EQ(visible(run.output),
              visible(kBanner + kSearchFailed + opening("3") + "ERROR: Opening COM3 failed !" + kPressAnyKey));
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(unit.events("recv").empty()) << unit.log();
}

TEST(Entry, FailedAllocationAtStartIsAClearErrorNotACrash) {
    SKIP_UNDER_WINE("a data-segment limit small enough for the tool's buffers keeps Wine itself from starting");
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's own memory does not fit the limit";
#endif
    // 3 MiB of data segment: enough to start, too little for the 4 MiB flat image.
    PortDir ports;
    TerminalProcess tool({"/bin/sh", "-c", "ulimit -d 3072 && exec \"$0\"", binPath("KestraneFwUpgrade")},
                         {{ports.envEntry()}, true, ""});
    ASSERT_TRUE(tool.waitForExit(10000));
    EXPECT_EQ(tool.exitStatus(), 2);
    EXPECT_EQ(tool.output(), "") << "nothing is written before the buffers";
    EXPECT_EQ(tool.errors(), "KestraneFwUpgrade: not enough memory for the upgrade's buffers\n");
}

}  // namespace
