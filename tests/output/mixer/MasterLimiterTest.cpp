// The master limiter against what a listener and a recording need: no sample above the
// ceiling (itself below full scale) for loud, anti-phase, square, impulsive and noisy input
// cut into blocks of any size; a gain that moves without clicks, holds steady over a loud
// bass tone and lets the peaks reach the ceiling; a quiet signal, and any signal while the
// limiter is off, passes bit for bit, only delayed.

#include "base/common/ZURealtime.h"
#include "output/mixer/ZUMasterLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;
using Frames = std::vector<std::array<float, 2>>;

Frames make(int frames, const std::function<std::array<float, 2>(int)>& at) {
    Frames out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        out[static_cast<size_t>(i)] = at(i);
    return out;
}

double sine(double hz, int i) {
    return std::sin(2 * std::numbers::pi * hz * i / kRate);
}

// Through the limiter in blocks of changing sizes, as devices of several buffer sizes
// would hand them, under the audio-thread mark.
Frames limit(ZUMasterLimiter& limiter, Frames in) {
    static constexpr int kBlocks[] = {1, 7, 256, 441, 4410, 33, 1024};
    ZURealtime::AudioThreadScope audio;
    size_t done = 0;
    for (int b = 0; done < in.size(); b++) {
        const int n = static_cast<int>(std::min<size_t>(kBlocks[b % 7], in.size() - done));
        limiter.process(reinterpret_cast<float(*)[2]>(in[done].data()), n);
        done += static_cast<size_t>(n);
    }
    return in;
}

double peakOf(const Frames& frames, size_t from = 0) {
    double peak = 0;
    for (size_t i = from; i < frames.size(); i++)
        peak = std::max({peak, std::fabs(double(frames[i][0])), std::fabs(double(frames[i][1]))});
    return peak;
}

TEST(MasterLimiter, NoSampleLeavesAboveItsCeilingWhateverComesIn) {
    ASSERT_LT(ZUMasterLimiter::ceiling(), 1.0);
    unsigned seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const struct {
        const char* name;
        Frames in;
    } cases[] = {
        {"loud bass tone", make(kRate,
                                [](int i) {
                                    const float v = static_cast<float>(2.0 * sine(55, i));
                                    return std::array<float, 2>{v, v};
                                })},
        // The two sides cancel in a mono sum.
        {"anti-phase", make(kRate,
                            [](int i) {
                                const float v = static_cast<float>(1.5 * sine(997, i));
                                return std::array<float, 2>{v, -v};
                            })},
        {"one side only", make(kRate,
                               [](int i) {
                                   return std::array<float, 2>{0.0f, float(3.0 * sine(440, i))};
                               })},
        {"square", make(kRate,
                        [](int i) {
                            const float v = (i / 441) % 2 ? 2.0f : -2.0f;
                            return std::array<float, 2>{v, v};
                        })},
        {"lone impulse", make(kRate,
                              [](int i) {
                                  const float v = i == 20000 ? 8.0f : 0.0f;
                                  return std::array<float, 2>{v, v};
                              })},
        {"step from quiet to loud", make(kRate,
                                         [](int i) {
                                             const float v = static_cast<float>((i < 10000 ? 0.3 : 4.0) * sine(220, i));
                                             return std::array<float, 2>{v, v * 0.7f};
                                         })},
        {"loud noise", make(kRate,
                            [&](int) {
                                return std::array<float, 2>{float(3 * noise()), float(3 * noise())};
                            })},
        {"bursts", make(kRate,
                        [&](int i) {
                            const double burst = (i / 300) % 3 == 0 ? 6.0 : 0.2;
                            return std::array<float, 2>{float(burst * noise()), float(burst * sine(3000, i))};
                        })},
    };
    for (const auto& c : cases) {
        ZUMasterLimiter limiter;
        limiter.setEnabled(true);
        const Frames out = limit(limiter, c.in);
        EXPECT_LE(peakOf(out), static_cast<float>(ZUMasterLimiter::ceiling())) << c.name;
        EXPECT_GT(peakOf(out), 0.7 * ZUMasterLimiter::ceiling()) << c.name << ": limited, not muted";
    }
}

TEST(MasterLimiter, GainFallsAheadOfALoudPassageWithoutClicksAndHoldsOverBass) {
    // A quiet 60 Hz tone, then the same tone four times as loud.
    constexpr int kLoudFrom = 22050;
    const Frames in = make(2 * kRate, [](int i) {
        const float v = static_cast<float>((i < kLoudFrom ? 0.5 : 2.0) * sine(60, i));
        return std::array<float, 2>{v, v};
    });
    ZUMasterLimiter limiter;
    limiter.setEnabled(true);
    const Frames out = limit(limiter, in);
    const int delay = ZUMasterLimiter::latencyFrames();
    double previous = 1.0, steadyLow = 2.0, steadyHigh = 0.0, largestStep = 0.0;
    int previousAt = delay;
    for (int i = delay; i < static_cast<int>(out.size()); i++) {
        const double x = in[static_cast<size_t>(i - delay)][0];
        if (std::fabs(x) < 0.05) continue;  // the gain is unreadable near a zero crossing
        const double gain = out[static_cast<size_t>(i)][0] / x;
        largestStep = std::max(largestStep, std::fabs(gain - previous) / (i - previousAt));
        previous = gain;
        previousAt = i;
        // Untouched until the loud passage is one look-ahead away.
        if (i < kLoudFrom) {
            EXPECT_EQ(gain, 1.0) << "frame " << i;
        }
        if (i - delay > kLoudFrom + kRate / 10) {
            steadyLow = std::min(steadyLow, gain);
            steadyHigh = std::max(steadyHigh, gain);
        }
    }
    EXPECT_LT(largestStep, 0.01);             // no step a listener hears as a click
    EXPECT_LT(steadyHigh - steadyLow, 1e-3);  // no ripple following the wave
    EXPECT_GT(peakOf(out, kLoudFrom + kRate / 10), 0.99 * ZUMasterLimiter::ceiling());
}

TEST(MasterLimiter, QuietSignalAndAnySignalWhileOffPassOnlyDelayed) {
    const int delay = ZUMasterLimiter::latencyFrames();
    ASSERT_GT(delay, 0);
    ASSERT_LT(delay, kRate / 100);  // a few milliseconds at most
    auto delayedCopy = [&](const Frames& in, const Frames& out, int from) {
        for (int i = std::max(from, delay); i < static_cast<int>(out.size()); i++)
            if (out[static_cast<size_t>(i)] != in[static_cast<size_t>(i - delay)]) return i;
        return -1;
    };
    const Frames quiet = make(kRate, [](int i) {
        return std::array<float, 2>{float(0.5 * sine(440, i) + 0.3 * sine(50, i)), float(-0.8 * sine(1000, i))};
    });
    ZUMasterLimiter on;
    on.setEnabled(true);
    EXPECT_EQ(delayedCopy(quiet, limit(on, quiet), 0), -1);
    ZUMasterLimiter fresh;
    fresh.setEnabled(true);
    const Frames start = limit(fresh, quiet);
    for (int i = 0; i < delay; i++)
        ASSERT_EQ(start[static_cast<size_t>(i)][0], 0.0f) << "a fresh limiter starts from silence";

    // After a loud passage the gain comes back all the way.
    Frames loudThenQuiet = make(3 * kRate, [](int i) {
        const float v = static_cast<float>((i < kRate / 2 ? 3.0 : 0.5) * sine(440, i));
        return std::array<float, 2>{v, v};
    });
    ZUMasterLimiter recovering;
    recovering.setEnabled(true);
    EXPECT_EQ(delayedCopy(loudThenQuiet, limit(recovering, loudThenQuiet), 2 * kRate), -1);

    ZUMasterLimiter off;
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(delayedCopy(loudThenQuiet, limit(off, loudThenQuiet), 0), -1);
}

}  // namespace
