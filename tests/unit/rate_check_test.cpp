// A driver may set a rate near the one asked for when it cannot make that one exactly; a
// rate more than 3 % off is refused, as the unit would not understand the line. A
// pseudo-terminal reports every rate exactly, so this program puts its own ioctl in front
// of the system's and makes the line settings read back after they were set report the
// rate a driver would have made.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "ComPortAPI.h"
#include "ComPortRecords.h"
#include "PtyPort.h"
#include "StdoutCapture.h"

namespace {

struct RateProbe {
    dev_t port = 0;         // the device whose settings reads are changed
    uint32_t reported = 0;  // the rate they report; 0: as set
};
RateProbe probe;

bool isThePort(int fd) {
    struct stat opened;
    return probe.reported != 0 && fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == probe.port;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl systemIoctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = systemIoctl(fd, request, argument);
    if (result == 0 && request == TCGETS2 && isThePort(fd)) {
        static_cast<struct termios2*>(argument)->c_ospeed = probe.reported;
        static_cast<struct termios2*>(argument)->c_ispeed = probe.reported;
    }
    return result;
}

namespace {

class RateCheck : public testing::Test {
protected:
    void SetUp() override {
        ports_.useInThisProcess();
        struct stat device;
        ASSERT_EQ(stat(port_.slavePath().c_str(), &device), 0);
        probe = RateProbe();
        probe.port = device.st_rdev;
    }
    void TearDown() override {
        probe = RateProbe();
        ComPortAPI_CloseCOM();
        ComPortAPI_SetBaudRate(BAUD_RATE);
    }

    PortDir ports_;
    PtyPort port_{ports_, 1};
};

struct RateCase {
    uint32_t requested;
    uint32_t reported;
    bool accepted;
};

// 3 % of each rate exactly, and one bit per second beyond, both ways.
const RateCase kRates[] = {
    {9600, 9888, true},       {9600, 9889, false},     {9600, 9312, true},       {9600, 9311, false},
    {115200, 118656, true},   {115200, 118657, false}, {115200, 111744, true},   {115200, 111743, false},
    {1200, 1236, true},       {1200, 1237, false},     {1200, 1164, true},       {1200, 1163, false},
    {57600, 57600, true},     {10000, 10300, true},    {10000, 10301, false},    {10000, 9699, false},
};

TEST_F(RateCheck, AnOpenRefusesARateTheDriverMadeMoreThan3PercentOff) {
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(std::to_string(c.requested) + " made as " + std::to_string(c.reported));
        ComPortAPI_SetBaudRate(static_cast<int>(c.requested));  // no port open: stored
        probe.reported = c.reported;
        StdoutCapture errors(STDERR_FILENO);
        StdoutCapture console;
        const BOOL opened = ComPortAPI_OpenCOM(1);
        const std::string printed = console.finish();
        const std::string reason = errors.finish();
        EXPECT_EQ(opened, c.accepted ? TRUE : FALSE);
        if (c.accepted) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_EQ(printed, "ERROR: COM1 configuration failed !");
            EXPECT_EQ(reason, " -- " + port_.linkPath() + ": refused the line settings (" +
                                  std::to_string(c.requested) + " baud).\n");
            EXPECT_EQ(g_hCOM, INVALID_HANDLE_VALUE);
        }
        ComPortAPI_CloseCOM();
    }
}

TEST_F(RateCheck, ANewRateOnAnOpenPortIsRefusedLikewise) {
    ASSERT_TRUE(ComPortAPI_OpenCOM(1));
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(std::to_string(c.requested) + " made as " + std::to_string(c.reported));
        probe.reported = 0;
        ASSERT_TRUE(ComPortAPI_SetBaudRate(c.requested == 300 ? 600 : 300));  // any other rate first
        probe.reported = c.reported;
        EXPECT_EQ(ComPortAPI_SetBaudRate(static_cast<int>(c.requested)), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(g_dcb.BaudRate, c.requested) << "stored all the same";
    }
}

}  // namespace
