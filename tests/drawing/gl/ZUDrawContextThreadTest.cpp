// The main thread measures text for typing and hints while the render thread measures
// captions and table rows: measuring from several threads at once gives each the answer it
// gets alone.
#include "drawing/gl/ZUDrawContext.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Size {
    float width = 0, height = 0;
};

Size measure(const std::string& text, float size) {
    Size s;
    ZUDrawContext::measureTextStatic(ZUString(text.c_str()), "Helvetica", size, textStylePlain, s.width, s.height, 1);
    return s;
}

TEST(ZUDrawContextThreads, TextMeasuredOnSeveralThreadsAtOnceGetsTheLoneAnswer) {
    const std::vector<std::pair<std::string, float>> cases = {
        {"Deck A", 12}, {"Artist - a rather long title (extended mix)", 14}, {"gjpqy", 20}, {"128.00 BPM", 9}};
    std::vector<Size> alone;
    for (const auto& [text, size] : cases)
        alone.push_back(measure(text, size));
    std::vector<std::thread> threads;
    std::vector<int> wrong(3, 0);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const size_t c = static_cast<size_t>(i + t) % cases.size();
                const Size s = measure(cases[c].first, cases[c].second);
                if (s.width != alone[c].width || s.height != alone[c].height) ++wrong[static_cast<size_t>(t)];
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(3, 0));
    deinitZUGraphicsSystem();
}

}  // namespace
