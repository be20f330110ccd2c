// The mixer's shared state while a render thread runs blocks and a control thread moves a
// fader and reads the meters (run under ThreadSanitizer as well): every meter reading is
// whole (no sums from one block with a frame count from another) and the gain only ever
// ramps, never jumps.

#include "common/ZURealtime.h"
#include "soundio/mixer/CZUMixer.h"
#include "soundio/mixer/TestSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace soundiotest;

namespace {

TEST(MixerThreadTest, MeterReadingsAndGainRampsStayWholeWhileRendering) {
    constexpr int kFrames = 64;
    ConstantSource steady(0.5f, 0.25f), moving(1.0f, 1.0f);
    CZUMixer mixer(kFrames);
    mixer.AddMixerChannel(&steady);
    mixer.AddMixerChannel(&moving);
    mixer.SetFaderPosition(1, 127);
    std::atomic<bool> stop{false};
    float worstStep = 0.0f;
    std::thread render([&] {
        std::vector<float> deck0(2 * kFrames), deck1(2 * kFrames), sampler(2 * kFrames), cue(2 * kFrames);
        std::vector<float> master(2 * kFrames);
        float(*decks[2])[2] = {reinterpret_cast<float(*)[2]>(deck0.data()),
                               reinterpret_cast<float(*)[2]>(deck1.data())};
        ZURealtime::AudioThreadScope audio;
        float previous = 0.0f;
        while (!stop.load()) {
            mixer.GetOutputSignalForExternalMixer(decks, reinterpret_cast<float(*)[2]>(sampler.data()),
                                                  reinterpret_cast<float(*)[2]>(cue.data()),
                                                  reinterpret_cast<float(*)[2]>(master.data()), kFrames);
            // Channel 0's fader stays shut: the master is channel 1's gain on a constant 1.
            for (int f = 0; f < kFrames; f++) {
                worstStep = std::max(worstStep, std::fabs(master[2 * f] - previous));
                previous = master[2 * f];
            }
        }
    });
    int readings = 0;
    // At least 300 ms and 50 readings that saw blocks, within a bound for a busy machine.
    const auto start = std::chrono::steady_clock::now();
    auto running = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + std::chrono::seconds(30) &&
               (now < start + std::chrono::milliseconds(300) || readings < 50);
    };
    for (int i = 0; running(); i++) {
        mixer.SetFaderPosition(1, i % 2 ? 127 : 0);
        float l = 0, r = 0;
        mixer.VUGetChannelRms(0, l, r);
        if (l == -159.35f) continue;  // no block since the last reading
        readings++;
        ASSERT_NEAR(l, ampToDb(0.5), 0.25) << "reading " << i;
        ASSERT_NEAR(r, ampToDb(0.25), 0.25) << "reading " << i;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    render.join();
    EXPECT_GE(readings, 50);
    // A 100-frame geometric ramp between gain + 1 = 1 and 2 moves at most 2 x (2^(1/100) - 1).
    EXPECT_LE(worstStep, 2.0f * (std::pow(2.0f, 0.01f) - 1.0f) + 1e-4f);
}

}  // namespace
