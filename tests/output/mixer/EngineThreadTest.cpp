// The engine on the null device's own I/O thread while a control thread moves faders,
// the crossfader, equalisers, routes, sources and the recording callback: the real-time
// path takes everything over at block starts (run under ThreadSanitizer as well).

#include "output/audiodevice/CCAoutput.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/TestSources.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace soundiotest;

namespace {

// One thread opens the engine on the null device, then for 300 ms keeps changing state that the
// rendering thread is using. The block count is the one figure checked at the end; otherwise the
// run only has to finish cleanly. The count is atomic because the callback raises it while the
// test thread reads it.
std::atomic<int> gBlocks{0};

int countBlocks(float*, int frames, int, void*) {
    gBlocks++;
    return frames;
}

TEST(EngineThreadTest, ControlChangesWhileTheDeviceThreadRenders) {
    setNullAudioDeviceFormat(4, 2, 48000, 64, 4096);
    scanAudioDevices();
    SineSource a(220.0, 0.5f), b(330.0, 0.5f);
    ConstantSource c(0.1f, 0.1f);
    CZUMixerChannel deck0(&a, nullptr, 0), deck1(&b, nullptr, 0), masterFx(nullptr, nullptr, 1);
    CZUMixer mixer(22050);
    mixer.AddMixerChannel(&deck0);
    mixer.AddMixerChannel(&deck1);
    mixer.SetMasterFXChannel(&masterFx);
    mixer.SetCrossfaderChannel(0, 0);
    mixer.SetCrossfaderChannel(1, 1);
    {
        // This scope ends the output before the device list is freed, while the mixer, channels
        // and sources it plays still exist.
        ZUAudioMultiOutput output(&mixer, nullptr, nullptr, nullptr);
        output.updateAudioDevices(getDefaultAudioDeviceIndex(true), -1, 256, nullptr, 0);
        ASSERT_TRUE(output.isDeviceOpen());
        output.setAudioRecordingCallback(countBlocks, nullptr);
        output.setLimiter(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (int i = 0; std::chrono::steady_clock::now() < end; i++) {
            mixer.SetFaderPosition(i % 2, i % 128);
            mixer.SetCrossfaderPosition(i % 128);
            mixer.SetCuePgmMixPosition(127 - i % 128);
            deck0.SetEq(1 + i % 3, static_cast<float>(i % 20 - 10));
            deck1.SetEqKill(1 + i % 3, i % 2);
            deck1.SetFxParam1(19, (i % 100) / 100.0f);
            // The cast gives both branches one pointer type, which the conditional needs.
            deck0.ChangeSource(i % 2 ? static_cast<ZUAudioSignalSource*>(&c) : &a);
            // Deck 0 alternates between outputs 1 and 3, deck 1 between 2 and 4.
            output.updateRoutingForOutputDeck(i % 2, 1 + i % 4);
            output.updateRoutingForOutputHeadphones(i % 3);
            float l, r;
            mixer.VUGetMasterRms(l, r);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // At 48 kHz, 300 ms holds about 56 periods of 256 frames, so 10 leaves room for a slow
        // run.
        EXPECT_GT(gBlocks.load(), 10);
    }
    freeScanAudioDevices();
    setNullAudioDeviceFormat(2, 2, 44100, 32, 8192);
}

}  // namespace
