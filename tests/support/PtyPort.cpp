/*
 * Provides a port directory and pseudo-terminals. Each PtyPort opens a master, links its slave
 * into the directory as COMn, and keeps the master non-blocking for the test's reads and writes.
 * The line settings that the code under test puts on the slave are read back through the master.
 * Destroying a port removes its link and then closes the master.
 */
#include "PtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "LineSettings.h"
#include "LockDir.h"
#include "TestPaths.h"

// Calling testLockDir() here creates the lock directory and sets KESTRANE_LOCK_DIR before any
// program is started against these ports.
PortDir::PortDir() : TempDir("kestrane-ports") { testLockDir(); }

PortDir::~PortDir() { stopWineIn(path()); }

void PortDir::useInThisProcess() const { setenv("COM_PORT_DIR", path().c_str(), 1); }

PtyPort::PtyPort(const PortDir& dir, int number) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) abort();
    slavePath_ = ptsname(master_);
    // The master's settings calls set the slave side's: the line.
    struct termios raw;
    if (tcgetattr(master_, &raw) != 0) abort();
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    // Non-blocking, so a full line buffer makes ::write return EAGAIN, which write() below waits
    // out with poll.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    linkPath_ = dir.file("COM" + std::to_string(number));
    if (symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) abort();
}

PtyPort::~PtyPort() {
    unlink(linkPath_.c_str());
    hangUp();
}

void PtyPort::hangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

static long long nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// While the port is open nowhere, the master reports a hang-up at once and reads fail
// with EIO; then it is looked at again every few milliseconds.
std::string PtyPort::read(int waitMs, int quietMs) {
    std::string got;
    // The deadline starts at waitMs and, after each chunk, is reset to quietMs from then:
    // read(1000, 20) returns 20 ms after the last byte arrives.
    long long end = nowMs() + waitMs;
    for (;;) {
        const long long left = end - nowMs();
        if (left < 0 || master_ < 0) return got;
        struct pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) return got;
        char chunk[65536];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, static_cast<size_t>(n));
            end = nowMs() + quietMs;
        } else if (n == 0 || (n < 0 && errno == EIO)) {
            // poll reports the hang-up at once and would spin, so the loop sleeps 5 ms, or less
            // when the deadline is nearer.
            usleep(static_cast<useconds_t>(left < 5 ? left * 1000 : 5000));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return got;
        }
    }
}

void PtyPort::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EAGAIN) {
            struct pollfd fd = {master_, POLLOUT, 0};
            poll(&fd, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

uint32_t PtyPort::lineSpeed() const { return lineSettingsOf(master_).speed; }
bool PtyPort::ctsFlowControl() const { return lineSettingsOf(master_).ctsFlow; }
bool PtyPort::rawEightNOne() const { return lineSettingsOf(master_).rawEightNOne; }
