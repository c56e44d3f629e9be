// A write returns only when its bytes have left the port: the unit's reply window opens
// at that moment. And a write whose bytes the line does not take (CTS held low for good,
// a stalled adapter) fails at its limit instead of holding the tool for ever; a signal
// during it ends the run at once. A pseudo-terminal keeps no output queue and never holds
// output back by CTS, so this program puts its own write and ioctl in front of the
// system's, to see and to script the port's output queue (TIOCOUTQ), and fills a
// pseudo-terminal that nobody reads to make a write wait.
#include <asm/ioctls.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "ComPortAPI.h"
#include "ComPortRecords.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "PtyPort.h"
#include "StdoutCapture.h"

namespace {

struct QueueProbe {
    int port = -1;                  // the descriptor whose writes and output queue are seen
    long bytesWritten = 0;          // handed to the port so far
    int looks = 0;                  // looks at the output queue (TIOCOUTQ)
    long bytesWrittenAtFirstLook = -1;
    std::vector<int> queue;         // what the next looks report, in turn; then the last again
    int failWith = 0;               // errno to fail every look with
    int interruptions = 0;          // looks to fail with EINTR first
};
QueueProbe probe;

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write systemWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const ssize_t done = systemWrite(fd, buffer, count);
    if (fd == probe.port && done > 0) probe.bytesWritten += done;
    return done;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl systemIoctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    if (fd != probe.port || request != TIOCOUTQ || (probe.queue.empty() && probe.failWith == 0))
        return systemIoctl(fd, request, argument);
    if (probe.looks++ == 0) probe.bytesWrittenAtFirstLook = probe.bytesWritten;
    if (probe.interruptions > 0) {
        --probe.interruptions;
        errno = EINTR;
        return -1;
    }
    if (probe.failWith != 0) {
        errno = probe.failWith;
        return -1;
    }
    *static_cast<int*>(argument) = probe.queue.front();
    if (probe.queue.size() > 1) probe.queue.erase(probe.queue.begin());
    return 0;
}

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the port takes before a writer waits, written past the serial module: the
// pseudo-terminal's buffer is full afterwards, as long as nobody reads the master. The
// kernel moves what was written on to the master's side a moment later, which makes room
// again: the filling goes on until a pause makes none.
long fillTheLine(int fd) {
    static const std::string block(4096, 'f');
    long filled = 0;
    for (long round = 1; round > 0;) {
        round = 0;
        for (ssize_t done; (done = write(fd, block.data(), block.size())) > 0;) round += done;
        filled += round;
        usleep(20000);
    }
    return filled;
}

class WriteDrain : public testing::Test {
protected:
    void SetUp() override {
        ports_.useInThisProcess();
        port_ = std::make_unique<PtyPort>(ports_, 1);
        ASSERT_TRUE(ComPortAPI_OpenCOM(1));
        probe = QueueProbe();
        probe.port = g_hCOM;
    }
    void TearDown() override {
        probe = QueueProbe();
        ComPortAPI_CloseCOM();
        ComPortAPI_SetBaudRate(BAUD_RATE);
    }

    PortDir ports_;
    std::unique_ptr<PtyPort> port_;
};

TEST_F(WriteDrain, AWriteReturnsAfterItsWholeOutputHasDrained) {
    probe.queue = {2500, 800, 0};
    const std::string block(3000, 'x');
    int written = -1;
    EXPECT_TRUE(ComPortAPI_WriteCOM(block.data(), static_cast<int>(block.size()), &written));
    EXPECT_EQ(written, 3000);
    EXPECT_EQ(probe.looks, 3) << "the queue is looked at until it is empty";
    EXPECT_EQ(probe.bytesWrittenAtFirstLook, 3000) << "after the last byte was handed over";
    EXPECT_EQ(port_->read(500), block);
}

TEST_F(WriteDrain, AnInterruptedLookIsRepeatedAndAFailedOneFailsTheWrite) {
    probe.queue = {0};
    probe.interruptions = 2;
    int written = -1;
    EXPECT_TRUE(ComPortAPI_WriteCOM("abc", 3, &written));
    EXPECT_EQ(written, 3);
    EXPECT_EQ(probe.looks, 3);

    // The device went away while its output drained: the bytes never reached the unit.
    probe.looks = 0;
    probe.failWith = EIO;
    EXPECT_FALSE(ComPortAPI_WriteCOM("def", 3, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(probe.looks, 1);
}

// The limit of a write: four times its line time and five seconds more. A command at
// 9600 baud has a line time of milliseconds.
const long long kCommandLimitMs = 5000;

TEST_F(WriteDrain, OutputThatNeverDrainsFailsTheCommandAtItsLimitWithTheSendingError) {
    ASSERT_TRUE(allocateSharedBuffers());
    probe.queue = {10};  // ten bytes that never leave: CTS stays low
    StdoutCapture console;
    const Clock::time_point start = Clock::now();
    const BOOL sent = sendCommand("%fw -v", FALSE, TRUE, "anything");
    const long long took = msSince(start);
    EXPECT_EQ(console.finish(), "\r\nError occurred when sending data !\r\n");
    releaseSharedBuffers();
    EXPECT_FALSE(sent);
    EXPECT_GE(took, kCommandLimitMs + 4 * 11);  // 10 bytes at 9600: 11 ms of line, rounded up
    EXPECT_LT(took, kCommandLimitMs + 3000);
    EXPECT_EQ(port_->read(100), "%%%fw -v\n\r") << "what the port took is all it got";
}

TEST_F(WriteDrain, AnImageThePortDoesNotTakeFailsTheTransferAtItsLimit) {
    // At this rate the line time of a whole chunk of the transfer is a few milliseconds.
    ASSERT_TRUE(ComPortAPI_SetBaudRate(4000000));
    const long filled = fillTheLine(g_hCOM);
    ASSERT_GT(filled, 0);
    const std::vector<uint8_t> image(30000, 0x5A);
    StdoutCapture console;
    const Clock::time_point start = Clock::now();
    const BOOL sent = sendData(image.data(), static_cast<int>(image.size()), TRUE, "SUCCESS");
    const long long took = msSince(start);
    EXPECT_EQ(console.finish(), "1%") << "the caller says that the transfer failed";
    EXPECT_FALSE(sent);
    EXPECT_GE(took, 5000 + 4 * 26);  // 10,240 bytes at 4,000,000 baud: 26 ms of line
    EXPECT_LT(took, 5000 + 3000);
}

// The tool is stopped by a signal while a write waits for a line that takes nothing: it
// ends at once, and the output still queued is dropped, or on a real port the close
// would wait for it. On a pseudo-terminal what the port has not yet passed to the master
// is what the drop takes away.
TEST_F(WriteDrain, ASignalDuringAWriteThatWaitsEndsTheRunAtOnceAndDropsTheQueuedOutput) {
    ComPortAPI_CloseCOM();
    probe = QueueProbe();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        Platform_InitConsole();
        if (!ComPortAPI_OpenCOM(1)) _exit(2);
        const long filled = fillTheLine(g_hCOM);
        if (write(ready[1], &filled, sizeof filled) != sizeof filled) _exit(2);
        int written = 0;
        ComPortAPI_WriteCOM("more", 4, &written);
        _exit(3);  // the write ended: the signal did not come in time
    }
    close(ready[1]);
    long filled = 0;
    ASSERT_EQ(read(ready[0], &filled, sizeof filled), static_cast<ssize_t>(sizeof filled));
    close(ready[0]);
    usleep(300000);  // the write is waiting by now, most likely; if not, it soon is
    const Clock::time_point start = Clock::now();
    kill(tool, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    // At once: well before the waiting write's limit (five seconds and more) would end it.
    EXPECT_LT(msSince(start), 3000);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The master's own buffer (4 KB) has what reached it before; the rest was dropped.
    const std::string left = port_->read(200, 50);
    EXPECT_LE(static_cast<long>(left.size()), 4096) << "of " << filled << " bytes written";
}

}  // namespace
