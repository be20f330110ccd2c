#include "output/audiodevice/ZUAudioDeviceStream.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Underruns of every stream since the program started; the I/O thread of the open stream adds.
std::atomic<long> gUnderruns{0};
// How often a stream's watch looks for a device gone to open again, and how many of its passes
// make a second, when it logs the underruns it has seen since its last line.
constexpr int kWatchMs = 250;
// A device opened again is said to be back once it has stayed this long.
constexpr auto kStaysBack = std::chrono::seconds(1);
constexpr int kWatchPassesPerReport = 4;
// A write into a PCM without a clock that took longer than this, besides its thread's waits for
// a processor, waited for room: the device was full.
constexpr auto kWaitedForRoom = std::chrono::milliseconds(1);

// A capture's buffer covers this many of the output's cycles besides a period of its own, so
// that a capture with small periods never overruns while the output writes.
constexpr int kCaptureCoversCycles = 2;
// The most periods a capture buffer is asked to hold.
constexpr int kMostCapturePeriods = 64;

// How long a stream's thread waits for its device before it looks again.
constexpr int kWaitMs = 100;

constexpr int kUnlimitedChannels = 64;  // beyond this a PCM is a plug-in without a real limit
constexpr int kSmallestBuffer = 16;
constexpr int kLargestBuffer = 16384;

// ALSA prints its own complaints to standard error; the layer reports what matters itself.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void installQuietAlsaErrors() {
    static const bool installed = [] {
        snd_lib_error_set_handler(quietAlsaErrors);
        return true;
    }();
    (void)installed;
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const {
        if (pcm) snd_pcm_close(pcm);
    }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmHandle openPcm(const char* name, snd_pcm_stream_t direction) {
    installQuietAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, direction, SND_PCM_NONBLOCK) < 0) return nullptr;
    return PcmHandle(pcm);
}

int channelsOf(snd_pcm_t* pcm, int unlimited) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return 0;
    unsigned least = 0, most = 0;
    if (snd_pcm_hw_params_get_channels_min(hw, &least) < 0 || snd_pcm_hw_params_get_channels_max(hw, &most) < 0)
        return 0;
    return pcmChannelCount(snd_pcm_type(pcm) == SND_PCM_TYPE_HW, static_cast<int>(least),
                           static_cast<int>(std::min<unsigned>(most, 1u << 20)), unlimited);
}

}  // namespace

int captureBufferFrames(int capturePeriod, double captureRate, int outputPeriod, double outputRate) {
    const int period = std::max(capturePeriod, 1);
    const double cover = kCaptureCoversCycles * outputPeriod * captureRate / std::max(outputRate, 1.0);
    const int periods = static_cast<int>(std::ceil(cover / period)) + 1;
    return period * std::clamp(periods, 2, kMostCapturePeriods);
}

long getAudioDeviceUnderruns() {
    return gUnderruns.load(std::memory_order_relaxed);
}

int pcmChannelCount(bool hardware, int least, int most, int unlimited) {
    if (most > kUnlimitedChannels) return unlimited;
    if (hardware || least >= most) return most;
    // A converting plug-in (a sound server's, for one) accepts any count in its range and folds
    // what it gets into the channels behind it: a stereo stream is what those really take.
    return std::clamp(unlimited, least, most);
}

namespace {

// ---- sample formats

int bytesPerSample(snd_pcm_format_t format) {
    return format == SND_PCM_FORMAT_S16_LE ? 2 : 4;
}

void floatsToDevice(const float* in, void* out, int count, snd_pcm_format_t format) {
    if (format == SND_PCM_FORMAT_FLOAT_LE) {
        std::memcpy(out, in, sizeof(float) * count);
    } else if (format == SND_PCM_FORMAT_S32_LE) {
        auto* o = static_cast<int32_t*>(out);
        for (int i = 0; i < count; i++)
            o[i] = static_cast<int32_t>(std::clamp(static_cast<double>(in[i]), -1.0, 1.0) * 2147483647.0);
    } else {
        auto* o = static_cast<int16_t*>(out);
        for (int i = 0; i < count; i++)
            o[i] = static_cast<int16_t>(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f);
    }
}

void deviceToFloats(const void* in, float* out, int count, snd_pcm_format_t format) {
    if (format == SND_PCM_FORMAT_FLOAT_LE) {
        std::memcpy(out, in, sizeof(float) * count);
    } else if (format == SND_PCM_FORMAT_S32_LE) {
        const auto* s = static_cast<const int32_t*>(in);
        for (int i = 0; i < count; i++)
            out[i] = static_cast<float>(s[i] / 2147483648.0);
    } else {
        const auto* s = static_cast<const int16_t*>(in);
        for (int i = 0; i < count; i++)
            out[i] = s[i] / 32768.0f;
    }
}

// Hardware set-up: interleaved, the first of float / 32-bit / 16-bit the PCM takes, the
// rate nearest the one asked for (no resampling inside ALSA: the layer converts), the
// period nearest the request and a buffer of two periods; a capture's covers the output's cycles
// (outputPeriod frames at outputRate; captureBufferFrames).
bool configurePcm(snd_pcm_t* pcm, int channels, unsigned& rate, snd_pcm_uframes_t& period, snd_pcm_uframes_t& buffer,
                  snd_pcm_format_t& format, int outputPeriod = 0, double outputRate = 0.0) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    const snd_pcm_format_t formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
    format = SND_PCM_FORMAT_UNKNOWN;
    for (snd_pcm_format_t f : formats) {
        if (snd_pcm_hw_params_test_format(pcm, hw, f) == 0) {
            format = f;
            break;
        }
    }
    if (format == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_set_format(pcm, hw, format) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)) < 0) return false;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0) return false;
    dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0) return false;
    buffer = outputPeriod > 0 ? static_cast<snd_pcm_uframes_t>(
                                    captureBufferFrames(static_cast<int>(period), rate, outputPeriod, outputRate))
                              : period * 2;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_rate(hw, &rate, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    // Playback starts once the buffer is full, so the first periods cannot underrun.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
        snd_pcm_sw_params_set_avail_min(pcm, sw, period);
        snd_pcm_sw_params(pcm, sw);
    }
    return period > 0 && rate > 0;
}

// ---- ALSA: its own I/O thread, playback paced by the device, capture read as it comes.

// A device the I/O thread lost, on its way to the watch, and the device the watch opened again,
// on its way back: each crosses as one pointer, and the PCM belongs to whoever took it.
struct PcmHandover {
    std::atomic<snd_pcm_t*> lost{nullptr};   // the I/O thread's, for the watch to close
    std::atomic<snd_pcm_t*> fresh{nullptr};  // the watch's, for the I/O thread to take
    // The watch's: the device is gone; it was said to be; it was opened again at `returned` and
    // is said to be back once it stayed.
    bool reopening = false;
    bool saidGone = false;
    std::chrono::steady_clock::time_point returned{};
    ~PcmHandover() {
        if (snd_pcm_t* pcm = lost.exchange(nullptr)) snd_pcm_close(pcm);
        if (snd_pcm_t* pcm = fresh.exchange(nullptr)) snd_pcm_close(pcm);
    }
};

// What a device is opened with, to open it again the same when it returns.
struct PcmSetup {
    std::string name;
    int channels = 0;
    unsigned rate = 0;
    snd_pcm_uframes_t period = 0;
    int outputPeriod = 0;  // a capture's: the output's it covers
    double outputRate = 0.0;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
};

// The capture PCM as the connection reads it.
class AlsaCapturePort final : public ZUCapturePort {
public:
    snd_pcm_t* pcm = nullptr;
    char* raw = nullptr;
    int channels = 0;
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    long long framesRead = 0;
    bool clocked = true;  // found when the capture opens (capturesOnAClock)

    bool hasClock() const override { return clocked; }

    int read(float* into, int frames) override {
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm, raw, static_cast<snd_pcm_uframes_t>(frames));
        if (got == -EAGAIN) return 0;
        if (got == -EPIPE) {
            // Its buffer ran full: the lost input is counted, and it captures on.
            if (snd_pcm_prepare(pcm) < 0) return kGone;
            snd_pcm_start(pcm);
            return kOverran;
        }
        if (got == -ENODEV || got == -EBADFD || got == -EIO) return kGone;
        if (got < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) return kGone;
            snd_pcm_start(pcm);
            return 0;
        }
        deviceToFloats(raw, into, static_cast<int>(got) * channels, format);
        framesRead += got;
        return static_cast<int>(got);
    }
};

class AlsaStream final : public ZUAudioDeviceStream {
public:
    AlsaStream(CCAoutput& owner) : owner_(owner) {}
    ~AlsaStream() override {
        stop_.store(true);
        sleep_.killForever();
        captureSleep_.killForever();
        if (thread_.joinable()) thread_.join();
        if (captureThread_.joinable()) captureThread_.join();
        watch_.reset();
        reportUnderruns();
    }

    bool open(const ZUAudioStreamSetup& setup, ZUAudioStreamResult& result) {
        playback_ = openPcm(setup.output->pcmName, SND_PCM_STREAM_PLAYBACK);
        if (!playback_) return false;
        outChannels_ = setup.outputChannels;
        unsigned rate = setup.output->rate > 0 ? static_cast<unsigned>(setup.output->rate) : setup.engineRate;
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(setup.bufferFrames);
        snd_pcm_uframes_t buffer = 0;
        if (!configurePcm(playback_.get(), outChannels_, rate, period, buffer, outFormat_)) return false;
        playbackSetup_ = PcmSetup{setup.output->pcmName, outChannels_, rate, period, 0, 0.0, outFormat_};
        period_ = static_cast<int>(period);
        bufferFrames_ = static_cast<int>(buffer);
        rate_ = static_cast<int>(rate);
        result.bufferFrames = period_;
        result.outputRate = result.inputRate = rate;
        outFloats_ = std::make_unique<float[]>(static_cast<size_t>(period_) * outChannels_);
        outRaw_ = std::make_unique<char[]>(static_cast<size_t>(period_) * outChannels_ * bytesPerSample(outFormat_));
        // Capture needs an ALSA PCM; inputs of another kind of device stay silent.
        if (setup.input && setup.input->kind == kCAdeviceAlsa && setup.input->pcmName && setup.inputChannels > 0)
            openCapture(setup, rate, result);
        return true;
    }

    bool start() override {
        if (capture_) {
            snd_pcm_prepare(capture_.get());
            snd_pcm_start(capture_.get());
        }
        thread_ = std::thread([this] { run(); });
        if (followsCapture_) captureThread_ = std::thread([this] { runCapture(); });
        watch_ = std::make_unique<ZUThread>(&AlsaStream::watchPass, this, 0, kWatchMs, "audio device watch");
        return true;
    }

private:
    void openCapture(const ZUAudioStreamSetup& setup, unsigned playbackRate, ZUAudioStreamResult& result) {
        capture_ = openPcm(setup.input->pcmName, SND_PCM_STREAM_CAPTURE);
        unsigned rate = playbackRate;
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(period_);
        snd_pcm_uframes_t buffer = 0;
        if (!capture_ ||
            !configurePcm(capture_.get(), setup.inputChannels, rate, period, buffer, inFormat_, period_, rate_)) {
            capture_.reset();
            return;
        }
        captureSetup_ =
            PcmSetup{setup.input->pcmName, setup.inputChannels, rate, period, period_, double(rate_), inFormat_};
        inChannels_ = setup.inputChannels;
        inFrames_ = std::min(static_cast<int>(period), kEngineMaxBlockFrames);
        // Enough reads in one cycle to empty the capture's whole buffer, and one more.
        mostReads_ = static_cast<int>(buffer) / inFrames_ + 2;
        result.inputPeriod = static_cast<int>(period);
        port_.pcm = capture_.get();
        port_.clocked = capturesOnAClock(capture_.get(), buffer);
        // Another device, or a sound server's streams, which it clocks each on its own.
        result.separateClocks =
            port_.clocked && (setup.input != setup.output || snd_pcm_type(capture_.get()) == SND_PCM_TYPE_IOPLUG ||
                              snd_pcm_type(playback_.get()) == SND_PCM_TYPE_IOPLUG);
        followsCapture_ = result.separateClocks;
        inFloats_ = std::make_unique<float[]>(static_cast<size_t>(inFrames_) * inChannels_);
        inRaw_ = std::make_unique<char[]>(static_cast<size_t>(inFrames_) * inChannels_ * bytesPerSample(inFormat_));
        port_.raw = inRaw_.get();
        port_.channels = inChannels_;
        port_.format = inFormat_;
        result.inputRate = rate;
        result.inputChannels = inChannels_;
    }

    // A capture brings input as its clock captures it; one without a clock (the null PCM, a file,
    // however deep behind plug-ins) holds its whole buffer the moment it starts.
    static bool capturesOnAClock(snd_pcm_t* pcm, snd_pcm_uframes_t buffer) {
        const snd_pcm_type_t type = snd_pcm_type(pcm);
        if (type == SND_PCM_TYPE_NULL || type == SND_PCM_TYPE_FILE) return false;
        if (snd_pcm_prepare(pcm) < 0 || snd_pcm_start(pcm) < 0) return true;
        const snd_pcm_sframes_t there = snd_pcm_avail_update(pcm);
        snd_pcm_drop(pcm);
        return there < static_cast<snd_pcm_sframes_t>(buffer);
    }

    using Clock = std::chrono::steady_clock;

    Clock::duration framesTime(long frames) const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate_));
    }

    // The I/O thread: a device the watch opened again, where the thread has none; the capture is
    // the capture thread's where it has one.
    void takeReopened() {
        if (!playback_) {
            if (snd_pcm_t* pcm = playbackHandover_.fresh.exchange(nullptr)) {
                playback_.reset(pcm);
                owner_.setOutputGone(false);
                playbackReturned_ = true;
            }
        }
        if (!followsCapture_) takeReopenedCapture();
    }

    void takeReopenedCapture() {
        if (!capture_ && captureSetup_.channels > 0) {
            if (snd_pcm_t* pcm = captureHandover_.fresh.exchange(nullptr)) {
                capture_.reset(pcm);
                snd_pcm_start(pcm);
                owner_.setCaptureGone(false);
                captureStarted_ = false;
            }
        }
    }

    void run() {
        setThreadName("audio device");
        setThreadPriority_internal(6);
        // When the device will have played all it was given: a card runs dry if the next period
        // comes later. The PCM's own count of the frames it still holds says so where it has a
        // clock. A PCM without one (a file, a pipe) reports none, and the writes pace it: a write
        // that had to wait for room left the device full, less the time its thread then waited
        // for the processor; a write that did not wait added its period to what the device held.
        Clock::time_point dry{};
        bool started = false;
        // Whether a write has waited for the device's room since it (re)started: the writes that
        // fill its buffer before it plays are no moves of its clock.
        bool paced = false;
        // Whether the last write found a clock: only a PCM without one needs the thread's own
        // schedstat, read around each write.
        bool clocked = false;
        const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        auto next = Clock::now();
        while (!stop_.load()) {
            takeReopened();
            if (!followsCapture_) readCapture(false);
            owner_.ioOutput(outFloats_.get(), period_);
            if (!playback_) {
                // No device to pace it: the engine runs on by the clock until the device is back.
                next += framesTime(period_);
                const auto now = Clock::now();
                if (now - next > std::chrono::seconds(1)) next = now;
                if (next > now) sleep_.wait_for(std::chrono::duration_cast<std::chrono::microseconds>(next - now));
                continue;
            }
            if (playbackReturned_) {
                playbackReturned_ = false;
                started = paced = false;
            }
            floatsToDevice(outFloats_.get(), outRaw_.get(), period_ * outChannels_, outFormat_);
            const long long waitedBefore = clocked ? -1 : runQueueNanos(schedstat);
            const auto begin = Clock::now();
            bool late = started && begin > dry;
            bool ranDry = false;
            roomSeen_ = {};
            if (!writePlayback(ranDry)) {
                playbackHandover_.lost.store(playback_.release());
                owner_.setOutputGone(true);
                next = Clock::now();
                continue;
            }
            const auto end = Clock::now();
            snd_pcm_sframes_t queued = 0;
            clocked = snd_pcm_delay(playback_.get(), &queued) == 0 && queued >= period_;
            if (clocked) {
                dry = end + framesTime(queued);
            } else {
                const Clock::duration heldOff = std::chrono::nanoseconds(
                    waitedBefore < 0 ? 0 : std::max(0LL, runQueueNanos(schedstat) - waitedBefore));
                dry = unclockedDry(dry, begin, end, heldOff, started, late);
            }
            // The output's moment of this cycle: where it made room for the period, seen as it
            // did when the write waited for it; a device without a clock is paced by the writes.
            if (roomSeen_ != Clock::time_point{}) paced = true;
            if (!clocked)
                owner_.outputMoved(seconds(end), seconds(end));
            else if (roomSeen_ != Clock::time_point{})
                owner_.outputMoved(seconds(roomSeen_), seconds(roomSeen_));
            else if (paced)
                owner_.outputMoved(seconds(lastFull_), seconds(begin));
            if (late || ranDry) {
                countUnderrun();
                // Where the device's clock or its own report says so, not a guess from the writes.
                if (clocked || ranDry) {
                    owner_.outputRanDry();
                    paced = false;
                }
            }
            started = true;
        }
        if (schedstat >= 0) close(schedstat);
    }

    static double seconds(Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

    // A capture in step with the output is read at each cycle, by the I/O thread. woken: the
    // thread woke for its input.
    void readCapture(bool woken) {
        if (!capture_) return;
        port_.pcm = capture_.get();
        if (!captureStarted_) discardBacklog();
        if (!owner_.readCapture(port_, inFloats_.get(), inFrames_, mostReads_, seconds(Clock::now()), woken))
            captureHandover_.lost.store(capture_.release());
    }

    // A capture on a clock of its own has a thread of its own that waits for it and nothing else,
    // so that each piece is read, and the moment it came taken, as the card brings it, however
    // long the output's thread renders. Input already there when it looks came while it was away.
    void runCapture() {
        setThreadName("audio capture");
        setThreadPriority_internal(6);
        while (!stop_.load()) {
            takeReopenedCapture();
            if (!capture_) {
                captureSleep_.wait_for(std::chrono::milliseconds(kWaitMs));
                continue;
            }
            bool woken = false;
            const snd_pcm_sframes_t there = snd_pcm_avail_update(capture_.get());
            if (captureStarted_ && there >= 0 && there < static_cast<snd_pcm_sframes_t>(captureSetup_.period)) {
                const int ready = snd_pcm_wait(capture_.get(), kWaitMs);
                if (ready == 0) continue;  // a card that stopped bringing input: look again
                woken = ready > 0;
            }
            const long long before = port_.framesRead;
            readCapture(woken);
            // A capture that says it has input and brings none is not woken for again at once.
            if (woken && port_.framesRead == before) captureSleep_.wait_for(std::chrono::milliseconds(1));
        }
    }

    // What a capture held before its first read (a pipe's or a server's backlog) is older than
    // the input should start with: it goes, so that the input starts at its own fill.
    void discardBacklog() {
        captureStarted_ = true;
        for (int round = 0; round < mostReads_; round++)
            if (port_.read(inFloats_.get(), inFrames_) < inFrames_) return;
    }

    // Where a PCM has no clock: when the device runs dry after a write from begin to end, of
    // which its thread waited heldOff for a processor; late is set when the device ran dry during it.
    Clock::time_point unclockedDry(Clock::time_point dry, Clock::time_point begin, Clock::time_point end,
                                   Clock::duration heldOff, bool started, bool& late) const {
        const Clock::duration periodTime = framesTime(period_), bufferTime = framesTime(bufferFrames_);
        if (end - begin - heldOff > kWaitedForRoom) {
            // Held off for longer than the buffer lasts, the device ran dry, and then took the
            // rest of the period at once. Room for a period comes within about two periods'
            // time; a write that lasted the buffer's time beyond that was held off besides
            // (asleep in the kernel, not waiting for a processor) while the device drained.
            if (started && (heldOff > bufferTime || end - begin > 2 * periodTime + bufferTime)) late = true;
            return end + std::max(bufferTime - heldOff, periodTime);
        }
        const Clock::time_point played = std::max(dry, begin) + periodTime;
        // Still inside the write when even this period had played: its thread was held off the
        // processor for longer than the device's sound lasted.
        if (started && end > played) {
            late = true;
            return end + periodTime;
        }
        return std::min(played, end + bufferTime);
    }

    // The time this thread has waited for a processor since it started (the kernel's schedstat),
    // 0 where the kernel does not say. One read without allocating: fit for the I/O thread.
    static long long runQueueNanos(int schedstat) {
        if (schedstat < 0) return 0;
        char text[96];
        const ssize_t got = pread(schedstat, text, sizeof text - 1, 0);
        if (got <= 0) return 0;
        text[got] = 0;
        const char* p = std::strchr(text, ' ');
        return p ? std::strtoll(p + 1, nullptr, 10) : 0;
    }

    void countUnderrun() {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        gUnderruns.fetch_add(1, std::memory_order_relaxed);
    }

    // The audio thread only counts and hands over; this logs, closes a device it lost and opens
    // it again once it answers.
    static bool watchPass(void* self) {
        auto* stream = static_cast<AlsaStream*>(self);
        stream->reopen(stream->playbackHandover_, stream->playbackSetup_, SND_PCM_STREAM_PLAYBACK, "output");
        stream->reopen(stream->captureHandover_, stream->captureSetup_, SND_PCM_STREAM_CAPTURE, "input");
        if (++stream->passes_ % kWatchPassesPerReport == 0) stream->reportUnderruns();
        return true;
    }

    // Opens a lost device again the way it was opened, once it answers; anything else (another
    // rate, format or period) waits for the device as it was.
    void reopen(PcmHandover& handover, const PcmSetup& setup, snd_pcm_stream_t direction, const char* side) {
        if (snd_pcm_t* lost = handover.lost.exchange(nullptr)) {
            snd_pcm_close(lost);
            handover.reopening = true;
            // A device that fails again right after it opened is one trouble, said once.
            if (!handover.saidGone)
                ZULOG("audio device: the %s device %s is gone; it opens again when it returns", side,
                      setup.name.c_str());
            handover.saidGone = true;
        }
        if (handover.saidGone && !handover.reopening && Clock::now() - handover.returned > kStaysBack) {
            handover.saidGone = false;
            ZULOG("audio device: the %s device %s is back", side, setup.name.c_str());
        }
        if (!handover.reopening || handover.fresh.load() != nullptr) return;
        PcmHandle pcm = openPcm(setup.name.c_str(), direction);
        if (!pcm) return;
        unsigned rate = setup.rate;
        snd_pcm_uframes_t period = setup.period, buffer = 0;
        snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
        if (!configurePcm(pcm.get(), setup.channels, rate, period, buffer, format, setup.outputPeriod,
                          setup.outputRate) ||
            rate != setup.rate || format != setup.format ||
            (direction == SND_PCM_STREAM_PLAYBACK && period != setup.period))
            return;
        snd_pcm_prepare(pcm.get());
        handover.fresh.store(pcm.release());
        handover.reopening = false;
        handover.returned = Clock::now();
    }

    void reportUnderruns() {
        const long seen = underruns_.load(std::memory_order_relaxed);
        if (seen != reported_) {
            ZULOG("audio device: %ld underruns since the last report, %ld since it opened", seen - reported_, seen);
            reported_ = seen;
        }
        const long stalls = owner_.InputStalls();
        if (stalls != reportedStalls_) {
            ZULOG(
                "audio device: the input stalled %ld times since the last report, %ld since it opened; it started "
                "over at %d frames",
                stalls - reportedStalls_, stalls, owner_.InputLatency());
            reportedStalls_ = stalls;
        }
        const long starts = owner_.InputStarts();
        if (starts != reportedStarts_) {
            ZULOG(
                "audio device: the input started %ld times since the last report, %ld since it opened; it plays %d "
                "frames behind its capture, %d at the least",
                starts - reportedStarts_, starts, owner_.InputStartedAt(), owner_.InputLeastLatency());
            reportedStarts_ = starts;
        }
        const long overruns = owner_.InputOverruns();
        if (overruns != reportedOverruns_) {
            ZULOG("audio device: the input overran %ld times since the last report, %ld since it opened",
                  overruns - reportedOverruns_, overruns);
            reportedOverruns_ = overruns;
        }
        // A lasting loss and a clock beyond the range, each once as it begins and once as it ends.
        const unsigned state = owner_.State();
        const unsigned began = state & ~reportedState_, ended = reportedState_ & ~state;
        if (began & kCAinputLost) ZULOG("audio device: the input has brought nothing for over a second");
        if (ended & kCAinputLost) ZULOG("audio device: the input is back");
        if (began & kCAinputBeyondRange)
            ZULOG(
                "audio device: the input's clock is off by more than %.0f %%: single waves are dropped or repeated at "
                "zero crossings",
                100 * ZUInputFifo::largestCorrection());
        if (ended & kCAinputBeyondRange)
            ZULOG("audio device: the input's clock is followed again; %lld frames were dropped or repeated",
                  owner_.InputSlippedFrames());
        reportedState_ = state;
    }

    // False when the device cannot go on; ranDry is set when it reported an underrun.
    bool writePlayback(bool& ranDry) {
        const int frameBytes = outChannels_ * bytesPerSample(outFormat_);
        int done = 0;
        while (done < period_ && !stop_.load()) {
            snd_pcm_sframes_t wrote =
                snd_pcm_writei(playback_.get(), outRaw_.get() + static_cast<size_t>(done) * frameBytes,
                               static_cast<snd_pcm_uframes_t>(period_ - done));
            if (wrote == -EAGAIN) {
                lastFull_ = Clock::now();
                snd_pcm_wait(playback_.get(), kWaitMs);
                roomSeen_ = Clock::now();
            } else if (wrote < 0) {
                if (wrote == -EPIPE) ranDry = true;
                if (wrote == -ENODEV || wrote == -EBADFD ||
                    snd_pcm_recover(playback_.get(), static_cast<int>(wrote), 1) < 0)
                    return false;
            } else {
                done += static_cast<int>(wrote);
            }
        }
        return true;
    }

    CCAoutput& owner_;
    PcmHandle playback_;  // the I/O thread's once it started
    // The I/O thread's once it started, or the capture thread's where it has one; so are the port,
    // the capture buffers and captureStarted_.
    PcmHandle capture_;
    PcmSetup playbackSetup_, captureSetup_;
    PcmHandover playbackHandover_, captureHandover_;
    AlsaCapturePort port_;
    bool playbackReturned_ = false;  // the I/O thread's
    bool followsCapture_ = false;    // the capture runs on a clock of its own: read by a thread of its own
    Clock::time_point lastFull_{};   // the I/O thread's: when a write last found no room
    Clock::time_point roomSeen_{};   // the same: when this period's write saw room come
    bool captureStarted_ = false;    // the capture was read since it started
    snd_pcm_format_t outFormat_ = SND_PCM_FORMAT_FLOAT_LE;
    snd_pcm_format_t inFormat_ = SND_PCM_FORMAT_FLOAT_LE;
    int outChannels_ = 0;
    int inChannels_ = 0;
    int period_ = 0;
    int bufferFrames_ = 0;
    int rate_ = kEngineRate;
    int inFrames_ = 0;
    int mostReads_ = 0;
    std::unique_ptr<float[]> outFloats_;
    std::unique_ptr<char[]> outRaw_;
    std::unique_ptr<float[]> inFloats_;
    std::unique_ptr<char[]> inRaw_;
    std::atomic<bool> stop_{false};
    ZUSleepKiller sleep_;
    std::thread thread_;
    ZUSleepKiller captureSleep_;
    std::thread captureThread_;
    std::atomic<long> underruns_{0};  // the I/O thread counts
    long passes_ = 0;                 // the watch's
    long reported_ = 0;               // the watch's (the destructor's once the watch ended)
    long reportedStalls_ = 0;         // the same
    long reportedOverruns_ = 0;       // the same
    long reportedStarts_ = 0;         // the same
    unsigned reportedState_ = 0;      // the same
    std::unique_ptr<ZUThread> watch_;
};

// ---- the null device: a clock in place of a sound card; input is silence.

class NullStream final : public ZUAudioDeviceStream {
public:
    NullStream(CCAoutput& owner, const ZUAudioStreamSetup& setup, ZUAudioStreamResult& result) : owner_(owner) {
        period_ = setup.bufferFrames;
        rate_ = setup.output->rate > 0 ? setup.output->rate : static_cast<int>(setup.engineRate);
        outChannels_ = setup.outputChannels;
        inChannels_ = setup.input ? setup.inputChannels : 0;
        out_ = std::make_unique<float[]>(static_cast<size_t>(period_) * outChannels_);
        in_ = std::make_unique<float[]>(static_cast<size_t>(period_) * std::max(inChannels_, 1));
        result.bufferFrames = period_;
        result.outputRate = result.inputRate = rate_;
        result.inputChannels = inChannels_;
    }
    ~NullStream() override {
        stop_.store(true);
        sleep_.killForever();
        if (thread_.joinable()) thread_.join();
    }
    bool start() override {
        thread_ = std::thread([this] { run(); });
        return true;
    }

private:
    void run() {
        setThreadName("audio device");
        setThreadPriority_internal(6);
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(period_) / rate_));
        auto next = Clock::now();
        while (!stop_.load()) {
            if (inChannels_ > 0) {
                std::fill_n(in_.get(), static_cast<size_t>(period_) * inChannels_, 0.0f);
                owner_.ioInput(in_.get(), period_);
            }
            owner_.ioOutput(out_.get(), period_);
            next += period;
            const auto now = Clock::now();
            if (now - next > std::chrono::seconds(1)) next = now;  // fell far behind: start the clock again
            if (next > now) sleep_.wait_for(std::chrono::duration_cast<std::chrono::microseconds>(next - now));
        }
    }

    CCAoutput& owner_;
    int period_;
    int rate_;
    int outChannels_;
    int inChannels_;
    std::unique_ptr<float[]> out_;
    std::unique_ptr<float[]> in_;
    std::atomic<bool> stop_{false};
    ZUSleepKiller sleep_;
    std::thread thread_;
};

}  // namespace

// ---- the pumped device: the test is the clock.

class ZUPumpedStream final : public ZUAudioDeviceStream {
public:
    ZUPumpedStream(CCAoutput& owner, const ZUAudioStreamSetup& setup, ZUAudioStreamResult& result)
        : owner_(owner), device_(setup.output->pumped) {
        result.bufferFrames = setup.bufferFrames;
        result.outputRate = result.inputRate = setup.output->rate > 0 ? setup.output->rate : setup.engineRate;
        result.inputChannels = setup.input ? setup.inputChannels : 0;
        result.inputPeriod = device_->capturePeriod;
        result.separateClocks = device_->captureOnItsOwnClock;
    }
    ~ZUPumpedStream() override { device_->connection_.store(nullptr); }
    bool start() override {
        device_->connection_.store(&owner_);
        return true;
    }

private:
    CCAoutput& owner_;
    ZUPumpedAudioDevice* device_;
};

bool ZUPumpedAudioDevice::pump(float* input, float* output, int frames) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    if (input) connection->ioInput(input, frames);
    connection->ioOutput(output, frames);
    return true;
}

bool ZUPumpedAudioDevice::pumpInput(float* input, int frames) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->ioInput(input, frames);
    return true;
}

bool ZUPumpedAudioDevice::pumpCapture(ZUCapturePort& port, float* buffer, int piece, int mostReads, double now,
                                      bool woken) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->readCapture(port, buffer, piece, mostReads, now, woken);
    return true;
}

bool ZUPumpedAudioDevice::pumpOutputMoved(double earliest, double now) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->outputMoved(earliest, now);
    return true;
}

bool ZUPumpedAudioDevice::pumpOutputGone(bool gone) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->setOutputGone(gone);
    return true;
}

bool ZUPumpedAudioDevice::pumpOutputRanDry() {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->outputRanDry();
    return true;
}

bool ZUPumpedAudioDevice::pumpOutput(float* output, int frames) {
    CCAoutput* connection = connection_.load();
    if (!connection) return false;
    connection->ioOutput(output, frames);
    return true;
}

std::unique_ptr<ZUAudioDeviceStream> openAudioDeviceStream(CCAoutput& owner, const ZUAudioStreamSetup& setup,
                                                           ZUAudioStreamResult& result) {
    switch (setup.output->kind) {
        case kCAdeviceNull:
            return std::make_unique<NullStream>(owner, setup, result);
        case kCAdevicePumped:
            if (!setup.output->pumped) return nullptr;
            return std::make_unique<ZUPumpedStream>(owner, setup, result);
        case kCAdeviceAlsa: {
            if (!setup.output->pcmName) return nullptr;
            auto stream = std::make_unique<AlsaStream>(owner);
            if (!stream->open(setup, result)) return nullptr;
            return stream;
        }
    }
    return nullptr;
}

void listAlsaPcmHints(void (*found)(const char* name, void* data), void* data) {
    installQuietAlsaErrors();
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return;
    for (void** hint = hints; *hint; hint++) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* io = snd_device_name_get_hint(*hint, "IOID");
        if (name && std::strcmp(name, "null") != 0 && (!io || std::strcmp(io, "Output") == 0)) found(name, data);
        free(name);
        free(io);
    }
    snd_device_name_free_hint(hints);
}

bool probeAlsaPcm(const char* pcm, int unlimitedOutputs, int unlimitedInputs, ZUAlsaPcmInfo& info) {
    info = ZUAlsaPcmInfo{};
    PcmHandle playback = openPcm(pcm, SND_PCM_STREAM_PLAYBACK);
    if (!playback) return false;
    info.outputChannels = channelsOf(playback.get(), unlimitedOutputs);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(playback.get(), hw) < 0) return false;
    snd_pcm_uframes_t least = 0, most = 0;
    int dir = 0;
    snd_pcm_hw_params_get_period_size_min(hw, &least, &dir);
    snd_pcm_hw_params_get_period_size_max(hw, &most, &dir);
    info.minBufferFrames = static_cast<int>(std::clamp<snd_pcm_uframes_t>(least, kSmallestBuffer, kLargestBuffer));
    info.maxBufferFrames = static_cast<int>(
        std::clamp<snd_pcm_uframes_t>(most, static_cast<snd_pcm_uframes_t>(info.minBufferFrames), kLargestBuffer));
    info.bufferFrames = std::clamp(1024, info.minBufferFrames, info.maxBufferFrames);
    if (PcmHandle capture = openPcm(pcm, SND_PCM_STREAM_CAPTURE))
        info.inputChannels = channelsOf(capture.get(), unlimitedInputs);
    return info.outputChannels > 0;
}
