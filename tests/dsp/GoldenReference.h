#pragma once
// Golden references of signal paths: every `every`th frame of an interleaved stereo
// output, stored as text in tests/dsp/golden/<name>.txt. With DRAVIK_UPDATE_GOLDEN set the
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
    return std::string(source ? source : ".") + "/tests/dsp/golden/" + name + ".txt";
}

inline void checkGolden(const std::string& name, const std::string& title, const std::vector<float>& s, int frames,
                        int every, double tolerance) {
    const std::string path = goldenPath(name);
    if (std::getenv("DRAVIK_UPDATE_GOLDEN")) {
        std::ofstream out(path);
        out << "# " << title << ": frame left right, every " << every << "th frame of " << frames << "\n";
        char line[96];
        for (int i = 0; i < frames; i += every) {
            std::snprintf(line, sizeof line, "%d %.8e %.8e\n", i, s[2 * i], s[2 * i + 1]);
            out << line;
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
        double left = 0, right = 0;
        fields >> frame >> left >> right;
        ASSERT_TRUE(frame >= 0 && frame < frames) << path << ": " << line;
        EXPECT_NEAR(s[2 * frame], left, tolerance) << name << " frame " << frame;
        EXPECT_NEAR(s[2 * frame + 1], right, tolerance) << name << " frame " << frame;
        compared++;
    }
    EXPECT_EQ(compared, (frames + every - 1) / every) << path;
}

}  // namespace dsptest
