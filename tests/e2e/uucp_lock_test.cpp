// The UUCP lock file of the port the tool uses: the one claim that minicom, cu and other
// serial programs check, which root's TIOCEXCL does not stop. It holds the tool's process
// id while the port is open and is gone after the run, however the run ends; where no lock
// can be written the run goes on and says nothing. (The tests' lock directory stands in
// for /run/lock: see LockDir.h.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "LockDir.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

std::vector<std::string> unitOptions(const char* fault) {
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx", "--fault", fault};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

std::string lockText(pid_t pid) {
    char text[16];
    snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

// The unit stops taking the FPGA image half way: the tool waits in its write, the port
// open, until its write limit fails the upload (8.5 s), or a signal ends it.
TEST(UucpLock, HoldsTheToolsIdWhileTheUploadRunsAndGoesWithTheRunHoweverItEnds) {
    SKIP_UNDER_WINE("UUCP lock files are Linux's");
    const struct {
        const char* name;
        int signalNumber;  // 0: the run ends by itself
        int status;
    } cases[] = {{"the run's own end", 0, 1}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"Ctrl-C", SIGINT, 128 + SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        SimUnit unit(ports.path(), unitOptions("stall-l"));
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        const std::string lockFile = testLockFileOf(ports.file("COM3"));
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, true, ""});
        const auto stalled = [&unit] { return unit.log().find("state stalled after") != std::string::npos; };
        for (int waited = 0; waited < 600 && !stalled(); ++waited) usleep(100000);
        ASSERT_TRUE(stalled()) << unit.log() << visible(tool.output());
        EXPECT_EQ(fileContents(lockFile), lockText(tool.pid()));
        if (c.signalNumber == 0) {
            ASSERT_TRUE(tool.waitForOutput("Press any key to exit", 60000)) << visible(tool.output());
            EXPECT_TRUE(tool.pressKeyUntilExit());
        } else if (c.signalNumber == SIGINT) {
            tool.type("\x03");  // the terminal's line discipline sends SIGINT
        } else {
            tool.sendSignal(c.signalNumber);
        }
        ASSERT_TRUE(tool.waitForExit(60000)) << visible(tool.output());
        EXPECT_EQ(tool.exitStatus(), c.status);
        EXPECT_NE(access(lockFile.c_str(), F_OK), 0) << fileContents(lockFile);
    }
}

// A lock directory that is missing, or that is no directory at all: the tool cannot write
// its lock there, and runs as ever, without a word about it.
TEST(UucpLock, WhereNoLockCanBeWrittenTheRunGoesOnSilently) {
    SKIP_UNDER_WINE("UUCP lock files are Linux's");
    TempDir place("kestrane-nolock");
    const std::string notADirectory = place.file("file");
    FILE* const file = fopen(notADirectory.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    for (const std::string& directory : {place.file("missing"), notADirectory}) {
        SCOPED_TRACE(directory);
        PortDir ports;
        SimUnit unit(ports.path(), unitOptions("no-ready"));
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        TerminalProcess tool({binPath(kTool)}, {{ports.envEntry(), "KESTRANE_LOCK_DIR=" + directory}, false, ""});
        ASSERT_TRUE(tool.waitForExit(60000)) << visible(tool.output());
        EXPECT_EQ(visible(tool.output()),
                  visible(transcript::banner() + transcript::found(3, 9600) +
                          transcript::versionLines("1.00.06", "XC7A35 1.06  device:1") + transcript::productTx() +
                          "Preparing to Upload Programmable Logic ............ FAILED [Unit not ready]\r\n" +
                          transcript::endFailed()));
        EXPECT_EQ(tool.errors(), "");
        EXPECT_EQ(tool.exitStatus(), 1);
    }
}

}  // namespace
