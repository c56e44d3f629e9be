#include "UucpLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define LOCK_DIRECTORY_VARIABLE "KESTRANE_LOCK_DIR"
#define LOCK_PATH_SIZE (PATH_MAX + 32)

// Where programs that follow the convention put their lock files; /var/lock is mostly a
// link to /run/lock. Locks are looked for in both and written in the first that exists.
static const char* const kSystemLockDirectories[] = {"/run/lock", "/var/lock"};

// The lock this process wrote, for its close and for a signal handler: the path is set
// before s_lockHeld says it is there.
static char s_lockPath[LOCK_PATH_SIZE];
static volatile sig_atomic_t s_lockHeld = 0;

static int lockDirectories(const char** directories) {
    const char* const own = getenv(LOCK_DIRECTORY_VARIABLE);
    if (own && own[0]) {
        directories[0] = own;
        return 1;
    }
    directories[0] = kSystemLockDirectories[0];
    directories[1] = kSystemLockDirectories[1];
    return 2;
}

// The name of the device that path leads to ("ttyUSB0"), into name; false when it leads
// nowhere.
static bool deviceName(const char* path, char* name, size_t size) {
    char device[PATH_MAX];
    if (!realpath(path, device)) return false;
    const char* const slash = strrchr(device, '/');
    snprintf(name, size, "%s", slash ? slash + 1 : device);
    return name[0] != '\0';
}

// The process id in the text of a lock file: ten ASCII digits and a line feed (leading
// spaces allowed), or, from old programs, the 4 bytes of an int; 0 when it holds neither.
// Async-signal-safe.
static long pidOfLockText(const char* text, size_t length) {
    bool ascii = true;
    for (size_t i = 0; i < length; ++i)
        if (!(text[i] == ' ' || text[i] == '\n' || (text[i] >= '0' && text[i] <= '9'))) ascii = false;
    if (length == sizeof(int) && !ascii) {
        int binary;
        memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    long pid = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (pid > (LONG_MAX - 9) / 10) return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

// Async-signal-safe.
static long pidInLockFile(const char* lockPath) {
    const int fd = open(lockPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[32];
    const ssize_t length = read(fd, text, sizeof text);
    close(fd);
    return length > 0 ? pidOfLockText(text, static_cast<size_t>(length)) : 0;
}

// A lock whose process has ended is stale; EPERM means it lives under another user.
static bool processLives(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

long uucpLockOwner(const char* path) {
    char name[PATH_MAX];
    if (!deviceName(path, name, sizeof name)) return 0;
    const char* directories[2];
    const int count = lockDirectories(directories);
    for (int i = 0; i < count; ++i) {
        char lockPath[LOCK_PATH_SIZE];
        snprintf(lockPath, sizeof lockPath, "%s/LCK..%s", directories[i], name);
        const long pid = pidInLockFile(lockPath);
        if (pid > 0 && pid != static_cast<long>(getpid()) && processLives(pid)) return pid;
    }
    return 0;
}

// A new file named for this process beside the lock, holding its id as the convention
// writes it. 1: written; 0: the directory does not exist; -1: it may not be written.
static int writeLockText(const char* temporaryPath) {
    const int fd = open(temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    char text[16];
    const int length = snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    if (close(fd) != 0 || !written) {
        unlink(temporaryPath);
        return -1;
    }
    return 1;
}

// The lock appears under its name whole or not at all (link fails when the name is
// taken), so another program never reads a lock without its id. A stale lock is taken over.
static BOOL linkLock(const char* temporaryPath, const char* lockPath) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (link(temporaryPath, lockPath) == 0) {
            snprintf(s_lockPath, sizeof s_lockPath, "%s", lockPath);
            s_lockHeld = 1;
            return TRUE;
        }
        if (errno != EEXIST) return TRUE;  // a directory that takes no link: go on without
        const long pid = pidInLockFile(lockPath);
        if (pid > 0 && pid != static_cast<long>(getpid()) && processLives(pid)) return FALSE;
        unlink(lockPath);
    }
    return FALSE;  // others took the name again and again: leave the device to them
}

static void releaseAtExit() { UucpLock_Release(); }

BOOL UucpLock_Take(const char* path) {
    UucpLock_Release();
    char name[PATH_MAX];
    if (!deviceName(path, name, sizeof name)) return TRUE;  // the open says why there is no device
    const char* directories[2];
    const int count = lockDirectories(directories);
    for (int i = 0; i < count; ++i) {
        char temporaryPath[LOCK_PATH_SIZE];
        char lockPath[LOCK_PATH_SIZE];
        snprintf(temporaryPath, sizeof temporaryPath, "%s/LTMP.%ld", directories[i], static_cast<long>(getpid()));
        snprintf(lockPath, sizeof lockPath, "%s/LCK..%s", directories[i], name);
        const int written = writeLockText(temporaryPath);
        if (written == 0) continue;
        if (written < 0) return TRUE;
        const BOOL taken = linkLock(temporaryPath, lockPath);
        unlink(temporaryPath);
        static bool exitHandled = false;
        if (s_lockHeld && !exitHandled) exitHandled = atexit(releaseAtExit) == 0;
        return taken;
    }
    return TRUE;
}

void UucpLock_Release() {
    if (!s_lockHeld) return;
    s_lockHeld = 0;
    // A lock that is no longer ours (removed and taken by another program meanwhile) stays.
    if (pidInLockFile(s_lockPath) == static_cast<long>(getpid())) unlink(s_lockPath);
}
