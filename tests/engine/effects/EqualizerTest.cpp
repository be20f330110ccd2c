#include "engine/effects/CEffectEqualizerIIR.h"
#include "engine/effects/DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace {

// The crossover bands as transfer functions: input gain times second-order sections
// (1 ± 2z^-1 + z^-2) / (1 - c1 z^-1 + c2 z^-2).
std::complex<double> bandResponse(int band, double hz) {
    struct Section {
        double c1, c2;
        bool lowPass;
    };
    struct Band {
        double gain;
        std::vector<Section> sections;
    };
    static const Band bands[3] = {
        {1.61606803597387e-06,
         {{1.902381209719362, 0.90813023596589, true}, {1.871143706630871, 0.8756413532699335, true}}},
        {0.06624911184645224,
         {{0.009262113814037748, 0.2432914511959453, false},
          {1.961681660190477, 0.9626416678272747, false},
          {0.1456873794746027, 0.02829410901906353, true},
          {1.932673631143553, 0.9339131720449145, true}}},
        {0.293256802062472,
         {{1.014854146667207, 0.4007327809326599, false}, {0.776218060344873, 0.1662120709779701, false}}},
    };
    const auto z = zInverse(hz);
    std::complex<double> h = bands[band].gain;
    for (const auto& s : bands[band].sections)
        h *= (1.0 + (s.lowPass ? 2.0 : -2.0) * z + z * z) / (1.0 - s.c1 * z + s.c2 * z * z);
    return h;
}

double linear(int dB) {
    return dB < -34 ? 1e-5 : std::pow(10.0, dB / 20.0);
}

TEST(CEffectEqualizerIIR, BandGainsFollowTheCrossoverResponse) {
    struct {
        int low, mid, high;
        double hz;
    } cases[] = {
        {0, 0, 0, 50},    {0, 0, 0, 330},     {0, 0, 0, 1000},       {0, 0, 0, 3000},  {0, 0, 0, 8000},
        {0, 0, 0, 15000}, {-100, 0, 0, 50},   {-100, 0, 0, 1000},    {0, -12, 0, 100}, {0, -12, 0, 1000},
        {6, 0, -40, 80},  {6, 0, -40, 12000}, {-35, -35, -35, 1000},
    };
    for (const auto& c : cases) {
        CEffectEqualizerIIR eq(nullptr, nullptr);
        eq.setparam(1, c.low);
        eq.setparam(2, c.mid);
        eq.setparam(3, c.high);
        eq.start();
        Frames s = sine(c.hz, 0.25, 66150);
        processBlocks(eq, s, 441);
        const std::complex<double> h = linear(c.low) * bandResponse(0, c.hz) + linear(c.mid) * bandResponse(1, c.hz) +
                                       linear(c.high) * bandResponse(2, c.hz);
        for (int ch = 0; ch < 2; ch++)
            EXPECT_NEAR(amplitudeAt(s, ch, c.hz, 22050, 44100) / 0.25, std::abs(h), 1e-3 * std::abs(h) + 2e-6)
                << c.low << "/" << c.mid << "/" << c.high << " dB at " << c.hz << " Hz";
    }
    // With every band at 0 dB the sum is no copy of the input: it moves by up to about
    // 3 dB around the crossover frequencies.
    double worst = 0;
    for (double hz = 20; hz < 20000; hz *= 1.05)
        worst =
            std::max(worst, std::abs(toDb(std::abs(bandResponse(0, hz) + bandResponse(1, hz) + bandResponse(2, hz)))));
    EXPECT_GT(worst, 1.0);
    EXPECT_LT(worst, 3.5);
}

// Measured at the output, against what a three-band equaliser with crossovers near 260 Hz and
// 6 kHz must do, not against its own coefficients: each band moves its own range and leaves the
// others alone. The crossovers are gentle (Bessel), so the high kill at 14 kHz is about 20 dB.
TEST(CEffectEqualizerIIR, MeasuredResponseMovesOnlyTheChosenBand) {
    auto measure = [](int low, int mid, int high, double hz) {
        CEffectEqualizerIIR eq(nullptr, nullptr);
        eq.setparam(1, low);
        eq.setparam(2, mid);
        eq.setparam(3, high);
        eq.start();
        Frames s = sine(hz, 0.25, 66150);
        processBlocks(eq, s, 441);
        return amplitudeAt(s, 0, hz, 22050, 44100);
    };
    struct {
        int low, mid, high;
        double hz;
        double minDb, maxDb;  // change against all bands at 0 dB
    } cases[] = {
        {-100, 0, 0, 40, -200, -30}, {-100, 0, 0, 8000, -1, 1},   {0, 0, -100, 14000, -200, -15},
        {0, 0, -100, 60, -1, 1},     {0, -12, 0, 1500, -13, -10}, {0, -100, 0, 1500, -200, -15},
        {0, -100, 0, 40, -1.5, 1.5}, {6, 0, 0, 40, 5, 6.5},       {0, 0, 6, 14000, 5, 6.5},
    };
    for (const auto& c : cases) {
        const double change = toDb(measure(c.low, c.mid, c.high, c.hz) / measure(0, 0, 0, c.hz));
        EXPECT_GE(change, c.minDb) << c.low << "/" << c.mid << "/" << c.high << " dB at " << c.hz << " Hz";
        EXPECT_LE(change, c.maxDb) << c.low << "/" << c.mid << "/" << c.high << " dB at " << c.hz << " Hz";
    }
}

TEST(CEffectEqualizerIIR, LevelsBelowMinus34BecomeKills) {
    CEffectEqualizerIIR eq(nullptr, nullptr);
    struct {
        int band, dB;
        float stored;
        double gain;
    } cases[] = {{1, -35, -100, 1e-5}, {1, -34, -34, std::pow(10.0, -1.7)}, {2, -40, -100, 1e-5}, {3, 6, 6, 1.9952623}};
    for (const auto& c : cases) {
        eq.setparam(c.band, c.dB);
        EXPECT_EQ(eq.level(c.band), c.stored);
        eq.start();
        Frames s = sine(1000, 0.1, 441);
        processBlocks(eq, s);
        EXPECT_NEAR(eq.currentGain(c.band - 1), c.gain, c.gain * 1e-5 + 2e-8) << c.band << " " << c.dB;
    }
}

TEST(CEffectEqualizerIIR, GainsRampGeometricallyOver220Samples) {
    // A new equaliser fades in from silence.
    CEffectEqualizerIIR eq(nullptr, nullptr);
    eq.start();
    Frames s = constant(1.0f, 1.0f, 109);
    processBlocks(eq, s);
    EXPECT_LT(std::abs(s[0]), 0.004);  // the bands scaled by 2^(1/220) - 1
    EXPECT_LT(eq.currentGain(0), 0.999);
    Frames one = constant(1.0f, 1.0f, 1);
    processBlocks(eq, one);
    EXPECT_NEAR(eq.currentGain(0), 1.0, 1e-12);

    // A cut takes the same 110 frames, geometric in the gain plus one.
    eq.setparam(1, -12);
    const double target = std::pow(10.0f, -12 * 0.05f);
    Frames part = constant(0.5f, 0.5f, 55);
    processBlocks(eq, part);
    EXPECT_NEAR(eq.currentGain(0) + 1.0, std::sqrt(2.0 * (target + 1.0)), 1e-9);  // half way
    part = constant(0.5f, 0.5f, 55);
    processBlocks(eq, part);
    EXPECT_NEAR(eq.currentGain(0), target, 1e-9);

    // Setting the level it already has moves nothing.
    eq.setparam(1, -12);
    const double before = eq.currentGain(0);
    part = constant(0.5f, 0.5f, 300);
    processBlocks(eq, part);
    EXPECT_EQ(eq.currentGain(0), before);
}

TEST(CEffectEqualizerIIR, AlwaysOnThroughTheMainParameter) {
    CEffectEqualizerIIR eq(nullptr, nullptr);
    EXPECT_EQ(eq.getparam(0), 1000);
    EXPECT_FALSE(eq.allowdrywetmix());
    Frames s = sine(440, 0.5, 4410);
    const Frames input = s;
    processNormalBlocks(eq, s);
    EXPECT_TRUE(eq.isRunning());
    EXPECT_NE(s, input);
}

}  // namespace
