/*
 * Reads and writes a terminal's line settings through the TCGETS2 and TCSETS2 ioctls, whose
 * termios2 holds the speed as a plain number rather than a Bnnn constant.
 */
#include "LineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

LineSettings lineSettingsOf(int fd) {
    LineSettings result;
    struct termios2 t;
    // When the read fails, the result has speed 0 and both flags false.
    if (ioctl(fd, TCGETS2, &t) != 0) return result;
    result.speed = t.c_ospeed;
    result.ctsFlow = (t.c_cflag & CRTSCTS) != 0;
    const bool eightNOne = (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB));
    const bool local = (t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD);
    const bool raw = !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
                     !(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP));
    result.rawEightNOne = eightNOne && local && raw;
    return result;
}

bool setLineSpeed(int fd, uint32_t speed) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    // With CBAUD and CIBAUD cleared and BOTHER set, the kernel takes c_ispeed and c_ospeed as
    // given, so a nonstandard rate works too.
    t.c_cflag |= BOTHER;
    t.c_ispeed = speed;
    t.c_ospeed = speed;
    return ioctl(fd, TCSETS2, &t) == 0;
}
