/*
 * Holds the master side of a pseudo-terminal and links its slave side as DIR/COM<N>. create opens,
 * grants and unlocks the master, sets the line to raw mode at a standard speed, makes the master
 * non-blocking, links the slave, and watches the slave for opens through inotify. nobodyOnLine
 * drains that watch and then polls the master for a hang-up. hangUp undoes everything create set
 * up, and the destructor calls it, so a failed create leaves nothing behind.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LineSpeed.h"

// Only these eight rates have a termios constant here; any other rate, such as 4000000 or 1, sets
// the line to 9600.
static speed_t standardSpeed(uint32_t rate) {
    switch (rate) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B9600;
    }
}

PseudoTerminal::~PseudoTerminal() { hangUp(); }

bool PseudoTerminal::create(const std::string& dir, int port, uint32_t initialRate, std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        hangUp();
        return false;
    }
    const char* name = ptsname(master_);
    slavePath_ = name ? name : "";
    // The master's settings calls reach the slave side's settings: the line.
    struct termios settings;
    if (slavePath_.empty() || tcgetattr(master_, &settings) != 0) {
        error = "cannot set up " + slavePath_ + ": " + strerror(errno);
        hangUp();
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, standardSpeed(initialRate));
    cfsetospeed(&settings, standardSpeed(initialRate));
    tcsetattr(master_, TCSANOW, &settings);
    // Replies must never block the loop that also reads what the tool sends.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    const std::string link = dir + "/COM" + std::to_string(port);
    if (symlink(slavePath_.c_str(), link.c_str()) != 0) {
        error = "cannot link " + link + " to " + slavePath_ + ": " + strerror(errno);
        hangUp();
        return false;
    }
    linkPath_ = link;
    // A watch that cannot be set up is not fatal: openings_ stays -1, which openings() reports as
    // "the system cannot tell".
    openings_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openings_ >= 0 && inotify_add_watch(openings_, slavePath_.c_str(), IN_OPEN) < 0) {
        close(openings_);
        openings_ = -1;
    }
    return true;
}

bool PseudoTerminal::nobodyOnLine() {
    char events[4096];
    // The descriptor is non-blocking, so the loop ends once read finds nothing left.
    while (openings_ >= 0 && read(openings_, events, sizeof events) > 0) {
    }
    // Looked at after the events are gone: an open from now on is a new event.
    struct pollfd line = {master_, 0, 0};
    // POLLHUP is reported even with no events requested. A master that is already closed also
    // counts as nobody on the line.
    return master_ < 0 || (poll(&line, 1, 0) > 0 && (line.revents & POLLHUP));
}

uint32_t PseudoTerminal::lineSpeed() const { return master_ >= 0 ? lineSpeedOf(master_) : 0; }

void PseudoTerminal::removeLink() {
    if (!linkPath_.empty()) unlink(linkPath_.c_str());
    linkPath_.clear();
}

// Closing the master hangs the line up for the tool.
void PseudoTerminal::hangUp() {
    // The descriptors are reset to -1 after closing, so a second hangUp, such as the destructor's
    // after an explicit one, closes nothing twice. Clearing holding_ stops a dead line from
    // keeping a hold.
    removeLink();
    holding_ = false;
    if (master_ >= 0) close(master_);
    if (openings_ >= 0) close(openings_);
    master_ = -1;
    openings_ = -1;
}
