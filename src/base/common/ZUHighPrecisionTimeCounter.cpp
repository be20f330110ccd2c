/*
 * Reads the monotonic clock in whole milliseconds and shifts each reading through previous and
 * latest.
 */
#include "base/common/ZUHighPrecisionTimeCounter.h"

#include <cmath>
#include <ctime>

// The clock ticks in nanoseconds.
ZUHighPrecisionTimeCounter::ZUHighPrecisionTimeCounter() : msPerTick(1.0 / 1000000.0) {}

int64_t ZUHighPrecisionTimeCounter::takeNewMeasurement() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double ticks = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    return addMeasurement(std::llround(ticks * msPerTick));
}

int64_t ZUHighPrecisionTimeCounter::addMeasurement(int64_t ms) {
    if (count == 0) {
        first = previous = latest = ms;
    } else if (count == 1) {
        // previous already holds the first reading: 100, 116, 133 give previous 100 and latest
        // 116, then 116 and 133.
        latest = ms;
    } else {
        previous = latest;
        latest = ms;
    }
    ++count;
    return ms;
}
