// Ctrl-C and SIGTERM at any moment: the terminal gets its settings back, the port is free
// for the next program at once, and the tool ends with a non-zero status. A second tool
// never uses a port the first one holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "PortReport.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

std::vector<std::string> unitOptions() {
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

// True when another program can take the device right now, exclusively.
bool portIsFree(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    int exclusive = 1;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
    close(fd);
    return free;
}

bool terminalIsCanonicalWithEcho(const TerminalProcess& tool) {
    struct termios settings;
    if (tcgetattr(tool.terminalFd(), &settings) != 0) return false;
    return (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// Waits until the key wait has switched the terminal to single keys without echo.
bool keyWaitHasBegun(const TerminalProcess& tool) {
    for (int waited = 0; waited < 300 && terminalIsCanonicalWithEcho(tool); ++waited) usleep(100000);
    return !terminalIsCanonicalWithEcho(tool);
}

// Types Ctrl-C until the program ends: Wine's console drops a key typed before the
// program reads, and when the program reads is the machine's business.
bool ctrlCUntilExit(TerminalProcess& tool) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        tool.type("\x03");
        if (tool.waitForExit(3000)) return true;
    }
    return false;
}

TEST(Signals, DuringTheKeyWaitTheTerminalIsRestored) {
    SKIP_UNDER_WINE("Wine's console sets the terminal itself; the keys are the Windows part, below");
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        PortDir ports;
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, true, ""});
        ASSERT_TRUE(tool.waitForOutput("Enter the COM port number : ", 20000));
        tool.type("9\r");
        ASSERT_TRUE(tool.waitForOutput("Press any key to exit", 30000));
        ASSERT_TRUE(keyWaitHasBegun(tool));
        tool.sendSignal(signalNumber);
        ASSERT_TRUE(tool.waitForExit(30000));
        EXPECT_EQ(tool.exitStatus(), 128 + signalNumber);
        EXPECT_TRUE(terminalIsCanonicalWithEcho(tool));
    }
}

// On Windows Ctrl-C mid-upload reaches the tool as SIGINT reaches it on Linux: the
// console is not being read, so the terminal's line discipline sends the signal, and Wine
// turns it into the console's Ctrl-C event. Wine takes no flock, so whether the port is
// free shows only on Linux.
TEST(Signals, MidUploadThePortIsFreeAtOnce) {
    const bool wine = testsWindowsPrograms();
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        if (wine && signalNumber != SIGINT) continue;  // Windows has no SIGTERM of its own
        SCOPED_TRACE(signalNumber);
        PortDir ports;
        SimUnit unit(ports.path(), unitOptions());
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, true, ""});
        ASSERT_TRUE(tool.waitForOutput("Sending Programmable Logic data", 60000)) << visible(tool.output());
        if (!wine) {
            EXPECT_FALSE(portIsFree(ports.path() + "/COM3"));
        }
        tool.sendSignal(signalNumber);
        ASSERT_TRUE(tool.waitForExit(5000));
        EXPECT_EQ(tool.exitStatus(), 128 + signalNumber);
        if (!wine) {
            EXPECT_TRUE(portIsFree(ports.path() + "/COM3"));
        }
        // The write that the ending cut short is no failure to report.
        EXPECT_EQ(tool.output().find("Error occurred"), std::string::npos) << visible(tool.output());
    }
}

// Ctrl-C typed at a question of the dialogue or at the last key wait ends the run at once
// with status 130, on both systems: on Linux the terminal's line discipline sends SIGINT;
// under Wine the console, which reads the keys itself, raises its Ctrl-C event, and the
// key wait gets Ctrl-C as a key. Nothing is said about the answer that never came, and a
// port opened by hand is given back (shown on Linux: Wine takes no flock). Wine's
// terminal has no window to close: the statuses for a closed window (129) and for logoff
// or shutdown (143) are not shown there.
TEST(Signals, CtrlCAtAQuestionOrTheKeyWaitEndsTheRunAtOnce) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        const char* waitFor;
        std::string afterBanner;
        bool com9Refused;  // standard error also gives the reason why COM9 could not be opened
    } cases[] = {
        {"port question", {}, "Enter the COM port number : ", "FAILED\n\r\n\rEnter the COM port number : ", false},
        {"rate question",
         {"3\r"},
         "Enter the BAUD RATE       : ",
         "FAILED\n\r\n\rEnter the COM port number : \r\nOpening COM3....................OK\r\n"
         "\n\r\n\rEnter the BAUD RATE       : ",
         false},
        {"key wait",
         {"9\r"},
         "Press any key to exit",
         "FAILED\n\r\n\rEnter the COM port number : \r\nOpening COM9....................ERROR: Opening COM9 "
         "failed !\r\nPress any key to exit",
         true},
    };
    const std::string banner =
        "\n\rYou are about to upload the firmware version 1.0.6\n\r\n\rDetecting COM port and Baud Rate..................";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        PtyPort port(ports, 3);
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, true, ""});
        if (!c.answers.empty()) {
            ASSERT_TRUE(tool.waitForOutput("Enter the COM port number : ", 30000)) << visible(tool.output());
            tool.type(c.answers[0]);
        }
        ASSERT_TRUE(tool.waitForOutput(c.waitFor, 30000)) << visible(tool.output());
        ASSERT_TRUE(ctrlCUntilExit(tool)) << visible(tool.output());
        EXPECT_EQ(tool.exitStatus(), 130);
        EXPECT_EQ(visible(tool.output()), visible(banner + c.afterBanner));
        // What standard error had said is all there, none of it held back.
        EXPECT_EQ(tool.errors(), portReport::header() + portReport::port(ports, 3, "no unit answered at any rate") +
                                     (c.com9Refused ? portReport::missing(ports, 9) : ""));
        if (!testsWindowsPrograms()) {
            EXPECT_TRUE(portIsFree(port.linkPath()));
        }
    }
}

// The unit stops taking the image's bytes: the tool's write waits on a line that takes
// nothing. Ctrl-C or SIGTERM then ends it at once, pending output dropped, the port free.
TEST(Signals, DuringAWriteThatCannotGoOutTheToolEndsAtOnce) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        PortDir ports;
        std::vector<std::string> options = unitOptions();
        options.insert(options.end(), {"--fault", "stall-l"});
        SimUnit unit(ports.path(), options);
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, true, ""});
        ASSERT_TRUE(tool.waitForOutput("Sending Programmable Logic data ................... 1%", 60000))
            << visible(tool.output());
        // The progress stops where the line stops taking bytes: once the unit has stopped
        // reading, what the tool still writes only fills the line's buffer, and then its
        // write waits, up to its limit (8.5 s at this rate) after it began. The signal comes
        // once the console has been still for a while (a busy machine, Wine most of all,
        // may still show a last progress figure later), but well before that limit.
        const auto stalled = [&unit] { return unit.log().find("state stalled after") != std::string::npos; };
        for (int waited = 0; waited < 600 && !stalled(); ++waited) usleep(100000);
        ASSERT_TRUE(stalled()) << unit.log();
        std::string shown = tool.output();
        for (int stillPolls = 0, polls = 0; stillPolls < 4 && polls < 10; ++polls) {
            usleep(300000);
            const std::string now = tool.output();
            stillPolls = now == shown ? stillPolls + 1 : 0;
            shown = now;
        }
        EXPECT_EQ(shown.find("FAILED"), std::string::npos) << visible(shown);
        tool.sendSignal(signalNumber);
        // At once: long before the waiting write's limit would have failed the upload,
        // which would show "FAILED" and the last message.
        ASSERT_TRUE(tool.waitForExit(5000));
        EXPECT_EQ(tool.exitStatus(), 128 + signalNumber);
        const std::string output = tool.output();
        ASSERT_EQ(output.compare(0, shown.size(), shown), 0) << visible(output);
        const std::string after = output.substr(shown.size());
        EXPECT_EQ(after.find_first_not_of("\b0123456789%"), std::string::npos)
            << "nothing on the console but the transfer's progress: " << visible(after);
        EXPECT_TRUE(portIsFree(ports.path() + "/COM3"));
    }
}

TEST(Signals, ASecondToolDoesNotUseAPortTheFirstHolds) {
    SKIP_UNDER_WINE("Wine does not refuse a second open of a serial device that another program holds");
    PortDir ports;
    SimUnit unit(ports.path(), unitOptions());
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess first({binPath(kTool)}, {{ports.envEntry()}, true, ""});
    ASSERT_TRUE(first.waitForOutput("Preparing to Upload Programmable Logic", 60000)) << visible(first.output());
    TerminalProcess second({binPath(kTool)}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(second.waitForExit(30000));
    EXPECT_NE(second.output().find("Baud Rate..................FAILED"), std::string::npos)
        << visible(second.output());
    EXPECT_EQ(second.exitStatus(), 255);
    // The first goes on undisturbed.
    EXPECT_TRUE(first.waitForOutput("Sending Programmable Logic data", 60000)) << visible(first.output());
    first.kill();
}

}  // namespace
