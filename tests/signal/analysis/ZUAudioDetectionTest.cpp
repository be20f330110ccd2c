/*
 * Checks the down-mixing functions and the gain, key, beat-mark and RMS work of ZUAudioDetection.
 * The signal tests share one path: makeDetector builds an instance, feedMono resets it and streams
 * a synthetic signal through process, which fills an array with one value per 100 frames, and
 * detectAudioFeatures then settles the gain and the key. A new signal needs a reset first, because
 * the gain is handed out once per feed. The mark and RMS tests skip that path and hand plain float
 * arrays to the detector.
 */
#include "signal/analysis/ZUAudioDetection.h"

#include "AnalysisTestSupport.h"
#include "RealtimeGuard.h"
#include "base/common/ZURealtime.h"
#include "signal/analysis/MonoMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first create flag turns on the smoothing that RmsPerHundredSamples checks. Mark value 55
// stands for an ordinary beat and 65 for a downbeat, which the mark tests rely on.
std::unique_ptr<ZUAudioDetection> makeDetector(bool steady = false) {
    std::unique_ptr<ZUAudioDetection> d(ZUAudioDetection::create(true, false, steady));
    d->setMarkValues(55, 65);
    return d;
}

std::string keyName(ZUAudioDetection& d) {
    // Filled beforehand so that an empty result proves getPitchKeyName wrote an empty name; an
    // untouched buffer would come back as "junk".
    char out[64] = "junk";
    d.getPitchKeyName(out);
    return out;
}

// Feeds mono audio (±1) in one-second blocks with the key flag set; returns the detection array.
std::vector<float> feedMono(ZUAudioDetection& d, const std::vector<float>& mono, int keyFrames) {
    const int frames = static_cast<int>(mono.size());
    // Rounds up, so a partial last second gets its own block: 2000 frames give (2000 + 44099) /
    // 44100 = 1, and 12 full seconds give exactly 12.
    const int blocks = (frames + 44099) / 44100;
    // A block of 44100 frames yields 441 values. The last element is a spare, so tests that
    // analyse the whole signal pass size() - 1 as the count.
    std::vector<float> detection(static_cast<size_t>(blocks) * 441 + 1, 0.0f);
    d.resetAndStartProcessing(frames, keyFrames);
    for (int b = 0; b < blocks; b++) {
        const int n = std::min(44100, frames - 44100 * b);
        d.process(mono.data() + 44100 * b, n, 1, detection.data() + 441 * b, 1);
    }
    return detection;
}

// Full-scale input should come out near 1 at every supported channel count: the factor is about 1
// / (32768 * channels), so two channels give 2 * 32767 * 1.526e-5, about 1.00005. Counts 0 and 9
// lie just outside the supported range and must give silence.
TEST(MonoMixTest, MeansOfOneToEightChannels) {
    const float shortFactor[9] = {0, 3.052e-5f, 1.526e-5f, 1.018e-5f, 7.63e-6f, 6.11e-6f, 5.09e-6f, 4.36e-6f, 3.82e-6f};
    for (int channels = 0; channels <= 9; channels++) {
        std::vector<short> frames(static_cast<size_t>(std::max(channels, 1)) * 3, 32767);
        std::vector<float> floats(frames.size(), 0.5f);
        // Starts at -1 so that a 0 in the result proves the function wrote it.
        float mono[3] = {-1, -1, -1}, monoFloat[3] = {-1, -1, -1};
        mixShortToMono(frames.data(), 3, channels, mono);
        mixFloatToMono(floats.data(), 3, channels, monoFloat);
        const bool supported = channels >= 1 && channels <= 8;
        // The table ends at index 8; the condition keeps it from being read at 9.
        EXPECT_FLOAT_EQ(mono[2], supported ? channels * 32767 * shortFactor[channels] : 0.0f) << channels;
        EXPECT_NEAR(monoFloat[2], supported ? 0.5f : 0.0f, 1e-4) << channels;
    }
}

// The analysis hears the mix, or the side signal where the front pair cancels in the mix.
TEST(MonoMixTest, ChannelsInAntiPhaseAreHeardThroughTheSideSignal) {
    struct Case {
        const char* what;
        int channels;
        float right, third;  // times the left channel
        float expected;      // times the left channel
    };
    // The mix is the mean of the channels, the side signal (left - right) / 2. At -0.6 the mix, (1
    // - 0.6) / 2 = 0.2, is still used; at -0.95 it would be only 0.025, so the side signal, (1 +
    // 0.95) / 2 = 0.975, takes over. With three channels the side signal comes from the front pair
    // alone: (1 + 1) / 2 = 1.
    const Case cases[] = {
        {"in phase", 2, 1, 0, 1},
        {"right channel silent", 2, 0, 0, 0.5f},
        {"wide, not cancelled", 2, -0.6f, 0, 0.2f},
        {"anti-phase", 2, -1, 0, 1},
        {"nearly anti-phase", 2, -0.95f, 0, 0.975f},
        {"anti-phase front pair of three", 3, -1, 0, 1},
        {"mono", 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        constexpr int kFrames = 500;
        std::vector<float> floats(static_cast<size_t>(kFrames * c.channels));
        std::vector<short> shorts(floats.size());
        for (int i = 0; i < kFrames; i++) {
            const float left = 0.5f * static_cast<float>(std::sin(0.05 * i));
            const float frame[3] = {left, c.right * left, c.third * left};
            for (int ch = 0; ch < c.channels; ch++) {
                floats[static_cast<size_t>(i * c.channels + ch)] = frame[ch];
                shorts[static_cast<size_t>(i * c.channels + ch)] = static_cast<short>(std::lround(frame[ch] * 32768));
            }
        }
        std::vector<float> fromFloats(kFrames), fromShorts(kFrames);
        mixFloatForAnalysis(floats.data(), kFrames, c.channels, fromFloats.data());
        mixShortForAnalysis(shorts.data(), kFrames, c.channels, fromShorts.data());
        for (int i : {31, 250, 499}) {
            const float expected = c.expected * 0.5f * static_cast<float>(std::sin(0.05 * i));
            EXPECT_NEAR(fromFloats[static_cast<size_t>(i)], expected, 1e-4) << c.what << " " << i;
            EXPECT_NEAR(fromShorts[static_cast<size_t>(i)], expected, 2e-4) << c.what << " " << i;
        }
    }
}

TEST(ZUAudioDetectionTest, OversizedBlocksAreIgnoredAndFeedingAllocatesNothing) {
    auto d = makeDetector();
    d->resetAndStartProcessing(88200, -1);
    // One frame more than a single call accepts. The block must be dropped whole, not cut to 44100
    // frames: wasFed stays false and the -1 in detection survives.
    std::vector<short> block(2 * 44101, 1000);
    std::vector<float> detection(442, -1.0f);
    d->process(block.data(), 44101, 2, detection.data(), 1);
    EXPECT_FALSE(d->wasFed());
    EXPECT_EQ(detection[0], -1.0f);
    {
        // The decoding thread's feeding, key detection included, allocates nothing.
        ZURealtime::AudioThreadScope scope;
        d->process(block.data(), 44100, 2, detection.data(), 1);
    }
    EXPECT_TRUE(d->wasFed());
    EXPECT_NE(detection[0], -1.0f);
}

TEST(ZUAudioDetectionTest, GainAndKeyOfATrack) {
    const std::vector<float> music = dravik::test::cadence(0, true, 12.0);  // A minor
    auto d = makeDetector();
    std::vector<float> detection = feedMono(*d, music, -1);
    ASSERT_TRUE(d->detectAudioFeatures(detection.data(), static_cast<int>(detection.size()) - 1, -1, nullptr));
    EXPECT_TRUE(d->isAutoGainValid());
    EXPECT_GT(d->getAutoGain(), -20.0f);
    EXPECT_LT(d->getAutoGain(), 30.0f);
    EXPECT_EQ(keyName(*d), "08m/Am");
    // The gain and the key are taken once per track: a second call yields no gain and
    // keeps the key.
    d->detectAudioFeatures(detection.data(), static_cast<int>(detection.size()) - 1, -1, nullptr);
    EXPECT_EQ(d->getAutoGain(), 0.0f);
    EXPECT_FALSE(d->isAutoGainValid());
    EXPECT_EQ(keyName(*d), "08m/Am");

    // Key detection off: no key name.
    detection = feedMono(*d, music, 0);
    d->detectAudioFeatures(detection.data(), static_cast<int>(detection.size()) - 1, -1, nullptr);
    EXPECT_EQ(keyName(*d), "");
    EXPECT_TRUE(d->isAutoGainValid());
}

TEST(ZUAudioDetectionTest, TooLittleAudioHasNoGain) {
    auto d = makeDetector();
    std::vector<float> detection = feedMono(*d, std::vector<float>(2000, 0.5f), 0);
    d->detectAudioFeatures(detection.data(), 1, -1, nullptr);
    EXPECT_FALSE(d->isAutoGainValid());
    EXPECT_EQ(d->getAutoGain(), 0.0f);
    // Nothing fed at all: no gain either.
    d->resetAndStartProcessing(0, 0);
    d->detectAudioFeatures(detection.data(), 1, -1, nullptr);
    EXPECT_FALSE(d->isAutoGainValid());
}

// Silence that is not digital zero: an offset (whose start rings through the loudness
// filters) or a lone click lifts a few windows, but the loudness is still the analysis's
// floor and no gain to store. A quiet track keeps its gain.
TEST(ZUAudioDetectionTest, SilenceWithAnOffsetOrAClickHasNoGain) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        bool hasGain;
    };
    std::vector<float> offset(10 * 44100, 0.01f);
    std::vector<float> click(10 * 44100, 0.0f);
    for (int i = 0; i < 441; i++)
        click[static_cast<size_t>(5 * 44100 + i)] = 0.8f * std::sin(i * 0.3f);
    std::vector<float> quiet = dravik::test::cadence(3, false, 10.0);
    // Scaling by 0.01 lowers the music by 40 dB, so it has to ask for a large gain and still not
    // be taken for silence.
    for (float& v : quiet)
        v *= 0.01f;
    const Case cases[] = {{"offset", offset, false}, {"click", click, false}, {"quiet music", quiet, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector();
        std::vector<float> detection = feedMono(*d, c.audio, 0);
        d->detectAudioFeatures(detection.data(), static_cast<int>(detection.size()) - 1, -1, nullptr);
        EXPECT_EQ(d->isAutoGainValid(), c.hasGain) << d->getAutoGain();
        if (c.hasGain) {
            EXPECT_GT(d->getAutoGain(), 20.0f);
        }
    }
}

TEST(ZUAudioDetectionTest, MarksAreAddedFoundAndRemoved) {
    auto d = makeDetector();
    std::vector<float> values(1000, 0.0f);
    values[300] = 0.4f;  // a display level stays
    // The mark at 300 lands on a display level that clearMarkedBeats must bring back, so marking
    // may not destroy the value beneath it.
    d->markBeatsPositions(values.data(), 1000, {10, 20, 300}, -1, 4);
    std::vector<int> found;
    EXPECT_EQ(d->getMarkedBeatsPositions(values.data(), 1000, found), 3);
    EXPECT_EQ(found, (std::vector<int>{10, 20, 300}));
    d->clearMarkedBeats(values.data(), 1000);
    EXPECT_EQ(values[10], 0.0f);
    EXPECT_NEAR(values[300], 0.4f, 1e-5);

    std::vector<float> interval(1000, 0.0f);
    // 441 and 882 are the start and end of the interval: 5 lies before it and 900 after it. Were
    // 882 a length, the interval would reach 1323 and take in 900 too.
    d->markBeatsPositionsForInterval(interval.data(), 1000, 441, 882, {5, 450, 900}, -1, 4);
    found.clear();
    EXPECT_EQ(d->getMarkedBeatsPositions(interval.data(), 1000, found), 1);
    EXPECT_EQ(found, std::vector<int>{450});

    // Downbeats: position k is one when the phase equals (k mod 4) + 1.
    std::vector<float> bars(100, 0.0f);
    // With phase 2, positions 1 and 5 are downbeats, since (1 mod 4) + 1 = (5 mod 4) + 1 = 2,
    // while position 6 gives 3 and stays an ordinary beat. The entry 2000 lies beyond the 100
    // values and must not be written.
    d->markBeatsPositions(bars.data(), 100, {0, 10, 20, 30, 40, 50, 60, 70, 2000}, 2, 4);
    EXPECT_EQ(bars[0], 55.0f);
    EXPECT_EQ(bars[10], 65.0f);
    EXPECT_EQ(bars[50], 65.0f);
    EXPECT_EQ(bars[60], 55.0f);
    d->clearMarkedBeats(bars.data(), 100);
    for (float v : bars)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(d->getMarkedBeatsPositions(bars.data(), 0, found), 0);
}

TEST(ZUAudioDetectionTest, RmsPerHundredSamples) {
    auto smooth = makeDetector();
    std::unique_ptr<ZUAudioDetection> plain(ZUAudioDetection::create(false, false, false));
    std::vector<float> in(250, 0.5f), out(3, -1.0f);
    // 250 samples hold two full groups of 100; the remaining 50 produce no value, so out[2] keeps
    // its -1.
    plain->processForRMS(in.data(), 250, out.data());
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], -1.0f);
    smooth->processForRMS(in.data(), 250, out.data());
    // Smoothing starts from 0 and takes 5% of each new value: 0.05 * 0.5 = 0.025, then 0.95 *
    // 0.025 + 0.025 = 0.04875.
    EXPECT_FLOAT_EQ(out[0], 0.025f);
    EXPECT_FLOAT_EQ(out[1], 0.025f * 0.95f + 0.025f);
    // 99 samples are too few for a value, so out[0] still holds the smoothed result of the call
    // before.
    plain->processForRMS(in.data(), 99, out.data());
    EXPECT_FLOAT_EQ(out[0], 0.025f);
}

}  // namespace
