/*
 * Checks how a stereo carrier becomes a signed speed and a quality per hop, together with the
 * median filters and the frequency estimate underneath. The two channels act as one complex
 * signal, so the sign of the frequency follows from which channel leads. carrier makes the signal,
 * run feeds it in blocks and joins the results, and the tests skip the first frames, in which the
 * filters still hold zeros. The last test moves the state of one tracker into another, which has
 * to cover all the history that the next block depends on.
 */
#include "base/common/ZURealtime.h"
#include "signal/timecode/CFFTFreqTerp.h"
#include "signal/timecode/CMedianFilter.h"
#include "signal/timecode/CVinylFreqTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Stereo {
    std::vector<float> l, r;
};

// Quadrature carrier: left leads right by 90° when `freq` is positive.
Stereo carrier(double freq, double rate, long n, double amp, double noise = 0.0) {
    Stereo s{std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
    std::mt19937 rng(7);
    // A normal distribution needs a positive deviation, so 1.0 fills in when there is no noise;
    // the generator isn't called in that case.
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    for (long i = 0; i < n; ++i) {
        const double ph = 2 * M_PI * freq * i / rate;
        s.l[size_t(i)] = float(amp * std::cos(ph) + (noise > 0 ? g(rng) : 0.0));
        s.r[size_t(i)] = float(amp * std::sin(ph) + (noise > 0 ? g(rng) : 0.0));
    }
    return s;
}

struct Track {
    std::vector<double> speed, quality;
};

// Feeds the tracker in device-sized blocks on a marked audio thread.
Track run(CVinylFreqTrack& t, Stereo s, long block = 512) {
    Track out;
    double speed[512], quality[512];
    long spread[512];
    // Only whole blocks are fed: of 22050 frames, 43 blocks or 22016 frames are used and the last
    // 34 are dropped.
    for (size_t pos = 0; pos + size_t(block) <= s.l.size(); pos += size_t(block)) {
        long count = 0;
        {
            ZURealtime::AudioThreadScope audio;
            t.ProcessFloatBuffer(s.l.data() + pos, s.r.data() + pos, block, speed, quality, spread, count, 44100);
        }
        for (long i = 0; i < count; ++i) {
            out.speed.push_back(speed[i]);
            out.quality.push_back(quality[i]);
        }
    }
    return out;
}

TEST(MedianFilters, MedianSpreadAndZeroFill) {
    CFivePointMedian<long> m5;
    const long in[] = {10, -3, 7, 7, 100, 2};
    long out[6], spread[6];
    m5.FilterBuff(in, out, spread, 6);
    EXPECT_EQ(out[0], 0);  // four zeros still held
    // Spread is the largest minus the smallest value held: first 10 - 0, and at index 4 the window
    // 10, -3, 7, 7, 100 gives 100 + 3 = 103 with median 7.
    EXPECT_EQ(spread[0], 10);
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(spread[4], 103);
    EXPECT_EQ(out[5], 7);
    CThreePointMedian<double> m3;
    const double d[] = {1.0, 5.0};
    double o[2];
    // A null spread pointer is accepted when only the medians are wanted. The window ends as 0, 1,
    // 5, so the median is 1 and the maximum 5.
    m3.FilterBuff(d, o, nullptr, 2);
    EXPECT_EQ(o[1], 1.0);
    EXPECT_EQ(m3.GetMax(), 5.0);
    EXPECT_EQ(m3.GetNumDelayElems(), 2);
    m3.ClearState();
    EXPECT_EQ(m3.GetMax(), 0.0);
}

// Speed is the refined bin times the scaler: bins are sampleRate/2 / 256 apart after one stage.
TEST(VinylFreqTrack, TracksSpeedAndDirectionOfACarrier) {
    // One bin is about 86.13 Hz, and with a scaler of 1.0 the speed reads directly in bins: a
    // carrier of 10.3 bins, about 887 Hz, must give 10.3.
    const double binHz = 44100.0 / 2 / 256;
    for (double bins : {10.3, 25.0, 40.7, -10.3, -33.4}) {
        CVinylFreqTrack t(44100, 32, 1, true, 1.0);
        t.SetPowerThreshold(-30);
        t.SetSensitivity(2);
        auto result = run(t, carrier(bins * binHz, 44100, 44100 / 2, 0.5));
        ASSERT_GT(result.speed.size(), 20u);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(result.speed[i], 0.0) << "warm-up";
        // Frames 5 to 11 are left unchecked while the values settle.
        for (size_t i = 12; i < result.speed.size(); ++i) {
            ASSERT_NEAR(result.speed[i], bins, 0.05) << bins << " frame " << i;
            ASSERT_GT(result.quality[i], 0.95);
        }
    }
}

TEST(VinylFreqTrack, NoisyCarrierStillTracksAndSilenceHasNoQuality) {
    const double binHz = 44100.0 / 2 / 256;
    CVinylFreqTrack noisy(44100, 32, 1, false, 0.125);
    noisy.SetPowerThreshold(-30);
    noisy.SetSensitivity(2);
    auto r = run(noisy, carrier(-20.2 * binHz, 44100, 44100 / 2, 0.3, 0.05));
    // The scaler of 0.125 turns -20.2 bins into a speed of -2.525.
    for (size_t i = 12; i < r.speed.size(); ++i)
        ASSERT_NEAR(r.speed[i], -20.2 * 0.125, 0.03);

    CVinylFreqTrack quiet(44100, 32, 1, false, 1.0);
    quiet.SetPowerThreshold(-30);
    quiet.SetSensitivity(2);
    auto s = run(quiet, Stereo{std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f)});
    ASSERT_FALSE(s.speed.empty());
    for (size_t i = 0; i < s.speed.size(); ++i) {
        EXPECT_EQ(s.speed[i], 0.0);
        EXPECT_LT(s.quality[i], 0.005);
        // Silence has zero power, which must not reach the quality as an infinity or NaN.
        EXPECT_TRUE(std::isfinite(s.quality[i]));
    }
}

// With threshold -30 dB and sensitivity 2 a frame power of 1e-3 is exactly the midpoint.
TEST(VinylFreqTrack, QualityMidpointAtThreshold) {
    CVinylFreqTrack t(44100, 32, 0, false, 1.0);
    t.SetPowerThreshold(-30);
    t.SetSensitivity(2);
    const double amp = std::sqrt(1e-3);  // |left + i·right|² = amp²
    auto r = run(t, carrier(1000, 44100, 8192, amp));
    // Only the last value is read, once the start-up zeros have left the filters.
    EXPECT_NEAR(r.quality.back(), 0.5, 0.01);
}

TEST(VinylFreqTrack, NyquistBinSignAndMedianDelay) {
    CFFTFreqTerp terp;
    terp.SetWinTick(5);
    // With the bin median off, a single frame reports its own bin; a median still filled with
    // zeros would hide it.
    terp.UseBinMedFilt(false);
    // In a 256-point transform bin k and bin k - 256 are the same frequency. 129 therefore comes
    // out as -127, while 128, the bin where both signs meet, is reported as positive.
    for (long k : {128L, 129L}) {
        std::vector<float> l(256), r(256);
        for (int n = 0; n < 256; ++n) {
            l[size_t(n)] = float(std::cos(2 * M_PI * k * n / 256));
            r[size_t(n)] = float(std::sin(2 * M_PI * k * n / 256));
        }
        long consumed = 0, bin = 0, spread = 0;
        double f = 0, p = 0, pk = 0;
        ASSERT_TRUE(terp.AnalyzeBuffer(l.data(), r.data(), 256, consumed, 256, f, p, pk, true, bin, spread));
        EXPECT_NEAR(f, k == 128 ? 128.0 : -127.0, 1e-3);
        EXPECT_NEAR(p, 1.0, 1e-4);
    }
}

TEST(VinylFreqTrack, SettingsChangesAreGuarded) {
    CVinylFreqTrack t(44100, 32, 1, true, 1.0);
    // The tracker was built for at most one stage, so a request for two is ignored as a whole: the
    // hop size stays 32 as well.
    t.SetDecimationStagesHopSizeFiltLengUseMedi(2, 64, 3, true);
    EXPECT_EQ(t.GetDecimationStages(), 1);
    EXPECT_EQ(t.GetHopSize(), 32);
    t.SetDecimationStagesHopSizeFiltLengUseMedi(0, 64, 3, true);
    EXPECT_EQ(t.GetDecimationStages(), 0);
    EXPECT_EQ(t.GetHopSize(), 64);
    EXPECT_EQ(t.GetDeciStateSize(), 1);
    double pow[3];
    // The number of values returned follows the filter length of 3 set above.
    EXPECT_EQ(t.GetMedFiltPowState(pow), 3);

    // Saving and restoring every part of the state continues the analysis identically.
    CVinylFreqTrack a(44100, 32, 1, false, 1.0), b(44100, 32, 1, false, 1.0);
    auto s = carrier(3000, 44100, 4096, 0.4);
    double sp[64], q[64];
    long spr[64], count = 0;
    // 1000 frames isn't a multiple of the hop of 32, so the state is taken in the middle of a hop
    // and the analysis phase has to be carried over too.
    a.ProcessFloatBuffer(s.l.data(), s.r.data(), 1000, sp, q, spr, count, 44100);
    float al[256], ar[256], p1[256], p2[256], p3[256], p4[256];
    a.GetAnalState(al, ar);
    b.SetAnalState(al, ar);
    b.SetAnalPhase(a.GetAnalPhase());
    a.GetPrevFFT(p1, p2, p3, p4);
    b.SetPrevFFT(p1, p2, p3, p4);
    long bins[5];
    a.GetMedFiltFreqState(bins);
    b.SetMedFiltFreqState(bins);
    double pw[5];
    a.GetMedFiltPowState(pw);
    b.SetMedFiltPowState(pw);
    b.SetEQStateL(a.GetEQStateL1(), a.GetEQStateL2());
    b.SetEQStateR(a.GetEQStateR1(), a.GetEQStateR2());
    std::vector<double> dl(size_t(a.GetDeciStateSize())), dr(dl.size());
    a.GetDeciState(dl.data(), dr.data());
    b.SetDeciState(dl.data(), dr.data());
    double sa[64], qa[64], sb[64], qb[64];
    long ca = 0, cb = 0;
    // Each tracker gets its own copy of the remaining input, so neither can see changes the other
    // makes to its buffers.
    std::vector<float> l2(s.l.begin() + 1000, s.l.end()), r2(s.r.begin() + 1000, s.r.end());
    auto l3 = l2, r3 = r2;
    a.ProcessFloatBuffer(l2.data(), r2.data(), 2048, sa, qa, spr, ca, 44100);
    b.ProcessFloatBuffer(l3.data(), r3.data(), 2048, sb, qb, spr, cb, 44100);
    ASSERT_EQ(ca, cb);
    ASSERT_GT(ca, 0);
    // Exact equality is asked for, since equal state and equal input must give equal bits; a
    // tolerance could hide a part of the state that wasn't restored.
    for (long i = 0; i < ca; ++i) {
        EXPECT_EQ(sa[i], sb[i]);
        EXPECT_EQ(qa[i], qb[i]);
    }
}

}  // namespace
