#include "signal/analysis/KeyDetector.h"

#include "AnalysisTestSupport.h"
#include "signal/analysis/Key.h"
#include "signal/analysis/KeyCode.h"
#include "signal/dspcore/PitchKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string detect(const std::vector<float>& unitScale, long declaredFrames, int step = 1) {
    KeyDetector detector;
    detector.startProcessing(declaredFrames, 44100);
    std::vector<float> scaled(unitScale);
    for (float& s : scaled)
        s *= 32768.0f;
    const int frames = static_cast<int>(scaled.size()) / step;
    for (int pos = 0; pos < frames; pos += 44100) {
        const int n = std::min(44100, frames - pos);
        EXPECT_EQ(detector.processFloat(scaled.data() + static_cast<size_t>(pos) * step, n, step), n);
    }
    std::string text = "junk";
    EXPECT_EQ(detector.finishProcessingAndGetKey(text, 0), 1);
    return text;
}

// Every key from its cadence, named as the deck's key tables name it and coded as the key
// wheel codes it.
TEST(KeyDetectorTest, FindsAllTwentyFourKeysOfCadences) {
    int found = 0;
    for (int index = 1; index <= 24; index++) {
        const bool minor = index > 12;
        const int tonic = (index - 1) % 12;
        const std::vector<float> audio = dravik::test::cadence(tonic, minor, 8.0);
        const std::string key = detect(audio, static_cast<long>(audio.size()));
        EXPECT_EQ(key, pitchKeyNamesStandardSharp[index]);
        if (key == pitchKeyNamesStandardSharp[index]) found++;
        std::string code;
        Key::getKey(key)->getKeyCode()->toString(code);
        if (code.size() == 3 && code[0] == '0') code.erase(0, 1);
        EXPECT_EQ(code, pitchKeyNamesCircleOfFifthsNonStandard[index]) << key;
    }
    EXPECT_EQ(found, 24);
}

TEST(KeyDetectorTest, TooLittleOrNoAudioNamesNoKey) {
    KeyDetector detector;
    std::string text = "junk";
    detector.startProcessing(44100, 44100);
    EXPECT_EQ(detector.finishProcessingAndGetKey(text, 0), 0);  // nothing fed
    EXPECT_EQ(text, "");

    const std::vector<float> music = dravik::test::cadence(3, false, 8.0);
    EXPECT_EQ(detect(std::vector<float>(music.begin(), music.begin() + 8191), 8191), "");
    EXPECT_EQ(detect(std::vector<float>(44100 * 4, 0.0f), 44100 * 4), "");

    // Music, then silence in the second half: only the second half decides.
    std::vector<float> halfSilent(music);
    std::fill(halfSilent.begin() + static_cast<long>(halfSilent.size() / 2) - 8192, halfSilent.end(), 0.0f);
    EXPECT_EQ(detect(halfSilent, static_cast<long>(halfSilent.size())), "");
    // A declared length far beyond the audio: the tally is never replaced.
    EXPECT_EQ(detect(halfSilent, static_cast<long>(halfSilent.size()) * 10), "C");
}

// An offset carries no pitch: silence with one names no key, and a quiet track with one
// keeps its key (these minor keys read as their major ones).
TEST(KeyDetectorTest, AnOffsetNamesNoKeyAndMovesNone) {
    EXPECT_EQ(detect(std::vector<float>(44100 * 8, 0.01f), 44100 * 8), "");
    EXPECT_EQ(detect(std::vector<float>(44100 * 8, -0.05f), 44100 * 8), "");
    for (int index : {13, 15, 20, 22}) {  // Am, Bm, Em, F#m
        for (float offset : {0.05f, -0.05f}) {
            std::vector<float> music = dravik::test::cadence((index - 1) % 12, true, 8.0);
            for (float& v : music)
                v = 0.25f * v + offset;
            EXPECT_EQ(detect(music, static_cast<long>(music.size())), pitchKeyNamesStandardSharp[index]) << offset;
        }
    }
}

TEST(KeyDetectorTest, StepTwoReadsTheLeftChannelOfStereo) {
    const std::vector<float> left = dravik::test::cadence(5, true, 6.0);    // D minor
    const std::vector<float> right = dravik::test::cadence(8, false, 6.0);  // F major
    std::vector<float> stereo;
    for (size_t i = 0; i < left.size(); i++) {
        stereo.push_back(left[i]);
        stereo.push_back(right[i]);
    }
    EXPECT_EQ(detect(stereo, static_cast<long>(left.size()), 2), "Dm");
}

}  // namespace
