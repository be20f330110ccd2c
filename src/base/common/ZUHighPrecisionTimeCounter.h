#pragma once
// A millisecond stopwatch over the monotonic clock: after takeNewMeasurement,
// latest - previous is the interval between the last two readings. One owner thread.

#include <cstdint>

class ZUHighPrecisionTimeCounter {
public:
    ZUHighPrecisionTimeCounter();

    // Reads the clock (whole milliseconds, rounded) and returns the reading. The first reading
    // of a series sets first, previous and latest; the second sets latest; later ones move
    // latest to previous first.
    int64_t takeNewMeasurement();
    // The same with a reading taken elsewhere (tests drive the series with their own clock).
    int64_t addMeasurement(int64_t ms);

    int count = 0;  // the owner sets it to 0 to start a new series
    int64_t first = 0;
    int64_t previous = 0;
    int64_t latest = 0;
    double msPerTick;  // milliseconds per clock tick
};
