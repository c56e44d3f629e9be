#include "SimulatedPortRule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KESTRANE_SIMULATED_PORTS_ONLY
#define KESTRANE_SIMULATED_PORTS_ONLY 0
#endif
// The test-time tool of the real-driver suite, which upgrades simulated units through a
// real USB-serial driver in a virtual machine: it opens a real adapter only on a kernel
// that the suite booted, whose command line carries kRealDriverGuestMark.
#ifndef KESTRANE_REAL_DRIVER_SUITE
#define KESTRANE_REAL_DRIVER_SUITE 0
#endif

// The slave sides of pseudo-terminals (/dev/pts/N) have these majors, in every devpts
// instance; their masters and /dev/ptmx have others.
#define PTY_SLAVE_FIRST_MAJOR 136
#define PTY_SLAVE_LAST_MAJOR 143

static const char* const kRealDriverGuestMark = "kestrane.real_driver_guest";

static bool bootedByRealDriverSuite() {
    FILE* const cmdline = fopen("/proc/cmdline", "r");
    if (!cmdline) return false;
    char line[4096];
    const bool read = fgets(line, sizeof line, cmdline) != nullptr;
    fclose(cmdline);
    if (!read) return false;
    const size_t length = strlen(kRealDriverGuestMark);
    for (const char* word = strtok(line, " \n"); word; word = strtok(nullptr, " \n"))
        if (strncmp(word, kRealDriverGuestMark, length) == 0 && (word[length] == '\0' || word[length] == '='))
            return true;
    return false;
}

bool simulatedPortsOnly() {
    if (!KESTRANE_SIMULATED_PORTS_ONLY) return false;
    if (!KESTRANE_REAL_DRIVER_SUITE) return true;
    static const bool inSuiteGuest = bootedByRealDriverSuite();
    return !inSuiteGuest;
}

static bool isPseudoTerminal(const struct stat& device) {
    return S_ISCHR(device.st_mode) && major(device.st_rdev) >= PTY_SLAVE_FIRST_MAJOR &&
           major(device.st_rdev) <= PTY_SLAVE_LAST_MAJOR;
}

// The name of the driver of a character device, from sysfs ("ftdi_sio"); false when
// sysfs names none.
static bool driverOf(const struct stat& device, char* name, size_t size) {
    char link[128];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/device/driver", major(device.st_rdev), minor(device.st_rdev));
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const char* const slash = strrchr(target, '/');
    const char* const base = slash ? slash + 1 : target;
    if (strlen(base) >= size) return false;
    memcpy(name, base, strlen(base) + 1);
    return true;
}

// "/dev/ttyUSB0 (character device 188:0, driver ftdi_sio) is no pseudo-terminal"
static void describeRefusal(const char* path, const struct stat& device, char* reason, size_t size) {
    char resolved[PATH_MAX];
    const char* const name = realpath(path, resolved) ? resolved : path;
    char kind[160];
    if (S_ISCHR(device.st_mode)) {
        char driver[64];
        const int used = snprintf(kind, sizeof kind, "character device %u:%u", major(device.st_rdev),
                                  minor(device.st_rdev));
        if (used > 0 && static_cast<size_t>(used) < sizeof kind && driverOf(device, driver, sizeof driver))
            snprintf(kind + used, sizeof kind - static_cast<size_t>(used), ", driver %s", driver);
    } else if (S_ISBLK(device.st_mode)) {
        snprintf(kind, sizeof kind, "block device %u:%u", major(device.st_rdev), minor(device.st_rdev));
    } else if (S_ISREG(device.st_mode)) {
        snprintf(kind, sizeof kind, "%s", "a regular file");
    } else if (S_ISDIR(device.st_mode)) {
        snprintf(kind, sizeof kind, "%s", "a directory");
    } else {
        snprintf(kind, sizeof kind, "%s", "no device");
    }
    snprintf(reason, size, "%s (%s) is no pseudo-terminal", name, kind);
}

static int refuse(int fd, const char* path, const struct stat& device, bool* refused, char* reason, size_t size) {
    if (fd >= 0) close(fd);
    describeRefusal(path, device, reason, size);
    *refused = true;
    return -1;
}

// The device the path leads to is held by an O_PATH descriptor, which opens no device:
// it is looked at there, and the open goes to that very device through /proc, so that no
// link changed between the look and the open can lead elsewhere. What was opened is
// looked at once more.
int openPortDevice(const char* path, int flags, bool* refused, char* reason, size_t size) {
    *refused = false;
    if (!simulatedPortsOnly()) return open(path, flags);
    const int pinned = open(path, O_PATH | O_CLOEXEC);
    if (pinned < 0) return -1;
    struct stat looked;
    if (fstat(pinned, &looked) != 0) {
        const int error = errno;
        close(pinned);
        errno = error;
        return -1;
    }
    if (!isPseudoTerminal(looked)) {
        close(pinned);
        return refuse(-1, path, looked, refused, reason, size);
    }
    char viaProc[64];
    snprintf(viaProc, sizeof viaProc, "/proc/self/fd/%d", pinned);
    int fd = open(viaProc, flags);
    if (fd < 0 && errno == ENOENT) fd = open(path, flags);  // no /proc: the look above stands
    const int error = errno;
    close(pinned);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    struct stat opened = {};
    if (fstat(fd, &opened) != 0 || !isPseudoTerminal(opened) || opened.st_rdev != looked.st_rdev)
        return refuse(fd, path, opened, refused, reason, size);
    return fd;
}
