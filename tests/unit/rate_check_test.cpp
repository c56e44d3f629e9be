// A driver may set a rate near the one asked for when it cannot make that one exactly; a
// rate more than 3 % off is refused, as the unit would not understand the line. A
// pseudo-terminal reports every rate exactly, so this program puts its own ioctl in front
// of the system's and makes the line settings read back after they were set report the
// rate a driver would have made, as the kernel reports it to each interface. The same
// ioctl records which interface set the rate, and can answer termios2 as qemu-user 7.2
// does: ENOSYS.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "ComPortAPI.h"
#include "ComPortRecords.h"
#include "PtyPort.h"
#include "StdoutCapture.h"

namespace {

struct RateProbe {
    dev_t port = 0;                   // the device whose settings are watched
    uint32_t reported = 0;            // the rate its reads report; 0: as set
    bool withoutTermios2 = false;     // TCGETS2 and TCSETS2 answer ENOSYS
    std::vector<unsigned long> sets;  // the requests that set its line
};
RateProbe probe;

bool isThePort(int fd) {
    struct stat opened;
    return probe.port != 0 && fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == probe.port;
}

const struct {
    uint32_t rate;
    tcflag_t code;
} kCodes[] = {{50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
              {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
              {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
              {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// What the kernel shows a classic read of a rate a driver made after a classic set: the
// standard code within 2 % of it (the last one of its table), otherwise BOTHER.
tcflag_t codeOfMadeRate(uint32_t made) {
    const uint32_t close = made / 50;
    tcflag_t found = BOTHER;
    for (const auto& entry : kCodes) {
        if (made - close <= entry.rate && made + close >= entry.rate) found = entry.code;
    }
    return found;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl systemIoctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    const bool termios2 = request == TCGETS2 || request == TCSETS2;
    if (!isThePort(fd)) return systemIoctl(fd, request, argument);
    if (termios2 && probe.withoutTermios2) {
        errno = ENOSYS;
        return -1;
    }
    const int result = systemIoctl(fd, request, argument);
    if (result != 0) return result;
    if (request == TCSETS || request == TCSETS2) probe.sets.push_back(request);
    if (request == TCGETS2 && probe.reported != 0) {
        static_cast<struct termios2*>(argument)->c_ospeed = probe.reported;
        static_cast<struct termios2*>(argument)->c_ispeed = probe.reported;
    }
    if (request == TCGETS && probe.reported != 0) {
        struct termios* const settings = static_cast<struct termios*>(argument);
        settings->c_cflag = (settings->c_cflag & ~static_cast<tcflag_t>(CBAUD)) | codeOfMadeRate(probe.reported);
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

// 3 % of each rate exactly, and one bit per second beyond, both ways; a rate within 2 %,
// which a classic read shows as the standard code itself; a rate with no code of its own.
const RateCase kRates[] = {
    {9600, 9888, true},     {9600, 9889, false},     {9600, 9312, true},     {9600, 9311, false},
    {115200, 118656, true}, {115200, 118657, false}, {115200, 111744, true}, {115200, 111743, false},
    {1200, 1236, true},     {1200, 1237, false},     {1200, 1164, true},     {1200, 1163, false},
    {57600, 57600, true},   {4800, 4850, true},      {2400, 1800, false},    {10000, 10300, true},
    {10000, 10301, false},  {10000, 9699, false},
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

const uint32_t kUnitRates[] = {115200, 9600, 57600, 4800, 2400, 1200};

// The classic calls are what every kernel and emulator has; termios2 (BOTHER) is kept for
// a rate without a code of its own. Read back through the pseudo-terminal's other side.
TEST_F(RateCheck, AUnitsRatesAreSetThroughTheClassicCallsAnyOtherThroughTermios2) {
    ASSERT_TRUE(ComPortAPI_OpenCOM(1));
    for (const uint32_t rate : kUnitRates) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(ComPortAPI_SetBaudRate(300));  // another rate first
        probe.sets.clear();
        ASSERT_TRUE(ComPortAPI_SetBaudRate(static_cast<int>(rate)));
        EXPECT_EQ(probe.sets, std::vector<unsigned long>{TCSETS});
        struct termios classic;
        ASSERT_EQ(ioctl(port_.master(), TCGETS, &classic), 0);
        EXPECT_EQ(classic.c_cflag & CBAUD, codeOfMadeRate(rate));
        EXPECT_EQ(port_.lineSpeed(), rate) << "what the simulator reads";
        EXPECT_TRUE(port_.rawEightNOne());
    }
    for (const uint32_t rate : {10000u, 250000u}) {
        SCOPED_TRACE(rate);
        probe.sets.clear();
        ASSERT_TRUE(ComPortAPI_SetBaudRate(static_cast<int>(rate)));
        EXPECT_EQ(probe.sets, std::vector<unsigned long>{TCSETS2});
        struct termios2 any;
        ASSERT_EQ(ioctl(port_.master(), TCGETS2, &any), 0);
        EXPECT_EQ(any.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(any.c_ospeed, rate);
        EXPECT_TRUE(port_.rawEightNOne());
    }
}

// qemu-user 7.2 answers termios2 with ENOSYS: a unit's rates still open and change, and
// the rate check still holds where the classic read shows the code; a rate it cannot
// confirm, or set, is refused.
TEST_F(RateCheck, WithoutTermios2AUnitsRatesStillWorkAndTheRateCheckHolds) {
    probe.withoutTermios2 = true;
    ASSERT_TRUE(ComPortAPI_OpenCOM(1));
    for (const uint32_t rate : kUnitRates) {
        EXPECT_TRUE(ComPortAPI_SetBaudRate(static_cast<int>(rate))) << rate;
        EXPECT_EQ(port_.lineSpeed(), rate);
    }
    EXPECT_FALSE(ComPortAPI_SetBaudRate(10000));
    const RateCase cases[] = {{9600, 9700, true}, {9600, 9888, false}, {9600, 10500, false}, {57600, 56800, true}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " made as " + std::to_string(c.reported));
        probe.reported = 0;
        ASSERT_TRUE(ComPortAPI_SetBaudRate(300));
        probe.reported = c.reported;
        EXPECT_EQ(ComPortAPI_SetBaudRate(static_cast<int>(c.requested)), c.accepted ? TRUE : FALSE);
    }
}

}  // namespace
