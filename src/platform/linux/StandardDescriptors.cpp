// Standard input, output and error on Linux: descriptors 0, 1 and 2, which the next open
// takes when they are closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform.h"

BOOL Platform_OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since the ones below it are open by now.
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) return FALSE;
        if (null != fd) {
            const bool moved = dup2(null, fd) == fd;
            close(null);
            if (!moved) return FALSE;
        }
    }
    return TRUE;
}
