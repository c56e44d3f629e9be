// The usage text's Linux fragments: the device table and the statuses a shell shows.
#include "SystemUsage.h"

// Maps a COMn number to a device in one of two ways: a link in COM_PORT_DIR, or a fixed table by
// range. For example, COM10 is the second ttyACM device, /dev/ttyACM1, and COM20 is /dev/ttyS3.
const char* SystemUsage_Ports() {
    return "Ports:\n"
           "  On Linux, when the environment variable COM_PORT_DIR is set, COMn is the device\n"
           "  $COM_PORT_DIR/COMn (for example a link to /dev/serial/by-id/...). Otherwise\n"
           "  COM1-COM8 are /dev/ttyUSB0-7, COM9-COM16 are /dev/ttyACM0-7 and COM17-COM32 are\n"
           "  /dev/ttyS0-15. The user needs read and write access to the device (on Debian, the\n"
           "  dialout group).\n"
           "  On Windows, COMn is the system's own COM port.\n"
           "\n";
}

// Describes the rule of a build that opens pseudo-terminals only. A serial device is refused
// before it is opened, so it never gets a byte.
const char* SystemUsage_SimulatedPorts() {
    return "It opens only simulated ports: pseudo-terminals under COM_PORT_DIR, whatever link\n"
           "leads to them. A serial device (a USB adapter, a port on the board) is refused before\n"
           "it is opened, never sent a byte.\n";
}

// Exit statuses, listed by meaning rather than by number: 255 comes before 2.
const char* SystemUsage_ExitStatus() {
    return "Exit status:\n"
           "  0         the upgrade went through (the console says whether the unit's prompt\n"
           "            came back)\n"
           "  1         the upgrade started and failed (the console says where)\n"
           "  255       no usable link: the port or baud rate entered by hand could not be\n"
           "            used, or an answer was not a decimal number\n"
           "  2         not enough memory for the tool's buffers\n"
           "  130, 143  ended by Ctrl-C or SIGTERM\n"
           "  129       ended because the terminal went away (SIGHUP)\n";
}
