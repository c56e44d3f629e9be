#include "OutputDrain.h"

#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>

#include "Platform.h"

// tcdrain would wait for ever on a line whose CTS stays low; the queue that it waits on
// is watched here instead, under the write's deadline. What sits in the UART's or the
// adapter's own buffer is not counted: a few dozen bytes, milliseconds of line time.
bool drainOutput(int fd, int64_t deadlineUs, uint32_t bitsPerSecond) {
    const int64_t bytesPerSecond = bitsPerSecond >= 10 ? bitsPerSecond / 10 : 1;  // 8N1: 10 bits a byte
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (queued <= 0) return true;
        const int64_t now = Platform_MonotonicUs();
        if (now >= deadlineUs) return false;
        // Look again when the queue should be empty, but at least every 100 ms and at most
        // every millisecond.
        int64_t waitUs = static_cast<int64_t>(queued) * 1000000 / bytesPerSecond;
        if (waitUs < 1000) waitUs = 1000;
        if (waitUs > 100000) waitUs = 100000;
        if (waitUs > deadlineUs - now) waitUs = deadlineUs - now;
        struct timespec pause = {static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
}
