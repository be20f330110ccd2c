// Two decks loaded with generated tracks play through their mixer channels (equaliser and
// filter in the rack), the mixer and the limiter into a pumped 4-channel device; the
// crossfader moves from one deck to the other while the headphones listen to the second
// deck. The whole path renders under the audio-thread mark.

#include "PumpedDevice.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>

namespace {

// Tells the decks apart by frequency: each gets its own pure tone, so a tone's strength in a
// device channel shows which deck reaches it. The tracks are generated, encoded and loaded before
// anything plays, then each pumped block draws audio from the decks through the channels and the
// mixer into the output. Playback runs on between the two measurements, so the second continues
// where the first stopped. The mixer, the channels and the decks have to outlive the output that
// renders them.
constexpr int kChannels = 4;
constexpr int kBlock = 512;

// Both sides get the same sample, so one limit serves the left and the right device channel. The
// peak of 16000 out of 32768 is about 0.49 of full scale, the level to read the amplitude limits
// against.
std::vector<short> tone(double hz, int frames) {
    std::vector<short> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        s[2 * i] = s[2 * i + 1] =
            static_cast<short>(std::lround(16000 * std::sin(2 * std::numbers::pi * hz * i / 44100)));
    return s;
}

// Amplitude of `hz` in one device channel over the last `frames` frames (whole cycles).
double amplitude(const std::vector<float>& out, int channel, double hz, int frames) {
    // The samples are interleaved: 20 blocks give 40960 floats, that is 10240 frames, and a window
    // of 4410 sums frames 5830 to 10239. The 0.13 s before that leaves the fader ramps time to
    // finish.
    const int total = static_cast<int>(out.size()) / kChannels;
    std::complex<double> sum = 0;
    for (int i = total - frames; i < total; i++) {
        const double w = 2 * std::numbers::pi * hz * i / 44100;
        sum += static_cast<double>(out[static_cast<size_t>(i) * kChannels + channel]) *
               std::complex<double>(std::cos(w), -std::sin(w));
    }
    // A sine of peak A correlates to about A * frames / 2, hence the factor 2. Taking the
    // magnitude drops the phase, so a delay along the path does not matter.
    return 2 * std::abs(sum) / frames;
}

TEST(EngineEndToEnd, CrossfaderMovesFromOneDeckToTheOtherOnTheRoutedChannels) {
    ZUDatabase library_;
    dravik::test::TempDir dir;
    ASSERT_TRUE(decktest::encode(tone(441, 4 * 44100), dir.file("a.wav"), dir.path(), decktest::kWav));
    ASSERT_TRUE(decktest::encode(tone(1050, 4 * 44100), dir.file("b.wav"), dir.path(), decktest::kWav));
    // Both decks are given the library's address, so it is declared before them and destroyed
    // after them.
    CSoundSource deckA(0, ZUString(dir.path().c_str()), &library_), deckB(1, ZUString(dir.path().c_str()), &library_);
    ASSERT_TRUE(decktest::loadFully(deckA, dir.file("a.wav")));
    ASSERT_TRUE(decktest::loadFully(deckB, dir.file("b.wav")));

    CZUMixerChannel channelA(&deckA, nullptr, 0), channelB(&deckB, nullptr, 0), masterFx(nullptr, nullptr, 1);
    CZUMixer mixer(22050);
    mixer.AddMixerChannel(&channelA);
    mixer.AddMixerChannel(&channelB);
    mixer.SetMasterFXChannel(&masterFx);
    mixer.SetCrossfaderCurveStartPoint(50, false);
    mixer.SetCrossfaderChannel(0, 0);
    mixer.SetCrossfaderChannel(1, 1);
    mixer.SetFaderPosition(0, 127);
    mixer.SetFaderPosition(1, 127);
    mixer.SetCuePFLFaderPosition(1, 127);  // the headphones listen to deck B
    channelA.SetEq(3, -6.0f);
    channelB.SetEq(1, -6.0f);

    ZUPumpedAudioDevice device;
    const int index = dravik::test::listPumpedDevice(device, "pumped", kChannels);
    {
        ZUAudioMultiOutput output(&mixer, nullptr, nullptr, nullptr);
        output.updateAudioDevices(index, -1, kBlock, nullptr, 0);
        // Decks and sampler/microphone share pair 1, so device channels 0 and 1 carry the mixed
        // master, where the crossfader acts. The headphones get pair 2, channels 2 and 3.
        output.updateRoutingForOutputDeck(0, 1);
        output.updateRoutingForOutputDeck(1, 1);
        output.updateRoutingForOutputSamplerMic(1);
        output.updateRoutingForOutputHeadphones(2);
        output.setLimiter(true);
        deckA.PlayPause(1);
        deckB.PlayPause(1);

        // EXPECT rather than ASSERT inside, since a failing ASSERT returns without a value and
        // this lambda returns the buffer.
        auto play = [&](int blocks) {
            std::vector<float> out(static_cast<size_t>(blocks) * kBlock * kChannels);
            for (int b = 0; b < blocks; b++)
                EXPECT_TRUE(device.pump(nullptr, out.data() + static_cast<size_t>(b) * kBlock * kChannels, kBlock));
            return out;
        };
        const int window = 4410;  // 0.1 s: whole cycles of both tones
        mixer.SetCrossfaderPosition(0);
        std::vector<float> out = play(20);
        for (int ch : {0, 1}) {
            EXPECT_GT(amplitude(out, ch, 441, window), 0.3) << ch;
            EXPECT_LT(amplitude(out, ch, 1050, window), 0.003) << ch;
        }
        // The crossfader shuts deck B out of the master here, yet the headphones must still carry
        // it: the cue feed does not follow the crossfader.
        for (int ch : {2, 3}) {
            EXPECT_GT(amplitude(out, ch, 1050, window), 0.2) << ch;
            EXPECT_LT(amplitude(out, ch, 441, window), 0.003) << ch;
        }

        mixer.SetCrossfaderPosition(127);
        out = play(20);
        for (int ch : {0, 1}) {
            EXPECT_GT(amplitude(out, ch, 1050, window), 0.2) << ch;
            EXPECT_LT(amplitude(out, ch, 441, window), 0.003) << ch;
        }
        // 40 blocks of 512 are 20480 frames, so deck A must be past 20380: it kept running while
        // faded out. The tracks last 176400 frames, so neither ends during the test.
        EXPECT_GT(deckA.GetCurrentPos(), 40 * kBlock - 100);
    }
    // Comes after the inner scope has destroyed the output and while the listed device still
    // exists.
    clearExtraAudioDevices();
    freeScanAudioDevices();
}

}  // namespace
