/*
 * Checks the code that turns audio into display levels: one RMS value per 100 samples for the full
 * signal, for a low band below 200 Hz and for a high band above 6400 Hz. The caller passes an
 * output array per band, or null for a band it does not want. Filter and smoothing state carries
 * over from call to call until reset, so the tests use a fresh object, let the filters settle, or
 * look at the carried state on purpose. Expected values come from closed formulas.
 */
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include "RealtimeGuard.h"
#include "base/common/ZURealtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

std::vector<float> sine(double frequency, double amplitude, int count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        out[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / kRate));
    return out;
}

// The steady-state gain of one band for a sine, measured from the RMS values of the second
// half of four seconds (the filters settle in the first).
double measuredGain(bool lowBand, double frequency) {
    ZUAudioDisplayProcessing display(44100, false, false, false);
    // The test frequencies are whole numbers of hertz, so one second holds whole periods and the
    // same buffer can be fed four times without a jump at the joins.
    const std::vector<float> in = sine(frequency, 1.0, 44100);
    std::vector<float> values(441);
    double sum = 0;
    int n = 0;
    for (int block = 0; block < 4; block++) {
        display.processForDisplay(in.data(), 44100, nullptr, lowBand ? values.data() : nullptr,
                                  lowBand ? nullptr : values.data());
        if (block < 2) continue;
        // Each value covers the same number of samples, so the mean of the squared RMS values is
        // the mean square of the whole stretch.
        for (float v : values)
            sum += static_cast<double>(v) * v;
        n += 441;
    }
    // A sine of amplitude 1 has an RMS of sqrt(0.5); dividing by it leaves the gain of the filter.
    return std::sqrt(sum / n) / std::sqrt(0.5);
}

// The 4th-order Butterworth magnitude after the bilinear transform at 44100 Hz.
double butterworth(bool lowPass, double frequency, double corner) {
    // The tangents account for the frequency warping of the bilinear transform. The exponent 8 is
    // twice the filter order: at the corner the ratio is 1 and the gain 1 / sqrt(2), while 600 Hz
    // against a 200 Hz corner gives a ratio near 3 and a gain of about 1 / 81 = 0.012.
    const double ratio = std::tan(M_PI * frequency / kRate) / std::tan(M_PI * corner / kRate);
    return 1.0 / std::sqrt(1.0 + std::pow(lowPass ? ratio : 1.0 / ratio, 8));
}

TEST(ZUAudioDisplayProcessingTest, BandsFollowTheAnalyticButterworthResponse) {
    for (double f : {30.0, 100.0, 200.0, 300.0, 600.0}) {
        const double expected = butterworth(true, f, 200.0);
        EXPECT_NEAR(measuredGain(true, f), expected, 0.01 + 0.01 * expected) << "low " << f;
    }
    for (double f : {2000.0, 4000.0, 6400.0, 9000.0, 15000.0}) {
        const double expected = butterworth(false, f, 6400.0);
        EXPECT_NEAR(measuredGain(false, f), expected, 0.01 + 0.01 * expected) << "high " << f;
    }
}

TEST(ZUAudioDisplayProcessingTest, UnsmoothedSineGivesItsRms) {
    ZUAudioDisplayProcessing display(44100, false, false, false);
    const std::vector<float> in = sine(1000.0, 0.5, 44100);
    std::vector<float> full(441), low(441), high(441);
    display.processForDisplay(in.data(), 44100, full.data(), low.data(), high.data());
    // 100 samples hold 2.27 periods of 1 kHz: single values wander a little, their mean not.
    double meanSquare = 0;
    for (int i = 0; i < 441; i++) {
        EXPECT_NEAR(full[static_cast<size_t>(i)], 0.5 / std::sqrt(2.0), 0.015) << i;
        meanSquare += static_cast<double>(full[static_cast<size_t>(i)]) * full[static_cast<size_t>(i)] / 441;
    }
    EXPECT_NEAR(std::sqrt(meanSquare), 0.5 / std::sqrt(2.0), 0.001);
    // 1 kHz lies between the two bands, so both must be almost silent. The first 20 values, 2000
    // samples, are left out because the filters are still settling from the sudden start.
    for (int i = 20; i < 441; i++) {
        EXPECT_LT(low[static_cast<size_t>(i)], 0.001) << i;
        EXPECT_LT(high[static_cast<size_t>(i)], 0.001) << i;
    }
    EXPECT_NEAR(display.getMaxValue(), 0.3536f, 0.015);
    display.reset();
    EXPECT_EQ(display.getMaxValue(), 0.0f);
}

TEST(ZUAudioDisplayProcessingTest, SixteenBitStereoSmoothsTowardsFullScale) {
    ZUAudioDisplayProcessing display(44100, true, true, true);
    std::vector<short> block(2 * 4410, 32767);
    std::vector<float> full(44, -1.0f);
    {
        ZURealtime::AudioThreadScope scope;  // the decoding path allocates nothing
        display.process(block.data(), 4410, 2, full.data(), nullptr, nullptr);
    }
    // Smoothing takes 2% of each new value, starting from 0: 0.02, then 0.98 * 0.02 + 0.02 =
    // 0.0396, and in general 1 - 0.98^(i + 1) after value i.
    EXPECT_NEAR(full[0], 0.02f, 0.001f);
    for (size_t i = 1; i < full.size(); i++) {
        EXPECT_GT(full[i], full[i - 1]);
        EXPECT_NEAR(full[i], 1.0 - std::pow(0.98, static_cast<double>(i + 1)), 0.002);
    }
}

TEST(ZUAudioDisplayProcessingTest, ShortBlocksWriteNothingButAdvanceTheFilters) {
    const std::vector<float> in = sine(100.0, 0.8, 1099);
    ZUAudioDisplayProcessing split(44100, false, false, false), fresh(44100, false, false, false);
    std::vector<float> a(20, -1.0f), c(20, -1.0f);
    // Too short for a value, so a[0] keeps its -1. The next 1000 samples go to both objects, and
    // only the state left by these 99 can make their results differ.
    split.processForDisplay(in.data(), 99, nullptr, a.data(), nullptr);
    EXPECT_EQ(a[0], -1.0f);
    split.processForDisplay(in.data() + 99, 1000, nullptr, a.data(), nullptr);
    fresh.processForDisplay(in.data() + 99, 1000, nullptr, c.data(), nullptr);
    EXPECT_GT(std::fabs(a[0] - c[0]), 1e-4f);  // the 99 samples moved the low-pass state
    // Channel counts beyond 8 give silence; zero channels too.
    std::vector<short> samples(9 * 200, 1000);
    // The -1 tells silence that was written from an output that was left alone.
    std::vector<float> full(2, -1.0f);
    split.reset();
    split.process(samples.data(), 200, 9, full.data(), nullptr, nullptr);
    EXPECT_EQ(full[0], 0.0f);
}

}  // namespace
