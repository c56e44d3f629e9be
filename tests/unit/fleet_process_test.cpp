// The processes of --list and --all: a worker that a stop meets the moment it starts ends
// by that stop, and does not go on to upgrade its unit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "SystemProcess.h"

namespace {

const char* const kSleepingChild = "KESTRANE_FLEET_PROCESS_TEST_CHILD";

// What the workers of the test below run (this program again): three seconds of nothing,
// for as long as no signal ends it. Run on its own, it does nothing.
TEST(FleetProcessChild, SleepsWhenAsked) {
    if (!getenv(kSleepingChild)) GTEST_SKIP() << "run by FleetProcess as a worker";
    sleep(3);
}

// The stop comes while the worker may be between fork and exec, where this program's own
// stop handler would take the signal and let the worker start as if nothing had come.
TEST(FleetProcess, AWorkerStoppedAsItStartsEndsByTheStop) {
    fleet::installStopHandlers();
    setenv(kSleepingChild, "1", 1);
    int ranOn = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string error;
        const std::unique_ptr<fleet::ChildProcess> child =
            fleet::startThisProgram({"--gtest_filter=FleetProcessChild.SleepsWhenAsked"}, error);
        ASSERT_TRUE(child) << error;
        child->stop();
        if (child->wait() != 128 + SIGTERM) ++ranOn;
    }
    unsetenv(kSleepingChild);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    EXPECT_EQ(ranOn, 0) << "workers that the stop did not end";
}

}  // namespace
