#include "signal/analysis/TempoDecision.h"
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

// The batched form gives each frequency exactly what the single one gives, whatever the
// batch's size and the frequency's place in it.
TEST(TempoEstimatorsTest, BatchedGoertzelEqualsSingleToTheBit) {
    dravik::test::Noise noise(11);
    const std::vector<double> table = {0.0,    0.5,    1.0,     37.25,      74.5,     111.75, 149.0, 2.2047, 1999.5,
                                       2000.0, 3999.9, 5000.25, 123.456789, 61.98765, 9.0,    0.001, 450.5};
    for (int n : {1, 7, 1000, 4001}) {
        std::vector<float> x(static_cast<size_t>(n));
        for (float& v : x)
            v = noise.next();
        for (int count : {1, 5, 8, 9, 16, 17}) {
            std::vector<double> magnitudes(static_cast<size_t>(count), -1.0);
            goertzelMagnitudes(x.data(), n, table.data(), count, magnitudes.data());
            for (int k = 0; k < count; k++)
                EXPECT_EQ(magnitudes[static_cast<size_t>(k)],
                          goertzelMagnitude(x.data(), n, table[static_cast<size_t>(k)]))
                    << "n " << n << ", " << count << " frequencies, frequency " << table[static_cast<size_t>(k)];
        }
    }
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

// A pulse train above the range, at 162 and 167 BPM: the FFT autocorrelation reads its half.
// Six of its beats are four beats at two thirds of its tempo, and at 162 they span a whole
// number of grid values where two beats do not: that lag alone repeats best.
TEST(TempoEstimatorsTest, TheFftAutocorrelationReadsAFastPulseAtItsHalf) {
    const int n = 441 * 90;
    for (double bpm : {162.0, 167.0}) {
        std::vector<float> x(static_cast<size_t>(n), 0.0f);
        for (double g = 10; g < n; g += 441 * 60 / bpm)
            x[static_cast<size_t>(std::lround(g))] = 1.0f;
        EXPECT_NEAR(getBPMEstimateAutocorrelationFFT_new(x.data(), n, 441, 76, 150), bpm / 2, 0.5f) << bpm << " BPM";
    }
}

// Onsets on the 441-per-second grid: a bar of `beats` pulses at bpm, each pulse a short
// peak of the bar's weight for its position, repeated over 40 seconds.
std::vector<float> pulses(double bpm, const std::vector<float>& bar) {
    const int n = 441 * 40;
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    const double period = 441 * 60.0 / bpm;
    int k = 0;
    for (double g = 30; g < n - 5; g += period, k++) {
        const float w = bar[static_cast<size_t>(k) % bar.size()];
        const long at = std::lround(g);
        for (int d = -3; d <= 3; d++)
            x[static_cast<size_t>(at + d)] += w * (1.0f - std::fabs(d) / 4.0f);
    }
    return x;
}

std::vector<float> repeats(const std::vector<float>& x) {
    return normalizedAutocorrelation(x.data(), static_cast<int>(x.size()), 8 * 348 + 3);
}

// The views of a song whose every band and part repeats as x does.
TempoViews uniformViews(const std::vector<float>& x, int bands = 2, int parts = 3) {
    TempoViews views;
    views.mix = repeats(x);
    views.mixRate = views.bandRate = 441;
    views.bands.assign(static_cast<size_t>(bands), views.mix);
    views.parts.assign(static_cast<size_t>(parts), views.mix);
    return views;
}

// One decision on the whole song's repeats: a bar of three or seven beats that the estimators
// count as four gets its own beat back; a four-beat bar stays four, also where some estimators
// count it as three or where a three-part figure is heard in part of the song.
TEST(TempoEstimatorsTest, TheTempoIsTheCountOfTheBarThatRepeatsClearlyMostInMostOfTheSong) {
    const std::vector<float> waltz = pulses(96, {1, 0.4f, 0.4f});
    const std::vector<float> four = pulses(128, {1, 0.4f, 0.7f, 0.4f});
    TempoViews waltzInOnePart = uniformViews(waltz);
    waltzInOnePart.parts[0] = waltzInOnePart.parts[2] = repeats(four);
    TempoViews waltzInTwoParts = uniformViews(waltz);
    waltzInTwoParts.parts[0] = repeats(four);
    std::vector<float> swung = pulses(96, {1, 0.8f});
    const std::vector<float> offbeats = pulses(96 * 1.5, {0, 0, 0.3f});
    for (size_t i = 0; i < swung.size(); i++)
        swung[i] += offbeats[i];
    struct Case {
        const char* what;
        TempoViews views;
        std::vector<float> estimates;  // FFT autocorrelation, classic, simple FFT, comb filter
        float agreed, expected;
    };
    const Case cases[] = {
        {"a waltz read as 4/3", uniformViews(waltz), {128, 128, 128.4f, 96}, 128, 96},
        {"a waltz read as 2/3", uniformViews(pulses(138, {1, 0.4f, 0.4f})), {92, 92, 92, 92}, 92, 138},
        {"a waltz read right", uniformViews(waltz), {96, 96, 96, 96}, 96, 96},
        {"a waltz in two parts of three", waltzInTwoParts, {128, 128, 128, 128}, 128, 96},
        {"a waltz in one part of three", waltzInOnePart, {128, 128, 128, 128}, 128, 128},
        {"7/8 read as 4/7",
         uniformViews(pulses(140, {1, 0.3f, 0.7f, 0.3f, 0.7f, 0.3f, 0.3f})),
         {80, 80, 80, 80},
         80,
         140},
        {"7/8 at 220 eighths: the half pulse",
         uniformViews(pulses(220, {1, 0.3f, 0.7f, 0.3f, 0.7f, 0.3f, 0.3f})),
         {125.71f, 125.71f, 125.71f, 125.71f},
         125.71f,
         110},
        {"four beats", uniformViews(pulses(120, {1, 0.5f, 0.8f, 0.5f})), {120, 120, 120, 120}, 120, 120},
        {"four beats, stronger bar", uniformViews(pulses(100, {1, 0.2f, 0.2f, 0.2f})), {100, 100, 100, 100}, 100, 100},
        {"four beats, triplet swing", uniformViews(swung), {96, 96, 96, 96}, 96, 96},
        {"four beats some estimators count as three", uniformViews(four), {129.07f, 127, 95.89f, 95}, 95.89f, 129.07f},
        // Eighths accented three, three and two: the classic estimate hears the dotted beat.
        {"four beats, a dotted figure one estimator counts as two thirds",
         uniformViews(pulses(240, {1, 0.2f, 0.2f, 0.9f, 0.2f, 0.2f, 0.9f, 0.2f})),
         {120.27f, 80, 120, 120},
         120.27f,
         120.27f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(decidedTempo(c.views, c.estimates.data(), c.agreed, 76, 150), c.expected, 0.01) << c.what;
}

// The estimates are settled by agreement (one above the range at its half), ties by how
// strongly each tempo repeats.
TEST(TempoEstimatorsTest, TheEstimateIsChosenByAgreementThenPeriodicity) {
    struct Case {
        const char* what;
        double trueBpm;  // of the onsets the periodicity is read from
        float classic, autocorrelation, simple, comb, expected;
    };
    const Case cases[] = {
        {"all agree: the FFT autocorrelation's", 120, 120, 120.2f, 121.4f, 119, 120.2f},
        {"three against one", 120, 80, 120.2f, 122.5f, 120, 120.2f},
        {"the FFT autocorrelation and the comb filter", 115, 82, 115.5f, 78.3f, 115, 115.5f},
        {"two against two, the stronger", 122, 122, 121.9f, 92.9f, 91, 121.9f},
        {"two against two, the other stronger", 92, 122, 121.9f, 92.9f, 91, 92.9f},
        {"none agree: the strongest", 104, 82, 104.2f, 78.3f, 69, 104.2f},
        {"an estimate above the range agrees at its half", 82.5, 83, 120.27f, 120.11f, 164, 83},
        {"estimates outside the range do not count", 104, 104, 18.8f, -0.8f, -1, 104},
    };
    for (const Case& c : cases) {
        const std::vector<float> r = repeats(pulses(c.trueBpm, {1}));
        EXPECT_EQ(selectEstimate(c.classic, c.autocorrelation, c.simple, c.comb, r, 441, 76, 150), c.expected)
            << c.what;
    }
}

// Periodicity is near 1 for a pulse train and near 0 for noise and for silence.
TEST(TempoEstimatorsTest, PeriodicityTellsABeatFromNoise) {
    EXPECT_GT(beatPeriodicity(repeats(pulses(97, {1, 0.5f})), 441, 76, 150), 0.8);
    dravik::test::Noise noise(5);
    std::vector<float> x(441 * 12);
    for (float& v : x)
        v = std::fabs(noise.next());
    EXPECT_LT(beatPeriodicity(repeats(x), 441, 76, 150), 0.1);
    EXPECT_EQ(beatPeriodicity(repeats(std::vector<float>(441 * 12, 0.0f)), 441, 76, 150), 0.0);
}

}  // namespace
