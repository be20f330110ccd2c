#include "signal/analysis/PerceptualGain.h"

#include "AnalysisTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using dravik::test::Noise;

namespace {

// Noise and two tones under a slowly varying level, so the window levels spread out and
// the percentile matters; samples on the ±1 scale.
std::vector<float> musicLike(int rate, double seconds, uint32_t seed) {
    Noise noise(seed);
    const int n = static_cast<int>(rate * seconds);
    std::vector<float> out(static_cast<size_t>(n));
    float lp = 0;
    for (int i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        lp = 0.9f * lp + 0.1f * noise.next();
        const double level = 0.15 + 0.12 * std::sin(2 * M_PI * 0.7 * t);
        const double tones = 0.5 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1870 * t);
        out[static_cast<size_t>(i)] = static_cast<float>(level * (tones + 1.5 * lp));
    }
    return out;
}

float titleGain(const std::vector<float>& unitScale, int rate, const std::vector<long>& chunkSizes = {}) {
    PerceptualGain gain;
    EXPECT_EQ(gain.InitGainAnalysis(rate), 1);
    std::vector<float> scaled(unitScale);
    for (float& s : scaled)
        s *= 32768.0f;
    long pos = 0;
    size_t c = 0;
    const long n = static_cast<long>(scaled.size());
    while (pos < n) {
        long len = chunkSizes.empty() ? n : chunkSizes[c++ % chunkSizes.size()];
        if (len > n - pos) len = n - pos;
        EXPECT_EQ(gain.AnalyzeSamples(scaled.data() + pos, nullptr, len, 1), 1);
        pos += len;
    }
    return gain.GetTitleGain();
}

// The ffmpeg tool's replaygain filter on the same signal as stereo with equal channels.
bool ffmpegTrackGain(const std::vector<float>& mono, int rate, float* gain) {
    dravik::test::TempDir dir;
    std::vector<float> stereo;
    stereo.reserve(mono.size() * 2);
    for (float s : mono) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const std::string raw = dir.file("in.f32");
    dravik::test::writeFloats(raw, stereo);
    std::string out = dravik::test::captureToolOutput({"ffmpeg", "-hide_banner", "-nostats", "-f", "f32le", "-ar",
                                                       std::to_string(rate), "-ac", "2", "-i", raw, "-af", "replaygain",
                                                       "-f", "null", "-"});
    const size_t at = out.find("track_gain = ");
    if (at == std::string::npos) return false;
    *gain = std::strtof(out.c_str() + at + 13, nullptr);
    return true;
}

// A steady mix of tones across the band: every window has nearly the same level, so the
// comparison measures the equal-loudness filters, not where two programs cut their windows
// (the tool cuts rate / 20 samples, the reference analysis rounds up).
std::vector<float> steadyMix(int rate, int samples) {
    std::vector<float> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (double f : {40.0, 150.0, 440.0, 1000.0, 2500.0, 3500.0})
            v += 0.1 * std::sin(2 * M_PI * f * t + f);
        out[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return out;
}

TEST(PerceptualGainTest, MatchesTheFfmpegToolAtEveryRate) {
    if (!dravik::test::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg tool missing";
    // The tool calibrates with 64.54 dB and a fixed +87 dB level offset on the ±1 scale; the
    // reference analysis with 64.82 dB on the 16-bit scale (20·log10(32768) - 3.01 dB for the
    // channel mean). The two constants differ by this much; the filters must agree beyond it.
    const double calibration = 64.54 + 20 * std::log10(32768.0) - 10 * std::log10(2.0) - 87.0 - 64.82;
    for (int rate : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> signal = steadyMix(rate, 80 * (rate / 20));
        float reference = 0;
        ASSERT_TRUE(ffmpegTrackGain(signal, rate, &reference));
        EXPECT_NEAR(titleGain(signal, rate) + calibration, reference, 0.02);
    }
}

TEST(PerceptualGainTest, ALevelStepMovesTheGainOpposite) {
    const std::vector<float> signal = musicLike(44100, 3.0, 7);
    const float base = titleGain(signal, 44100);
    for (double db : {-12.0, -6.0, 3.0, 6.0}) {
        std::vector<float> louder(signal);
        const float factor = static_cast<float>(std::pow(10.0, db / 20.0));
        for (float& s : louder)
            s *= factor;
        EXPECT_NEAR(titleGain(louder, 44100), base - db, 0.02) << db;
    }
}

TEST(PerceptualGainTest, SplittingTheInputIntoCallsChangesNothing) {
    const std::vector<float> signal = musicLike(44100, 2.0, 11);
    const float whole = titleGain(signal, 44100);
    for (const std::vector<long>& sizes : std::vector<std::vector<long>>{{1}, {9}, {10}, {4096}, {3, 17, 2205, 1}}) {
        EXPECT_EQ(titleGain(signal, 44100, sizes), whole) << sizes.front();
    }
}

TEST(PerceptualGainTest, TooLittleAudioHasNoGainAndTitlesAreIndependent) {
    PerceptualGain gain;
    EXPECT_EQ(gain.InitGainAnalysis(96000), 0);
    EXPECT_EQ(gain.AnalyzeSamples(nullptr, nullptr, 10, 1), 0);  // no rate yet
    ASSERT_EQ(gain.InitGainAnalysis(44100), 1);
    std::vector<float> loud(2204, 20000.0f);
    gain.AnalyzeSamples(loud.data(), nullptr, static_cast<long>(loud.size()), 1);
    EXPECT_FALSE(gain.hasTitleWindows());
    EXPECT_EQ(gain.GetTitleGain(), PerceptualGain::GAIN_NOT_ENOUGH_SAMPLES);
    EXPECT_EQ(gain.AnalyzeSamples(loud.data(), loud.data(), 10, 3), 0);
    EXPECT_EQ(gain.AnalyzeSamples(loud.data(), nullptr, 0, 1), 1);

    // Digital silence lands in the lowest counter.
    std::vector<float> silence(44100, 0.0f);
    gain.AnalyzeSamples(silence.data(), nullptr, 44100, 1);
    EXPECT_TRUE(gain.hasTitleWindows());
    EXPECT_FLOAT_EQ(gain.GetTitleGain(), 64.82f);

    // A second title after a loud first one measures as if alone.
    const std::vector<float> signal = musicLike(44100, 2.0, 3);
    std::vector<float> scaled(signal);
    for (float& s : scaled)
        s *= 32768.0f;
    gain.AnalyzeSamples(loud.data(), nullptr, 2000, 1);
    gain.GetTitleGain();
    gain.AnalyzeSamples(scaled.data(), nullptr, static_cast<long>(scaled.size()), 1);
    EXPECT_EQ(gain.GetTitleGain(), titleGain(signal, 44100));
}

TEST(PerceptualGainTest, StereoInputUsesBothChannels) {
    const std::vector<float> signal = musicLike(44100, 2.0, 5);
    std::vector<float> left(signal), right(signal.size(), 0.0f);
    for (float& s : left)
        s *= 32768.0f;
    PerceptualGain gain;
    gain.InitGainAnalysis(44100);
    gain.AnalyzeSamples(left.data(), right.data(), static_cast<long>(left.size()), 2);
    // One silent channel halves the mean square: 3 dB less loud.
    EXPECT_NEAR(gain.GetTitleGain(), titleGain(signal, 44100) + 3.01, 0.03);
}

// The two channels are filtered side by side; the same samples in both must measure exactly as
// the one-channel path does, at every rate and however the input is split into calls.
TEST(PerceptualGainTest, TwoEqualChannelsMeasureAsOne) {
    for (int rate : {48000, 44100, 32000, 22050, 8000}) {
        std::vector<float> signal = musicLike(rate, 1.5, 9);
        for (float& s : signal)
            s *= 32768.0f;
        PerceptualGain stereo;
        ASSERT_EQ(stereo.InitGainAnalysis(rate), 1) << rate;
        for (long pos = 0, step = 1; pos < static_cast<long>(signal.size()); pos += step, step = step * 7 % 3001 + 1) {
            const long n = std::min<long>(step, static_cast<long>(signal.size()) - pos);
            stereo.AnalyzeSamples(signal.data() + pos, signal.data() + pos, n, 2);
        }
        std::vector<float> unit(signal);
        for (float& s : unit)
            s /= 32768.0f;
        EXPECT_EQ(stereo.GetTitleGain(), titleGain(unit, rate)) << rate;
    }
}

}  // namespace
