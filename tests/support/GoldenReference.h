#pragma once
// Golden references of signal paths: every `every`th frame of an interleaved output,
// stored as text (stereo paths in tests/engine/golden/<name>.txt). With DRAVIK_UPDATE_GOLDEN set the
// reference is written again (only after looking at the difference); otherwise the output
// is compared with it within the tolerance.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dsptest {

inline std::string goldenPath(const std::string& name) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/engine/golden/" + name + ".txt";
}

// Frames of `channels` interleaved samples, every `every`th one, in a reference file at `path`.
inline void checkGoldenFile(const std::string& path, const std::string& header, const std::vector<float>& s, int frames,
                            int channels, int every, double tolerance) {
    if (std::getenv("DRAVIK_UPDATE_GOLDEN")) {
        std::ofstream out(path);
        out << "# " << header << "\n";
        char value[32];
        for (int i = 0; i < frames; i += every) {
            out << i;
            for (int ch = 0; ch < channels; ch++) {
                std::snprintf(value, sizeof value, " %.8e", s[static_cast<size_t>(i) * channels + ch]);
                out << value;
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
    int compared = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int frame = -1;
        fields >> frame;
        ASSERT_TRUE(frame >= 0 && frame < frames) << path << ": " << line;
        for (int ch = 0; ch < channels; ch++) {
            double expected = 0;
            fields >> expected;
            EXPECT_NEAR(s[static_cast<size_t>(frame) * channels + ch], expected, tolerance)
                << path << " frame " << frame << " channel " << ch;
        }
        compared++;
    }
    EXPECT_EQ(compared, (frames + every - 1) / every) << path;
}

// Stereo output against tests/engine/golden/<name>.txt.
inline void checkGolden(const std::string& name, const std::string& title, const std::vector<float>& s, int frames,
                        int every, double tolerance) {
    checkGoldenFile(
        goldenPath(name),
        title + ": frame left right, every " + std::to_string(every) + "th frame of " + std::to_string(frames), s,
        frames, 2, every, tolerance);
}

}  // namespace dsptest
