/*
 * Checks small signal-processing classes one at a time, with inputs whose results can be worked
 * out by hand. Gains are measured by sending a unit sine through a filter and taking the RMS of
 * its settled half, which times the square root of 2 is the amplitude. Several of the classes
 * carry history from call to call, so the tests clear it between signals or copy it into a second
 * object that must then continue in the same way. Where an audio thread scope is open, the buffers
 * were allocated before it.
 */
#include "base/common/ZURealtime.h"
#include "signal/timecode/CBJShelfEQ.h"
#include "signal/timecode/CHalfBandDecimatorStereo.h"
#include "signal/timecode/CHanning.h"
#include "signal/timecode/CMyArcTanApprox.h"
#include "signal/timecode/CStereoLinTerp.h"
#include "signal/timecode/CWindowedDotProd.h"
#include "signal/timecode/CZinvStereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> sine(double freq, double rate, long n, double phase = 0.0) {
    std::vector<float> v(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(std::sin(2 * M_PI * freq * i / rate + phase));
    return v;
}

// The first half is left out so that the filter's start-up doesn't count. A settled unit sine
// gives about 0.7071.
double rmsTail(const std::vector<float>& v, long count) {
    double s = 0;
    const long from = count / 2;
    for (long i = from; i < count; ++i)
        s += double(v[size_t(i)]) * v[size_t(i)];
    return std::sqrt(s / double(count - from));
}

TEST(HalfBandDecimator, CountsStagesAndCopiesWithNone) {
    CHalfBandDecimatorStereo one(1);
    std::vector<float> l(32, 0.5f), r(32, -0.5f), ol(32), orr(32);
    long produced = 0;
    ZURealtime::AudioThreadScope audio;
    one.HalfBandDecimate(l.data(), r.data(), ol.data(), orr.data(), 32, produced);
    EXPECT_EQ(produced, 16);
    one.SetCurrNumStages(2);  // beyond the maximum: ignored
    EXPECT_EQ(one.GetCurrNumStages(), 1);
    // With no stages the input is copied, so 32 frames come out where one stage gave 16.
    one.SetCurrNumStages(0);
    one.HalfBandDecimate(l.data(), r.data(), ol.data(), orr.data(), 32, produced);
    EXPECT_EQ(produced, 32);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);
}

// Passes the lower half band unchanged and suppresses what would alias into it.
TEST(HalfBandDecimator, PassesLowBandAndRejectsImageBand) {
    // The output rate is 22050 Hz, so content above 11025 Hz would fold back: 12000 Hz to 10050
    // and 18000 Hz to 4050. Those tones must be nearly gone, while the lower ones keep their level
    // within 1 %.
    struct Case {
        double freq;
        double minGain, maxGain;
    } cases[] = {{100, 0.99, 1.01}, {2000, 0.99, 1.01}, {8000, 0.99, 1.01}, {12000, 0, 0.05}, {18000, 0, 0.05}};
    for (const auto& c : cases) {
        CHalfBandDecimatorStereo deci(1);
        const long n = 8000;
        auto l = sine(c.freq, 44100, n), r = sine(c.freq, 44100, n, M_PI / 2);
        std::vector<float> ol(n), orr(n);
        long produced = 0;
        deci.HalfBandDecimate(l.data(), r.data(), ol.data(), orr.data(), n, produced);
        ASSERT_EQ(produced, n / 2);
        const double gain = rmsTail(ol, produced) * std::sqrt(2.0);
        EXPECT_GE(gain, c.minGain) << c.freq;
        EXPECT_LE(gain, c.maxGain) << c.freq;
        // The right channel holds the same tone a quarter cycle ahead and must have the same gain,
        // whatever the phase.
        EXPECT_NEAR(rmsTail(orr, produced) * std::sqrt(2.0), gain, 0.01) << c.freq;
    }
}

TEST(HalfBandDecimator, StateRoundTripContinuesIdentically) {
    CHalfBandDecimatorStereo a(2), b(2);
    auto l = sine(440, 44100, 64), r = sine(440, 44100, 64, 1.0);
    std::vector<float> ol(64), orr(64), pl(64), pr(64);
    long produced = 0;
    // An odd count of 31 stops between the two halves of an input pair, so the toggle has to be
    // copied along with the filter memories of both stages. The remaining 33 frames then complete
    // the 64.
    a.HalfBandDecimate(l.data(), r.data(), ol.data(), orr.data(), 31, produced);
    for (long s = 0; s < 2; ++s) {
        double sl[2], sr[2];
        a.GetState0(s, sl, sr);
        b.SetState0(s, sl, sr);
        a.GetState1(s, sl, sr);
        b.SetState1(s, sl, sr);
        b.SetZinv(s, a.GetZinvL(s), a.GetZinvR(s));
    }
    b.SetToggled(a.GetToggled());
    long pa = 0, pb = 0;
    a.HalfBandDecimate(l.data() + 31, r.data() + 31, ol.data(), orr.data(), 33, pa);
    b.HalfBandDecimate(l.data() + 31, r.data() + 31, pl.data(), pr.data(), 33, pb);
    ASSERT_EQ(pa, pb);
    for (long i = 0; i < pa; ++i)
        EXPECT_EQ(ol[size_t(i)], pl[size_t(i)]);
    a.ClearState();
    EXPECT_EQ(a.GetToggled(), 0);
    EXPECT_EQ(a.GetZinvL(0), 0.0);
}

TEST(ShelfEQ, TapWeightAndGains) {
    CBJShelfEQ eq;
    eq.UpdateTapweight(100, 44100);
    // The expected value equals (t - 1) / (t + 1) with t = tan(π · 100 / 44100), about 0.00712.
    EXPECT_NEAR(eq.GetTapweight(), -0.98585, 1e-5);
    auto x = sine(5000, 44100, 4000);
    std::vector<float> y(x.size());
    // Until a gain is set the filter returns its input.
    eq.ProcessBuffer(x.data(), y.data(), long(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-6);

    // Gain 0.25 below the cut-off, unity far above it; inverted, the bands swap.
    for (bool inverted : {false, true}) {
        CBJShelfEQ shelf;
        shelf.UpdateTapweight(100, 44100);
        shelf.SetGain(0.25f);
        shelf.SetInverted(inverted);
        // The tones lie a factor of 10 below and 80 above the cut-off, far enough for the gain to
        // reach its end values. The measured half second holds five whole cycles of the 10 Hz
        // tone, so its RMS isn't skewed by a partial cycle.
        auto low = sine(10, 44100, 44100), high = sine(8000, 44100, 44100);
        std::vector<float> lo(low.size()), hi(high.size());
        shelf.ProcessBuffer(low.data(), lo.data(), long(low.size()));
        // Clears the memory of the low tone before the high one is measured.
        shelf.SetState(0);
        shelf.ProcessBuffer(high.data(), hi.data(), long(high.size()));
        const double gl = rmsTail(lo, long(lo.size())) * std::sqrt(2.0);
        const double gh = rmsTail(hi, long(hi.size())) * std::sqrt(2.0);
        EXPECT_NEAR(gl, inverted ? 1.0 : 0.25, 0.03);
        EXPECT_NEAR(gh, inverted ? 0.25 : 1.0, 0.03);
    }
}

TEST(ZinvStereo, DelaysByItsLengthAndGuardsState) {
    CZinvStereo z(128);
    std::vector<float> l(300), r(300), ol(300), orr(300);
    // Counting up from 1 makes each sample distinct from the cleared zeros, and the opposite sign
    // on the right shows a swap of the channels.
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = float(i + 1);
        r[i] = -float(i + 1);
    }
    // These 50 frames would come out during the first 128 samples if ClearState left them in.
    z.StoreIt(l.data(), r.data(), 50);
    z.ClearState();
    {
        ZURealtime::AudioThreadScope audio;
        // 300 frames go around the 128-frame delay more than twice, so wrapping is covered: output
        // 128 is input 0.
        z.DelayIt(l.data(), r.data(), ol.data(), orr.data(), 300);
    }
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(ol[i], i < 128 ? 0.0f : l[i - 128]) << i;
        ASSERT_EQ(orr[i], i < 128 ? 0.0f : r[i - 128]) << i;
    }
    std::vector<float> sl(128), sr(128);
    // A request for more than the delay holds is cut to its length.
    EXPECT_EQ(z.GetState(sl.data(), sr.data(), 500, 0), 128);
    EXPECT_EQ(sl[0], l[300 - 128]);  // oldest first
    // A length other than that of the delay is refused with -1; the state read back below must be
    // unchanged.
    EXPECT_EQ(z.SetState(l.data(), r.data(), 127), -1);
    std::vector<float> again(128);
    z.GetState(again.data(), sr.data(), 128, 0);
    EXPECT_EQ(again, sl);
    EXPECT_EQ(z.SetState(l.data(), r.data(), 128), 128);
    EXPECT_EQ(z.GetStateIndex(), 0);
}

TEST(WindowedDotProd, CorrelatesEveryHopWithTheModulator) {
    std::vector<float> re(128), im(128);
    // The modulator makes 8 turns in 128 samples, which at 44100 Hz is 2756.25 Hz, the frequency
    // of the sine under test.
    for (int n = 0; n < 128; ++n) {
        re[size_t(n)] = float(std::cos(2 * M_PI * 8 * n / 128));
        im[size_t(n)] = float(-std::sin(2 * M_PI * 8 * n / 128));
    }
    CWindowedDotProd dp(re.data(), im.data());
    auto x = sine(8 * 44100.0 / 128, 44100, 400);
    // n goes in as the samples offered and comes back as the samples consumed. 100 don't fill a
    // hop of 128, so all are taken and no result is ready.
    long n = 100;
    ZURealtime::AudioThreadScope audio;
    EXPECT_FALSE(dp.StoreDataAndComputeDotProduct(x.data(), n, 128));
    EXPECT_EQ(n, 100);
    n = 300;
    EXPECT_TRUE(dp.StoreDataAndComputeDotProduct(x.data() + 100, n, 128));
    // Only the 28 samples missing from the hop are taken; the caller would have to offer the other
    // 272 again.
    EXPECT_EQ(n, 28);
    // A full window of a bin-centred unit sine correlates to 64 in magnitude.
    EXPECT_NEAR(dp.GetDotProduct(), 64.0 * 64.0, 1.0);
    float state[128];
    dp.GetInputDataState(state);
    EXPECT_FLOAT_EQ(state[127], x[127]);
    EXPECT_FLOAT_EQ(state[0], x[0]);
    dp.ClearAnalState();
    EXPECT_EQ(dp.GetDotProduct(), 0.0);
    EXPECT_EQ(dp.GetOverlapIndex(), 0);
}

TEST(Hanning, SharedTablePerLength) {
    const float* first = nullptr;
    {
        // Instances of equal length share one table, while another length has its own.
        CHanning a(128), b(128);
        EXPECT_EQ(a.GetWindow(), b.GetWindow());
        EXPECT_EQ(a.GetWindowLeng(), 128);
        first = a.GetWindow();
        // The values fit 0.5 · (1 - cos(2πn / 128)): 0 at n = 0, 0.5 at 32 and the peak of 1 at
        // 64.
        EXPECT_FLOAT_EQ(first[0], 0.0f);
        EXPECT_NEAR(first[64], 1.0f, 1e-6);
        EXPECT_NEAR(first[32], 0.5f, 1e-6);
        CHanning c(256);
        EXPECT_NE(c.GetWindow(), a.GetWindow());
        EXPECT_NEAR(c.GetWindow()[128], 1.0f, 1e-6);
    }
    CHanning again(128);  // the last instance freed the table; a new one fills it again
    EXPECT_NEAR(again.GetWindow()[64], 1.0f, 1e-6);
}

TEST(ArcTan, AccurateAndOdd) {
    CMyArcTanApprox at;
    EXPECT_NEAR(at.approx_arctan(1.0), M_PI / 4, 1e-12);
    for (double x = -1000; x <= 1000; x += 0.0137) {
        ASSERT_NEAR(at.approx_arctan(x), std::atan(x), 1e-7) << x;
        // Odd symmetry has to be exact, with no tolerance, so that a change of sign in the input
        // changes nothing but the sign of the result.
        ASSERT_EQ(at.approx_arctan(-x), -at.approx_arctan(x));
    }
    // The middle values lie closely on either side of 2 - √3, about 0.26795, and of 1, where
    // arctangent approximations commonly change formula; the outer ones test very small and very
    // large input.
    for (double x : {1e-9, 0.2679, 0.268, 0.9999, 1.0001, 1e9})
        EXPECT_NEAR(at.approx_arctan(x), std::atan(x), 1e-7) << x;
}

TEST(StereoLinTerp, UnitStepDelaysTwoFramesAndHalfStepInterpolates) {
    CStereoLinTerp lt;
    std::vector<float> l = {1, 2, 3, 4, 5, 6}, r = {-1, -2, -3, -4, -5, -6}, ol(16), orr(16);
    long in = 6, out = 6;
    {
        ZURealtime::AudioThreadScope audio;
        lt.ResampleBuff(l.data(), r.data(), ol.data(), orr.data(), in, out, 1.0);
    }
    ASSERT_EQ(out, 6);
    EXPECT_EQ(std::vector<float>(ol.begin(), ol.begin() + 6), (std::vector<float>{0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(orr.begin(), orr.begin() + 6), (std::vector<float>{0, 0, -1, -2, -3, -4}));

    // Without this the 5 and 6 of the first run would come out ahead of the new input.
    lt.ClearState();
    in = 4;
    out = 16;
    lt.ResampleBuff(l.data(), r.data(), ol.data(), orr.data(), in, out, 0.5);
    EXPECT_EQ(in, 4);
    // Half a step gives two outputs per input, so the delay of two frames becomes four outputs:
    // the first input, 1, appears at index 4, and index 3 lies halfway between 0 and 1.
    std::vector<float> expect = {0, 0, 0, 0.5f, 1, 1.5f, 2, 2.5f};
    ASSERT_GE(out, long(expect.size()));
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_FLOAT_EQ(ol[i], expect[i]) << i;
    EXPECT_EQ(lt.NumSampsRequired(10, 0.5), long(std::floor(lt.GetPhase() + 5.0)));

    float st[2];
    // The history is two frames long, and a buffer for fewer is refused with -1.
    EXPECT_EQ(lt.GetStateL(st, 1), -1);
    EXPECT_EQ(lt.SetStateR(st, 1), -1);
    EXPECT_EQ(lt.GetStateL(st, 2), 2);
    // The newest frame is last: after four inputs the history is 3, 4.
    EXPECT_EQ(st[1], 4.0f);
    EXPECT_EQ(lt.GetStateLen(), 2);
    EXPECT_EQ(lt.GetIndex(), 0);
    EXPECT_EQ(lt.GetUpsampleFactor(), 0);
}

}  // namespace
