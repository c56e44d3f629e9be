// The serial device on Linux: the classic termios calls for the standard baud rates
// (every rate a unit runs at) and termios2 for any other, poll for the read and write
// deadlines, and exclusive use as near to Windows' as the system allows: a port that
// another program has open (with flock, TIOCEXCL or no lock at all) or claims with a UUCP
// lock file is refused, root included; ours is marked with flock and TIOCEXCL.
//
// <termios.h> cannot be included together with <asm/termbits.h>, which has termios2;
// everything here therefore goes through ioctl (the drain lives in OutputDrain.cpp).
#include "SerialDevice.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "DevicePath.h"
#include "OutputDrain.h"
#include "Platform.h"
#include "SerialDeviceDiagnosis.h"
#include "SignalRelease.h"
#include "SimulatedPortRule.h"
#include "UucpLock.h"

// The open port as a signal handler may read it (the handle itself is no sig_atomic_t),
// and whether its open set TIOCEXCL, which its close then clears again.
static volatile sig_atomic_t s_openPort = INVALID_HANDLE_VALUE;
static volatile sig_atomic_t s_exclusiveIsOurs = 0;

// ---- a device that goes away while open ----

// The driver hangs the port up as soon as its adapter is unplugged, and takes the device
// out of sysfs a moment later.
#define REMOVAL_GRACE_US 1000000
#define REMOVAL_LOOK_US 20000
#define WATCH_SLICE_MS 500

// The sysfs entry of the open port's device ("/sys/dev/char/188:0"), which goes with its
// adapter; "" for a device that has none (a pseudo-terminal).
static char s_sysfsEntry[64] = "";

static void rememberSysfsEntry(int fd) {
    struct stat device;
    s_sysfsEntry[0] = '\0';
    if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return;
    snprintf(s_sysfsEntry, sizeof s_sysfsEntry, "/sys/dev/char/%u:%u", major(device.st_rdev), minor(device.st_rdev));
    if (access(s_sysfsEntry, F_OK) != 0) s_sysfsEntry[0] = '\0';
}

static bool sysfsEntryGone() { return s_sysfsEntry[0] && access(s_sysfsEntry, F_OK) != 0; }

// Whether the open port's device has gone, after a read, a write or a wait met `error`
// (or a hang-up: EIO). ENODEV and ENXIO say so themselves; EIO is also what a line that
// hung up gives (a pseudo-terminal whose other side closed), so it counts only when the
// device's sysfs entry goes too.
static bool deviceGone(int error) {
    if (error == ENODEV || error == ENXIO) return true;
    if (error != EIO || !s_sysfsEntry[0]) return false;
    const int64_t until = Platform_MonotonicUs() + REMOVAL_GRACE_US;
    for (;;) {
        if (sysfsEntryGone()) return true;
        if (Platform_MonotonicUs() >= until) return false;
        usleep(REMOVAL_LOOK_US);
    }
}

static void noteIfGone(int error) {
    if (deviceGone(error)) g_serialDeviceStatus.removed = TRUE;
}

static void pauseUntil(int64_t deadlineUs) {
    const int64_t rest = deadlineUs - Platform_MonotonicUs();
    if (rest <= 0) return;
    struct timespec pause = {static_cast<time_t>(rest / 1000000), static_cast<long>(rest % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// poll with no events asked wakes only for a hang-up or an error, so the bytes that arrive
// meanwhile stay for the next read. A line that hung up while its device stays has nothing
// more to tell: the rest of the wait passes as a plain pause.
BOOL SerialDevice_Watch(ComHandle handle, uint32_t ms) {
    const int64_t deadline = Platform_MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    for (;;) {
        const int64_t remaining = deadline - Platform_MonotonicUs();
        if (remaining <= 0) return TRUE;
        int64_t sliceMs = (remaining + 999) / 1000;
        if (sliceMs > WATCH_SLICE_MS) sliceMs = WATCH_SLICE_MS;
        struct pollfd waitFor = {handle, 0, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>(sliceMs));
        const bool hungUp = ready > 0 && (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL));
        if (hungUp) noteIfGone(EIO);
        if (!g_serialDeviceStatus.removed && sysfsEntryGone()) g_serialDeviceStatus.removed = TRUE;
        if (g_serialDeviceStatus.removed) return FALSE;
        if (hungUp) {
            pauseUntil(deadline);
            return TRUE;
        }
    }
}

static SerialOutcome outcomeOfOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return SERIAL_NO_DEVICE;
    case EACCES:
    case EPERM: return SERIAL_PERMISSION_DENIED;
    case EBUSY: return SERIAL_HELD;  // another program set TIOCEXCL
    default: return SERIAL_OTHER_FAILURE;
    }
}

static ComHandle refuse(int fd, SerialOutcome outcome, int error) {
    if (fd >= 0) close(fd);
    UucpLock_Release();
    SerialDevice_NoteOutcome(outcome, error);
    return INVALID_HANDLE_VALUE;
}

// Whether another program has the device open although neither its flock nor the kernel
// said so: a terminal program, a getty or a script that took no lock, or one that set
// TIOCEXCL, which root passes.
static bool openElsewhere(int fd) {
    struct stat device;
    long holder = 0;
    return fstat(fd, &device) == 0 && processesWithDeviceOpen(device, &holder, 1) > 0;
}

// Marks the port exclusive unless it is already: a mark that another program set (or left
// behind when it ended) is not ours to take back at close. TIOCGEXCL is newer than
// TIOCEXCL; where it is missing the mark counts as ours.
static void markExclusive(int fd) {
    int before = 0;
    if (ioctl(fd, TIOCGEXCL, &before) != 0) before = 0;
    s_exclusiveIsOurs = !before && ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
}

// A live UUCP lock file is another program's claim, and a build for simulated units
// refuses anything but a pseudo-terminal: either way the device is not even opened (the
// open of a real port raises its modem lines). Ours is written before the open, and goes
// with the port at its close. O_NONBLOCK keeps the open from waiting for
// carrier, and stays: every read and write waits in poll, under its deadline. flock is the
// exclusive use that holds for root too; it goes with the descriptor at close. TIOCEXCL is
// refused by some devices: flock already holds the port then.
ComHandle SerialDevice_Open(int nId, const char* /*szCOM*/) {
    char* const path = g_serialDeviceStatus.device;
    if (!devicePath(nId, path, sizeof g_serialDeviceStatus.device)) {
        path[0] = '\0';
        return refuse(-1, sampleRuleRefusesPorts() ? SERIAL_SAMPLE_RULE : SERIAL_NO_SUCH_PORT, 0);
    }
    if (uucpLockOwner(path) > 0 || !UucpLock_Take(path)) return refuse(-1, SERIAL_HELD, EBUSY);
    bool notSimulated = false;
    const int fd = openPortDevice(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, &notSimulated,
                                  g_serialDeviceStatus.reason, sizeof g_serialDeviceStatus.reason);
    if (notSimulated) return refuse(-1, SERIAL_SAMPLE_RULE, 0);
    if (fd < 0) return refuse(-1, outcomeOfOpenError(errno), errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return refuse(fd, error == EWOULDBLOCK ? SERIAL_HELD : SERIAL_OTHER_FAILURE, error);
    }
    if (openElsewhere(fd)) return refuse(fd, SERIAL_HELD, EBUSY);
    markExclusive(fd);
    rememberSysfsEntry(fd);
    s_openPort = fd;
    SerialDevice_NoteOutcome(SERIAL_OPENED, 0);
    return fd;
}

// Only system calls: the signal handler gives the port up this way too. The device may
// stay open elsewhere (the master of a pseudo-terminal), so the exclusive mark this open
// set is taken back explicitly, not left to the last close; flock goes with the descriptor.
static void release(int fd) {
    if (s_exclusiveIsOurs) ioctl(fd, TIOCNXCL);
    s_exclusiveIsOurs = 0;
    close(fd);
    UucpLock_Release();
}

void SerialDevice_Close(ComHandle handle) {
    if (handle == s_openPort) s_openPort = INVALID_HANDLE_VALUE;
    release(handle);
}

// Output still queued would hold the close for the port's closing time (30 s by default on
// a real port, for ever under CTS flow control with CTS low): a signal ends the run now.
void SerialDevice_ReleaseOnSignal() {
    const int fd = s_openPort;
    if (fd == INVALID_HANDLE_VALUE) return;
    s_openPort = INVALID_HANDLE_VALUE;
    ioctl(fd, TCFLSH, TCOFLUSH);
    release(fd);
}

// Linux drivers size their own queues.
void SerialDevice_RequestQueues(ComHandle, uint32_t, uint32_t) {}

static bool isTerminal(ComHandle handle) {
    struct termios settings;
    return ioctl(handle, TCGETS, &settings) == 0;
}

// The read deadline is computed from g_cto at each read, so applying the time-outs only
// needs a port to apply them to.
BOOL SerialDevice_ApplyTimeouts(ComHandle handle, const COMMTIMEOUTS&) {
    if (isTerminal(handle)) return TRUE;
    SerialDevice_NoteOutcome(SERIAL_SETTINGS_REFUSED, errno);
    return FALSE;
}

// The rates that have a code of their own in the classic termios interface.
static const struct {
    uint32_t rate;
    speed_t code;
} kStandardRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// 0: the rate has no code of its own.
static speed_t standardCode(uint32_t rate) {
    for (const auto& standard : kStandardRates) {
        if (standard.rate == rate) return standard.code;
    }
    return 0;
}

// 0: the code names no rate (BOTHER: the rate is only in termios2's fields).
static uint32_t rateOfCode(speed_t code) {
    for (const auto& standard : kStandardRates) {
        if (standard.code == code) return standard.rate;
    }
    return 0;
}

// Every close drops DTR and RTS, as closing the port's handle does on Windows: the unit sees
// its modem lines fall at each close of the search and at the end of the run from either
// system, also where the port was left without HUPCL ("stty -hupcl") by another program.
static void dropModemLinesAtClose(tcflag_t& controlFlags) { controlFlags |= HUPCL; }

static BOOL refused(int error) {
    SerialDevice_NoteOutcome(SERIAL_SETTINGS_REFUSED, error);
    return FALSE;
}

// Raw 8N1, receiver on, modem lines ignored except CTS when fOutxCtsFlow asks for it, no
// software flow control; the rate is left to the caller. Both interfaces share these
// fields.
template <typename Settings>
static void makeRawEightNOne(Settings& settings, const DCB& line) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (line.fOutxCtsFlow) settings.c_cflag |= CRTSCTS;
    dropModemLinesAtClose(settings.c_cflag);
    // Reads wait in poll; read itself then takes what is there and never blocks.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

// A driver may round a rate it cannot make; one that is more than 3 % off is refused.
static BOOL rateWithinReach(uint32_t actual, uint32_t rate) {
    const int64_t difference = static_cast<int64_t>(actual) - rate;
    if ((difference < 0 ? -difference : difference) * 100 > static_cast<int64_t>(rate) * 3) return refused(0);
    return TRUE;
}

// Any rate: termios2 (TCSETS2 with BOTHER), which old kernels and emulators such as
// qemu-user lack.
static BOOL applyAnyRate(ComHandle handle, const DCB& line) {
    const uint32_t rate = line.BaudRate;
    struct termios2 settings;
    if (ioctl(handle, TCGETS2, &settings) != 0) return refused(errno);
    makeRawEightNOne(settings, line);
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    if (ioctl(handle, TCSETS2, &settings) != 0) return refused(errno);
    struct termios2 actual;
    if (ioctl(handle, TCGETS2, &actual) != 0) return refused(errno);
    return rateWithinReach(actual.c_ospeed, rate);
}

// A standard rate: the classic calls, which every kernel and emulator has. The kernel
// reports the rate the driver made as the standard code when it is within 2 % of one, and
// otherwise as BOTHER, whose rate only termios2 reads back.
static BOOL applyStandardRate(ComHandle handle, const DCB& line, speed_t code) {
    const uint32_t rate = line.BaudRate;
    struct termios settings;
    if (ioctl(handle, TCGETS, &settings) != 0) return refused(errno);
    makeRawEightNOne(settings, line);
    settings.c_cflag |= code;
    if (ioctl(handle, TCSETS, &settings) != 0) return refused(errno);
    struct termios actual;
    if (ioctl(handle, TCGETS, &actual) != 0) return refused(errno);
    uint32_t made = rateOfCode(actual.c_cflag & CBAUD);
    if (made == 0) {
        struct termios2 exact;
        if (ioctl(handle, TCGETS2, &exact) != 0) return refused(errno);
        made = exact.c_ospeed;
    }
    return rateWithinReach(made, rate);
}

BOOL SerialDevice_ApplyLineSettings(ComHandle handle, const DCB& line) {
    const speed_t code = standardCode(line.BaudRate);
    return code ? applyStandardRate(handle, line, code) : applyAnyRate(handle, line);
}

void SerialDevice_Purge(ComHandle handle) { ioctl(handle, TCFLSH, TCIOFLUSH); }

// Pseudo-terminals have no modem lines; raising DTR and RTS is best effort.
void SerialDevice_RaiseDtr(ComHandle handle) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(handle, TIOCMBIS, &lines);
}

BOOL SerialDevice_Read(ComHandle handle, void* buffer, int bytesToRead, int* bytesRead) {
    // The interval limit equals the total limit and only starts with the first byte, so
    // the total limit always ends a read first: one deadline T after the read begins,
    // kept in microseconds so that the read never ends a fraction of a millisecond early.
    const int64_t deadline = Platform_MonotonicUs() + Platform_ScaledReadMs(g_cto.ReadTotalTimeoutConstant) * 1000;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    int received = 0;
    bool lost = false;
    int lostWith = EIO;  // a hang-up, or the end of the line, unless the system says more
    while (received < bytesToRead) {
        const int64_t remaining = deadline - Platform_MonotonicUs();
        if (remaining <= 0) break;
        struct pollfd waitFor = {handle, POLLIN, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>((remaining + 999) / 1000));
        if (ready < 0) {
            if (errno == EINTR) continue;
            lostWith = errno;
            lost = true;
            break;
        }
        if (ready == 0) continue;  // the loop head ends the read at the deadline
        if (waitFor.revents & POLLIN) {
            const ssize_t got = read(handle, bytes + received, static_cast<size_t>(bytesToRead - received));
            if (got > 0) {
                received += static_cast<int>(got);
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) lostWith = errno;
        }
        // Hung up, unplugged or gone: no more bytes will come.
        lost = true;
        break;
    }
    *bytesRead = received;
    if (lost) noteIfGone(lostWith);
    return lost && received == 0 ? FALSE : TRUE;
}

// Waits until the port can take more output; false at the deadline.
static bool waitForRoom(int fd, int64_t deadline) {
    for (;;) {
        const int64_t remaining = deadline - Platform_MonotonicUs();
        if (remaining <= 0) return false;
        struct pollfd waitFor = {fd, POLLOUT, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>((remaining + 999) / 1000));
        // A hung-up or failed device is ready too: the next write says what it is.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// write() returns once the bytes sit in the kernel's buffers, up to some 1.8 s of line
// time ahead of the wire on a CDC-ACM adapter; the unit's reply window opens when its
// last byte has arrived. So a write returns only when the output has drained. Output that
// the line does not take (CTS held low for good, a stalled adapter) fails the write at the
// limit, the drain included.
BOOL SerialDevice_Write(ComHandle handle, const void* buffer, int bytesToWrite, int* bytesWritten, uint32_t limitMs) {
    const int64_t deadline = Platform_MonotonicUs() + static_cast<int64_t>(limitMs) * 1000;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    int written = 0;
    while (written < bytesToWrite) {
        const ssize_t done = write(handle, bytes + written, static_cast<size_t>(bytesToWrite - written));
        if (done > 0) {
            written += static_cast<int>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && errno == EAGAIN) {
            if (!waitForRoom(handle, deadline)) return FALSE;
        } else {
            noteIfGone(done < 0 ? errno : EIO);
            return FALSE;
        }
    }
    errno = 0;
    if (!drainOutput(handle, deadline, g_dcb.BaudRate)) {
        if (errno != 0) noteIfGone(errno);  // not at the deadline: the port failed
        return FALSE;
    }
    *bytesWritten = written;
    return TRUE;
}
