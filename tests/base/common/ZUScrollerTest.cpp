/*
 * Checks the arithmetic that ties a slider's position to a data offset. Whichever of the two was
 * set last leads, and the other is computed from it and the sizes. calculate() also checks that
 * the single getters agree with GetCalculations.
 */
#include "base/common/CZUScroller.h"

#include <gtest/gtest.h>

namespace {

struct Result {
    double size, pos, offset;
};

Result calculate(CZUScroller& s) {
    Result r{};
    s.GetCalculations(r.size, r.pos, r.offset);
    EXPECT_EQ(s.GetSliderCurrentSize(), r.size);
    EXPECT_EQ(s.GetSliderCurrentPos(), r.pos);
    EXPECT_EQ(s.GetDataCurrentOffset(), r.offset);
    return r;
}

CZUScroller longList(int mode) {
    CZUScroller s(mode);
    s.SetSliderSizes(200, 16);
    s.SetDisplaySize(10);
    s.SetDataSize(1000);
    return s;
}

TEST(CZUScroller, Defaults) {
    CZUScroller s(0);
    Result r = calculate(s);
    EXPECT_EQ(r.size, 100);
    EXPECT_EQ(r.pos, 0);
    EXPECT_EQ(r.offset, 0);
}

TEST(CZUScroller, SliderLeads) {
    CZUScroller s = longList(0);
    s.SetSliderPos(92);
    Result r = calculate(s);
    EXPECT_EQ(r.size, 16);  // 10 * 200 / 1000 = 2 is below the minimum
    EXPECT_EQ(r.pos, 92);
    // The slider can travel 200 - 16 = 184 and the offset reaches 991, so half the travel, 92,
    // gives 991 / 2.
    EXPECT_DOUBLE_EQ(r.offset, 495.5);
    s.SetSliderPos(500);
    r = calculate(s);
    EXPECT_EQ(r.pos, 184);
    EXPECT_DOUBLE_EQ(r.offset, 991);
    s.SetSliderPos(-5);
    EXPECT_EQ(calculate(s).offset, 0);
}

TEST(CZUScroller, OffsetLeadsAndIsClampedByMode) {
    CZUScroller s = longList(0);
    s.SetDataOffset(2000);
    Result r = calculate(s);
    EXPECT_EQ(r.offset, 991);
    EXPECT_EQ(r.pos, 184);
    s.SetDataOffset(495.5);
    EXPECT_DOUBLE_EQ(calculate(s).pos, 92);
    s.SetDataOffset(-3);
    r = calculate(s);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.pos, 0);

    CZUScroller free = longList(1);
    free.SetDataOffset(-20);
    r = calculate(free);
    // In mode 1 the offset may run past both ends while one of the 1000 items stays in the display
    // of 10: from 1 - 10 = -9 to 999.
    EXPECT_EQ(r.offset, -9);
    EXPECT_EQ(r.pos, 0);
    free.SetDataOffset(5000);
    r = calculate(free);
    EXPECT_EQ(r.offset, 999);
    EXPECT_EQ(r.pos, 184);  // past the last full page the slider stays at the end
}

TEST(CZUScroller, SizeLimits) {
    CZUScroller s(0);
    s.SetSliderSizes(5, 16);
    s.SetDataSize(0);
    s.SetDataOffset(7);
    Result r = calculate(s);
    EXPECT_EQ(r.size, 17);  // the track is at least one longer than the smallest slider
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.pos, 0);
    s.SetSliderSizes(1, 0);
    s.SetDisplaySize(0);
    s.SetDataSize(-4);
    // Zero and negative sizes must still give a usable result: the slider fills a track of 2, one
    // more than a smallest slider of 1.
    EXPECT_EQ(calculate(s).size, 2);
}

}  // namespace
