// The mixer's shared state while a render thread runs blocks and a control thread moves a
// fader and reads the meters (run under ThreadSanitizer as well): every meter reading is
// whole (no sums from one block with a frame count from another) and the gain only ever
// ramps, never jumps.

#include "base/common/ZURealtime.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/TestSources.h"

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

// Renders blocks of 64 frames; the buses of the last block.
struct Blocks {
    static constexpr int kFrames = 64;
    std::vector<float> deck0 = std::vector<float>(2 * kFrames), deck1 = deck0, sampler = deck0, cue = deck0,
                       master = deck0;
    void render(CZUMixer& mixer) {
        float(*decks[2])[2] = {reinterpret_cast<float(*)[2]>(deck0.data()),
                               reinterpret_cast<float(*)[2]>(deck1.data())};
        mixer.GetOutputSignalForExternalMixer(decks, reinterpret_cast<float(*)[2]>(sampler.data()),
                                              reinterpret_cast<float(*)[2]>(cue.data()),
                                              reinterpret_cast<float(*)[2]>(master.data()), kFrames);
    }
};

// The controls a test sets last, from whichever thread.
void setCrossfaderSide(CZUMixer& mixer, int position) {
    mixer.SetCrossfaderPosition(position);
    mixer.SetCuePgmMixPosition(127 - position);
}
void setLevelSide(CZUMixer& mixer, int step) {
    mixer.SetFaderPosition(0, 127 - step % 100);
    mixer.SetFaderPosition(1, 40 + step % 80);
    mixer.SetChannelGain(1, -0.05f * static_cast<float>(step % 120));
    mixer.SetMasterVolume(90 + step % 37);
    mixer.SetCuePFLFaderPosition(0, step % 128);
}

// The crossfader and the levels set from two threads at once while a block renders: once both
// stop, the mixer sounds exactly as one set with the same final values on one thread.
TEST(MixerThreadTest, ControlsFromTwoThreadsEndAsTheirLastValuesSetOnOne) {
    ConstantSource a(0.5f, 0.25f), b(1.0f, 0.75f);
    auto makeMixer = [&](CZUMixer& mixer) {
        mixer.AddMixerChannel(&a);
        mixer.AddMixerChannel(&b);
        mixer.SetCrossfaderChannel(0, 0);
        mixer.SetCrossfaderChannel(1, 1);
    };
    CZUMixer shared(Blocks::kFrames), alone(Blocks::kFrames);
    makeMixer(shared);
    makeMixer(alone);

    constexpr int kSteps = 5000, lastPosition = 37, lastStep = 4321;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    Blocks out;
    std::thread render([&] {
        ZURealtime::AudioThreadScope audio;
        while (!stop.load()) {
            out.render(shared);
            blocks++;
        }
    });
    std::thread crossfader([&] {
        for (int i = 0; i < kSteps; i++)
            setCrossfaderSide(shared, (i * 7) % 128);
        setCrossfaderSide(shared, lastPosition);
    });
    std::thread levels([&] {
        for (int i = 0; i < kSteps; i++)
            setLevelSide(shared, i);
        setLevelSide(shared, lastStep);
    });
    crossfader.join();
    levels.join();
    // Past the 100-frame ramps.
    const long seen = blocks.load();
    while (blocks.load() < seen + 10)
        std::this_thread::yield();
    stop = true;
    render.join();
    out.render(shared);

    setCrossfaderSide(alone, lastPosition);
    setLevelSide(alone, lastStep);
    Blocks expected;
    for (int i = 0; i < 10; i++)
        expected.render(alone);
    EXPECT_EQ(out.master, expected.master);
    EXPECT_EQ(out.deck0, expected.deck0);
    EXPECT_EQ(out.deck1, expected.deck1);
    EXPECT_EQ(out.cue, expected.cue);
    EXPECT_NE(expected.master[0], 0.0f);
}

}  // namespace
