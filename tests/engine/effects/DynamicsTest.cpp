#include "engine/effects/CEffectDynamics.h"
#include "engine/effects/DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace {

void startPreset(CEffectDynamics& d, int preset) {
    d.setparam(0, preset);
    d.clear();
    d.start();
}

TEST(CEffectDynamics, LimiterPullsAFullScaleSumToItsTargetWithinAttack) {
    CEffectDynamics limiter(nullptr, nullptr);
    limiter.setparam(0, CEffectDynamics::PeakLimiter);
    limiter.start();
    const double target = std::pow(10.0f, (-1.5f + 1.5f / 500.0f) * 0.05f);  // ≈ 0.84169
    EXPECT_NEAR(target, 0.84169, 1e-5);
    Frames s = constant(1.0f, 1.0f, 512);  // |L + R| / 2 = 1.0: 0 dB
    processBlocks(limiter, s);
    // The detector looks 12 frames ahead, so the gain starts falling at once and lands
    // within 0.3 ms (13.23 frames).
    EXPECT_LT(s[0], 1.0f);
    EXPECT_GT(s[2 * 12], target + 1e-3);
    EXPECT_NEAR(s[2 * 14], target, 2e-4);
    EXPECT_NEAR(s[2 * 500 + 1], target, 2e-4);
    EXPECT_NEAR(limiter.currentGain(), target, 2e-4);
}

TEST(CEffectDynamics, FastAttackLandsOnZeroCrossings) {
    // Every frame of this signal crosses zero on the left: the gain lands at once.
    CEffectDynamics limiter(nullptr, nullptr);
    startPreset(limiter, CEffectDynamics::PeakLimiter);
    Frames s(2 * 64);
    for (int i = 0; i < 64; i++)
        s[2 * i] = s[2 * i + 1] = (i % 2 ? -1.0f : 1.0f);
    processBlocks(limiter, s);
    EXPECT_GT(std::abs(s[0]), 0.95);  // no previous sample to cross from
    EXPECT_NEAR(std::abs(s[2]), 0.84169, 2e-4);
    EXPECT_NEAR(limiter.currentGain(), 0.84169, 2e-4);
}

TEST(CEffectDynamics, LimiterKeepsPeaksBelowItsCeilingAndRecovers) {
    CEffectDynamics limiter(nullptr, nullptr);
    startPreset(limiter, CEffectDynamics::PeakLimiter);
    Frames s = sine(100, 2.0, 22050);  // 6 dB over full scale per channel
    processBlocks(limiter, s);
    float peak = 0;
    for (size_t i = 2 * 4410; i < s.size(); i++)
        peak = std::max(peak, std::abs(s[i]));
    EXPECT_LT(peak, 0.86f);
    EXPECT_GT(peak, 0.80f);
    // Quiet again: the gain climbs back to 1 over about 100 ms.
    Frames quiet = sine(100, 0.1, 8820);
    processBlocks(limiter, quiet);
    EXPECT_NEAR(limiter.currentGain(), 1.0, 1e-9);
}

TEST(CEffectDynamics, CompressorAppliesMakeUpBelowThresholdAndItsRatioAbove) {
    struct {
        double inputDb, outputDb;
    } cases[] = {{-9, -9 + 8}, {-12, -12 + 8}, {-20, -20 + 8}, {-3, (-3 + 9) / 9.0 - 9 + 8}, {0, 0}};
    for (const auto& c : cases) {
        CEffectDynamics comp(nullptr, nullptr);
        startPreset(comp, CEffectDynamics::Compressor);
        const float amplitude = static_cast<float>(std::pow(10.0, c.inputDb / 20.0));
        Frames s = constant(amplitude, amplitude, 44100);
        processBlocks(comp, s);
        // The detector's quick logarithm reads levels to within about 0.1 dB.
        EXPECT_NEAR(toDb(s.back()), c.outputDb, 0.1) << c.inputDb;
        if (c.inputDb <= -9) {
            EXPECT_EQ(comp.currentGain(), 1.0) << c.inputDb;  // at or below threshold
        }
    }
    CEffectDynamics comp(nullptr, nullptr);
    startPreset(comp, CEffectDynamics::Compressor);
    Frames s = constant(0.25f, -0.125f, 1000);  // |L + R| / 2 at -24 dB: below threshold
    processBlocks(comp, s);
    EXPECT_FLOAT_EQ(s[2 * 999], 0.25f * 2.5118864f);
    EXPECT_FLOAT_EQ(s[2 * 999 + 1], -0.125f * 2.5118864f);
}

TEST(CEffectDynamics, MakeUpFollowsThresholdAndRatioOutsideAutomaticLevel) {
    CEffectDynamics d(nullptr, nullptr);
    EXPECT_EQ(d.makeupGain(), 1.0f);
    d.setparam(4, -20);  // automatic level: make-up untouched
    EXPECT_EQ(d.makeupGain(), 1.0f);
    d.setparam(0, CEffectDynamics::Compressor);
    EXPECT_FLOAT_EQ(d.makeupGain(), 2.5118864f);
    d.setparam(4, -20);  // -20 + 20 / 9 dB for a 0 dB input
    EXPECT_NEAR(d.makeupGain(), std::pow(10.0, (20.0 - 20.0 / 9.0) / 20.0), 1e-4);
    d.setparam(5, 2);
    EXPECT_NEAR(d.makeupGain(), std::pow(10.0, 10.0 / 20.0), 1e-4);
    d.setparam(5, 0);  // no finite make-up: the last one stays
    EXPECT_NEAR(d.makeupGain(), std::pow(10.0, 10.0 / 20.0), 1e-4);
    d.setparam(0, 9);  // unknown preset: nothing
    EXPECT_NEAR(d.makeupGain(), std::pow(10.0, 10.0 / 20.0), 1e-4);
}

TEST(CEffectDynamics, AutomaticLevelBringsSoundToItsTargetAndLetsGoAfterFourSeconds) {
    CEffectDynamics agc(nullptr, nullptr);
    startPreset(agc, CEffectDynamics::AutomaticLevel);
    agc.setparam(2, 100);  // release 100 ms, so the test needs no 35 s
    agc.setparam(3, 0);    // no input gain
    // -30 dB is above the -42 dB threshold: brought up to -12 dB.
    const float amplitude = static_cast<float>(std::pow(10.0, -30.0 / 20.0));
    Frames s = constant(amplitude, amplitude, 22050);
    processBlocks(agc, s);
    EXPECT_NEAR(toDb(s.back()), -12.0, 0.1);
    const double raised = agc.currentGain();

    EXPECT_NEAR(raised, std::pow(10.0, 18.0 / 20.0), 0.1);

    // Silence: the detector falls to -318.7 dB; the target the decaying level left
    // behind holds for 4 s, then the gain returns towards 1.
    Frames silence = constant(0, 0, 176000);
    processBlocks(agc, silence);
    const double held = agc.currentGain();
    silence = constant(0, 0, 300);
    processBlocks(agc, silence);
    EXPECT_EQ(agc.currentGain(), held);
    silence = constant(0, 0, 4410);
    processBlocks(agc, silence);
    EXPECT_LT(agc.currentGain(), held);
}

TEST(CEffectDynamics, SilenceKeepsUnityAndAMutedInputGivesSilence) {
    for (int preset : {CEffectDynamics::Compressor, CEffectDynamics::PeakLimiter}) {
        CEffectDynamics d(nullptr, nullptr);
        startPreset(d, preset);
        Frames s = constant(0, 0, 2048);
        processBlocks(d, s);
        EXPECT_EQ(d.currentGain(), 1.0);
    }
    CEffectDynamics d(nullptr, nullptr);
    startPreset(d, CEffectDynamics::Compressor);
    d.setparam(3, -400);
    Frames s = sine(440, 0.9, 1024);
    processBlocks(d, s);
    for (float v : s)
        ASSERT_EQ(v, 0.0f);
}

TEST(CEffectDynamics, ClearFromAnotherThreadResetsAtTheNextBlock) {
    CEffectDynamics limiter(nullptr, nullptr);
    startPreset(limiter, CEffectDynamics::PeakLimiter);
    Frames loud = constant(0.9f, 0.9f, 512);
    processBlocks(limiter, loud);
    EXPECT_LT(limiter.currentGain(), 0.95);
    limiter.clear();
    limiter.start();
    Frames quiet = constant(0.01f, 0.01f, 1);
    processBlocks(limiter, quiet);
    EXPECT_EQ(limiter.currentGain(), 1.0);
    EXPECT_EQ(quiet[0], 0.01f);
    // Stopped: nothing happens to the sound.
    limiter.stop();
    Frames again = constant(0.9f, 0.9f, 64);
    processBlocks(limiter, again);
    EXPECT_EQ(again[0], 0.9f);
}

}  // namespace
