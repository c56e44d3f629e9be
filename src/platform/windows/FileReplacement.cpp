// Files replaced whole on Windows: the new file beside the target, its buffers flushed to
// the disk (_commit), then MoveFileEx, which replaces the target in one step.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "WindowsApi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform.h"

// Number of work names tried, each ending in ".1.new" up to ".100.new", before giving up on names
// that are all taken.
#define MAX_NAME_ATTEMPTS 100

// Copies text into reason, cut to size, and returns FALSE so that a caller can return the result
// directly.
static BOOL refuse(char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text);
    return FALSE;
}

// A device name (NUL, CON, COM1, ...) reads, in full, as "\\.\NAME"; a directory has its
// attribute. Anything else that exists is a file.
static BOOL checkTarget(const char* path, char* reason, size_t size) {
    char full[MAX_PATH];
    // A length at or above the buffer's size means the full path did not fit, and the device test
    // is skipped.
    const DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length > 0 && length < sizeof full && strncmp(full, "\\\\.\\", 4) == 0)
        return refuse(reason, size, "it is a device, not a regular file: it is left as it is");
    // A target that does not exist yet gives INVALID_FILE_ATTRIBUTES and passes, so a new file may
    // be created.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(reason, size, "it is a directory, not a regular file: it is left as it is");
    return TRUE;
}

BOOL Platform_BeginFileReplacement(const char* path, FileReplacement* replacement, char* reason, size_t size) {
    // work stays empty on every failure, so Abandon then deletes nothing.
    replacement->work[0] = '\0';
    if (!checkTarget(path, reason, size)) return FALSE;
    const int targetLength = snprintf(replacement->target, sizeof replacement->target, "%s", path);
    if (targetLength >= static_cast<int>(sizeof replacement->target)) return refuse(reason, size, strerror(ENAMETOOLONG));
    const char* const slash = strrchr(path, '/');
    const char* const backslash = strrchr(path, '\\');
    const char* const separator = slash > backslash ? slash : backslash;
    const char* const name = separator ? separator + 1 : path;
    const int directoryLength = separator ? static_cast<int>(separator - path) + 1 : 0;
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        if (snprintf(replacement->work, sizeof replacement->work, "%.*s.%s.%lu.%d.new", directoryLength, path, name,
                     static_cast<unsigned long>(GetCurrentProcessId()),
                     attempt) >= static_cast<int>(sizeof replacement->work)) {
            replacement->work[0] = '\0';
            return refuse(reason, size, strerror(ENAMETOOLONG));
        }
        // _O_EXCL makes the open fail with EEXIST when the name is taken, which moves on to the
        // next attempt; any other error ends the loop.
        const int fd = _open(replacement->work, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return TRUE;
        }
        if (errno != EEXIST) break;
    }
    // errno here is EEXIST after 100 taken names, or else the error of the open that failed.
    const int error = errno;
    replacement->work[0] = '\0';
    return refuse(reason, size, strerror(error));
}

BOOL Platform_FinishFileReplacement(const FileReplacement* replacement, char* reason, size_t size) {
    const int fd = _open(replacement->work, _O_WRONLY | _O_BINARY);
    bool done = fd >= 0 && _commit(fd) == 0;
    // errno is saved before _close can change it.
    const int error = errno;
    if (fd >= 0) _close(fd);
    if (!done) {
        DeleteFileA(replacement->work);
        return refuse(reason, size, strerror(error));
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been written to the
    // disk.
    if (!MoveFileExA(replacement->work, replacement->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        char text[128];
        snprintf(text, sizeof text, "the new file could not take the old one's place (Windows error %lu)",
                 static_cast<unsigned long>(GetLastError()));
        // The work file is deleted on failure, so the target keeps its old content.
        DeleteFileA(replacement->work);
        return refuse(reason, size, text);
    }
    return TRUE;
}

void Platform_AbandonFileReplacement(const FileReplacement* replacement) {
    if (replacement->work[0]) DeleteFileA(replacement->work);
}
