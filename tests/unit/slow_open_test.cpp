// A port whose open stalls (on a paired Bluetooth device the open first connects to it)
// is named on standard error while the open goes on, so that the search never stands
// silent; a quick open says nothing. A Linux serial device open does not block, so this
// program puts an open of its own in front of the system's, one that stalls for the
// port's device and notes what standard error held when the stall ended.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "ComPortAPI.h"
#include "PtyPort.h"
#include "StdoutCapture.h"

namespace {

struct StallProbe {
    std::string path;          // the device whose open stalls
    int stallMs = 0;
    std::string errorsAtEnd;   // standard error (captured to a file) when the stall ended
};
StallProbe probe;

std::string capturedErrors() {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    ssize_t got;
    while ((got = pread(STDERR_FILENO, chunk, sizeof chunk, at)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    using Open = int (*)(const char*, int, ...);
    static const Open systemOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if (!probe.path.empty() && probe.path == path) {
        usleep(static_cast<useconds_t>(probe.stallMs) * 1000);
        probe.errorsAtEnd = capturedErrors();
    }
    return systemOpen(path, flags, mode);
}

namespace {

TEST(SlowOpen, AStallingOpenIsNamedWhileItGoesOn) {
    PortDir ports;
    ports.useInThisProcess();
    PtyPort port(ports, 2);
    const std::string notice = " -- COM2: the port takes long to open (a Bluetooth device?); waiting.\n";
    const struct {
        const char* name;
        BOOL (*open)(int);
        int stallMs;
        std::string expected;
    } cases[] = {
        {"the search's probe, stalling", ComPortAPI_ProbeCOM, 1600, notice},
        {"an open at a rate, stalling", ComPortAPI_OpenCOM, 1600, notice},
        {"the search's probe, quick", ComPortAPI_ProbeCOM, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe = StallProbe{port.linkPath(), c.stallMs, ""};
        StdoutCapture errors(STDERR_FILENO);
        EXPECT_TRUE(c.open(2));
        const std::string atTheEndOfTheStall = probe.errorsAtEnd;
        probe = StallProbe{};
        ComPortAPI_CloseCOM();
        EXPECT_EQ(errors.finish(), c.expected);
        EXPECT_EQ(atTheEndOfTheStall, c.expected) << "named while the open still went on";
    }
}

}  // namespace
