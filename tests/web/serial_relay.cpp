// serial-relay: one port of the browser tests' serial bridge. It opens COM<PORT> under
// COM_PORT_DIR through the tool's own Linux serial layer (the same exclusive use, the
// same refusal of a port another program holds), sets the line speed and flow control
// the page asked for, so that unit-sim hears the page only at the right rate, and relays
// bytes between the device and the bridge until the bridge lets go or the unit hangs up.
//
//   serial-relay PORT RATE CTS     (CTS: 1 for CTS output flow control, else 0)
//
// Frames on standard input and output: a type byte, a 32-bit little-endian length, the
// payload. To the bridge: 'O' opened; 'F' failed (outcome byte, then the reason's text);
// 'D' bytes from the unit; 'A' a write's end (one byte, 1 when every byte went out);
// 'L' the line is lost. From the bridge: 'W' bytes to write. End of input closes the port.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ComPortAPI.h"
#include "ComPortRecords.h"
#include "SerialDevice.h"

namespace {

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t done = read(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

void frame(char type, const std::string& payload) {
    unsigned char head[5] = {static_cast<unsigned char>(type)};
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    if (!writeAll(STDOUT_FILENO, head, sizeof head) || !writeAll(STDOUT_FILENO, payload.data(), payload.size()))
        exit(0);  // the bridge is gone
}

int refuse(const char* why) {
    char reason[512];
    SerialDevice_ErrorText(g_serialDeviceStatus.outcome, g_serialDeviceStatus.systemError, reason, sizeof reason);
    frame('F', std::string(1, static_cast<char>(g_serialDeviceStatus.outcome)) + why + ": " + reason);
    return 1;
}

// Relays until the bridge closes its end or the line is lost.
int relay(ComHandle port) {
    char buffer[65536];
    for (;;) {
        struct pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {port, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[1].revents & POLLIN) {
            const ssize_t got = read(port, buffer, sizeof buffer);
            if (got > 0) {
                frame('D', std::string(buffer, static_cast<size_t>(got)));
            } else if (!(got < 0 && (errno == EINTR || errno == EAGAIN))) {
                frame('L', "");
                return 0;
            }
        } else if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            frame('L', "");
            return 0;
        }
        if (watched[0].revents & (POLLIN | POLLHUP)) {
            unsigned char head[5];
            if (!readAll(STDIN_FILENO, head, sizeof head)) return 0;
            const uint32_t length = head[1] | head[2] << 8 | head[3] << 16 | static_cast<uint32_t>(head[4]) << 24;
            std::string payload(length, '\0');
            if (!readAll(STDIN_FILENO, payload.data(), length)) return 0;
            if (head[0] != 'W') continue;
            int written = 0;
            // The tool's own rule: a write the line has not taken in four times its line
            // time and five seconds more has failed.
            const uint32_t limitMs = 4 * ComPortAPI_LineTimeMs(static_cast<int>(length)) + 5000;
            const BOOL ok = SerialDevice_Write(port, payload.data(), static_cast<int>(length), &written, limitMs);
            frame('A', std::string(1, ok ? '\1' : '\0'));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: serial-relay PORT RATE CTS\n", stderr);
        return 2;
    }
    const int number = atoi(argv[1]);
    g_dcb.BaudRate = static_cast<uint32_t>(atoi(argv[2]));
    g_dcb.fOutxCtsFlow = atoi(argv[3]) ? 1u : 0u;
    const ComHandle port = SerialDevice_Open(number, "");
    if (port == INVALID_HANDLE_VALUE) return refuse("cannot open the port");
    if (!SerialDevice_ApplyLineSettings(port, g_dcb)) {
        SerialDevice_Close(port);
        return refuse("the port refused the line settings");
    }
    SerialDevice_RaiseDtr(port);
    frame('O', "");
    const int status = relay(port);
    SerialDevice_Close(port);
    return status;
}
