// Golden outputs of the analysis signal paths: a fixed 12-second input (drums and chords)
// passes the waveform display processor and the tempo detector, and the curves, the onset
// values, the rectified onsets, the tempo and the beat marks are compared with the
// references in tests/signal/analysis/golden/. To make the references again (after a change
// meant to alter them, and only after looking at the difference):
// DRAVIK_UPDATE_GOLDEN=1 build/asan/tests/signal/analysis/test_analysis_golden

#include "AnalysisTestSupport.h"
#include "signal/analysis/PerceptualGain.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 12;
constexpr int kCount = kSeconds * 441;
constexpr int kEvery = 12;  // values kept in a reference
constexpr double kTolerance = 1e-4;

struct Outputs {
    std::vector<std::vector<float>> columns;
    std::string summary;
};

std::vector<short> goldenInput() {
    dravik::test::BeatTrackOptions options;
    options.bpm = 120;
    options.seconds = kSeconds;
    options.drums = true;
    options.swing = 0.15;
    options.noise = 0.02;
    const std::vector<float> drums = dravik::test::beatTrack(options).audio;
    const std::vector<float> chords = dravik::test::cadence(7, false, kSeconds);
    std::vector<short> stereo(2 * drums.size());
    for (size_t i = 0; i < drums.size(); i++) {
        const float s = std::clamp(0.6f * drums[i] + 0.5f * chords[i], -1.0f, 1.0f);
        stereo[2 * i] = static_cast<short>(std::lround(s * 32767));
        stereo[2 * i + 1] = static_cast<short>(std::lround(s * 30000));
    }
    return stereo;
}

Outputs runAnalysis(bool steady) {
    const std::vector<short> input = goldenInput();
    ZUAudioDisplayProcessing display(44100, true, true, true);
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, steady));
    detector->setMarkValues(55, 65);
    detector->resetAndStartProcessing(kSeconds * 44100, 0);
    std::vector<float> full(kCount + 1), low(full), high(full), onsets(full);
    for (int b = 0; b < kSeconds; b++) {
        const short* block = input.data() + 2L * 44100 * b;
        display.process(block, 44100, 2, full.data() + 441 * b, low.data() + 441 * b, high.data() + 441 * b);
        detector->process(block, 44100, 2, onsets.data() + 441 * b, b == 0);
    }
    std::vector<float> rectified(onsets);
    detector->detectAudioFeatures(rectified.data(), kCount, -1, low.data());
    std::vector<int> marks;
    detector->getMarkedBeatsPositions(low.data(), kCount, marks);
    detector->clearMarkedBeats(low.data(), kCount);
    Outputs out;
    out.columns = {full, low, high, onsets, rectified};
    char text[64];
    std::snprintf(text, sizeof text, "bpm %.2f gain %.1f marks", detector->getAverageBPM(), detector->getAutoGain());
    out.summary = text;
    for (int m : marks) {
        out.summary += ' ';
        out.summary += std::to_string(m);
    }
    return out;
}

std::string referencePath(const char* name) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/signal/analysis/golden/" + name + ".txt";
}

// The curves and onset values do not depend on the grid mode; the rectified onsets neither.
// One reference holds them with the summaries of both modes.
void compareWithReference(const char* name, const Outputs& even, const Outputs& drifting) {
    const std::string path = referencePath(name);
    if (std::getenv("DRAVIK_UPDATE_GOLDEN")) {
        std::ofstream out(path);
        out << "# " << name << ": even-grid and drifting-grid summaries, then index full low high onsets rectified, "
            << "every " << kEvery << "th of " << kCount << "\n";
        out << even.summary << "\n" << drifting.summary << "\n";
        char line[160];
        for (int i = 0; i < kCount; i += kEvery) {
            std::snprintf(line, sizeof line, "%d", i);
            out << line;
            for (const auto& column : even.columns) {
                std::snprintf(line, sizeof line, " %.8e", column[static_cast<size_t>(i)]);
                out << line;
            }
            out << "\n";
        }
        ASSERT_TRUE(out.good()) << path;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.is_open()) << "missing reference " << path;
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line, even.summary);
    std::getline(in, line);
    EXPECT_EQ(line, drifting.summary);
    int compared = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int index = -1;
        fields >> index;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, kCount);
        for (size_t c = 0; c < even.columns.size(); c++) {
            double expected = 0;
            fields >> expected;
            for (const Outputs* run : {&even, &drifting}) {
                const double actual = run->columns[c][static_cast<size_t>(index)];
                ASSERT_NEAR(actual, expected, kTolerance * (1 + std::fabs(expected)))
                    << "column " << c << " index " << index;
            }
        }
        compared++;
    }
    EXPECT_EQ(compared, (kCount + kEvery - 1) / kEvery);
}

TEST(AnalysisGolden, CurvesOnsetsTempoAndMarksMatchTheReference) {
    compareWithReference("analysis_12s", runAnalysis(true), runAnalysis(false));
}

// 64-bit FNV-1a over the bits of the values.
uint64_t bitsHash(const std::vector<float>& values) {
    uint64_t h = 14695981039346656037ull;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; b++) {
            h ^= (bits >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// What the library stores of a track (waveform curves, gain) must not move by a single bit
// when the analysis is made faster: stripes and gains of tracks analysed before stay valid
// beside new ones. The hashes were taken from the analysis as it stood.
TEST(AnalysisGolden, StoredCurvesAndGainKeepEveryBit) {
    const std::vector<short> input = goldenInput();
    ZUAudioDisplayProcessing display(44100, true, true, true);
    std::vector<float> full(kCount), low(full), high(full);
    // Blocks of uneven length carry the filter state across their edges.
    const int lengths[] = {44100, 100, 30000, 14000, 44100, 37, 44063};
    int frame = 0, value = 0;
    display.reset();
    for (int b = 0; frame < kSeconds * 44100; b++) {
        const int n = std::min(lengths[b % 7], kSeconds * 44100 - frame);
        display.process(input.data() + 2L * frame, n, 2, full.data() + value, low.data() + value, high.data() + value);
        frame += n;
        value = frame / 100;
    }
    std::vector<float> gains;
    for (int channels : {2, 1}) {
        PerceptualGain gain;
        gain.InitGainAnalysis(44100);
        std::vector<float> left(44100), right(44100);
        for (int b = 0; b < kSeconds; b++) {
            for (int i = 0; i < 44100; i++) {
                left[static_cast<size_t>(i)] = input[2 * (44100 * static_cast<size_t>(b) + i)];
                right[static_cast<size_t>(i)] = input[2 * (44100 * static_cast<size_t>(b) + i) + 1];
            }
            gain.AnalyzeSamples(left.data(), right.data(), 44100 - 7 * b, channels);
        }
        gains.push_back(gain.GetTitleGain());
    }
    EXPECT_EQ(bitsHash(full), 10818418956322858611ull);
    EXPECT_EQ(bitsHash(low), 7899055167126382862ull);
    EXPECT_EQ(bitsHash(high), 6604955091516616365ull);
    EXPECT_EQ(bitsHash(gains), 13267225188615855928ull) << gains[0] << " " << gains[1];
}

}  // namespace
