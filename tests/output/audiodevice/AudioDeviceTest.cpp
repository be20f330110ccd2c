// The device layer: the table, the null device's clock and rate conversion, block
// splitting, the pumped device, and the real ALSA path through ALSA's null PCM and its
// file plug-in.

#include "LogCapture.h"
#include "TempDir.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the callbacks saw; written on the I/O thread, read by the test.
struct Seen {
    std::atomic<int> outputCalls{0};
    std::atomic<int> inputCalls{0};
    std::atomic<int> lastOutputFrames{0};
    std::atomic<int> largestOutputFrames{0};
    std::atomic<int> lastInputFrames{0};
    std::atomic<int> largestInputFrames{0};
    std::atomic<int> lastInputChannels{0};
    std::atomic<bool> inputSilent{true};
    std::atomic<long> framesRendered{0};
};

void noteLargest(std::atomic<int>& largest, int frames) {
    int seen = largest.load();
    while (frames > seen && !largest.compare_exchange_weak(seen, frames)) {
    }
}

// Left: a ramp of frame numbers modulo 1000 in thousandths; right: its negative.
int rampOut(float* out, int frames, int channels, void* data) {
    auto* seen = static_cast<Seen*>(data);
    long frame = seen->framesRendered.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; i++, frame++) {
        for (int c = 0; c < channels; c++)
            out[i * channels + c] = 0.0f;
        out[i * channels] = static_cast<float>(frame % 1000) / 1000.0f;
        if (channels > 1) out[i * channels + 1] = -out[i * channels];
    }
    seen->framesRendered.store(frame, std::memory_order_relaxed);
    seen->outputCalls++;
    seen->lastOutputFrames = frames;
    noteLargest(seen->largestOutputFrames, frames);
    return frames;
}

int noteIn(float* in, int frames, int channels, void* data) {
    auto* seen = static_cast<Seen*>(data);
    for (int i = 0; i < frames * channels; i++)
        if (in[i] != 0.0f) seen->inputSilent = false;
    seen->inputCalls++;
    seen->lastInputFrames = frames;
    seen->lastInputChannels = channels;
    noteLargest(seen->largestInputFrames, frames);
    return frames;
}

template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int indexOf(const char* name) {
    char text[256];
    for (int i = 0; i < getAudioDeviceTotal(0, 0); i++)
        if (getAudioDeviceNameFromIndex(i, text) && std::strcmp(text, name) == 0) return i;
    return -1;
}

TCAdevice pumpedDevice(const char* name, ZUPumpedAudioDevice* device, int outputs, int inputs, int rate, int minBuffer,
                       int maxBuffer) {
    TCAdevice d;
    d.kind = kCAdevicePumped;
    d.name = const_cast<char*>(name);
    d.pumped = device;
    d.outputChannels = outputs;
    d.inputChannels = inputs;
    d.rate = rate;
    d.minBufferFrames = minBuffer;
    d.maxBufferFrames = maxBuffer;
    d.bufferFrames = minBuffer;
    return d;
}

TCAdevice alsaDevice(const char* name, const char* pcm, int outputs, int inputs) {
    TCAdevice d;
    d.kind = kCAdeviceAlsa;
    d.name = const_cast<char*>(name);
    d.pcmName = const_cast<char*>(pcm);
    d.outputChannels = outputs;
    d.inputChannels = inputs;
    return d;
}

class AudioDeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        clearExtraAudioDevices();
        setNullAudioDeviceFormat(2, 2, 44100, 32, 8192);
        freeScanAudioDevices();
    }
};

TEST_F(AudioDeviceTest, WithoutASoundCardTheNullDeviceIsListedAsDefaultAndInputOnlyDevicesAreNot) {
    ZUPumpedAudioDevice inputsOnly;
    addExtraAudioDevice(pumpedDevice("inputs only", &inputsOnly, 0, 2, 44100, 32, 4096));
    scanAudioDevices();
    const int null = indexOf("null");
    ASSERT_GE(null, 0);
    EXPECT_EQ(getDefaultAudioDeviceIndex(true), null);
    EXPECT_EQ(getDefaultAudioDeviceIndex(false), null);
    EXPECT_EQ(getAudioDeviceOutputChannels(null), 2);
    EXPECT_EQ(indexOf("inputs only"), -1);
    EXPECT_EQ(getAudioDeviceOutputChannels(getAudioDeviceTotal(0, 0)), 0);
    char name[256] = "x";
    EXPECT_FALSE(getAudioDeviceNameFromIndex(-1, name));
    EXPECT_STREQ(name, "");
}

TEST_F(AudioDeviceTest, NullDeviceAt48000With512FramesAsksTheEngineFor470) {
    setNullAudioDeviceFormat(4, 0, 48000, 64, 4096);
    scanAudioDevices();
    const int null = indexOf("null");
    ASSERT_GE(null, 0);
    EXPECT_EQ(getAudioDeviceOutputChannels(null), 4);
    Seen seen;
    unsigned inputs = 9, outputs = 0;
    {
        // Timed from before the device starts: its clock may catch up on blocks missed while
        // this thread was paused, but it never runs ahead of its start.
        const auto start = std::chrono::steady_clock::now();
        CCAoutput out(null, -1, 44100, inputs, outputs, noteIn, rampOut, 512, &seen);
        EXPECT_TRUE(out.IsStarted());
        EXPECT_EQ(out.GetLatency(), 512);
        EXPECT_EQ(outputs, 4u);
        EXPECT_EQ(inputs, 0u);
        ASSERT_TRUE(waitFor([&] { return seen.outputCalls >= 10; }, std::chrono::seconds(60)));
        // Paced by its clock: the tenth block of 512 frames at 48000 Hz starts 96 ms in.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
        EXPECT_EQ(seen.lastOutputFrames, 470);
        EXPECT_EQ(seen.largestOutputFrames, 470);
    }
    const int calls = seen.outputCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(seen.outputCalls, calls) << "callbacks after the connection closed";
}

TEST_F(AudioDeviceTest, PumpedDeviceClampsTheBufferSplitsLongBlocksAndConverts) {
    ZUPumpedAudioDevice plain, fast;
    addExtraAudioDevice(pumpedDevice("plain", &plain, 2, 2, 44100, 32, 16384));
    addExtraAudioDevice(pumpedDevice("fast", &fast, 2, 0, 48000, 32, 4096));
    scanAudioDevices();
    Seen seen;
    unsigned inputs = 0, outputs = 0;
    {
        CCAoutput small(indexOf("plain"), -1, 44100, inputs, outputs, noteIn, rampOut, 16, &seen);
        EXPECT_EQ(small.GetLatency(), 32);
    }
    EXPECT_FALSE(plain.isOpen());

    CCAoutput big(indexOf("plain"), -1, 44100, inputs, outputs, noteIn, rampOut, 10000, &seen);
    EXPECT_EQ(big.GetLatency(), 10000);
    EXPECT_EQ(inputs, 2u);
    std::vector<float> in(2 * 10000, 0.0f), out(2 * 10000, 1.0f);
    ASSERT_TRUE(plain.pump(in.data(), out.data(), 10000));
    EXPECT_EQ(seen.outputCalls, 3);  // 4410 + 4410 + 1180
    EXPECT_EQ(seen.largestOutputFrames, 4410);
    EXPECT_EQ(seen.lastOutputFrames, 1180);
    EXPECT_EQ(seen.inputCalls, 3);
    EXPECT_EQ(seen.largestInputFrames, 4410);
    EXPECT_EQ(seen.lastInputChannels, 2);
    for (int i : {0, 4409, 4410, 9999})
        EXPECT_FLOAT_EQ(out[2 * i], static_cast<float>(i % 1000) / 1000.0f) << i;

    // At 48000 Hz 512 device frames come from 470 engine frames, the last frame matching.
    Seen fastSeen;
    CCAoutput converted(indexOf("fast"), -1, 44100, inputs, outputs, noteIn, rampOut, 512, &fastSeen);
    EXPECT_EQ(inputs, 0u);
    ASSERT_TRUE(fast.pump(nullptr, out.data(), 512));
    EXPECT_EQ(fastSeen.lastOutputFrames, 470);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 511], 0.469f);
    EXPECT_NEAR(out[2 * 256], 0.235f, 1e-5);  // frame 256 of 512 reads engine frame 235 of 470
    EXPECT_FLOAT_EQ(out[2 * 256 + 1], -out[2 * 256]);
}

// The real ALSA path on a machine without a card: ALSA's null PCM plays and captures.
TEST_F(AudioDeviceTest, AlsaNullPcmRunsPlaybackAndCaptureOnItsOwnThread) {
    addExtraAudioDevice(alsaDevice("alsa null", "null", 2, 2));
    scanAudioDevices();
    const int device = indexOf("alsa null");
    ASSERT_GE(device, 0);
    EXPECT_EQ(getAudioDeviceInputChannels(device), 2);
    Seen seen;
    unsigned inputs = 0, outputs = 0;
    {
        CCAoutput out(device, -1, 44100, inputs, outputs, noteIn, rampOut, 256, &seen);
        ASSERT_TRUE(out.IsStarted());
        EXPECT_EQ(outputs, 2u);
        EXPECT_EQ(inputs, 2u);
        EXPECT_EQ(out.GetOutputRate(), 44100.0);
        ASSERT_TRUE(waitFor([&] { return seen.outputCalls >= 20 && seen.inputCalls >= 5; }));
        EXPECT_EQ(seen.largestOutputFrames, out.GetLatency());
        EXPECT_LE(seen.largestInputFrames, out.GetLatency());
        EXPECT_EQ(seen.lastInputChannels, 2);
        EXPECT_TRUE(seen.inputSilent);
    }
    const int calls = seen.outputCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.outputCalls, calls);
}

// A render that takes longer than the device's buffer lasts would run a card dry: the layer
// counts it (also on a PCM without a clock, which never reports it) and logs it, once.
struct Stalling {
    Seen seen;
    int stallAtCall = -1;
};

int stallOnce(float* out, int frames, int channels, void* data) {
    auto* stalling = static_cast<Stalling*>(data);
    if (stalling->seen.outputCalls == stalling->stallAtCall)
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return rampOut(out, frames, channels, &stalling->seen);
}

TEST_F(AudioDeviceTest, AlsaPathCountsAndLogsEachPeriodWrittenTooLate) {
    addExtraAudioDevice(alsaDevice("alsa null", "null", 2, 0));
    scanAudioDevices();
    const int device = indexOf("alsa null");
    ASSERT_GE(device, 0);
    for (const int stallAt : {-1, 10}) {
        dravik::test::LogCapture log;
        const long before = getAudioDeviceUnderruns();
        Stalling stalling;
        stalling.stallAtCall = stallAt;
        unsigned inputs = 0, outputs = 0;
        {
            // A buffer of two 93 ms periods: a busy machine's preemption stays well inside it.
            CCAoutput out(device, -1, 44100, inputs, outputs, nullptr, stallOnce, 4096, &stalling);
            ASSERT_EQ(out.GetLatency(), 4096);
            ASSERT_TRUE(out.IsStarted());
            ASSERT_TRUE(waitFor([&] { return stalling.seen.outputCalls >= 40; }));
        }
        const long counted = getAudioDeviceUnderruns() - before;
        if (stallAt < 0) {
            EXPECT_EQ(counted, 0);
            EXPECT_FALSE(log.contains("underrun")) << log.text();
        } else {
            EXPECT_EQ(counted, 1);
            EXPECT_TRUE(log.contains("audio device: 1 underruns since the last report, 1 since it opened"))
                << log.text();
        }
    }
}

// A sound card's stand-in, as the set benchmark's paced sink: a FIFO drained at 44.1 kHz, one
// 256-frame period a tick, from a real-time thread where permitted; the pipe is the card's
// buffer. A run of periods found short is one underrun; counting starts with the first full
// period and ends when the writer closes the FIFO.
class PacedFifoCard {
public:
    PacedFifoCard(const std::string& path, int bufferFrames) {
        mkfifo(path.c_str(), 0600);
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ >= 0) capacity_ = fcntl(fd_, F_SETPIPE_SZ, bufferFrames * kFrameBytes) / kFrameBytes;
        reader_ = std::thread([this] { run(); });
    }
    ~PacedFifoCard() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    void stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    int capacityFrames() const { return capacity_; }
    long underruns() const { return underruns_; }

private:
    static constexpr int kPeriodFrames = 256;
    static constexpr int kFrameBytes = 2 * sizeof(float);
    static constexpr int kPageBytes = 4096;  // a pipe's room comes in pages

    void run() {
        sched_param realtime{};
        realtime.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
        char period[kPeriodFrames * kFrameBytes];
        const auto tickTime = std::chrono::nanoseconds(kPeriodFrames * 1000000000LL / 44100);
        auto next = std::chrono::steady_clock::now();
        bool counting = false, inDropout = false;
        while (!stop_) {
            next += tickTime;
            std::this_thread::sleep_until(next);
            // Woken late with the pipe full, the writer waited on this reader: a card plays on its
            // own clock, so the schedule starts again instead of draining the pipe in a burst.
            int queued = 0;
            if (std::chrono::steady_clock::now() - next >= tickTime && ioctl(fd_, FIONREAD, &queued) == 0 &&
                queued + kPageBytes >= capacity_ * kFrameBytes)
                next = std::chrono::steady_clock::now();
            size_t got = 0;
            bool writer = true;
            while (got < sizeof period) {
                const ssize_t n = read(fd_, period + got, sizeof period - got);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                    continue;
                }
                writer = n != 0;
                break;
            }
            if (got == sizeof period) {
                counting = true;
                inDropout = false;
            } else if (!writer) {
                counting = inDropout = false;
            } else if (counting && !inDropout) {
                underruns_++;
                inDropout = true;
            }
        }
    }

    int fd_ = -1;
    int capacity_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> underruns_{0};
    std::thread reader_;
};

// A render that runs late for some periods: from a call on, `calls` calls take `ms` each.
struct Late {
    Seen seen;
    int from = -1;
    int calls = 0;
    int ms = 0;
};

int renderLate(float* out, int frames, int channels, void* data) {
    auto* late = static_cast<Late*>(data);
    const int call = late->seen.outputCalls;
    if (late->from >= 0 && call >= late->from && call < late->from + late->calls)
        std::this_thread::sleep_for(std::chrono::milliseconds(late->ms));
    return rampOut(out, frames, channels, &late->seen);
}

// On a PCM without a clock, a FIFO drained as a card drains its buffer, the layer counts the
// underruns the card counts: after one stall past the buffer, and after periods that each came
// in less than the buffer's time but later than the device played them, so that the buffer
// drained over several and then ran dry at each.
TEST_F(AudioDeviceTest, AlsaPathCountsTheUnderrunsAPacedCardCounts) {
    constexpr int kPeriod = 1024;  // two periods fill the card's pipe exactly: 16 KiB of float stereo
    struct Case {
        const char* what;
        int from, calls, ms;
        long cardAtLeast;
    };
    const Case cases[] = {
        {"steady", -1, 0, 0, 0},
        {"one stall past the buffer", 30, 1, 150, 1},
        {"six periods of 33 ms for 23 ms of sound", 30, 6, 33, 1},
        // Each under the buffer's 46 ms, and still the card runs dry again and again.
        {"fifteen periods of 33 ms for 23 ms of sound", 30, 15, 33, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dravik::test::TempDir dir;
        const std::string fifo = dir.file("card.fifo");
        PacedFifoCard card(fifo, 2 * kPeriod);
        ASSERT_EQ(card.capacityFrames(), 2 * kPeriod);
        const std::string pcm = "file:'" + fifo + "',raw";
        clearExtraAudioDevices();
        addExtraAudioDevice(alsaDevice("paced card", pcm.c_str(), 2, 0));
        scanAudioDevices();
        const int device = indexOf("paced card");
        ASSERT_GE(device, 0);
        const long before = getAudioDeviceUnderruns();
        Late late;
        late.from = c.from;
        late.calls = c.calls;
        late.ms = c.ms;
        unsigned inputs = 0, outputs = 0;
        {
            CCAoutput out(device, -1, 44100, inputs, outputs, nullptr, renderLate, kPeriod, &late);
            ASSERT_EQ(out.GetLatency(), kPeriod);
            ASSERT_TRUE(out.IsStarted());
            ASSERT_TRUE(waitFor([&] { return late.seen.outputCalls >= 60; }, std::chrono::seconds(20)));
        }
        card.stop();
        const long counted = getAudioDeviceUnderruns() - before;
        EXPECT_GE(card.underruns(), c.cardAtLeast);
        EXPECT_LE(std::labs(counted - card.underruns()), 1) << "layer " << counted << ", card " << card.underruns();
    }
}

// ALSA's file plug-in writes what the ALSA path plays: the engine's frames arrive whole
// and in order.
TEST_F(AudioDeviceTest, AlsaFilePluginReceivesExactlyWhatTheEngineRendered) {
    dravik::test::TempDir dir;
    const std::string path = dir.file("out.raw");
    const std::string pcm = "file:'" + path + "',raw";
    addExtraAudioDevice(alsaDevice("alsa file", pcm.c_str(), 2, 0));
    scanAudioDevices();
    const int device = indexOf("alsa file");
    ASSERT_GE(device, 0);
    Seen seen;
    unsigned inputs = 0, outputs = 0;
    {
        CCAoutput out(device, -1, 44100, inputs, outputs, noteIn, rampOut, 441, &seen);
        ASSERT_TRUE(out.IsStarted());
        ASSERT_TRUE(waitFor([&] { return seen.framesRendered >= 20000; }));
    }
    std::ifstream file(path, std::ios::binary);
    const auto bytes = std::filesystem::file_size(path);
    ASSERT_GE(bytes, 2u * 4 * 10000);
    std::vector<float> samples(bytes / 4);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    for (int i = 0; i < 10000; i++) {
        ASSERT_FLOAT_EQ(samples[2 * i], static_cast<float>(i % 1000) / 1000.0f) << i;
        ASSERT_FLOAT_EQ(samples[2 * i + 1], -samples[2 * i]) << i;
    }
}

// A separate input device captures on its own PCM beside the output device's playback;
// an input device that cannot capture leaves the output playing alone.
TEST_F(AudioDeviceTest, SeparateInputDeviceCapturesOnASecondPcm) {
    dravik::test::TempDir dir;
    const std::string pcm = "file:'" + dir.file("out.raw") + "',raw";
    ZUPumpedAudioDevice pumpedInput;
    addExtraAudioDevice(alsaDevice("playback only", pcm.c_str(), 2, 0));
    addExtraAudioDevice(alsaDevice("capture", "null", 2, 4));
    addExtraAudioDevice(pumpedDevice("pumped", &pumpedInput, 2, 2, 44100, 32, 4096));
    scanAudioDevices();
    Seen seen;
    unsigned inputs = 0, outputs = 0;
    {
        CCAoutput out(indexOf("playback only"), indexOf("capture"), 44100, inputs, outputs, noteIn, rampOut, 256,
                      &seen);
        EXPECT_EQ(outputs, 2u);
        EXPECT_EQ(inputs, 4u);
        ASSERT_TRUE(waitFor([&] { return seen.inputCalls >= 5; }));
        EXPECT_EQ(seen.lastInputChannels, 4);
    }
    dravik::test::LogCapture log;
    {
        CCAoutput out(indexOf("playback only"), indexOf("pumped"), 44100, inputs, outputs, noteIn, rampOut, 256, &seen);
        EXPECT_TRUE(out.IsStarted());
        EXPECT_EQ(inputs, 0u);
    }
    EXPECT_TRUE(log.contains("error creating aggregate audio device"));
}

}  // namespace

TEST(AlsaChannelCount, ADeviceOpensWithTheChannelsItHasNotWithAConvertersRange) {
    struct Case {
        bool hardware;
        int least, most, wanted, expected;
        const char* what;
    };
    const Case cases[] = {
        {false, 1, 32, 2, 2, "a sound server's PCM folds 32 channels into stereo: stereo"},
        {false, 1, 1 << 20, 2, 2, "a plug-in without a real limit"},
        {false, 4, 32, 2, 4, "a converter that takes no fewer than 4"},
        {false, 1, 32, 8, 8, "a count asked for inside the range"},
        {false, 6, 6, 2, 6, "a fixed layout"},
        {true, 2, 8, 2, 8, "a card's own PCM has all its channels"},
        {true, 2, 2, 2, 2, "a stereo card"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcmChannelCount(c.hardware, c.least, c.most, c.wanted), c.expected) << c.what;
}
