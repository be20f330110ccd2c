// The audio output over a pumped device: the routing tables for 2- and 8-channel devices,
// the internal-mixer mode, headphones, input routing to the live inputs, a line input played
// through on a card at another rate, the recording callback hand-over, the limiter, master
// recording and device reopening. Every pumped block runs the whole path (device, output,
// mixer, channels) under the audio-thread mark.

#include "LogCapture.h"
#include "PumpedDevice.h"
#include "TempDir.h"
#include "ToneMeasure.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/TestSources.h"
#include "output/mixer/ZUAudioMultiOutput.h"
#include "signal/dspcore/ZULiveInputBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

using namespace soundiotest;

namespace {

class FakeLiveInput : public ZULiveInputBuffer {
public:
    FakeLiveInput() : buffer(2 * 4410, 7.0f) {}
    float* GetInputBuffer() override { return buffer.data(); }
    int GetInputBufferFrames() override { return 4410; }
    std::vector<float> buffer;
};

int indexOf(const char* name) {
    char text[256];
    for (int i = 0; i < getAudioDeviceTotal(0, 0); i++)
        if (getAudioDeviceNameFromIndex(i, text) && std::string(text) == name) return i;
    return -1;
}

// Decks 0 and 1, preview 2 (headphones only), a sampler 3, at full faders; the deck
// channels each carry a distinct constant.
class AudioOutputTest : public ::testing::Test {
protected:
    AudioOutputTest() : deck0(0.1f, 0.2f), deck1(0.3f, 0.4f), preview(0.05f, 0.15f), sampler(0.0f, 0.0f), mixer(22050) {
        mixer.AddMixerChannel(&deck0);
        mixer.AddMixerChannel(&deck1);
        mixer.AddMixerChannel(&preview);
        mixer.AddMixerChannel(&sampler);
        mixer.AddMixerMicrophoneChannel(&mic);
        for (int ch : {0, 1, 3})
            mixer.SetFaderPosition(ch, 127);
        mixer.SetCuePFLFaderPosition(2, 127);
        mixer.SetVetoPgmMix(2, 1);
        addExtraAudioDevice(dravik::test::pumpedDevice("two", &two, 2, 2, 256));
        addExtraAudioDevice(dravik::test::pumpedDevice("eight", &eight, 8, 4, 256));
        scanAudioDevices();
        ZULiveInputBuffer* decks[2] = {&in0, &in1};
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, decks, &micIn, nullptr);
    }
    ~AudioOutputTest() override {
        output.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }

    // Opens the device, pumps enough blocks for the fader ramps and returns the last one.
    std::vector<float> play(ZUPumpedAudioDevice& device, int channels, std::vector<float>* input = nullptr) {
        std::vector<float> out(static_cast<size_t>(256) * channels);
        for (int block = 0; block < 2; block++)
            EXPECT_TRUE(device.pump(input ? input->data() : nullptr, out.data(), 256));
        return out;
    }
    float at(const std::vector<float>& out, int channels, int channel) { return out[out.size() - channels + channel]; }

    ConstantSource deck0, deck1, preview, sampler, mic{0.0f, 0.0f};
    CZUMixer mixer;
    ZUPumpedAudioDevice two, eight;
    FakeLiveInput in0, in1, micIn;
    std::unique_ptr<ZUAudioMultiOutput> output;
};

TEST_F(AudioOutputTest, SelectorsAgainstTwoAndEightChannels) {
    struct Case {
        int channels;
        int selector;
        int left;  // where the headphones' left side lands; a mono route takes the mean
        int right;
    };
    const Case cases[] = {{2, 0, -1, -1}, {2, 1, 0, 1}, {2, 2, 0, 0},  {2, 3, 1, 1}, {8, 1, 0, 1},
                          {8, 4, 6, 7},   {8, 5, 0, 0}, {8, 12, 7, 7}, {8, 13, 8, 8}};
    for (const Case& c : cases) {
        ZUPumpedAudioDevice& device = c.channels == 2 ? two : eight;
        output->updateAudioDevices(indexOf(c.channels == 2 ? "two" : "eight"), -1, 256, nullptr, 0);
        ASSERT_EQ(output->getOutputChannels(), c.channels);
        output->updateRoutingForOutputHeadphones(c.selector);
        const std::vector<float> out = play(device, c.channels);
        for (int k = 0; k < c.channels; k++) {
            float expected = 0.0f;
            if (c.left == c.right && k == c.left)
                expected = 0.1f;  // (0.05 + 0.15) / 2
            else if (k == c.left)
                expected = 0.05f;
            else if (k == c.right)
                expected = 0.15f;
            // The headphones also carry the programme at -90 dB.
            EXPECT_NEAR(at(out, c.channels, k), expected, 1e-4)
                << c.channels << " ch, selector " << c.selector << ", " << k;
        }
    }
}

TEST_F(AudioOutputTest, SharedPairPlaysTheMasterElseTheBusesSeparately) {
    output->updateAudioDevices(indexOf("eight"), -1, 256, nullptr, 0);
    output->updateRoutingForOutputDeck(0, 1);
    output->updateRoutingForOutputDeck(1, 1);
    output->updateRoutingForOutputSamplerMic(1);
    EXPECT_EQ(output->isFullyInternalMixer(), 1);
    std::vector<float> out = play(eight, 8);
    EXPECT_FLOAT_EQ(at(out, 8, 0), 0.4f);  // the master: both decks
    EXPECT_FLOAT_EQ(at(out, 8, 1), 0.6f);

    // A headphone route on the same pair adds the headphones.
    output->updateRoutingForOutputHeadphones(1);
    out = play(eight, 8);
    EXPECT_NEAR(at(out, 8, 0), 0.45f, 1e-4);
    output->updateRoutingForOutputHeadphones(0);

    // Deck 1 on its own pair: separate buses again, no master.
    output->updateRoutingForOutputDeck(1, 2);
    EXPECT_EQ(output->isFullyInternalMixer(), 0);
    mixer.SetMasterVolume(64);  // the buses carry the master level, the master is not routed
    out = play(eight, 8);
    const float level = static_cast<float>(std::pow(10.0, -8.3715 / 20));
    EXPECT_NEAR(at(out, 8, 0), 0.1f * level, 1e-5);
    EXPECT_NEAR(at(out, 8, 1), 0.2f * level, 1e-5);
    EXPECT_NEAR(at(out, 8, 2), 0.3f * level, 1e-5);
    EXPECT_NEAR(at(out, 8, 3), 0.4f * level, 1e-5);
    for (int k = 4; k < 8; k++)
        EXPECT_EQ(at(out, 8, k), 0.0f);
}

TEST_F(AudioOutputTest, DeviceInputsReachTheLiveInputs) {
    output->updateAudioDevices(indexOf("eight"), -1, 256, nullptr, 0);
    ASSERT_EQ(output->getInputChannels(), 4);
    output->updateRoutingForInputDeck(0, 6);  // mono channel 3 (two pairs, then singles)
    output->updateRoutingForInputDeck(1, 1);  // pair 0/1
    std::vector<float> input(4 * 256);
    for (int f = 0; f < 256; f++)
        for (int k = 0; k < 4; k++)
            input[4 * f + k] = 0.1f * (k + 1) + 0.001f * f;
    play(eight, 8, &input);
    EXPECT_FLOAT_EQ(in0.buffer[0], 0.4f);
    EXPECT_FLOAT_EQ(in0.buffer[1], 0.4f);
    EXPECT_FLOAT_EQ(in0.buffer[2 * 255 + 1], 0.4f + 0.255f);
    EXPECT_FLOAT_EQ(in1.buffer[0], 0.1f);
    EXPECT_FLOAT_EQ(in1.buffer[1], 0.2f);
    EXPECT_EQ(micIn.buffer[0], 0.0f);  // nothing routed: silence
    EXPECT_EQ(micIn.buffer[2 * 255 + 1], 0.0f);
    EXPECT_EQ(micIn.buffer[2 * 256], 7.0f);  // beyond the block: untouched
}

struct CallbackLog {
    int calls = 0;
    int frames = 0;
    float first = 0.0f;
    float block[2 * 256] = {};  // the last block, up to 256 frames
};

int noteMaster(float* master, int frames, int channels, void* data) {
    auto* log = static_cast<CallbackLog*>(data);
    log->calls++;
    log->frames = frames;
    log->first = master[0];
    std::copy_n(master, std::min(frames, 256) * 2, log->block);
    return frames;
}

TEST_F(AudioOutputTest, RecordingCallbackTakesOverAtTheNextBlockAndGetsTheMasterAsItIsPlayed) {
    output->updateAudioDevices(indexOf("two"), -1, 256, nullptr, 0);
    output->updateRoutingForOutputDeck(0, 1);
    output->updateRoutingForOutputDeck(1, 1);
    output->updateRoutingForOutputSamplerMic(1);
    deck0.set(1.5f, 1.5f);
    deck1.set(1.5f, 1.5f);
    CallbackLog log;
    output->setAudioRecordingCallback(noteMaster, &log);
    output->setLimiter(true);
    std::vector<float> out(2 * 256);
    for (int block = 0; block < 40; block++)
        ASSERT_TRUE(two.pump(nullptr, out.data(), 256));
    EXPECT_EQ(log.calls, 40);
    EXPECT_EQ(log.frames, 256);
    // The limiter holds the device output below full scale, and what is recorded and
    // broadcast is that same signal.
    for (int i = 0; i < 2 * 256; i++) {
        ASSERT_LT(std::fabs(out[i]), 1.0f) << i;
        ASSERT_EQ(log.block[i], out[i]) << i;
    }
    EXPECT_GT(std::fabs(out[2 * 255]), 0.5f);
    output->setAudioRecordingCallback(nullptr, nullptr);
    two.pump(nullptr, out.data(), 256);
    EXPECT_EQ(log.calls, 40);
    output->setLimiter(false);
    output->setAudioRecordingCallback(noteMaster, &log);
    for (int block = 0; block < 4; block++)
        two.pump(nullptr, out.data(), 256);
    EXPECT_FLOAT_EQ(out[2 * 255], 3.0f);
    EXPECT_FLOAT_EQ(log.first, 3.0f);
}

TEST_F(AudioOutputTest, RecordsTheMasterToAFile) {
    dravik::test::TempDir dir;
    output->updateAudioDevices(indexOf("two"), -1, 256, nullptr, 0);
    EXPECT_FALSE(output->startRecording(dir.file("mix.xyz").c_str()));
    EXPECT_FALSE(output->isRecording());
    ASSERT_TRUE(output->startRecording(dir.file("mix.wav").c_str()));
    EXPECT_TRUE(output->isRecording());
    std::vector<float> out(2 * 441);
    for (int block = 0; block < 100; block++)
        two.pump(nullptr, out.data(), 441);
    // The recorder writes on its own thread every 250 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output->getRecordingTime() < 0.99f && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NEAR(output->getRecordingTime(), 1.0f, 0.01f);
    output->stopRecording();
    EXPECT_FALSE(output->isRecording());
    EXPECT_GE(std::filesystem::file_size(dir.file("mix.wav")), 44u + 44100u * 4 - 4 * 441);
}

TEST_F(AudioOutputTest, DeviceReopensOnlyWhenSomethingChangedOrForced) {
    EXPECT_EQ(output->getLatency(), 0);
    EXPECT_FALSE(output->isDeviceOpen());
    auto opens = [&](auto action) {
        dravik::test::LogCapture log;
        action();
        const std::string text = log.text();
        int count = 0;
        for (size_t at = text.find("PLAY STARTED"); at != std::string::npos; at = text.find("PLAY STARTED", at + 1))
            count++;
        return count;
    };
    const int device = indexOf("two");
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, device, 512, nullptr, 0); }), 1);
    EXPECT_EQ(output->getLatency(), 512);
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, -1, 512, nullptr, 0); }), 0);  // same as before
    // A settings list with nothing chosen gives -2: no second device, as -1 is (the settings'
    // replay at start-up gives both, and the device opened twice).
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, -2, 512, nullptr, 0); }), 0);
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, -1, 512, nullptr, 0); }), 0);
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, -1, 512, nullptr, 1); }), 1);
    EXPECT_EQ(opens([&] { output->reinitAudioDevices(); }), 1);
    EXPECT_EQ(opens([&] { output->updateAudioDevices(device, -1, 128, nullptr, 0); }), 1);
    EXPECT_EQ(output->getLatency(), 128);
    output->updateAudioDevices(-2, -2, 128, nullptr, 0);
    EXPECT_FALSE(two.isOpen());
    EXPECT_EQ(opens([&] { output->updateAudioDevices(-1, -1, 128, nullptr, 0); }), 0);
    EXPECT_EQ(output->getOutputChannels(), 0);
    EXPECT_EQ(output->getLatency(), 0);
}

// A deck's line input in pass-through: it plays the block the output wrote into it as the
// output's block.
class PassThroughInput : public ZUAudioSignalSource, public ZULiveInputBuffer {
public:
    PassThroughInput() : buffer_(2 * kFrames, 0.0f) {}
    float* GetInputBuffer() override { return buffer_.data(); }
    int GetInputBufferFrames() override { return kFrames; }
    void GetSamples(float* out, int frames) override {
        std::copy_n(buffer_.data(), 2 * std::min(frames, kFrames), out);
    }
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 0.0f; }
    int GetCurrentPos() override { return 0; }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

private:
    static constexpr int kFrames = 4410;
    std::vector<float> buffer_;
};

// A card that takes 48 kHz only, at the default latency's buffer: a 1 kHz tone into a deck's
// line input comes out of the card at 1 kHz, whole (the input block each buffer brings is the
// block the output plays, with no frame lost or doubled between them).
TEST(AudioOutputAtAnotherRate, ALineInputPlaysThroughAtItsPitchAndWhole) {
    constexpr int kRate = 48000, kBuffer = 1184;
    constexpr double kToneHz = 1000.0;
    PassThroughInput line;
    FakeLiveInput other, mic;
    CZUMixer mixer(22050);
    mixer.AddMixerChannel(&line);
    mixer.SetFaderPosition(0, 127);
    ZUPumpedAudioDevice card;
    TCAdevice entry = dravik::test::pumpedDevice("card at 48 kHz", &card, 2, 2, kBuffer);
    entry.rate = kRate;
    addExtraAudioDevice(entry);
    scanAudioDevices();
    {
        ZULiveInputBuffer* decks[2] = {&line, &other};
        ZUAudioMultiOutput output(&mixer, decks, &mic, nullptr);
        output.updateAudioDevices(indexOf("card at 48 kHz"), -1, kBuffer, nullptr, 0);
        ASSERT_EQ(output.getLatency(), kBuffer);
        output.updateRoutingForInputDeck(0, 1);
        output.updateRoutingForOutputDeck(0, 1);
        const long frames = kRate / 2;
        std::vector<float> in(2 * static_cast<size_t>(frames)), out(in.size());
        for (long i = 0; i < frames; i++)
            in[2 * i] = in[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * kToneHz * i / kRate));
        for (long done = 0; done < frames; done += kBuffer) {
            const int n = static_cast<int>(std::min<long>(kBuffer, frames - done));
            ASSERT_TRUE(card.pump(in.data() + 2 * done, out.data() + 2 * done, n));
        }
        const long skip = kRate / 10;  // past the fader's ramp
        const float* played = out.data() + 2 * skip;
        const double hz = dravik::test::toneFrequency(played, frames - skip, 2, kRate);
        EXPECT_NEAR(hz / kToneHz, 1.0, 2e-5) << hz << " Hz";
        // Converted twice, linearly: well under the 0.07 of a frame lost at a block's edge.
        EXPECT_LT(dravik::test::largestMisfit(played, frames - skip, 2, kRate, kToneHz), 0.005);
        EXPECT_GT(*std::max_element(played, played + 2 * (frames - skip)), 0.4f);
    }
    clearExtraAudioDevices();
    freeScanAudioDevices();
}

}  // namespace
