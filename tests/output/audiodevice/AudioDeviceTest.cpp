// The device layer: the table, the null device's clock and rate conversion, block
// splitting, the pumped device, a card at another rate than the engine's keeping a tone's
// pitch both ways, and the real ALSA path through ALSA's null PCM and its file plug-in,
// also held at 48 and 96 kHz.

#include "HeldOff.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "ToneMeasure.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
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

// ALSA PCMs that take one rate only, the way a card that does not take 44.1 kHz is met: a plug
// whose slave is fixed at the rate over the file plug-in, which writes what is played and reads
// what is captured from a file. The test's ALSA configuration adds the PCM beside the system's.
class FixedRateAlsa {
public:
    FixedRateAlsa() {
        const char* before = std::getenv("ALSA_CONFIG_PATH");
        if (before) before_ = before;
        had_ = before != nullptr;
        const std::string conf = dir_.file("asound.conf");
        std::ofstream(conf) << "<" << snd_config_topdir() << "/alsa.conf>\n"
                            << "pcm.fixed_rate {\n"
                               "  @args [ FILE RATE INFILE ]\n"
                               "  @args.FILE { type string }\n"
                               "  @args.RATE { type integer }\n"
                               "  @args.INFILE { type string default \"\" }\n"
                               "  type plug\n"
                               "  slave {\n"
                               "    pcm { type file slave.pcm null file $FILE infile $INFILE format raw }\n"
                               "    rate $RATE\n"
                               "  }\n"
                               "}\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    ~FixedRateAlsa() {
        if (had_)
            setenv("ALSA_CONFIG_PATH", before_.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
    }
    static std::string pcm(const std::string& file, int rate, const std::string& infile = "") {
        std::string name = "fixed_rate:FILE='" + file + "',RATE=" + std::to_string(rate);
        if (!infile.empty()) name += ",INFILE='" + infile + "'";
        return name;
    }

private:
    dravik::test::TempDir dir_;
    std::string log_ = dir_.file("card.log");
    std::string before_;
    bool had_ = false;
};

std::vector<float> readFloats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(path) / sizeof(float));
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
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

TEST_F(AudioDeviceTest, NullDeviceAt48000With512FramesAsksTheEngineForItsShareOfEachBuffer) {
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
        // 512 x 44100 / 48000 = 470.4 engine frames a buffer: 470 or 471, never rounded away.
        EXPECT_EQ(seen.largestOutputFrames, 471);
        const int calls = seen.outputCalls;
        const long frames = seen.framesRendered;
        EXPECT_NEAR(static_cast<double>(frames) / calls, 470.4, 1.0 / calls);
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

    // At 48000 Hz the device's frames lie between the engine's, each piece going on where the
    // last one ended: the ramp rises by 44100 / 48000 a frame across every piece's edge.
    Seen fastSeen;
    CCAoutput converted(indexOf("fast"), -1, 44100, inputs, outputs, noteIn, rampOut, 512, &fastSeen);
    EXPECT_EQ(inputs, 0u);
    std::vector<float> played;
    for (int frames : {512, 100, 7, 1, 300}) {  // under 1000 engine frames: the ramp does not wrap
        ASSERT_TRUE(fast.pump(nullptr, out.data(), frames));
        played.insert(played.end(), out.begin(), out.begin() + 2 * frames);
    }
    EXPECT_LE(fastSeen.largestOutputFrames, 471);
    const int frames = static_cast<int>(played.size() / 2);
    for (int i = 4; i < frames; i++) {  // after the converter's first frames of silence
        ASSERT_NEAR(played[2 * i] - played[2 * i - 2], 0.001 * 44100 / 48000, 1e-6) << i;
        ASSERT_EQ(played[2 * i + 1], -played[2 * i]) << i;
    }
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

// A sound card's stand-in, as the set benchmark's paced sink: a FIFO drained at the card's rate, one
// 256-frame period a tick, from a real-time thread where permitted; the pipe is the card's
// buffer. A run of periods found short is one underrun; counting starts with the first full
// period and ends when the writer closes the FIFO.
class PacedFifoCard {
public:
    PacedFifoCard(const std::string& path, int bufferFrames, int rate) : rate_(rate) {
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
        const auto tickTime = std::chrono::nanoseconds(kPeriodFrames * 1000000000LL / rate_);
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

    const int rate_;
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
        int rate;
        int from, calls, ms;
        long cardAtLeast;
    };
    const Case cases[] = {
        {"steady", 44100, -1, 0, 0, 0},
        {"one stall past the buffer", 44100, 30, 1, 150, 1},
        {"six periods of 33 ms for 23 ms of sound", 44100, 30, 6, 33, 1},
        // Each under the buffer's 46 ms, and still the card runs dry again and again.
        {"fifteen periods of 33 ms for 23 ms of sound", 44100, 30, 15, 33, 4},
        // A card that takes 48 kHz only: its periods are shorter, and the engine's blocks too.
        {"steady at 48 kHz", 48000, -1, 0, 0, 0},
        {"one stall past the buffer at 48 kHz", 48000, 30, 1, 150, 1},
    };
    FixedRateAlsa alsa;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dravik::test::TempDir dir;
        const std::string fifo = dir.file("card.fifo");
        PacedFifoCard card(fifo, 2 * kPeriod, c.rate);
        ASSERT_EQ(card.capacityFrames(), 2 * kPeriod);
        const std::string pcm = c.rate == 44100 ? "file:'" + fifo + "',raw" : FixedRateAlsa::pcm(fifo, c.rate);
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
            ASSERT_EQ(out.GetOutputRate(), c.rate);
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

// ---- a device at another rate than the engine's: a tone's pitch, both ways

constexpr double kToneHz = 1000.0;
constexpr double kEngineHz = 44100.0;

double toneAt(long frame, double rate) {
    return 0.5 * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(frame) / rate);
}

// The engine's side: renders a tone at the engine rate and keeps the input it is handed, and
// the frames of both in the current pump. Sized before the device starts (the callbacks run
// under the audio thread's mark); the counts are read by the test while an I/O thread runs.
struct ToneEngine {
    explicit ToneEngine(long inputFrames) : input(2 * static_cast<size_t>(inputFrames)) {}
    std::atomic<long> rendered{0};
    std::atomic<long> taken{0};
    std::vector<float> input;
    long outputThisPump = 0;
    long inputThisPump = 0;
};

int toneOut(float* out, int frames, int channels, void* data) {
    auto* engine = static_cast<ToneEngine*>(data);
    long frame = engine->rendered.load();
    for (int i = 0; i < frames; i++, frame++)
        for (int c = 0; c < channels; c++)
            out[i * channels + c] = static_cast<float>(toneAt(frame, kEngineHz));
    engine->rendered.store(frame);
    engine->outputThisPump += frames;
    return frames;
}

int keepIn(float* in, int frames, int channels, void* data) {
    auto* engine = static_cast<ToneEngine*>(data);
    long frame = engine->taken.load();
    for (int i = 0; i < frames && frame < static_cast<long>(engine->input.size() / 2); i++, frame++) {
        engine->input[2 * frame] = in[i * channels];
        engine->input[2 * frame + 1] = in[i * channels + channels - 1];
    }
    engine->taken.store(frame);
    engine->inputThisPump += frames;
    return frames;
}

struct ToneCheck {
    double frequency;
    double misfit;
};

// Past the silence before the input's start-up fill and the converter's first frames.
ToneCheck checkTone(const std::vector<float>& interleaved, int channels, double rate) {
    long silent = 0;
    while (silent < static_cast<long>(interleaved.size() / channels) && interleaved[silent * channels] == 0.0f)
        silent++;
    const long skip = silent + 64;
    const long frames = static_cast<long>(interleaved.size() / channels) - skip;
    const float* from = interleaved.data() + skip * channels;
    // A frame dropped or doubled at a block's edge strays up to 0.07 from a 1 kHz tone of amplitude
    // 0.5; linear interpolation strays 0.0013 at most.
    return {dravik::test::toneFrequency(from, frames, channels, rate),
            dravik::test::largestMisfit(from, frames, channels, rate, kToneHz)};
}

// Relative to the tone: the bound the pitch must keep, 0.002 %.
constexpr double kPitchTolerance = 2e-5;
// Above linear interpolation's stray, below a frame dropped or doubled (see checkTone).
constexpr double kLargestMisfit = 0.005;

// Every buffer size the latency setting offers: its slider's 1 to 90 ms, each rounded down to
// whole 32-frame steps at 44.1 kHz as the settings page opens the device.
std::vector<int> bufferSizes() {
    std::vector<int> sizes;
    for (int ms = 1; ms <= 90; ms++) {
        const int frames = static_cast<int>(std::lround(ms * 44.1)) / 32 * 32;
        if (sizes.empty() || sizes.back() != frames) sizes.push_back(frames);
    }
    return sizes;
}

// A pumped card at 48, 96 and 32 kHz, pumped in its buffers as a card's thread does: the tone
// rendered at 44.1 kHz plays at its pitch, the card's tone taken in reaches the engine at its
// pitch, both without a jump at any block's edge, and each pump meets the engine with input and
// output blocks of one length (the live inputs hand their block on as the output's block).
TEST_F(AudioDeviceTest, ACardAtAnotherRateKeepsATonesPitchBothWaysAtEveryLatencyOffered) {
    constexpr double kSeconds = 0.3;
    const int rates[] = {48000, 96000, 32000};
    std::vector<ZUPumpedAudioDevice> cards(std::size(rates));
    std::vector<std::string> names;
    for (size_t r = 0; r < std::size(rates); r++)
        names.push_back("card at " + std::to_string(rates[r]));
    for (size_t r = 0; r < std::size(rates); r++)
        addExtraAudioDevice(pumpedDevice(names[r].c_str(), &cards[r], 2, 2, rates[r], 32, 4096));
    scanAudioDevices();
    for (size_t r = 0; r < std::size(rates); r++) {
        const int rate = rates[r];
        const long deviceFrames = std::lround(kSeconds * rate);
        std::vector<float> cardInput(2 * static_cast<size_t>(deviceFrames));
        for (long i = 0; i < deviceFrames; i++)
            cardInput[2 * i] = cardInput[2 * i + 1] = static_cast<float>(toneAt(i, rate));
        double worstOut = 0, worstIn = 0;
        dravik::test::LogCapture quiet;  // four lines an opening
        for (const int buffer : bufferSizes()) {
            SCOPED_TRACE(names[r] + ", buffer " + std::to_string(buffer));
            ToneEngine engine(std::lround(kSeconds * kEngineHz) + 4);
            unsigned inputs = 0, outputs = 0;
            CCAoutput out(indexOf(names[r].c_str()), -1, 44100, inputs, outputs, keepIn, toneOut, buffer, &engine);
            ASSERT_EQ(out.GetOutputRate(), rate);
            ASSERT_EQ(inputs, 2u);
            std::vector<float> played(cardInput.size());
            int unequalPumps = 0;
            for (long done = 0; done < deviceFrames;) {
                const int n = static_cast<int>(std::min<long>(buffer, deviceFrames - done));
                engine.inputThisPump = engine.outputThisPump = 0;
                ASSERT_TRUE(cards[r].pump(cardInput.data() + 2 * done, played.data() + 2 * done, n));
                if (engine.inputThisPump != engine.outputThisPump) unequalPumps++;
                done += n;
            }
            EXPECT_EQ(unequalPumps, 0);
            const ToneCheck o = checkTone(played, 2, rate);
            engine.input.resize(2 * static_cast<size_t>(engine.taken.load()));
            const ToneCheck i = checkTone(engine.input, 2, kEngineHz);
            EXPECT_NEAR(o.frequency / kToneHz, 1.0, kPitchTolerance) << o.frequency << " Hz out";
            EXPECT_NEAR(i.frequency / kToneHz, 1.0, kPitchTolerance) << i.frequency << " Hz in";
            EXPECT_LT(o.misfit, kLargestMisfit);
            EXPECT_LT(i.misfit, kLargestMisfit);
            worstOut = std::max(worstOut, std::fabs(o.frequency / kToneHz - 1.0));
            worstIn = std::max(worstIn, std::fabs(i.frequency / kToneHz - 1.0));
        }
        std::printf("%d Hz: pitch out within %.6f %%, in within %.6f %%\n", rate, 100 * worstOut, 100 * worstIn);
    }
}

// The real ALSA path at 48 and 96 kHz: the PCM keeps its rate, what it plays holds a tone
// rendered at 44.1 kHz at its pitch, and a tone it captures reaches the engine at its pitch, at
// the smallest buffer, the default latency's (27 ms) and the largest the setting offers.
TEST_F(AudioDeviceTest, AlsaPcmThatTakesOnly48Or96kHzPlaysAndTakesInATonesPitch) {
    FixedRateAlsa alsa;
    dravik::test::TempDir dir;
    constexpr double kSeconds = 0.2;  // 200 periods of the tone: the pitch to a millionth
    for (const int rate : {48000, 96000}) {
        const std::string infile = dir.file("in" + std::to_string(rate) + ".raw");
        {
            std::vector<float> tone(2 * static_cast<size_t>(rate));  // a second: more than is read
            for (int i = 0; i < rate; i++)
                tone[2 * i] = tone[2 * i + 1] = static_cast<float>(toneAt(i, rate));
            std::ofstream(infile, std::ios::binary)
                .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 4));
        }
        for (const int buffer : {32, 256, 1184, 3968}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, buffer " + std::to_string(buffer));
            // Capture on a PCM of its own: the file plug-in also writes what it captures to its file.
            const std::string outfile = dir.file("out.raw");
            const std::string playback = FixedRateAlsa::pcm(outfile, rate);
            const std::string capture = FixedRateAlsa::pcm(dir.file("captured.raw"), rate, infile);
            clearExtraAudioDevices();
            addExtraAudioDevice(alsaDevice("fixed", playback.c_str(), 2, 0));
            addExtraAudioDevice(alsaDevice("fixed input", capture.c_str(), 2, 2));
            scanAudioDevices();
            const int device = indexOf("fixed");
            ASSERT_GE(device, 0);
            const long engineFrames = std::lround(kSeconds * kEngineHz);
            ToneEngine engine(engineFrames);
            unsigned inputs = 0, outputs = 0;
            {
                CCAoutput out(device, indexOf("fixed input"), 44100, inputs, outputs, keepIn, toneOut, buffer, &engine);
                ASSERT_TRUE(out.IsStarted());
                ASSERT_EQ(out.GetOutputRate(), rate);
                ASSERT_EQ(out.GetInputRate(), rate);
                ASSERT_EQ(inputs, 2u);
                ASSERT_TRUE(waitFor([&] { return engine.rendered >= engineFrames && engine.taken >= engineFrames; }));
            }
            std::vector<float> played = readFloats(outfile);
            played.resize(std::min(played.size(), 2 * static_cast<size_t>(kSeconds * rate)));
            const ToneCheck o = checkTone(played, 2, rate);
            const ToneCheck i = checkTone(engine.input, 2, kEngineHz);
            EXPECT_NEAR(o.frequency / kToneHz, 1.0, kPitchTolerance) << o.frequency << " Hz out";
            EXPECT_NEAR(i.frequency / kToneHz, 1.0, kPitchTolerance) << i.frequency << " Hz in";
            EXPECT_LT(o.misfit, kLargestMisfit);
            EXPECT_LT(i.misfit, kLargestMisfit);
        }
    }
}

// The tests' card on a clock of its own (tests/support/ClockedCapturePcm.cpp) as the PCM
// "stepped", beside the system's: its playback and capture positions move a period at a time (the
// capture's two at a time in bursts), its capture runs (1 + skew) times as fast as its playback
// and captures a 1 kHz tone. Both sides say into a file where the machine held the device's
// threads off (heldOff).
class SteppedCardAlsa {
public:
    SteppedCardAlsa(double skew, int capturePeriod, bool bursts) {
        const char* before = std::getenv("ALSA_CONFIG_PATH");
        if (before) before_ = before;
        had_ = before != nullptr;
        const std::string conf = dir_.file("asound.conf");
        std::ofstream(conf) << "<" << snd_config_topdir() << "/alsa.conf>\n"
                            << "pcm_type.dravikclock { lib \"" DRAVIK_CLOCKED_CAPTURE_PLUGIN "\" }\n"
                            << "pcm_type.dravikpaced { lib \"" DRAVIK_CLOCKED_CAPTURE_PLUGIN "\" }\n"
                            << "pcm.stepped {\n  type asym\n"
                            << "  playback.pcm { type dravikpaced rate 44100 file \"/dev/null\" log \"" << log_
                            << "\" }\n"
                            << "  capture.pcm { type dravikclock rate 44100 skew " << skew << " tone " << kToneHz
                            << " amplitude 0.5 period " << capturePeriod << " bursts " << (bursts ? 1 : 0) << " log \""
                            << log_ << "\" }\n}\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    // All the card said, and its witnesses that the machine held the threads off from `from` on.
    std::string said() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string heldOff(size_t from) const { return dravik::test::heldOffLines(said(), from); }
    ~SteppedCardAlsa() {
        if (had_)
            setenv("ALSA_CONFIG_PATH", before_.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
    }

private:
    dravik::test::TempDir dir_;
    std::string log_ = dir_.file("card.log");
    std::string before_;
    bool had_ = false;
};

// A line input from such a card, slow and in whole periods, fast and in bursts of two small ones:
// after five seconds the engine is handed the card's tone at the card's pitch, whole, its capture
// read by a thread of its own. A run that fails is tried again only where the card says the
// machine held the device's threads off meanwhile (its output ran dry, its capture overran, or a
// read or write came late): a card loses input then whatever the program does.
TEST_F(AudioDeviceTest, ACaptureOnItsOwnClockThatStepsAPeriodAtATimeKeepsItsPitch) {
    struct Case {
        double skew;
        int capturePeriod;
        bool bursts;
    } cases[] = {{-0.005, 1184, false}, {0.02, 256, true}};
    constexpr long kSettleFrames = 5 * 44100, kJudgedFrames = 5 * 44100;
    constexpr int kAttempts = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE("skew " + std::to_string(c.skew) + ", capture period " + std::to_string(c.capturePeriod) +
                     (c.bursts ? " in bursts" : ""));
        SteppedCardAlsa alsa(c.skew, c.capturePeriod, c.bursts);
        for (int attempt = 1;; attempt++) {
            const size_t said = alsa.said().size();
            clearExtraAudioDevices();
            addExtraAudioDevice(alsaDevice("stepped", "stepped", 2, 2));
            scanAudioDevices();
            ASSERT_GE(indexOf("stepped"), 0);
            // The output's first periods and the input's start-up fill come before the tone.
            ToneEngine engine(kSettleFrames + kJudgedFrames + 44100);
            const long underrunsBefore = getAudioDeviceUnderruns();
            long stalls = 0, overruns = 0;
            long long slipped = 0;
            unsigned inputs = 0, outputs = 0;
            {
                CCAoutput out(indexOf("stepped"), -1, 44100, inputs, outputs, keepIn, toneOut, 1184, &engine);
                ASSERT_TRUE(out.IsStarted());
                ASSERT_EQ(inputs, 2u);
                ASSERT_TRUE(waitFor([&] { return engine.taken >= static_cast<long>(engine.input.size() / 2); },
                                    std::chrono::seconds(60)));
                stalls = out.InputStalls();
                overruns = out.InputOverruns();
                slipped = out.InputSlippedFrames();
            }
            const long underruns = getAudioDeviceUnderruns() - underrunsBefore;
            long first = 0;
            while (first < static_cast<long>(engine.input.size() / 2) && engine.input[2 * first] == 0.0f)
                first++;
            const bool lateStart = first + kSettleFrames + kJudgedFrames > static_cast<long>(engine.input.size() / 2);
            const double cardHz = kToneHz * (1 + c.skew);
            double hz = 0, worstMiss = std::numeric_limits<double>::infinity();
            size_t worst = 0;
            if (!lateStart) {
                const float* judged = engine.input.data() + 2 * (first + kSettleFrames);
                hz = dravik::test::toneFrequency(judged, kJudgedFrames, 2, kEngineHz);
                // Each 10-ms block a sine: nothing lost, repeated or bent; a silent block misses wholly.
                const dravik::test::ToneBlocks blocks =
                    dravik::test::followTone(judged, kJudgedFrames, 2, kEngineHz, cardHz, 441);
                const auto miss = [&](size_t b) {
                    return blocks.amplitude[b] > 0 ? blocks.largestMiss[b] / blocks.amplitude[b]
                                                   : std::numeric_limits<double>::infinity();
                };
                for (size_t b = 0; b < blocks.largestMiss.size(); b++)
                    if (miss(b) > miss(worst)) worst = b;
                worstMiss = miss(worst);
            }
            std::printf(
                "attempt %d: the tone from frame %ld, %.4f Hz (the card %.4f Hz), block %zu missed by %.2f %% of the "
                "tone; %ld underruns, %ld overruns, %lld frames slipped, %ld stalls\n",
                attempt, first, hz, cardHz, worst, 100 * worstMiss, underruns, overruns, slipped, stalls);
            const bool whole = !lateStart && std::fabs(hz / cardHz - 1.0) <= 1e-4 && worstMiss < 0.02;
            const std::string heldOff = alsa.heldOff(said);
            if (!whole && attempt < kAttempts && !heldOff.empty()) {
                std::printf("attempt %d tried again, the machine having held the threads off:\n%s", attempt,
                            heldOff.c_str());
                continue;
            }
            if (!whole && heldOff.empty()) std::printf("the card says nothing held the threads off\n");
            EXPECT_FALSE(lateStart) << "the tone started at frame " << first << ", too late to judge";
            EXPECT_NEAR(hz / cardHz, 1.0, 1e-4) << hz << " Hz";
            EXPECT_LT(worstMiss, 0.02) << "block " << worst;
            break;
        }
    }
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
