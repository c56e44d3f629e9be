// A reply is collected until a read brings nothing, but not for ever: a line that keeps
// bringing bytes for the line time of 1,024 bytes and one read time-out after the first
// read that brought any is no unit answering, and the exchange counts it a mismatch. A
// real reply, however it falls across the reads, never comes near that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ComPortAPI.h"
#include "KestraneFwUpgrade.h"
#include "PtyPort.h"
#include "StdoutCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kT = 300;        // read time-out of these tests, in ms
const int kRate = 115200;  // 1,024 bytes take 89 ms of line: the limit is 389 ms
const std::string kReply = "version\n\r   version <no parameters> {Get the current firmware version}\r\n>>";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ReplyLimit : public testing::Test {
protected:
    void SetUp() override {
        ports_.useInThisProcess();
        ASSERT_TRUE(allocateSharedBuffers());
        ComPortAPI_SetReadingTimeoutInMs(kT);
        ComPortAPI_SetBaudRate(kRate);
        StdoutCapture quiet;
        ASSERT_TRUE(ComPortAPI_OpenCOM(1)) << quiet.finish();
    }
    void TearDown() override {
        ComPortAPI_CloseCOM();
        ComPortAPI_SetBaudRate(BAUD_RATE);
        ComPortAPI_SetReadingTimeoutInMs(MAX_WAIT_READ);
        releaseSharedBuffers();
    }

    PortDir ports_;
    PtyPort port_{ports_, 1};
};

// The unit starts its reply just before the end of the first read: the rest comes in the
// second, which ends more than the limit after the exchange began. It is a reply all the
// same: the limit counts from the first read that brought bytes.
TEST_F(ReplyLimit, AReplyThatStraddlesTwoReadsIsStillAReply) {
    std::thread unit([this] {
        port_.read(1000, 5);
        sleepMs(kT - 40);
        port_.write(kReply.substr(0, 20));
        sleepMs(80);
        port_.write(kReply.substr(20));
    });
    const BOOL matched = sendCommand("%help -c version", FALSE, TRUE, kReply.c_str());
    unit.join();
    EXPECT_TRUE(matched);
}

// A line that talks without a pause: the exchange ends three read time-outs after it began
// (the first read that brought bytes, and the limit of 389 ms after it), long before the
// line falls silent.
TEST_F(ReplyLimit, ALineThatNeverFallsSilentEndsTheExchangeAsAMismatch) {
    std::atomic<bool> talking{true};
    std::thread talker([this, &talking] {
        port_.read(1000, 5);
        while (talking) {
            port_.write("telemetry: board 41.5 C\r\n");
            sleepMs(2);
        }
    });
    const Clock::time_point start = Clock::now();
    const BOOL matched = sendCommand("%help -c version", FALSE, TRUE, kReply.c_str());
    const long long took = msSince(start);
    talking = false;
    talker.join();
    EXPECT_FALSE(matched);
    EXPECT_GE(took, kT + 89 + kT);
    EXPECT_LT(took, 3000) << "the line talked on; the exchange should not have";
}

}  // namespace
