// Files replaced whole on Linux: the new file in the target's own directory, fsync, then
// rename(2), which puts it in place in one step within a file system, and an fsync of the
// directory so that the new name is on the disk as well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

#define MAX_NAME_ATTEMPTS 100

static BOOL refuse(char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text);
    return FALSE;
}

static const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory, not a regular file: it is left as it is";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file: it is left as it is";
    if (S_ISFIFO(mode)) return "it is a pipe, not a regular file: it is left as it is";
    return "it is not a regular file: it is left as it is";
}

// The regular file that path names, itself or through its links, into target; a path that
// names nothing yet is its own target.
static BOOL findTarget(const char* path, char* target, char* reason, size_t size) {
    struct stat entry;
    char resolved[PATH_MAX];
    const char* file = path;
    if (lstat(path, &entry) != 0) {
        if (errno != ENOENT) return refuse(reason, size, strerror(errno));
    } else {
        if (S_ISLNK(entry.st_mode)) {
            if (!realpath(path, resolved) || stat(resolved, &entry) != 0)
                return refuse(reason, size, "it is a link that leads nowhere: it is left as it is");
            file = resolved;
        }
        if (!S_ISREG(entry.st_mode)) return refuse(reason, size, kindOf(entry.st_mode));
    }
    if (snprintf(target, FILE_REPLACEMENT_PATH_SIZE, "%s", file) >= FILE_REPLACEMENT_PATH_SIZE)
        return refuse(reason, size, strerror(ENAMETOOLONG));
    return TRUE;
}

// The directory part of path with its slash ("" for a bare name), and the name after it.
static void splitPath(const char* path, char* directory, size_t size, const char** name) {
    const char* const slash = strrchr(path, '/');
    *name = slash ? slash + 1 : path;
    const size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    snprintf(directory, size, "%.*s", static_cast<int>(length), path);
}

BOOL Platform_BeginFileReplacement(const char* path, FileReplacement* replacement, char* reason, size_t size) {
    replacement->work[0] = '\0';
    if (!findTarget(path, replacement->target, reason, size)) return FALSE;
    char directory[FILE_REPLACEMENT_PATH_SIZE];
    const char* name;
    splitPath(replacement->target, directory, sizeof directory, &name);
    // ".FwToUpload.bin.4242.1.new": a name of its own, made here and nowhere else.
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        if (snprintf(replacement->work, sizeof replacement->work, "%s.%s.%ld.%d.new", directory, name,
                     static_cast<long>(getpid()), attempt) >= static_cast<int>(sizeof replacement->work)) {
            replacement->work[0] = '\0';
            return refuse(reason, size, strerror(ENAMETOOLONG));
        }
        const int fd = open(replacement->work, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            // Beyond a file-size limit a write then fails (EFBIG) and the run removes its
            // new file; the signal would end the process and leave it behind.
            signal(SIGXFSZ, SIG_IGN);
            return TRUE;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    replacement->work[0] = '\0';
    return refuse(reason, size, strerror(error));
}

// An earlier file's permissions (and, for root, its owner) pass to the new one, as when
// the file was rewritten in place.
static void keepPermissions(int fd, const char* target) {
    struct stat earlier;
    if (stat(target, &earlier) != 0) return;
    fchmod(fd, earlier.st_mode & 07777);
    if (geteuid() == 0 && fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
        // The new file keeps root's ownership: as good as the earlier one for root.
    }
}

BOOL Platform_FinishFileReplacement(const FileReplacement* replacement, char* reason, size_t size) {
    const int fd = open(replacement->work, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool done = fd >= 0;
    if (done) {
        keepPermissions(fd, replacement->target);
        done = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system that keeps nothing to sync
        const int error = errno;
        close(fd);
        errno = error;
    }
    done = done && rename(replacement->work, replacement->target) == 0;
    if (!done) {
        const int error = errno;
        unlink(replacement->work);
        return refuse(reason, size, strerror(error));
    }
    char directory[FILE_REPLACEMENT_PATH_SIZE];
    const char* name;
    splitPath(replacement->target, directory, sizeof directory, &name);
    const int directoryFd = open(directory[0] ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        fsync(directoryFd);  // best effort: the file's bytes are safe already
        close(directoryFd);
    }
    return TRUE;
}

void Platform_AbandonFileReplacement(const FileReplacement* replacement) {
    if (replacement->work[0]) unlink(replacement->work);
}
