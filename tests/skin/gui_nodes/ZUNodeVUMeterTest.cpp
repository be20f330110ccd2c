// The level meter: its dB scale per length, rise, fall and peak hold over time, and which part
// of its sprite it lights.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeVUMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;

constexpr float kFrame = 1.0f / 60;

class VUMeterTest : public NodeTest {
protected:
    std::unique_ptr<ZUNodeVUMeter> meter(const char* w, const char* h,
                                         std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
        auto node = std::make_unique<ZUNodeVUMeter>(dravik::test::sheets(), nullptr, 1.0f, 1, 0, -1);
        Attributes list({{"posx", "10"}, {"posy", "20"}, {"width", w}, {"height", h}, {"upx", "100"}, {"upy", "200"}});
        for (const auto& [name, value] : extra)
            list.list.Add(name, value);
        node->refreshCoordinates(&list);
        return node;
    }
    // Feeds dB for a number of frames at 60 frames a second.
    static void feed(ZUNodeVUMeter& node, float dB, int frames) {
        for (int i = 0; i < frames; ++i)
            node.setValueDBAfter(dB, kFrame);
    }
};

TEST_F(VUMeterTest, StepTableOfA126PixelMeter) {
    auto node = meter("126", "10");
    ASSERT_EQ(node->levelSteps, 126);
    // The scale's corner points: thirds and sixths of the length.
    const struct {
        int step;
        float dB;
    } points[] = {{0, -45}, {41, -10}, {42, -8.5f}, {62, -4}, {63, -3}, {104, 4}, {105, 5.5f}, {125, 10}};
    for (const auto& p : points)
        EXPECT_NEAR(node->dBLevels[p.step], p.dB, 1e-4) << "step " << p.step;
    for (int i = 1; i < 126; ++i)
        EXPECT_GT(node->dBLevels[i], node->dBLevels[i - 1]) << "rises at step " << i;
}

TEST_F(VUMeterTest, ShortAndOverlongMetersStayInsideTheirTable) {
    for (const char* length : {"0", "1", "2", "5", "7", "11", "12", "1100", "3000"}) {
        SCOPED_TRACE(std::string("length ") + length);
        auto node = meter(length, "1", {{"offsetbegin", "0"}});
        for (int i = 0; i < ZUNodeVUMeter::kTableSize; ++i)
            ASSERT_TRUE(std::isfinite(node->dBLevels[i])) << "step " << i;
        // A fraction above 1 from a careless caller must not read past the table.
        node->setValue(3.0f);
        EXPECT_TRUE(std::isfinite(node->setValueDBAfter(20, kFrame)));
        feed(*node, 20, 120);
        EXPECT_TRUE(std::isfinite(node->getValueDB()));
    }
}

TEST_F(VUMeterTest, RisesInAQuarterSecondFallsInOneSecond) {
    auto node = meter("126", "10");
    // 0 dB is above the scale's top: the target is the last step. Rising: four lengths a second.
    feed(*node, 0, 14);
    EXPECT_LT(node->currentLevel, 125);
    feed(*node, 0, 1);
    EXPECT_FLOAT_EQ(node->currentLevel, 125);
    EXPECT_NEAR(node->getValueDB(), 10 - 8, 1e-4);
    // Falling: one length a second, so about 60 frames for the whole way down.
    feed(*node, -100, 59);
    EXPECT_GT(node->currentLevel, 0);
    feed(*node, -100, 1);
    EXPECT_FLOAT_EQ(node->currentLevel, 0);
    EXPECT_NEAR(node->getValueDB(), -45 - 8, 1e-4);
}

TEST_F(VUMeterTest, PeakHoldsTwoSecondsThenFallsAtAFifthOfTheFallRate) {
    auto node = meter("126", "10");
    feed(*node, 0, 30);
    ASSERT_FLOAT_EQ(node->peakLevel, 125);
    feed(*node, -100, 120);  // two seconds
    EXPECT_FLOAT_EQ(node->peakLevel, 125) << "held";
    feed(*node, -100, 60);  // one second more: about a fifth of a length lower
    EXPECT_NEAR(node->peakLevel, 125 - 0.2f * 126, 1.0f);
    // A new level above the peak takes it along again.
    feed(*node, 0, 30);
    EXPECT_FLOAT_EQ(node->peakLevel, 125);
    EXPECT_FLOAT_EQ(node->peakHoldTime, -1);
}

TEST_F(VUMeterTest, LitPartAndPeakPerOrientation) {
    // Level 10 and peak 20 with granularity 4: 8 lit pixels plus one 4-pixel block, peak at 20.
    const struct {
        const char* w;
        const char* h;
        const char* reversed;
        float srcX, srcY, w_, h_;  // lit part: offset in the sprite and node, size
        float peakX, peakY;
    } cases[] = {
        {"100", "10", "no", 2, 0, 12, 10, 22, 0},  // grows right from offset 2
        {"100", "10", "yes", 100 - 8 - 2 - 4, 0, 12, 10, 100 - 20 - 2 - 4, 0},
        {"10", "100", "no", 0, 100 - 8 - 2 - 4, 10, 12, 0, 100 - 20 - 2 - 4},  // grows upwards
        {"10", "100", "yes", 0, 2, 10, 12, 0, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.w) + "x" + c.h + " reversed " + c.reversed);
        dravik::test::RecordingTexture::calls().clear();
        auto node = meter(c.w, c.h, {{"granularity", "4"}, {"offsetbegin", "2"}, {"reversed", c.reversed}});
        node->peakLevel = 21;
        node->currentLevel = 10.5f;
        node->render(kFrame);
        std::vector<RecordedDraw> draws = spriteDraws();
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].srcX, 100 + c.srcX);
        EXPECT_EQ(draws[0].srcY, 200 + c.srcY);
        EXPECT_EQ(draws[0].srcW, c.w_);
        EXPECT_EQ(draws[0].srcH, c.h_);
        EXPECT_EQ(draws[0].dstX, 10 + c.srcX);
        EXPECT_EQ(draws[0].dstY, 20 + c.srcY);
        EXPECT_EQ(draws[1].dstX, 10 + c.peakX);
        EXPECT_EQ(draws[1].dstY, 20 + c.peakY);
    }
}

TEST_F(VUMeterTest, SetValueShowsAFractionAndHidesThePeakForGood) {
    auto node = meter("100", "10");
    node->setValue(0.5f);
    EXPECT_FLOAT_EQ(node->currentLevel, 50);
    node->render(kFrame);
    EXPECT_EQ(spriteDraws().size(), 1u) << "no peak";
    node->setValueDBAfter(0, kFrame);
    Attributes again({{"width", "100"}, {"height", "10"}});
    node->refreshCoordinates(&again);
    EXPECT_FALSE(node->peakShown);
}

}  // namespace
