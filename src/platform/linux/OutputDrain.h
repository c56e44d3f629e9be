// Waiting until a port's output has left it. Apart from the rest of the serial device,
// whose termios2 definitions cannot meet <termios.h>.
#ifndef OUTPUT_DRAIN_H
#define OUTPUT_DRAIN_H

#include <cstdint>

// Returns once the port's output queue is empty (at once on a pseudo-terminal, which
// keeps nothing pending); false when the device is gone, or when the queue still holds
// bytes at deadlineUs (Platform_MonotonicUs). bitsPerSecond, the line's rate, only sets
// how often the queue is looked at.
bool drainOutput(int fd, int64_t deadlineUs, uint32_t bitsPerSecond);

#endif
