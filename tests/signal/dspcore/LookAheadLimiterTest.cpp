// The look-ahead limiter at the ceilings of both its users (the master's and the broadcast
// stream's): no sample above the ceiling, and after a long loud stretch the gain comes all the way
// back, so that a quiet signal passes bit for bit again (the running sum it averages does not
// drift over a night).

#include "base/common/ZURealtime.h"
#include "signal/dspcore/ZULookAheadLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using Frames = std::vector<std::array<float, 2>>;

// A second at a time at most, as the broadcaster reads the stream (the master's test cuts its
// input into blocks of every size).
void limit(ZULookAheadLimiter& limiter, Frames& frames) {
    ZURealtime::AudioThreadScope audio;
    for (size_t done = 0; done < frames.size(); done += kEngineRate) {
        const size_t n = std::min<size_t>(kEngineRate, frames.size() - done);
        limiter.process(reinterpret_cast<float(*)[2]>(frames[done].data()), static_cast<int>(n));
    }
}

TEST(LookAheadLimiter, KeepsEachCeilingAndAfterAMinuteOfLoudMusicPassesAQuietSignalUntouched) {
    for (double ceilingDb : {-4.0, -1.0}) {
        SCOPED_TRACE(ceilingDb);
        const double ceiling = std::pow(10.0, ceilingDb / 20.0);
        ZULookAheadLimiter limiter(ceiling);
        unsigned seed = 1;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        };
        // A minute of noise whose level swells from below the ceiling to far above it and back,
        // made a second at a time.
        Frames loud(static_cast<size_t>(kEngineRate));
        float peak = 0.0f;
        for (int second = 0; second < 60; second++) {
            for (size_t i = 0; i < loud.size(); i++) {
                const double t = static_cast<double>(second) * kEngineRate + static_cast<double>(i);
                const double level = 0.5 + 2.5 * (0.5 + 0.5 * std::sin(t * 0.00037));
                loud[i] = {static_cast<float>(level * noise()), static_cast<float>(level * noise())};
            }
            limit(limiter, loud);
            for (const auto& frame : loud)
                peak = std::max({peak, std::fabs(frame[0]), std::fabs(frame[1])});
        }
        EXPECT_LE(peak, static_cast<float>(ceiling));
        EXPECT_GT(peak, 0.9 * ceiling) << "limited, not muted";

        Frames quiet(static_cast<size_t>(kEngineRate * 5 / 2));
        for (size_t i = 0; i < quiet.size(); i++)
            quiet[i] = {static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i))), -0.2f};
        Frames out = quiet;
        limit(limiter, out);
        EXPECT_EQ(limiter.gain(), 1.0);
        const int delay = ZULookAheadLimiter::latencyFrames();
        // The gain is back within two seconds.
        for (size_t i = 2 * kEngineRate; i < out.size(); i++)
            ASSERT_EQ(out[i], quiet[i - static_cast<size_t>(delay)]) << "frame " << i;
    }
}

}  // namespace
