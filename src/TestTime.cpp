// The test-only build of the tool divides its pauses and read deadlines by a compile-time
// factor (read deadlines down to a floor); the shipping build's factor is 1. The stored
// records keep the exact values.
#include "Platform.h"

#ifndef KESTRANE_TIME_DIVISOR
#define KESTRANE_TIME_DIVISOR 1
#endif

int64_t Platform_ScaledMs(int64_t ms) {
    if (ms <= 0) return ms;
    const int64_t scaled = ms / KESTRANE_TIME_DIVISOR;
    return scaled > 0 ? scaled : 1;
}

// A read is the window a unit's reply must fall into, and the simulated units of the tests
// share a busy machine with everything else: the test-only build never makes it shorter
// than this. A window of 50 ms (the probe's 500 ms divided by 10) made a unit that the
// scheduler kept waiting a few milliseconds into a different run.
#define TEST_TIME_READ_FLOOR_MS 250

int64_t Platform_ScaledReadMs(int64_t ms) {
    if (ms <= 0 || KESTRANE_TIME_DIVISOR == 1) return ms;
    const int64_t floor = ms < TEST_TIME_READ_FLOOR_MS ? ms : TEST_TIME_READ_FLOOR_MS;
    const int64_t scaled = ms / KESTRANE_TIME_DIVISOR;
    return scaled > floor ? scaled : floor;
}

int Platform_TimeDivisor() { return KESTRANE_TIME_DIVISOR; }
