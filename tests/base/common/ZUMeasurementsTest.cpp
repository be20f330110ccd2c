/*
 * Checks how the timer moves its readings along: the first one of a series fills first, previous
 * and latest alike, and setting count to 0 starts the next series.
 */
#include "base/common/ZUHighPrecisionTimeCounter.h"
#include "base/common/ZUThread.h"

#include <gtest/gtest.h>

namespace {

TEST(ZUHighPrecisionTimeCounter, ReadingsShiftLikeASeries) {
    ZUHighPrecisionTimeCounter timer;
    EXPECT_EQ(timer.count, 0);
    int64_t a = timer.takeNewMeasurement();
    EXPECT_EQ(timer.first, a);
    EXPECT_EQ(timer.previous, a);
    EXPECT_EQ(timer.latest, a);
    ZUThread::sleep_ms(20);
    int64_t b = timer.takeNewMeasurement();
    EXPECT_EQ(timer.previous, a);
    EXPECT_EQ(timer.latest, b);
    // Allows one millisecond under the requested 20, and sets no upper limit because a sleep may
    // overrun.
    EXPECT_GE(b - a, 19);
    int64_t c = timer.takeNewMeasurement();
    EXPECT_EQ(timer.first, a);
    EXPECT_EQ(timer.previous, b);
    EXPECT_EQ(timer.latest, c);
    EXPECT_EQ(timer.count, 3);
    timer.count = 0;  // a new series
    int64_t d = timer.takeNewMeasurement();
    EXPECT_EQ(timer.first, d);
    EXPECT_EQ(timer.previous, d);
}

}  // namespace
