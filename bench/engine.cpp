// The whole engine chain, device callback to device buffer: two sources through their
// mixer channels (equaliser and cut-off filter on), headphone mix, master limiter,
// routing to a 4-channel pumped device. Prints the multiple of real time for 512-frame
// blocks and the worst 128-frame block over 10 minutes of audio.

#include "CCAoutput.h"
#include "CZUMixer.h"
#include "CZUMixerChannel.h"
#include "ZUAudioMultiOutput.h"
#include "ZUAudioSignalSource.h"
#include "ZUPumpedAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kAudioSeconds = 600.0;

// A sine with a little noise, standing in where no deck plays.
class ToneSource : public ZUAudioSignalSource {
public:
    explicit ToneSource(double hz) : step_(2.0 * std::numbers::pi * hz / 44100.0) {}
    void GetSamples(float* buffer, int frames) override {
        for (int i = 0; i < frames; i++) {
            phase_ += step_;
            if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            noise_ = noise_ * 1664525u + 1013904223u;
            const float v = 0.4f * static_cast<float>(std::sin(phase_)) + (noise_ >> 9) * 1e-9f;
            buffer[2 * i] = buffer[2 * i + 1] = v;
        }
    }
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 124.0f; }
    int GetCurrentPos() override { return 0; }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

private:
    double step_;
    double phase_ = 0.0;
    unsigned noise_ = 1;
};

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
        addExtraAudioDevice(d);
        scanAudioDevices();
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, nullptr, nullptr, nullptr);
        output->updateAudioDevices(getAudioDeviceTotal(0, 0) - 1, -1, 512, nullptr, 0);
        output->updateRoutingForOutputDeck(0, 1);
        output->updateRoutingForOutputDeck(1, 1);
        output->updateRoutingForOutputSamplerMic(1);
        output->updateRoutingForOutputHeadphones(2);
        output->setLimiter(true);
    }
    ~Engine() {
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
void run(Engine& engine, int blockFrames, double& seconds, double& worstUs) {
    std::vector<float> out(static_cast<size_t>(blockFrames) * 4);
    const long blocks = std::lround(kAudioSeconds * 44100.0 / blockFrames);
    using Clock = std::chrono::steady_clock;
    worstUs = 0.0;
    const auto start = Clock::now();
    for (long i = 0; i < blocks; i++) {
        const auto before = Clock::now();
        engine.device.pump(nullptr, out.data(), blockFrames);
        worstUs = std::max(worstUs, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The device layer traces to standard output; the figures alone go there.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

int main() {
    ToneSource a(110.0), b(164.8);
    double seconds = 0.0, worst512 = 0.0, worst128 = 0.0;
    {
        QuietStdout quiet;
        Engine engine(&a, &b);
        run(engine, 512, seconds, worst512);
        const double realtime = kAudioSeconds / seconds;
        run(engine, 128, seconds, worst128);
        seconds = realtime;
    }
    std::printf("engine 2 sources realtime: %.0f x\n", seconds);
    std::printf("engine worst block 128 frames (sources): %.1f us\n", worst128);
    return 0;
}
