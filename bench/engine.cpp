// The whole engine chain, device callback to device buffer: two decks playing generated
// tracks (one with key lock at +6 %) through their mixer channels (equaliser and cut-off filter on),
// headphone mix, master limiter, routing to a 4-channel pumped device. Prints the
// multiple of real time for 512-frame blocks and the worst 128-frame block, each over 10
// minutes of audio.

#include "BenchTool.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUCodecBase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kAudioSeconds = 600.0;

// Wires two decks through their channels and the mixer to a device that moves only when run()
// pumps it. It keeps pointers to the sources, so the decks must outlive it.
struct Engine {
    Engine(ZUAudioSignalSource* a, ZUAudioSignalSource* b)
        : channel0(a, nullptr, 0), channel1(b, nullptr, 0), masterFx(nullptr, nullptr, 1), mixer(22050) {
        mixer.AddMixerChannel(&channel0);
        mixer.AddMixerChannel(&channel1);
        mixer.SetMasterFXChannel(&masterFx);
        mixer.SetCrossfaderCurveStartPoint(50, false);
        mixer.SetCrossfaderChannel(0, 0);
        mixer.SetCrossfaderChannel(1, 1);
        mixer.SetCrossfaderPosition(64);
        for (int ch : {0, 1}) {
            mixer.SetFaderPosition(ch, 127);
            mixer.SetCuePFLFaderPosition(ch, 110);
        }
        mixer.SetCuePgmMixPosition(64);
        for (CZUMixerChannel* channel : {&channel0, &channel1}) {
            // Gains other than zero give the equaliser real work to do.
            channel->SetEq(1, -6.0f);
            channel->SetEq(3, 3.0f);
            channel->SetFxDryWet(19, 0.3f);  // the filter knob, low-pass side
        }
        TCAdevice d;
        d.kind = kCAdevicePumped;
        d.name = const_cast<char*>("bench");
        d.pumped = &device;
        d.outputChannels = 4;
        d.rate = 44100;
        d.minBufferFrames = 32;
        d.maxBufferFrames = 4096;
        // The device has to be registered before the scan and the scan done before the output is
        // set up, because the output picks its device by index.
        addExtraAudioDevice(d);
        scanAudioDevices();
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, nullptr, nullptr, nullptr);
        // Total minus one is the last index, which relies on the device added above being at the
        // end of the list.
        output->updateAudioDevices(getAudioDeviceTotal(0, 0) - 1, -1, 512, nullptr, 0);
        // Both decks and the sampler share output 1, while the headphones get output 2 of the
        // four-channel device.
        output->updateRoutingForOutputDeck(0, 1);
        output->updateRoutingForOutputDeck(1, 1);
        output->updateRoutingForOutputSamplerMic(1);
        output->updateRoutingForOutputHeadphones(2);
        output->setLimiter(true);
    }
    ~Engine() {
        // The output goes first, while the device and the scanned list still exist. The other
        // members are destroyed only after this body has ended.
        output.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }
    CZUMixerChannel channel0, channel1, masterFx;
    CZUMixer mixer;
    ZUPumpedAudioDevice device;
    std::unique_ptr<ZUAudioMultiOutput> output;
};

// Seconds of wall time for the blocks, and the worst block in microseconds.
void run(Engine& engine, CSoundSource* const* decks, int blockFrames, double& seconds, double& worstUs) {
    // Four interleaved channels per frame, matching the device's outputChannels.
    std::vector<float> out(static_cast<size_t>(blockFrames) * 4);
    // Rounded to whole blocks: 512 frames give 51680 blocks and 128 frames give 206719.
    const long blocks = std::lround(kAudioSeconds * 44100.0 / blockFrames);
    using Clock = std::chrono::steady_clock;
    worstUs = 0.0;
    const auto start = Clock::now();
    // Every 30 seconds of audio, 2584 blocks of 512. The deck at +6 % uses about 31.8 seconds of
    // its minute in that time, so neither track runs out. Block 0 rewinds too, so each run starts
    // from the beginning.
    const long rewindEvery = std::lround(30.0 * 44100.0 / blockFrames);
    double paused = 0.0;
    for (long i = 0; i < blocks; i++) {
        if (i % rewindEvery == 0) {
            // The tracks are a minute long: both decks jump back to the start.
            const auto pause = Clock::now();
            for (int d = 0; d < 2; d++)
                decks[d]->SetPositionAsync(0.0);
            // The time spent on the rewind calls is collected here and taken off the total at the
            // end.
            paused += std::chrono::duration<double>(Clock::now() - pause).count();
        }
        // Read for each block, so the worst figure covers the pump call alone.
        const auto before = Clock::now();
        engine.device.pump(nullptr, out.data(), blockFrames);
        worstUs = std::max(worstUs, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count() - paused;
}

// A minute of two tones and a little noise, as a 16-bit stereo WAV file.
bool writeTrack(const std::string& path, double hz) {
    const int frames = 60 * 44100;
    std::vector<short> samples(2 * static_cast<size_t>(frames));
    unsigned noise = 1;
    for (int i = 0; i < frames; i++) {
        // The generator wraps in unsigned arithmetic. Its top four bits add 0 to 15 sample steps
        // of noise.
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 44100.0;
        const double v =
            0.3 * std::sin(2 * std::numbers::pi * hz * t) + 0.2 * std::sin(2 * std::numbers::pi * 3.7 * hz * t);
        // The tones together stay within 0.5 of full scale, about 16384, so the noise cannot push
        // a sample past the range of a short. Both channels get the same value.
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<short>(std::lround(32767 * v) + static_cast<int>(noise >> 28));
    }
    std::ofstream out(path, std::ios::binary);
    // The helpers write the machine's own byte order; WAV expects little-endian.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its first 8 bytes: a 44-byte header less 8 is 36, plus 10584000
    // bytes of samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, two channels, the sample rate, 176400 bytes per
    // second, 4 bytes per frame and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    // A failed open or write leaves the stream in a failed state, so this one test covers them
    // all.
    return static_cast<bool>(out);
}

// Opens the file and waits until the deck can play it. One deadline of 60 seconds covers all three
// waits. Running out of time while opening or loading returns false, but an unfinished analysis
// does not.
bool load(CSoundSource& deck, const std::string& path) {
    ZUCodecBase::OpenStruct request;
    request.path = ZUString(path.c_str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Asks again until the deck accepts the request by returning 1.
    while (deck.OpenFileName(&request, nullptr) != 1)
        if (std::chrono::steady_clock::now() > end) return false;
    while (deck.isLoadPending() || deck.GetLoadingProgressPercent() < 100) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The deck's tempo analysis runs once after loading; timing starts after it.
    while (!deck.isAnalysisDone() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/dravik-bench-engine-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    double realtime = 0.0, worst128 = 0.0;
    bool ok = writeTrack(dir + "/a.wav", 110.0) && writeTrack(dir + "/b.wav", 164.8);
    if (ok) {
        // Lives until the end of this block, which is why the results are printed after it.
        bench::QuietStdout quiet;
        // Destruction runs in reverse: the engine goes first, then the decks it reads from, then
        // the library they use.
        ZUDatabase library;
        CSoundSource deckA(0, ZUString(dir.c_str()), &library), deckB(1, ZUString(dir.c_str()), &library);
        ok = load(deckA, dir + "/a.wav") && load(deckB, dir + "/b.wav");
        if (ok) {
            // Deck B plays 6 % fast with key lock.
            deckB.SetPitch(600);
            deckB.SetMasterTempo(1);
            deckA.PlayPause(1);
            deckB.PlayPause(1);
            CSoundSource* decks[2] = {&deckA, &deckB};
            Engine engine(&deckA, &deckB);
            double seconds = 0.0, worst512 = 0.0;
            run(engine, decks, 512, seconds, worst512);
            // Taken before the second run, which overwrites seconds. 600 seconds of audio handled
            // in 6 would print 100.
            realtime = kAudioSeconds / seconds;
            run(engine, decks, 128, seconds, worst128);
        }
    }
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot hide the results. By now the
    // decks that used the folder are gone.
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        std::fprintf(stderr, "engine benchmark: the test tracks could not be made or loaded\n");
        return 1;
    }
    std::printf("engine 2 decks realtime: %.0f x\n", realtime);
    std::printf("engine worst block 128 frames: %.1f us\n", worst128);
    return 0;
}
