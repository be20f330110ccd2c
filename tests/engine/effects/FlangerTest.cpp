/*
 * Checks the sweep of CEffectFlangers by its numbers and by its sound. Each of the six modes sets
 * a base delay, a depth and a feedback; from these follow two bounds in a line of 11025 frames, a
 * quarter of a second, between which the read position moves back and forth by one step per frame.
 * Settings are written first and read after settle() or start(). The later tests run impulses,
 * noise and silence through the effect to check echo time, level and clearing.
 */
#include "engine/effects/CEffectFlangers.h"
#include "engine/effects/DspTestUtil.h"
#include "engine/effects/TempoSourceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace dsptest;

namespace {

using Flanger = TempoSourceFixture;

TEST_F(Flanger, PresetBoundsStepsAndFeedbackPerMode) {
    struct Case {
        int mode, delayMs;
        float depthMs;
        float feedback;  // parameter 2 at its default 500
        double step;     // 120 BPM, parameter 1 at 1000 (16 beats)
    };
    // One sweep there and back covers the range twice. It takes 16 beats of 22050 frames each, the
    // length of a beat at 120 BPM.
    auto beatStep = [](int lower, int upper) { return (upper - lower) * 2.0 / 22050 / 16; };
    const Case cases[] = {
        {0, 2, 3, 0.30f, 0},
        {1, 1, 3, 0.60f, 0},
        {2, 2, 3, 0.80f, 0},
        {3, 3, 0.5f, 0.20f, (0.5 * 120 + 30) * 0.001},
        {4, 1, 18, 0.0f, (1.0 * 120 + 30) * 0.001},
        {5, 20, 20, 0.0f, (0.5 * 120 + 30) * 0.001},
    };
    for (const Case& c : cases) {
        CEffectFlangers f(nullptr, nullptr);
        f.setparam(0, c.mode);
        settle(f);
        int d = c.delayMs * 44100 / 1000;
        int upper = 11025 - d - 2;
        // For mode 5 the delay is 882 frames, so upper is 11025 - 882 - 2 = 10141. The depth is
        // 882 frames too, and lrint takes 9258.5 to the even 9258.
        int lower = std::max(0, static_cast<int>(std::lrint(upper - 44100 * c.depthMs / 1000.0 - 0.5)));
        EXPECT_EQ(f.upperBound(), upper) << c.mode;
        EXPECT_EQ(f.lowerBound(), lower) << c.mode;
        EXPECT_EQ(f.sweepPosition(), (lower + upper) / 2) << c.mode;
        EXPECT_NEAR(f.feedback(), c.feedback, 1e-6) << c.mode;
        EXPECT_NEAR(f.sweepStep(), c.mode <= 2 ? beatStep(lower, upper) : c.step, 1e-12) << c.mode;
    }
    CEffectFlangers five(nullptr, nullptr);
    five.setparam(0, 5);
    settle(five);
    // Written out as plain numbers, so that a mistake in the formulas above cannot hide.
    EXPECT_EQ(five.upperBound(), 10141);
    EXPECT_EQ(five.lowerBound(), 9258);
}

TEST_F(Flanger, SweepFollowsTheSourceTempo) {
    struct Case {
        bool withSource;
        float bpm;
        float expectedBpm;
    } cases[] = {{true, 120, 120}, {true, 40, 60}, {true, 174, 174}, {false, 40, 120}};
    for (const Case& c : cases) {
        fakeTempo() = c.bpm;
        CEffectFlangers f(nullptr, c.withSource ? fakeSource() : nullptr);
        f.setparam(0, 1);
        settle(f);
        // 2646000 is the number of frames in a minute, so full is the step for a sweep of one
        // beat.
        double full = (f.upperBound() - f.lowerBound()) * 2.0 / (2646000.0 / c.expectedBpm);
        EXPECT_NEAR(f.sweepStep(), full / 16, 1e-12) << c.bpm;
        f.setparam(1, 500);  // 2 beats; the line and position stay
        double position = f.sweepPosition();
        settle(f);
        EXPECT_NEAR(f.sweepStep(), full / 2, 1e-12) << c.bpm;
        // The exact comparison holds because neither the new speed nor settle() moves the sweep.
        EXPECT_EQ(f.sweepPosition(), position);
    }
}

TEST_F(Flanger, KnobsAfterAPreset) {
    CEffectFlangers f(nullptr, nullptr);
    f.setparam(0, 4);
    settle(f);
    f.setparam(2, 900);
    settle(f);
    EXPECT_EQ(f.getparam(2), 900);
    // Mode 4 has no feedback: the knob keeps its 900 for later but does not act on it.
    EXPECT_EQ(f.feedback(), 0.0f);
    f.setparam(0, 0);
    f.setparam(2, 1000);
    settle(f);
    // The same mode gives 0.30 at the default 500, so the knob scales the feedback of the preset.
    EXPECT_NEAR(f.feedback(), 0.4f, 1e-6);
    f.setparam(0, 3);
    settle(f);
    f.setparam(1, 0);  // modes 3-5 take their speed from parameter 1 after a speed change
    settle(f);
    EXPECT_NEAR(f.sweepStep(), 0.030, 1e-9);
    EXPECT_EQ(f.getparam(0), 0);
    EXPECT_EQ(f.getparam(7), 0);
}

TEST_F(Flanger, DelayIsLimitedAndTheSweepStaysInsideItsBounds) {
    CEffectFlangers f(nullptr, nullptr);
    f.SetEffectParams(60, 60, 0, 300, 3, 1);
    EXPECT_EQ(f.baseDelay(), 250);
    f.start();
    Frames s = sine(440, 0.5, 4410);
    processBlocks(f, s);  // indices wrap safely even with the line filled by the delay
    for (float v : s)
        ASSERT_TRUE(std::isfinite(v));

    CEffectFlangers g(nullptr, nullptr);
    g.setparam(0, 4);  // fast sweep: 18 ms of depth at 0.15 positions per frame
    g.start();
    double lowest = 1e9, highest = -1e9;
    bool up = false, down = false;
    {
        ZURealtime::AudioThreadScope audio;
        float frame[1][2] = {};
        // One frame per call, so no position goes unseen. The range is about 794 positions, and at
        // 0.15 a frame the way from the middle to one bound, to the other and back takes some
        // 13,200 frames, which 15000 cover.
        for (int i = 0; i < 15000; ++i) {
            g.process(frame, 1, 0.0f);
            lowest = std::min(lowest, g.sweepPosition());
            highest = std::max(highest, g.sweepPosition());
            (g.sweepStep() > 0 ? up : down) = true;
        }
    }
    EXPECT_TRUE(up && down);
    // The sweep may overshoot a bound by one step of 0.15 before it turns.
    EXPECT_GE(lowest, g.lowerBound() - 0.16);
    EXPECT_LE(highest, g.upperBound() + 0.16);
    EXPECT_LT(lowest, g.lowerBound() + 1);
    EXPECT_GT(highest, g.upperBound() - 1);
}

TEST_F(Flanger, EchoSitsBetweenTheDelayBounds) {
    CEffectFlangers f(nullptr, nullptr);
    f.setparam(0, 5);  // 20 ms base, 20 ms depth, no feedback
    f.start();
    Frames s = constant(0, 0, 4096);
    s[0] = s[1] = 1.0f;
    processBlocks(f, s);
    EXPECT_FLOAT_EQ(s[0], 0.6f);  // the dry part
    int peak = 1;
    for (int i = 1; i < 4096; ++i)
        if (std::fabs(s[2 * i]) > std::fabs(s[2 * peak])) peak = i;
    EXPECT_GT(s[2 * peak], 0.2f);
    // The echo comes after the 882 frames of base delay plus the 2 frames kept free at the end of
    // the line, and at most the depth of 882 frames later.
    EXPECT_GE(peak, 882 + 2);
    EXPECT_LE(peak, 882 + 2 + 882 + 1);
}

TEST_F(Flanger, OutputStaysBoundedAtHighestFeedback) {
    CEffectFlangers f(nullptr, nullptr);
    // Set before the preset this time: the knob must still raise the feedback of mode 2 from 0.80
    // to 0.95.
    f.setparam(2, 1000);
    f.setparam(0, 2);  // feedback 0.95, fully wet
    f.start();
    settle(f);
    EXPECT_NEAR(f.feedback(), 0.95f, 1e-6);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    Frames s(2 * 44100);
    for (float& v : s)
        v = noise(rng);
    processBlocks(f, s, 441);
    // Input within 1.0 that returns at 0.95 each time sums to at most 1 + 0.95 + 0.95^2 + ... =
    // 20.
    for (float v : s)
        ASSERT_LE(std::fabs(v), 20.0f);  // 1 / (1 - 0.95)
}

TEST_F(Flanger, StartAndPresetsEmptyTheLines) {
    CEffectFlangers f(nullptr, nullptr);
    f.setparam(0, 4);
    f.start();
    Frames s = sine(300, 0.8, 2048);
    processBlocks(f, s);
    f.stop();
    f.start();
    // In mode 4 the sweep reaches back about 840 frames at most, so 2048 frames of silence would
    // bring out whatever the sine had left in the lines.
    Frames silence = constant(0, 0, 2048);
    processBlocks(f, silence);
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
}

}  // namespace
