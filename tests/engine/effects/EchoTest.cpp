/*
 * Checks the echo in CEffectReverbs twice over: by its tap table and by the sound it renders.
 * Parameter 0 picks the preset, 1 the echo time in beats and 2 the feedback; the tests write them
 * first and read the result after settle(). A tap is a read position in a line of 88200 frames,
 * two seconds at 44.1 kHz, so a delay of d frames sits at index 88200 - d.
 */
#include "engine/effects/CEffectReverbs.h"
#include "engine/effects/DspTestUtil.h"
#include "engine/effects/TempoSourceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace dsptest;

namespace {

using Echo = TempoSourceFixture;

TEST_F(Echo, TempoSynchronisedTapPositions) {
    struct Case {
        bool withSource;
        float bpm;
        int param1;
        // The delay passes through whole milliseconds: a beat at 128 BPM lasts 468.75 ms, counts
        // as 469, and 469 * 44100 / 1000 truncates to 20682 frames.
        int index;
    } cases[] = {
        {true, 128, 500, 88200 - 20682},   // 469 ms
        {false, 128, 500, 88200 - 22050},  // no source: 120 BPM, 500 ms
        {true, 60, 1000, 0},               // two beats at 60 BPM: the whole line
        {true, 40, 1000, 0},               // slower tempos count as 60
        {true, 120, 0, 88200 - 11025},     // half a beat
    };
    for (const Case& c : cases) {
        fakeTempo() = c.bpm;
        CEffectReverbs e(nullptr, c.withSource ? fakeSource() : nullptr);
        e.setparam(1, c.param1);
        e.setparam(0, 1);
        settle(e);
        ASSERT_EQ(e.tapCount(), 1);
        EXPECT_EQ(e.tapIndex(0), c.index) << c.bpm << " " << c.param1;
        EXPECT_FLOAT_EQ(e.tapGain(0), 0.7f);
    }
}

TEST_F(Echo, AmbienceTaps) {
    CEffectReverbs e(nullptr, nullptr);
    settle(e);
    const int delays[] = {90, 120, 148};
    const float gains[] = {0.6f, 0.4f, 0.2f};
    ASSERT_EQ(e.tapCount(), 3);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(e.tapIndex(t), 88200 - delays[t] * 44100 / 1000);
        EXPECT_FLOAT_EQ(e.tapGain(t), gains[t]);
    }
    EXPECT_FLOAT_EQ(e.feedbackGain(), 0.45f);
    e.setparam(2, 1000);
    settle(e);
    EXPECT_FLOAT_EQ(e.feedbackGain(), 0.75f);
}

TEST_F(Echo, SetEffectParamsLimits) {
    CEffectReverbs e(nullptr, nullptr);
    CEffectReverbs::TEcho many[11] = {};
    // Eleven taps are too many: the count stays at three.
    e.SetEffectParams(100, 0, 100, 0, 11, many);
    EXPECT_EQ(e.tapCount(), 3);
    CEffectReverbs::TEcho longTap{2500, 50};
    e.SetEffectParams(100, 0, 100, 0, 1, &longTap);
    // The limit is written back into the caller's tap: 2500 ms becomes 2000, the whole line, hence
    // index 0.
    EXPECT_EQ(longTap.delay, 2000);
    EXPECT_EQ(e.tapIndex(0), 0);
    CEffectReverbs::TEcho zero{0, 50};
    e.SetEffectParams(100, 0, 100, 0, 1, &zero);
    // Index 88200 would lie past the end of the line, so a zero delay reads its last frame.
    EXPECT_EQ(e.tapIndex(0), 88199);

    e.SetEffectParams(100, 0, 100, 0, 0, nullptr);
    e.start();
    Frames s = sine(440, 0.5, 1000);
    Frames before = s;
    processBlocks(e, s);
    EXPECT_EQ(s, before);
}

TEST_F(Echo, RepeatsAtTheEchoTimeAndSurvivesAClear) {
    CEffectReverbs e(nullptr, nullptr);
    e.setparam(0, 1);  // one beat at 120 BPM: 22050 frames
    e.start();
    for (int round = 0; round < 2; ++round) {
        Frames s = constant(0, 0, 30000);
        s[0] = 1.0f;
        processBlocks(e, s, 1000);
        int peak = 100;
        // Starts past the dry impulse at frame 0, which would otherwise win the search.
        for (int i = 100; i < 30000; ++i)
            if (std::fabs(s[2 * i]) > std::fabs(s[2 * peak])) peak = i;
        EXPECT_NEAR(peak, 22050, 1) << round;
        EXPECT_GT(s[2 * peak], 0.1f);
        // Stopped and cleared by the dry/wet logic: the echo keeps its time afterwards.
        e.stop();
        e.clear();
        // The qualified call runs the base start alone, so the echo time has to outlive stop() and
        // clear() by itself.
        e.CEffect::start();
    }
}

TEST_F(Echo, LoudInputWithHighFeedbackStaysWithinFullScale) {
    CEffectReverbs e(nullptr, nullptr);
    e.setparam(2, 1000);
    e.setparam(1, 0);
    e.setparam(0, 1);
    e.start();
    settle(e);
    EXPECT_FLOAT_EQ(e.feedbackGain(), 0.9f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> loud(0.9f, 1.0f);
    Frames s(2 * 88200);
    // The sign flips every 100 frames. Repeats 11025 frames apart overlap mostly in phase, and a
    // feedback of 0.9 could pile them up towards ten times the input if nothing held the level.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (i / 200) % 2 ? loud(rng) : -loud(rng);
    processBlocks(e, s, 4410);
    for (float v : s)
        ASSERT_LE(std::fabs(v), 1.0f);
}

}  // namespace
