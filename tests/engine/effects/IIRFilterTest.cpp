/*
 * Checks digital filters against theory along two routes. The design tests read back the
 * coefficients a filter has computed and evaluate its transfer function at single frequencies. The
 * processing tests run sines, noise or constants through in blocks and measure the output, partly
 * against the response of the same filter object, so they rely on the design tests holding. Exact
 * comparisons between two filter instances show which state survives from block to block. The
 * Goertzel test needs no filter: it measures a synthetic sine of known amplitude.
 */
#include "engine/effects/CIIRFilterBessel.h"
#include "engine/effects/DspTestUtil.h"
#include "signal/dspcore/Biquad.h"
#include "signal/dspcore/CIIRFilter.h"
#include "signal/dspcore/Goertzel.h"

#include <gtest/gtest.h>

#include <complex>

using namespace dsptest;

namespace {

// Coefficients 3 to 5 form the denominator as they stand, all added; c(3) need not be 1, since the
// division takes it in.
std::complex<double> biquadResponse(const Biquad& q, double hz) {
    const auto z = zInverse(hz);
    auto c = [&](int i) { return static_cast<double>(q.coefficient(i)); };
    return (c(0) + c(1) * z + c(2) * z * z) / (c(3) + c(4) * z + c(5) * z * z);
}

// The beat-detection path: three sections and the fixed output scale.
double chebyshevResponse(const CIIRFilter& f, double hz) {
    const auto z = zInverse(hz);
    // This factor cancels wherever a response is divided by its peak, but the beat-detection test
    // compares absolute amplitudes and would be six times off without it.
    std::complex<double> h = 0.1666667;
    for (int s = 0; s < 3; s++) {
        auto c = [&](int i) { return static_cast<double>(f.chebyshevCoefficient(s, i)); };
        // The signs differ from biquadResponse: c(3) and c(4) are added in the filter's recursion,
        // so they are subtracted here, and the leading 1 is implied.
        h *= (c(0) + c(1) * z + c(2) * z * z) / (1.0 - c(3) * z - c(4) * z * z);
    }
    return std::abs(h);
}

struct CookbookCase {
    int type;
    float f0, gainDb, Q;
    double probeHz, expected;
};

TEST(Biquad, CookbookDesignsHaveTheirAnalyticGains) {
    const double A2 = std::pow(10.0, 9.0 / 20.0);  // 9 dB as a linear gain
    const CookbookCase cases[] = {
        {Biquad::LowPass, 1000, 0, 2.0f, 0, 1.0},
        {Biquad::LowPass, 1000, 0, 2.0f, 1000, 2.0},  // |H(f0)| = Q
        {Biquad::HighPass, 5000, 0, 0.7f, 5000, 0.7},
        {Biquad::HighPass, 5000, 0, 0.7f, 22050, 1.0},
        {Biquad::BandPassSkirt, 2000, 0, 3.0f, 2000, 3.0},
        {Biquad::BandPassPeak, 2000, 0, 3.0f, 2000, 1.0},
        {Biquad::BandPassPeak, 2000, 0, 3.0f, 0, 0.0},
        {Biquad::Notch, 3000, 0, 1.0f, 3000, 0.0},
        {Biquad::Notch, 3000, 0, 1.0f, 0, 1.0},
        {Biquad::AllPass, 3000, 0, 1.0f, 700, 1.0},
        {Biquad::Peaking, 1500, 9, 1.0f, 1500, A2},
        {Biquad::Peaking, 1500, 9, 1.0f, 0, 1.0},
        {Biquad::LowShelf, 400, 9, 0.7f, 0, A2},
        {Biquad::LowShelf, 400, 9, 0.7f, 400, std::sqrt(A2)},  // half the gain in dB at f0
        {Biquad::LowShelf, 400, 9, 0.7f, 22050, 1.0},
        {Biquad::HighShelf, 6000, 9, 0.7f, 22050, A2},
        {Biquad::HighShelf, 6000, 9, 0.7f, 6000, std::sqrt(A2)},
        {Biquad::HighShelf, 6000, 9, 0.7f, 0, 1.0},
    };
    for (const auto& c : cases) {
        Biquad q;
        q.calcCoeffs(c.f0, c.gainDb, c.Q, c.type);
        // The tolerance is relative above 1 and absolute below: an expected 3.0 may be off by
        // 0.006, while an expected 0 still gets 0.002 instead of an impossible zero margin.
        EXPECT_NEAR(std::abs(biquadResponse(q, c.probeHz)), c.expected, 2e-3 * std::max(1.0, c.expected))
            << "type " << c.type << " at " << c.probeHz << " Hz";
    }
}

TEST(Biquad, UnknownTypeKeepsThePreviousDesign) {
    for (int type : {0, 10}) {
        Biquad q;
        q.calcCoeffs(800, 0, 1.0f, Biquad::HighPass);
        const double before = std::abs(biquadResponse(q, 300));
        // Frequency, gain and Q change along with the type, so a call that stored even part of the
        // new design before rejecting the type would shift the response at 300 Hz.
        q.calcCoeffs(5000, 6, 3.0f, type);
        EXPECT_DOUBLE_EQ(std::abs(biquadResponse(q, 300)), before);
    }
}

TEST(Biquad, ProcessingOneChannelOfStereoFollowsTheDesign) {
    for (double hz : {300.0, 1000.0, 4000.0}) {
        Biquad left;
        left.calcCoeffs(1000, 0, 2.0f, Biquad::LowPass);
        Frames s = sine(hz, 0.5, 44100);
        Frames original = s;
        runBlocks(s, 512, [&](float(*b)[2], int n) { left.process(&b[0][0], n, 0, 2); });
        const double expected = 0.5 * std::abs(biquadResponse(left, hz));
        // Measuring starts after 22050 frames, when the start-up transient has died away, and
        // covers half a second, which holds whole cycles of each tone (150 at 300 Hz).
        EXPECT_NEAR(amplitudeAt(s, 0, hz, 22050, 22050), expected, 1e-3) << hz;
        for (size_t i = 1; i < s.size(); i += 2)
            ASSERT_EQ(s[i], original[i]) << "right channel touched";
    }
}

TEST(CIIRFilter, ChebyshevDesignIsThreeDbDownAtTheCornerWithTheRequestedRipple) {
    struct {
        int lowPass;
        float hz;
        double passFrom, passTo, reference;
    } cases[] = {{1, 1000, 0, 1000, 0}, {0, 2000, 2000, 22050, 22050}};
    for (const auto& c : cases) {
        CIIRFilter f;
        f.calculate_CHEBYSHEV_COEFFICIENTS(c.hz / 44100.0f, c.lowPass, 0.5f);
        double peak = 0;
        // The peak has to be searched for, because ripple can put it anywhere in the passband;
        // both band edges fall on the 5 Hz grid.
        for (double hz = c.passFrom; hz <= c.passTo; hz += 5)
            peak = std::max(peak, chebyshevResponse(f, hz));
        EXPECT_NEAR(chebyshevResponse(f, c.hz) / peak, std::sqrt(0.5), 2e-3);
        // Six poles: the ripple trough sits at the band's far edge (0 Hz or Nyquist).
        EXPECT_NEAR(chebyshevResponse(f, c.reference) / peak, 0.995, 1e-3);
        // One octave into the stopband: 2000 Hz for the 1000 Hz low-pass, 1000 Hz for the 2000 Hz
        // high-pass.
        const double stop = c.lowPass ? c.hz * 2 : c.hz / 2;
        EXPECT_LT(toDb(chebyshevResponse(f, stop) / peak), -45.0);
    }
}

TEST(CIIRFilter, BeatDetectionPathFiltersAcrossBlocksAndSkipsConstantBlocks) {
    const int block = 1024;
    for (double hz : {400.0, 1200.0, 3000.0}) {
        CIIRFilter f;
        f.change_frequency(1000, 1, 0.5f);
        std::vector<float> mono(block * 40);
        for (size_t i = 0; i < mono.size(); i++)
            mono[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / kRate));
        {
            ZURealtime::AudioThreadScope audio;
            for (size_t at = 0; at < mono.size(); at += block)
                f.process_BPM_Filter(mono.data() + at, block);
        }
        Frames asStereo(2 * mono.size());
        for (size_t i = 0; i < mono.size(); i++)
            asStereo[2 * i] = mono[i];
        const int from = 20 * block, count = 20 * block;
        // Whole cycles are not guaranteed here: compare against the design loosely.
        EXPECT_NEAR(amplitudeAt(asStereo, 0, hz, from, count), 0.5 * chebyshevResponse(f, hz), 2e-3) << hz;
    }

    // A constant block is left alone and leaves the histories alone: the next block
    // comes out as if the constant one had never been there.
    CIIRFilter a, b;
    a.change_frequency(2000, 0, 0.5f);
    b.change_frequency(2000, 0, 0.5f);
    std::vector<float> noise(block), flat(block, 0.25f), noiseCopy;
    // Repeatable pseudo-noise from -1.0 to 1.0: i = 0 gives -1.0, and i = 1 gives 7919 % 201 = 80,
    // hence -0.2.
    for (int i = 0; i < block; i++)
        noise[i] = static_cast<float>(((i * 7919) % 201) - 100) / 100.0f;
    noiseCopy = noise;
    {
        ZURealtime::AudioThreadScope audio;
        // Only a gets the constant block. Had its 0.25 entered the histories, the high-pass would
        // answer the jump to the noise differently from b, and the exact comparison below would
        // fail.
        a.process_BPM_Filter(flat.data(), block);
        a.process_BPM_Filter(noise.data(), block);
        b.process_BPM_Filter(noiseCopy.data(), block);
    }
    EXPECT_EQ(flat, std::vector<float>(block, 0.25f));
    EXPECT_EQ(noise, noiseCopy);
}

TEST(CIIRFilter, CutOffPathOffPassesAudioAndRestartsFromSilence) {
    auto run = [](CIIRFilter& f, Frames& s) {
        runBlocks(s, 441, [&](float(*b)[2], int n) { f.process_CutOff_Filter(b, n * 4); });
    };
    const Frames input = sine(150, 0.8, 4410);
    CIIRFilter f;
    f.change_frequency(-1, 1, 0.707f);
    Frames s = input;
    run(f, s);
    EXPECT_EQ(s, input);

    // Filter some sound, switch off, switch on again: the first block after the restart
    // equals that of a fresh filter.
    f.change_frequency(300, 1, 2.0f);
    s = input;
    run(f, s);
    // A corner of -1 switches the filter off. The 300 Hz run before it leaves sound in the
    // histories, which must be gone by the time the filter is switched on again, since the fresh
    // filter has none.
    f.change_frequency(-1, 1, 2.0f);
    s = input;
    run(f, s);
    f.change_frequency(300, 1, 2.0f);
    Frames restarted = input, fresh = input;
    run(f, restarted);
    CIIRFilter other;
    other.change_frequency(300, 1, 2.0f);
    run(other, fresh);
    EXPECT_EQ(restarted, fresh);
}

// A constant input is a 0 Hz signal, so after a second the output has settled to each band's gain
// at DC: 1 for band 0, 0 for bands 1 and 2. Input and output share one buffer, and the length
// counts samples, two per frame.
TEST(CIIRFilterBessel, LowBandPassesDcAndHighBandBlocksIt) {
    const float expected[] = {1.0f, 0.0f, 0.0f};
    for (int band = 0; band < 3; band++) {
        CIIRFilterBessel f(band);
        Frames s = constant(1.0f, 1.0f, 44100);
        runBlocks(s, 512, [&](float(*b)[2], int n) { f.process(&b[0][0], &b[0][0], 2 * n); });
        EXPECT_NEAR(s[s.size() - 2], expected[band], 1e-4) << band;
        EXPECT_NEAR(s[s.size() - 1], expected[band], 1e-4) << band;
    }
}

TEST(Goertzel, NormalisedMagnitudeIsTheSineAmplitude) {
    const int count = 4096;
    for (double bin : {5.0, 64.0, 300.0}) {
        std::vector<float> x(count);
        // A whole number of cycles fits the 4096 samples, so nothing leaks into the bin 7 further
        // on. The raw magnitude is amplitude times half the count, 0.3 * 2048 = 614.4, and
        // normalising divides that out.
        for (int i = 0; i < count; i++)
            x[i] = static_cast<float>(0.3 * std::cos(2 * std::numbers::pi * bin * i / count + 0.5));
        double phase = 0;
        EXPECT_NEAR(goertzel_mag_new(x.data(), count, bin, phase, true), 0.3, 1e-3) << bin;
        EXPECT_NEAR(goertzel_mag_new(x.data(), count, bin + 7, phase, true), 0.0, 1e-3) << bin;
        EXPECT_NEAR(goertzel_mag_new(x.data(), count, bin, phase, false), 0.3 * count / 2, 0.3 * count / 2 * 1e-3);
    }
}

}  // namespace
