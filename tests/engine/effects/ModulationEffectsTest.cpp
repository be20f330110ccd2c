/*
 * Pins down the block effects by feeding them signals whose correct output can be worked out by
 * hand. Constants expose the gain curve of the amplitude effect, numbered samples show where the
 * phaser's delay reads from, and a few chosen values reveal the quantiser's step and rounding.
 * Splitting the audio into blocks also checks that phase and delay contents carry over from one
 * call to the next.
 */
#include "engine/effects/CEffectAmplitudes.h"
#include "engine/effects/CEffectBeatSplice.h"
#include "engine/effects/CEffectBitCrusher.h"
#include "engine/effects/CEffectPhaser.h"
#include "engine/effects/DspTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dsptest;

namespace {

void processWithTempo(CEffect& e, Frames& s, float tempo, int block = 4410) {
    runBlocks(s, block, [&](float(*b)[2], int n) { e.process(b, n, tempo); });
}

TEST(Amplitudes, AutoPanCycleAtSlowestSpeed) {
    CEffectAmplitudes a(nullptr, nullptr);
    a.setparam(0, 1);
    a.setparam(1, 1000);  // 16 beats at 120 BPM: 8 s per cycle
    a.start();
    Frames s = constant(1, 1, 8 * 44100 + 1);
    processWithTempo(a, s, 120.0f);
    auto at = [&](double seconds, int ch) { return s[2 * static_cast<int>(seconds * 44100) + ch]; };
    EXPECT_NEAR(at(0, 0), 1.0f, 1e-6);
    EXPECT_NEAR(at(0, 1), 0.0f, 1e-6);
    EXPECT_NEAR(at(2, 0), 0.5f, 1e-3);
    EXPECT_NEAR(at(4, 0), 0.0f, 1e-6);
    EXPECT_NEAR(at(4, 1), 1.0f, 1e-6);
    EXPECT_NEAR(at(8, 0), 1.0f, 1e-6);
}

TEST(Amplitudes, PulsesPerBeatAndTempoZeroMeans120) {
    struct Case {
        int speed;
        // One, two and sixteen pulses per beat. A beat at 120 BPM lasts 22050 frames, and 22050 /
        // 16 = 1378.125 is cut to 1378, hence the looser tolerance after a full period.
        int period;  // frames at 120 BPM
    } cases[] = {{0, 22050}, {300, 11025}, {1000, 1378}};
    for (const Case& c : cases) {
        Frames outputs[2];
        for (int k = 0; k < 2; ++k) {
            CEffectAmplitudes a(nullptr, nullptr);
            a.setparam(1, c.speed);
            a.start();
            outputs[k] = constant(1, 1, 3 * c.period);
            processWithTempo(a, outputs[k], k == 0 ? 0.0f : 120.0f, 1000);
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        const Frames& s = outputs[0];
        EXPECT_NEAR(s[0], 1.0f, 1e-6);
        EXPECT_NEAR(s[2 * (c.period / 2)], 0.0f, 1e-3) << c.speed;
        EXPECT_NEAR(s[2 * c.period], 1.0f, 1e-3) << c.speed;
        EXPECT_EQ(s[2 * c.period], s[2 * c.period + 1]);
    }
}

TEST(Amplitudes, TempoChangeKeepsThePhaseContinuous) {
    CEffectAmplitudes a(nullptr, nullptr);
    a.setparam(1, 500);  // 4 pulses per beat
    a.start();
    Frames first = constant(1, 1, 3000), second = constant(1, 1, 3000);
    processWithTempo(a, first, 120.0f, 3000);
    // The first 3000 frames end about 0.544 into a pulse of 5512.5 frames. At 128 BPM a pulse
    // lasts about 5168 frames, so a phase recomputed from the frame count would leap to about
    // 0.58; it has to be carried over instead.
    processWithTempo(a, second, 128.0f, 3000);
    float jump = std::fabs(second[0] - first[2 * 2999]);
    float slope = std::fabs(first[2 * 2999] - first[2 * 2998]);
    EXPECT_LT(jump, 3 * slope + 1e-3f);
}

TEST(Phaser, DelaysTheRightChannelAfterTheFill) {
    struct Case {
        int param;
        int delayMs;
        int frames;
    } cases[] = {{1000, 100, 4410}, {0, 10, 441}, {167, 25, 1102}};
    for (const Case& c : cases) {
        CEffectPhaser p(nullptr, nullptr);
        p.setparam(0, c.param);
        p.start();
        Frames s(2 * (c.frames + 3000));
        for (size_t i = 0; i < s.size() / 2; ++i) {
            s[2 * i] = -static_cast<float>(i);
            s[2 * i + 1] = static_cast<float>(i + 1);
        }
        processBlocks(p, s, 700);
        EXPECT_EQ(p.delayMs(), c.delayMs);
        for (int i = 0; i < static_cast<int>(s.size() / 2); ++i) {
            ASSERT_EQ(s[2 * i], -static_cast<float>(i));  // left untouched
            // The right channel passes undelayed while the line fills. With a 441-frame delay,
            // frame 441 still yields 442, and frame 442 yields 2, the input of 441 frames before.
            float expected = i <= c.frames ? i + 1 : i + 1 - c.frames;
            ASSERT_EQ(s[2 * i + 1], expected) << c.param << " frame " << i;
        }
    }
}

TEST(Phaser, KeepsItsLineAcrossStopAndStart) {
    CEffectPhaser p(nullptr, nullptr);
    p.setparam(0, 0);
    p.start();
    Frames s = constant(0, 0.5f, 1000);
    processBlocks(p, s);
    p.stop();
    p.start();
    Frames t = constant(0, 0.0f, 100);
    processBlocks(p, t);
    EXPECT_EQ(t[1], 0.5f);  // what went in before the stop comes out now
}

TEST(BitReduction, ShiftsPerAmount) {
    struct Case {
        bool splice;
        int param;
        int shift;
    } cases[] = {{false, 1000, 22}, {false, 62, 14}, {false, 0, 14},  {false, 500, 18},
                 {true, 1000, 23},  {true, 0, 14},   {true, 500, 19}, {true, 2000, 23}};
    for (const Case& c : cases) {
        CEffectBitCrusher crusher(nullptr, nullptr);
        CEffectBeatSplice splice(nullptr, nullptr);
        CEffectBitReduction& e = c.splice ? static_cast<CEffectBitReduction&>(splice) : crusher;
        // Both scales start at 14; the crusher spans 8 steps and the splice 9. For the crusher 62
        // is just short of half a step, while 500 is 4.5 splice steps and gives 19. A setting of
        // 2000 is limited in the shift but read back unchanged.
        e.setparam(0, c.param);
        EXPECT_EQ(e.shift(), c.shift) << c.splice << " " << c.param;
        EXPECT_EQ(e.getparam(0), c.param);
        EXPECT_FALSE(e.allowdrywetmix());
    }
    EXPECT_EQ(CEffectBitCrusher(nullptr, nullptr).shift(), 22);
    EXPECT_EQ(CEffectBeatSplice(nullptr, nullptr).shift(), 14);
}

TEST(BitReduction, QuantisesTowardsMinusInfinityAndSwitchesOffAtZero) {
    CEffectBeatSplice splice(nullptr, nullptr);
    splice.setparam(0, 1000);
    // Shift 23 means steps of 1.0, so even -1e-7 drops to -1; the crusher's default of 22 halves
    // the step to 0.5.
    Frames s = {-0.3f, 0.7f, 0.0f, 0.999f, -1e-7f, 1.0f};
    processNormalBlocks(splice, s);
    EXPECT_EQ(s, (Frames{-1, 0, 0, 0, -1, 1}));

    CEffectBitCrusher crusher(nullptr, nullptr);
    Frames t = {0.3f, 0.6f, -0.3f, 1e6f};
    processNormalBlocks(crusher, t);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.5f);
    EXPECT_EQ(t[2], -0.5f);
    EXPECT_TRUE(std::isfinite(t[3]));

    // Zero still maps to shift 14, which would turn 0.3 into about 0.2988; unchanged samples prove
    // that the effect was bypassed.
    crusher.setparam(0, 0);
    Frames u = {0.3f, 0.6f};
    processNormalBlocks(crusher, u);
    EXPECT_EQ(u, (Frames{0.3f, 0.6f}));
    EXPECT_FALSE(crusher.isRunning());
}

}  // namespace
