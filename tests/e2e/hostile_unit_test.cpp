// Units that misbehave in every way a line can: floods, binary bytes, hang-ups at every
// step, garbage at the wrong rate, replies that trickle in. Each run ends by itself, in
// bounded time, with its exact console text and exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

using namespace transcript;

// With no terminal the dialogue gets no number, and the run ends there.
const std::string kNoUnitFound = "FAILED\n\r\n\rEnter the COM port number : "
                                 "\r\nERROR: A decimal number was expected !\r\n\r\nPress any key to exit";
const std::string kPreparing = "Preparing to Upload Programmable Logic ............ ";
const std::string kNoVersion = "Checking product .......... FAILED, Unknown product\r\n";

struct Hostile {
    const char* name;
    std::vector<std::string> options;
    std::string console;  // everything after the banner
    int status;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

std::string found3At9600() { return found(3, 9600); }
std::string txVersion() { return versionLines("1.00.06", "XC7A35 1.06  device:1"); }

std::vector<Hostile> hostileUnits() {
    return {
        // Never silent: the exchange stops at a full buffer and counts it a mismatch.
        {"FloodAfterTheProbe", {"--fault", "flood-probe"}, kNoUnitFound, 255},
        {"FloodDuringIdentification", {"--fault", "flood-identify"},
         found3At9600() + txVersion() + "Checking product .......... FAILED\r\n" + endFailed(), 1},
        {"FloodAfterReady", {"--fault", "flood-upload"},
         found3At9600() + txVersion() + productTx() + kPreparing + "FAILED [Unit not ready]\r\n" + endFailed(), 1},
        // Zero bytes end a chunk's text; bytes of 0x80 and above are text like any other.
        {"BinaryBytesAroundEveryReply", {"--fault", "binary-replies"}, kNoUnitFound, 255},
        // Bytes that are no UTF-8 character are shown as escapes, as every control is.
        {"HighBytesInTheModel", {"--version", "1.0.6 XC\\xff\\x80 1.6 1", "--fault", "no-ready"},
         found3At9600() + versionLines("1.00.06", "XC\\xff\\x80 1.06  device:1") + productTx() + kPreparing +
             "FAILED [Unit not ready]\r\n" + endFailed(),
         1},
        {"ZeroByteInTheVersionReply", {"--version", "1.0.6 XC7A35\\x00 1.6 1"},
         found3At9600() + kNoVersion + endFailed(), 1},
        // Gone at each step before the images (the images have their own tests).
        {"HangUpAfterTheSearch", {"--fault", "hangup-after-probe"},
         found3At9600() + "\r\nError occurred when sending data !\r\n" + kNoVersion + endFailed(), 1},
        {"HangUpDuringIdentification", {"--fault", "hangup-identify"}, found3At9600() + kNoVersion + endFailed(), 1},
        // What a unit says at a wrong rate is no answer; the search goes on to its rate.
        {"GarbageAtTheWrongRate", {"--fault", "garbage-wrong-rate", "--fault", "hangup-identify"},
         found3At9600() + kNoVersion + endFailed(), 1},
        // Gaps shorter than the read time-out keep a reply together, longer ones cut it.
        // The version reply is a single read, so a trickling one never arrives whole.
        // (The test-time build's reads last at least 250 ms: short gaps are far below it,
        // long ones far above; a busy machine only makes gaps longer. The version reply,
        // its fields far apart, takes seconds to trickle in: however late the tool begins
        // its one read, it never gets it whole.)
        {"TrickleWithShortGaps",
         {"--fault", "trickle", "--gap-ms", "15", "--version",
          "1.0.6" + std::string(60, ' ') + "XC7A35" + std::string(60, ' ') + "1.6 1"},
         found3At9600() + kNoVersion + endFailed(), 1},
        {"TrickleWithLongGaps", {"--fault", "trickle", "--gap-ms", "400"}, kNoUnitFound, 255},
    };
}

class HostileUnit : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileUnit, EndsWithItsOwnTextAndStatusInBoundedTime) {
    const Hostile& hostile = GetParam();
    PortDir ports;
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    options.insert(options.end(), hostile.options.begin(), hostile.options.end());
    SimUnit unit(ports.path(), options);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(90000)) << visible(tool.output());
    EXPECT_EQ(visible(tool.output()), visible(banner() + hostile.console));
    EXPECT_EQ(tool.exitStatus(), hostile.status) << tool.errors();
}

INSTANTIATE_TEST_SUITE_P(Units, HostileUnit, ::testing::ValuesIn(hostileUnits()),
                         [](const ::testing::TestParamInfo<Hostile>& param) { return std::string(param.param.name); });

// A unit (or anything on the cable) that answers with escape sequences: clear the screen,
// set the window title, put "rm -rf ~" into the terminal's clipboard (OSC 52), conceal
// text, and draw a success line of its own. The console shows each as harmless text and
// holds no escape byte; the rest of the transcript is what it always is.
TEST(EscapeSequences, InTheModelAndInAMismatchedReplyAreShownNotObeyed) {
    const int txLength = 1102544;
    const std::string fakeSuccess = "\r\n\r\nThe update was successful, the unit is now operational\r\n";
    const std::string replyShown =
        "\\x1b[2J\\x1b[H\\x1b]0;pwned\\x07\\x1b]52;c;cm0gLXJmIH4=\\x07\\x1b[8mhidden\\x1b[28m" + fakeSuccess;
    PortDir ports;
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx", "--version",
                                        "1.0.6 \\x1b]0;X\\x07 1.6 1", "--image-reply",
                                        "\\x1b[2J\\x1b[H\\x1b]0;pwned\\x07\\x1b]52;c;cm0gLXJmIH4=\\x07"
                                        "\\x1b[8mhidden\\x1b[28m\\r\\n\\r\\nThe update was successful, the unit is "
                                        "now operational\\r\\n"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    SimUnit unit(ports.path(), options);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(90000)) << visible(tool.output());
    const std::string expected =
        banner() + found3At9600() + versionLines("1.00.06", "\\x1b]0;X\\x07 1.06  device:1") + productTx() +
        kPreparing + "OK\r\n" + "Sending Programmable Logic data ................... " + progress(txLength) +
        "\r\nExpected : SUCCESS  received : " + replyShown + "\r\n" +
        "\r\nError: Expected response did  not matched !\r\n" + "FAILED\r\n" + endFailed();
    EXPECT_EQ(visible(tool.output()), visible(expected));
    EXPECT_EQ(tool.output().find('\x1b'), std::string::npos);
    EXPECT_EQ(tool.output().find('\x07'), std::string::npos);
    EXPECT_EQ(tool.exitStatus(), 1) << tool.errors();
}

// A unit that stops taking bytes in the middle of an image, as behind a CTS held low for
// good: the tool's next write of the image cannot go out, and fails at its limit, four
// times its line time and five seconds more (8.56 s for 10,240 bytes at 115200; the line's
// time is not divided in the test-time build). The upload then ends as any failed transfer
// does; before, the tool waited for ever without a word.
TEST(StalledLine, AWriteThatCannotGoOutFailsTheUploadAtItsLimit) {
    const int txLength = 1102544;
    PortDir ports;
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx", "--fault", "stall-l"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    SimUnit unit(ports.path(), options);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool({binPath("KestraneFwUpgrade-testtime")}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForOutput("Sending Programmable Logic data", 60000)) << visible(tool.output());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool.waitForExit(60000)) << visible(tool.output());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string head = banner() + found3At9600() + txVersion() + productTx() + kPreparing + "OK\r\n" +
                             "Sending Programmable Logic data ................... ";
    const std::string tail = "FAILED\r\n" + endFailed();
    const std::string output = tool.output();
    ASSERT_GT(output.size(), head.size() + tail.size()) << visible(output);
    EXPECT_EQ(visible(output.substr(0, head.size())), visible(head));
    EXPECT_EQ(visible(output.substr(output.size() - tail.size())), visible(tail));
    // The progress shown stops where the line stopped taking bytes, about half way.
    const std::string shown = output.substr(head.size(), output.size() - head.size() - tail.size());
    EXPECT_EQ(progress(txLength).rfind(shown, 0), 0u) << visible(shown);
    EXPECT_NE(shown.find("\b\b\b4"), std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find("\b\b\b6"), std::string::npos) << visible(shown);
    EXPECT_EQ(tool.exitStatus(), 1) << tool.errors();
    EXPECT_GE(took, std::chrono::milliseconds(4 * 889 + 5000));
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
