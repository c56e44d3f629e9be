// Why no unit was found, as the tool tells it on standard error: the reason a port could
// not be opened, and after a failed search the ports of the machine with what each met.
// Standard output stays byte for byte what it always was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LineSettings.h"
#include "LockDir.h"
#include "PortReport.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"
#include "firmware/BinImage.h"

namespace {

using transcript::banner;

const char* const kTool = "KestraneFwUpgrade-testtime";
const std::string kSearchFailed = "FAILED\n\r\n\rEnter the COM port number : ";
const std::string kNotANumber = "\r\nERROR: A decimal number was expected !\r\n";
const std::string kPressAnyKey = "\r\nPress any key to exit";
const std::string kNoAnswer = "no unit answered at any rate";

std::string failedOpen(const std::string& port) {
    return "\r\nOpening COM" + port + "....................ERROR: Opening COM" + port + " failed !";
}

struct ToolRun {
    std::string output;
    std::string errors;
    int status;
};

// Answers the port question with `port`, then ends the key wait.
ToolRun enterPort(const std::vector<std::string>& argv, const TerminalProcess::Options& options,
                  const std::string& port) {
    TerminalProcess tool(argv, options);
    EXPECT_TRUE(tool.waitForOutput("Enter the COM port number : ", 60000)) << visible(tool.output());
    tool.type(port + "\r");
    EXPECT_TRUE(tool.waitForOutput(kPressAnyKey, 30000)) << visible(tool.output());
    EXPECT_TRUE(tool.pressKeyUntilExit("x"));
    return {tool.output(), tool.errors(), tool.exitStatus()};
}

// Runs the tool with no terminal: the search, its report, and the end at the question.
ToolRun searchOnly(const PortDir& ports) {
    TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, false, ""});
    EXPECT_TRUE(tool.waitForExit(60000)) << visible(tool.output());
    return {tool.output(), tool.errors(), tool.exitStatus()};
}

TEST(PortDiagnosis, AFailedOpenNamesTheDeviceAndTheSystemsReason) {
    PortDir ports;  // empty: the search finds no port at all
    const struct {
        const char* port;
        std::string reason;
    } cases[] = {
        {"7", portReport::missing(ports, 7)},
        {"0", " -- COM0: no device stands for this number. \"KestraneFwUpgrade --help\" shows the port numbers.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const ToolRun run = enterPort({binPath(kTool)}, {{ports.envEntry()}, true, ""}, c.port);
        EXPECT_EQ(visible(run.output), visible(banner() + kSearchFailed + failedOpen(c.port) + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.errors, portReport::noPortFound(ports) + c.reason);
    }
}

TEST(PortDiagnosis, TheReportListsEachPortWithWhatTheSearchMetThere) {
    PortDir ports;
    PtyPort silent(ports, 2);
    // A file opens like a device, but takes no line settings.
    const std::string file = ports.file("COM4");
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    const bool onLinux = !testsWindowsPrograms();
    if (onLinux) {
        // A link whose adapter is unplugged, and a port beyond the search's 32.
        ASSERT_EQ(symlink(ports.file("gone").c_str(), ports.file("COM6").c_str()), 0);
        ASSERT_EQ(symlink(silent.slavePath().c_str(), ports.file("COM40").c_str()), 0);
    }
    const ToolRun run = searchOnly(ports);

    if (onLinux) {
        // The test-time build opens nothing but a pseudo-terminal: the file is refused
        // before it is opened (a pseudo-terminal takes every line setting, so the report of
        // settings refused at every rate is Windows' alone here).
        EXPECT_EQ(visible(run.output), visible(banner() + kSearchFailed + kNotANumber + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        const std::string realFile = std::filesystem::canonical(file).string();
        EXPECT_EQ(run.errors,
                  portReport::header() + portReport::port(ports, 2, kNoAnswer) +
                      portReport::port(ports, 4, "refused: " + realFile + " (a regular file) is no pseudo-terminal") +
                      "  COM6   " + ports.file("COM6") + " -> " + ports.file("gone") +
                      ": the device is not there (unplugged?)\n" +
                      portReport::port(ports, 40,
                                       "not searched (the search covers COM1 to COM32): enter its number below") +
                      (AUTOGEN_IS_SAMPLE_SET ? std::string("This build carries the synthetic sample images and ")
                                             : "This test-time build (its pauses and time-outs divided by " +
                                                   std::to_string(KESTRANE_TEST_TIME_DIVISOR) + ") ") +
                      "opens only simulated ports: pseudo-terminals under COM_PORT_DIR. It never opens a real "
                      "device.\n");
        return;
    }
    std::string refused;
    for (int i = 0; i < 6; ++i) refused += "ERROR: COM4 configuration failed !";
    EXPECT_EQ(visible(run.output), visible(banner() + refused + kSearchFailed + kNotANumber + kPressAnyKey));
    EXPECT_EQ(run.status, 255);

    const std::string notASerialPort = "Request not supported";
    std::string expected;
    for (const char* rate : {"115200", "9600", "57600", "4800", "2400", "1200"})
        expected += " -- " + portReport::device(ports, 4) + ": refused the line settings (" + rate +
                    " baud): " + notASerialPort + ".\n";
    expected += portReport::header() + portReport::port(ports, 2, kNoAnswer) +
                portReport::port(ports, 4, "refused the line settings at every rate: " + notASerialPort);
    EXPECT_EQ(run.errors, expected);
}

TEST(PortDiagnosis, NothingOnStandardErrorWhenTheSearchFindsAUnit) {
    PortDir ports;
    PtyPort silent(ports, 1);
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--version", "1.0.6 XC7A50 1.6 2"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    SimUnit unit(ports.path(), options);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool({binPath(kTool)}, {{ports.envEntry()}, false, ""});
    ASSERT_TRUE(tool.waitForExit(60000)) << visible(tool.output());
    EXPECT_EQ(tool.output().rfind(banner() + transcript::found(3, 9600), 0), 0u) << visible(tool.output());
    EXPECT_EQ(tool.exitStatus(), 1) << "the unit's FPGA device is not supported";
    EXPECT_EQ(tool.errors(), "");
}

TEST(PortDiagnosis, TheSampleBuildSaysOnceThatItReachesOnlySimulatedPorts) {
    if (!AUTOGEN_IS_SAMPLE_SET) GTEST_SKIP() << "built with real image files";
    PortDir ports;
    SimUnit unit(ports.path(), {});
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    std::vector<std::string> argv = {binPath(kTool)};
    std::vector<std::string> env;
    std::string rule;
    if (testsWindowsPrograms()) {
        // The ports are there, but the program is not told of them.
        env.push_back("KESTRANE_WINE_PORTS=" + ports.path());
        rule = "This build carries the synthetic sample images and opens ports only under Wine, with "
               "COM_PORT_DIR naming the simulated ones, and there only pseudo-terminals: it never opens a real "
               "device.";
    } else {
        argv.insert(argv.begin(), {"/usr/bin/env", "-u", "COM_PORT_DIR"});
        rule = "This build carries the synthetic sample images and opens only simulated ports: pseudo-terminals "
               "under COM_PORT_DIR, which is not set. It never opens a real device.";
    }
    const ToolRun run = enterPort(argv, {env, true, ""}, "3");
    EXPECT_EQ(visible(run.output), visible(banner() + kSearchFailed + failedOpen("3") + kPressAnyKey));
    EXPECT_EQ(run.errors, "\n" + rule + "\n") << "after the search, and not again for the port entered";
    EXPECT_TRUE(unit.events("recv").empty()) << unit.log();
}

// ---- what only Linux shows: who holds a port, and a user without access ----

const uint32_t kHoldersSpeed = 38400;

// A process named "port-holder" that holds a device as another program would, until the
// test ends; optionally as another user. It sets the line to kHoldersSpeed first, as a
// terminal program does, and tells on request what the line is set to.
class Holder {
public:
    enum How {
        kPlain,      // open, no lock of any kind: a terminal program, a getty, a script
        kExclusive,  // open, TIOCEXCL
        kFlock,      // open, flock
        kLockFile,   // a UUCP lock file with its process id; the device itself is not open
    };
    // name: what the holder calls itself (/proc/PID/comm, at most 15 bytes), which any
    // process may set to anything.
    Holder(const std::string& device, How how, const passwd* user, const char* name = "port-holder")
        : lockFile_(testLockFileOf(device)), name_(name) {
        int ready[2];
        int ask[2];
        int answer[2];
        if (pipe(ready) != 0 || pipe(ask) != 0 || pipe(answer) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            if (user) {
                if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) _exit(2);
                prctl(PR_SET_DUMPABLE, 1);  // its /proc entries belong to that user again
            }
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool holds = fd >= 0 && setLineSpeed(fd, kHoldersSpeed);
            if (how == kFlock) holds = holds && flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (how == kExclusive) holds = holds && ioctl(fd, TIOCEXCL) == 0;
            if (how == kLockFile) {
                close(fd);
                fd = -1;
                char pid[16];
                snprintf(pid, sizeof pid, "%10ld\n", static_cast<long>(getpid()));
                const int lock = open(lockFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                holds = holds && lock >= 0 && write(lock, pid, strlen(pid)) == static_cast<ssize_t>(strlen(pid));
                if (lock >= 0) close(lock);
            }
            const char result = holds ? '1' : '0';
            if (write(ready[1], &result, 1) != 1) _exit(2);
            // Each byte asks for the line's speed; the end of the pipe ends the holder.
            for (char request; read(ask[0], &request, 1) == 1;) {
                const int line = fd >= 0 ? fd : open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                const uint32_t speed = lineSettingsOf(line).speed;
                if (line != fd) close(line);
                if (write(answer[1], &speed, sizeof speed) != sizeof speed) _exit(2);
            }
            _exit(0);
        }
        close(ready[1]);
        close(ask[0]);
        close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
        char result = '0';
        holding_ = read(ready[0], &result, 1) == 1 && result == '1';
        lockWritten_ = how == kLockFile && holding_;
        close(ready[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (lockWritten_) unlink(lockFile_.c_str());
        close(ask_);
        close(answer_);
    }
    bool holding() const { return holding_; }
    // As the report names it: the name's control characters shown as escapes.
    std::string named() const {
        std::string shown;
        for (const char c : name_) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            shown += c >= 0x20 && c < 0x7F ? std::string(1, c) : std::string(escape);
        }
        return shown + " (process " + std::to_string(pid_) + ")";
    }
    // The speed the line is set to now, as the holder sees it (the holder of a lock file
    // opens the device for this, once the tool is gone).
    uint32_t lineSpeed() const {
        uint32_t speed = 0;
        const char request = 's';
        if (write(ask_, &request, 1) != 1 || read(answer_, &speed, sizeof speed) != sizeof speed) return 0;
        return speed;
    }
private:
    pid_t pid_ = -1;
    int ask_ = -1;
    int answer_ = -1;
    bool holding_ = false;
    std::string lockFile_;
    std::string name_;
    bool lockWritten_ = false;
};

// Whatever way another program holds a port, the search leaves it alone: not a setting
// changed, not a byte written, whoever runs the tool, root included; and it says who.
TEST(PortHeldElsewhere, TheSearchLeavesItAloneAndNamesTheHolder) {
    SKIP_UNDER_WINE("Wine opens a serial device another process holds (share mode 0 is not enforced across "
                    "processes)");
    const struct {
        const char* name;
        Holder::How how;
        const char* holderName;
    } cases[] = {
        {"open without a lock", Holder::kPlain, "port-holder"},
        {"TIOCEXCL", Holder::kExclusive, "port-holder"},
        {"UUCP lock file", Holder::kLockFile, "port-holder"},
        {"flock", Holder::kFlock, "port-holder"},
        // A name that would clear the screen and hide what follows is shown, not obeyed.
        {"flock, by a process named with escape sequences", Holder::kFlock, "\x1b[2J\x1b[8mhide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        std::vector<std::string> options = {"--port", "3", "--rate", "9600"};
        for (const std::string& option : testTimeOptions()) options.push_back(option);
        SimUnit unit(ports.path(), options);
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        const Holder holder(ports.file("COM3"), c.how, nullptr, c.holderName);
        ASSERT_TRUE(holder.holding());
        const ToolRun run = searchOnly(ports);
        EXPECT_EQ(visible(run.output), visible(banner() + kSearchFailed + kNotANumber + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.errors, portReport::header() +
                                  portReport::port(ports, 3, "held by another program: " + holder.named()) +
                                  "Close the program that holds the port, then run the tool again.\n");
        EXPECT_EQ(run.errors.find('\x1b'), std::string::npos);
        EXPECT_TRUE(unit.events("recv").empty()) << unit.log();
        EXPECT_TRUE(unit.events("noise").empty()) << unit.log();
        EXPECT_EQ(holder.lineSpeed(), kHoldersSpeed);
    }
}

class LinuxPortAccess : public testing::Test {
protected:
    void SetUp() override {
        SKIP_UNDER_WINE("Wine opens a serial device another process holds (share mode 0 is not enforced across "
                        "processes), and a Unix user's permissions on the device are not Windows' business");
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
        nobody_ = getpwnam("nobody");
        ASSERT_NE(nobody_, nullptr);
        // The tool, run as nobody, must reach the link, and the program itself: the checkout
        // may lie where nobody may not enter (under /root, or a folder of mktemp -d), so
        // nobody runs a copy.
        ASSERT_EQ(chmod(ports_.path().c_str(), 0755), 0);
        std::error_code failed;
        tool_ = programs_.file(kTool);
        std::filesystem::copy_file(binPath(kTool), tool_, failed);
        if (!failed) std::filesystem::permissions(tool_, std::filesystem::perms(0755), failed);
        if (failed || chmod(programs_.path().c_str(), 0755) != 0)
            GTEST_SKIP() << "cannot put a copy of " << kTool << " where nobody may run it: " << failed.message();
    }

    TerminalProcess::Options asNobody() const {
        TerminalProcess::Options options{{ports_.envEntry()}, true, ""};
        options.runAsUser = nobody_->pw_uid;
        options.runAsGroup = nobody_->pw_gid;
        return options;
    }

    // Enters port 1 after the search: standard output as always, standard error returned.
    std::string errorsOfRun(const TerminalProcess::Options& options) {
        const ToolRun run = enterPort({tool_}, options, "1");
        EXPECT_EQ(visible(run.output), visible(banner() + kSearchFailed + failedOpen("1") + kPressAnyKey));
        EXPECT_EQ(run.status, 255);
        return run.errors;
    }

    PortDir ports_;
    TempDir programs_{"kestrane-programs"};
    std::string tool_;
    const passwd* nobody_ = nullptr;
};

TEST_F(LinuxPortAccess, APortHeldByAnotherProgramNamesThatProgram) {
    const struct {
        const char* name;
        Holder::How how;
        bool asNobody;  // holder and tool: the tool then sees the holder among its own processes
        const char* reason;
    } cases[] = {
        {"flock", Holder::kFlock, false, "Resource temporarily unavailable (flock)"},
        {"TIOCEXCL", Holder::kExclusive, true, "Device or resource busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort port(ports_, 1);
        ASSERT_EQ(chmod(port.slavePath().c_str(), 0666), 0);
        const Holder holder(port.linkPath(), c.how, c.asNobody ? nobody_ : nullptr);
        ASSERT_TRUE(holder.holding());
        const std::string errors = errorsOfRun(c.asNobody ? asNobody() : TerminalProcess::Options{
                                                                              {ports_.envEntry()}, true, ""});
        EXPECT_EQ(errors, portReport::header() +
                              portReport::port(ports_, 1, "held by another program: " + holder.named()) +
                              "Close the program that holds the port, then run the tool again.\n"
                              " -- " + port.linkPath() + ": " + c.reason +
                              ". Another program holds the port: " + holder.named() + "; close it and try again.\n");
    }
}

TEST_F(LinuxPortAccess, PermissionDeniedNamesTheGroupThatMayOpenTheDevice) {
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no dialout group on this machine";
    PtyPort port(ports_, 1);
    ASSERT_EQ(chown(port.slavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(port.slavePath().c_str(), 0660), 0);
    const std::string advice =
        "The device belongs to group dialout: add yourself with \"sudo usermod -aG dialout $USER\", then log in "
        "again.";
    EXPECT_EQ(errorsOfRun(asNobody()), portReport::header() + portReport::port(ports_, 1, "permission denied") +
                                           advice + "\n -- " + port.linkPath() + ": Permission denied. " + advice +
                                           "\n");
}

}  // namespace
