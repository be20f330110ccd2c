// Golden output of the mixing path: two fixed sources through their channel racks
// (equaliser, filter), the mixer (faders, crossfader, headphone blend, microphone on
// air), the limiter and the routing of a 4-channel device, compared with the reference in
// tests/output/golden/ within kTolerance. To make the reference again (after a change
// meant to alter the sound, and only after looking at the difference):
// DRAVIK_UPDATE_GOLDEN=1 build/asan/tests/output/mixer/test_engine_golden

#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include "GoldenReference.h"
#include "PumpedDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Renders 0.2 s of audio repeatably and compares it with a stored text file. The sources compute
// their tones from a frame counter and their noise from fixed seeds, and a plain loop pumps the
// blocks, so neither a sound card nor the clock shapes the result. The settings are all made
// before the first block, so any ramp at the start is part of the reference. A changed seed,
// setting or order of noise draws can therefore show up as a mismatch.
constexpr int kChannels = 4;
constexpr int kFrames = 8820;
// kFrames has to stay a multiple of this, as the render loop pumps whole blocks: 20 * 441 = 8820.
// With 512, the 18th block would end at frame 9216, past the end of the buffer.
constexpr int kBlock = 441;
constexpr int kEvery = 8;
constexpr double kTolerance = 1e-5;

// Two tones and noise, a different mix on each side.
class GoldenSource : public ZUAudioSignalSource {
public:
    GoldenSource(double hz, unsigned seed) : hz_(hz), seed_(seed) {}
    // The frame counter and the seed carry over between calls, so the signal is the same however
    // the frames are split into blocks.
    void GetSamples(float* buffer, int frames) override {
        for (int i = 0; i < frames; i++, frame_++) {
            const double t = frame_ / 44100.0;
            for (int ch = 0; ch < 2; ch++) {
                // Unsigned overflow wraps by definition, which keeps the sequence repeatable. One
                // draw per side and frame, left first, gives the two sides different noise.
                seed_ = seed_ * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^24 lie in [0, 1), so the noise lies in [-0.05,
                // 0.05). With the tones at 0.4 and 0.2 a source stays within 0.65.
                const double noise = (static_cast<double>(seed_ >> 8) / 16777216.0 - 0.5) * 0.1;
                // The side number is added as a phase in radians, so the right side's main tone
                // leads by 1 radian; the upper tone is equal on both.
                buffer[2 * i + ch] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz_ * t + ch) +
                                                        0.2 * std::sin(2 * std::numbers::pi * 7.3 * hz_ * t) + noise);
            }
        }
    }
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 126.0f; }
    int GetCurrentPos() override { return static_cast<int>(frame_); }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

private:
    double hz_;
    unsigned seed_;
    long frame_ = 0;
};

std::vector<float> renderGolden() {
    GoldenSource a(82.4, 1), b(196.0, 2), micSource(523.3, 3);
    CZUMixerChannel channelA(&a, nullptr, 0), channelB(&b, nullptr, 0), mic(&micSource, nullptr, 0);
    CZUMixerChannel masterFx(nullptr, nullptr, 1);
    channelA.SetEq(1, -8.0f);
    channelA.SetEqKill(3, 1);
    channelB.SetEq(2, 4.0f);
    channelB.SetFxDryWet(19, 0.7f);  // filter knob to the high-pass side
    CZUMixer mixer(22050);
    mixer.AddMixerChannel(&channelA);
    mixer.AddMixerChannel(&channelB);
    mixer.AddMixerMicrophoneChannel(&mic);
    mixer.SetMasterFXChannel(&masterFx);
    mixer.SetCrossfaderCurveStartPoint(50, false);
    mixer.SetCrossfaderChannel(0, 0);
    mixer.SetCrossfaderChannel(1, 1);
    // Past the middle of 0 to 127, towards channel 1's side.
    mixer.SetCrossfaderPosition(80);
    mixer.SetFaderPosition(0, 120);
    mixer.SetFaderPosition(1, 127);
    mixer.SetChannelGain(1, 3.0f);
    // Only channel 0 is raised in the cue, so the headphone pair differs from the master pair.
    mixer.SetCuePFLFaderPosition(0, 127);
    mixer.SetCuePgmMixPosition(40);
    mixer.SetOnAir(1);
    mixer.SetMicrophoneGain(-10.0f);
    mixer.SetMasterBalance(0.2f);

    ZUPumpedAudioDevice device;
    const int index = dravik::test::listPumpedDevice(device, "golden", kChannels);
    std::vector<float> out(static_cast<size_t>(kFrames) * kChannels);
    {
        ZUAudioMultiOutput output(&mixer, nullptr, nullptr, nullptr);
        output.updateAudioDevices(index, -1, kBlock, nullptr, 0);
        // Decks and sampler/microphone on one pair make the output play the master there, which
        // brings the crossfader and the balance into the reference.
        for (int deck : {0, 1})
            output.updateRoutingForOutputDeck(deck, 1);
        output.updateRoutingForOutputSamplerMic(1);
        output.updateRoutingForOutputHeadphones(2);
        output.setLimiter(true);
        // EXPECT, as this function returns a value; after a failed pump the loop still goes on to
        // the comparison.
        for (int done = 0; done < kFrames; done += kBlock)
            EXPECT_TRUE(device.pump(nullptr, out.data() + static_cast<size_t>(done) * kChannels, kBlock));
    }
    clearExtraAudioDevices();
    freeScanAudioDevices();
    return out;
}

TEST(EngineGolden, MixMatchesItsReference) {
    const std::vector<float> out = renderGolden();
    // Without the variable the path is relative, so the test must then run from the source root.
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    const std::string path = std::string(source ? source : ".") + "/tests/output/golden/engine_mix.txt";
    dsptest::checkGoldenFile(path,
                             "engine mix: frame and device channels 0-3 (master pair, headphone pair), every " +
                                 std::to_string(kEvery) + "th frame of " + std::to_string(kFrames),
                             out, kFrames, kChannels, kEvery, kTolerance);
}

}  // namespace
