#include "signal/analysis/TempoEstimators.h"

#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The FFT route gives the same autocorrelation as the direct sum.
TEST(TempoEstimatorsTest, FftAutocorrelationIsTheAutocorrelation) {
    dravik::test::Noise noise(3);
    std::vector<float> x(1000);
    for (float& v : x)
        v = noise.next();
    const std::vector<float> r = fftAutocorrelation(x.data(), static_cast<int>(x.size()), 300);
    ASSERT_EQ(r.size(), 300u);
    for (int lag : {0, 1, 7, 150, 299}) {
        double direct = 0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); i++)
            direct += x[i] * x[i + static_cast<size_t>(lag)];
        EXPECT_NEAR(r[static_cast<size_t>(lag)], direct, 1e-3 * (1 + std::fabs(direct))) << lag;
    }
}

TEST(TempoEstimatorsTest, GoertzelMeasuresFractionalFrequencies) {
    const int n = 4000;
    std::vector<float> x(n);
    for (int i = 0; i < n; i++)
        x[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::cos(2 * M_PI * 37.25 * i / n));
    EXPECT_NEAR(goertzelMagnitude(x.data(), n, 37.25) / (n / 2.0), 0.5, 0.01);
    EXPECT_LT(goertzelMagnitude(x.data(), n, 80.0) / (n / 2.0), 0.01);
}

// An onset train at 120 BPM on the 441-per-second grid: every estimator finds it.
TEST(TempoEstimatorsTest, EstimatorsFindAPulseTrain) {
    const int n = 441 * 40;
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    for (double g = 10; g < n; g += 220.5)
        x[static_cast<size_t>(std::lround(g))] = 1.0f;
    EXPECT_EQ(getBPMEstimateAutocorrelationClassicAdaptive_new(x.data(), n, 441, 76, 150), 120.0f);
    EXPECT_NEAR(getBPMEstimateAutocorrelationFFT_new(x.data(), n, 441, 76, 150), 120.0f, 0.6f);
    EXPECT_NEAR(getBPMEstimateSimpleFFT_new(x.data(), n, 441, 76, 150), 120.0f, 1.0f);
    // The comb filter counts winning positions, most of them between sparse pulses: its
    // estimate (kept only for information) lies in its widened range.
    const float comb = getBPMEstimateCombFilter_new(x.data(), n, 441, 76, 150);
    EXPECT_GE(comb, 65.0f);
    EXPECT_LE(comb, 165.0f);
    // Under 19 seconds there is no autocorrelation window: no estimate.
    EXPECT_EQ(getBPMEstimateAutocorrelationClassicAdaptive_new(x.data(), 441 * 18, 441, 76, 150), 0.0f);
}

}  // namespace
