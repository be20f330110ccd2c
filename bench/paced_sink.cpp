// paced_sink: a sound card's stand-in for counting dropouts, and a writer that does nothing
// but write, to compare a program's dropouts with on the same machine in the same run.
//
// ALSA's "null" PCM has no clock. A "file" PCM whose file is a FIFO, drained here at exactly
// 44100 frames a second, paces its writer the way a card would: the pipe is the card's
// buffer, and each period this reader finds short is an underrun at the "card".
//
//   paced_sink read FIFO [--seconds S] [--period FRAMES] [--buffer FRAMES] [--format s16|float]
//                        [--window yes] [--onsets yes]
//       Makes FIFO when missing and drains it, stereo at 44.1 kHz, one period (default 256
//       frames) per tick; the pipe holds --buffer frames (default 2048, rounded up by the
//       kernel to its page steps). Counting starts with the first full period and pauses
//       while no writer holds the FIFO open. A run of short periods is one underrun. With
//       --window, only what comes between SIGUSR1 and SIGUSR2 counts: a SIGUSR1 sent with a value
//       (sigqueue) gives the buffer, in frames, of the card to stand in for, which the reader
//       makes up beyond the pipe's room by reading ahead; the summary is printed
//       at SIGUSR2, and the FIFO is drained on until SIGINT or SIGTERM. With --onsets, each
//       frame of sound after at least 50 ms of silence prints "paced sink: sound at NS ns", the
//       time the card plays it on the monotonic clock (the steady clock of other programs).
//       A reader woken a period or more late while the pipe is full starts its schedule again
//       from then ("paced sink: reader late at T s: L ms"), as a card never drains in a burst.
//       Prints a line for each underrun ("paced sink: underrun at T s: D ms (from M s on the
//       monotonic clock)"), one a minute
//       ("paced sink: minute N: K underruns") and, after S seconds
//       (0, the default: until SIGINT or SIGTERM), the summary, one "name: value" a line:
//         paced sink: underruns            paced sink: worst minute underruns
//         paced sink: longest dropout (ms) paced sink: dropped (ms)
//         paced sink: seconds played       paced sink: writer gaps
//         paced sink: seconds counted      paced sink: buffer (frames)
//         paced sink: peak (dBFS)          paced sink: samples at full scale
//         paced sink: reader slips         paced sink: reader slipped (ms)
//   paced_sink write PCM [--seconds S] [--period FRAMES] [--format s16|float]
//       The do-nothing writer: plays silence through the ALSA PCM (16-bit or float stereo,
//       44.1 kHz, default period 1184 frames, a buffer of two periods), as a program's audio
//       thread does: the PCM opened without blocking, playback started once the buffer is full,
//       from a thread at the priority the program's audio thread takes where permitted (one step
//       under the most real-time). Prints "paced sink: writer xruns: N" at the end.
//
// The reader runs SCHED_FIFO where permitted. A reader's FIFO behind a file PCM, in .asoundrc:
//   pcm.paced { type file  slave.pcm "null"  file "/tmp/a.fifo"  format "raw" }
// Start the reader first: the file PCM's open waits for it.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr long kNanosPerSecond = 1000000000L;
// A pipe holds whole pages: one partly read still takes a page of its room.
constexpr int kPageBytes = 4096;

std::atomic<bool> gStop{false};
// The counted window of --window: opened by SIGUSR1, closed by SIGUSR2.
std::atomic<bool> gWindowOpen{false};
std::atomic<bool> gWindowClosed{false};
// The buffer of the card the reader stands in for, in frames, when SIGUSR1 carried one.
std::atomic<int> gCardFrames{0};

void onSignal(int) {
    gStop = true;
}

void onWindowSignal(int signal, siginfo_t* info, void*) {
    if (signal == SIGUSR1 && info && info->si_code == SI_QUEUE && info->si_value.sival_int > 0)
        gCardFrames = info->si_value.sival_int;
    if (signal == SIGUSR1) gWindowOpen = true;
    if (signal == SIGUSR2) gWindowClosed = true;
}

struct Options {
    double seconds = 0;
    int period = 0;
    int buffer = 2048;
    bool floats = false;
    bool window = false;
    bool onsets = false;
};

bool parseOptions(int argc, char** argv, int from, Options& o) {
    for (int i = from; i < argc; i++) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--seconds")
            o.seconds = std::atof(value);
        else if (name == "--period")
            o.period = std::atoi(value);
        else if (name == "--buffer")
            o.buffer = std::atoi(value);
        else if (name == "--format")
            o.floats = std::string(value) == "float";
        else if (name == "--window")
            o.window = std::string(value) == "yes";
        else if (name == "--onsets")
            o.onsets = std::string(value) == "yes";
        else
            return false;
    }
    return o.period >= 0 && o.buffer > 0 && o.seconds >= 0;
}

void realtimeWherePermitted() {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &p);
    mlockall(MCL_CURRENT | MCL_FUTURE);
}

void addNanos(timespec& t, long long nanos) {
    nanos += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(nanos / kNanosPerSecond);
    t.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
}

double secondsBetween(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

struct Counts {
    long underruns = 0;
    long worstMinute = 0;
    long thisMinute = 0;
    double longestMs = 0;
    double droppedMs = 0;
    long framesPlayed = 0;
    long writerGaps = 0;
    long readerSlips = 0;
    double slippedMs = 0;
    double peak = 0;
    long fullScale = 0;
};

void measure(const std::vector<char>& bytes, size_t count, bool floats, Counts& c) {
    if (floats) {
        for (size_t i = 0; i + sizeof(float) <= count; i += sizeof(float)) {
            float x;
            std::memcpy(&x, &bytes[i], sizeof x);
            const double a = std::fabs(static_cast<double>(x));
            c.peak = std::max(c.peak, a);
            if (a >= 1.0) c.fullScale++;
        }
        return;
    }
    for (size_t i = 0; i + sizeof(int16_t) <= count; i += sizeof(int16_t)) {
        int16_t s;
        std::memcpy(&s, &bytes[i], sizeof s);
        const int a = std::abs(static_cast<int>(s));
        c.peak = std::max(c.peak, a / 32768.0);
        if (a >= 32767) c.fullScale++;
    }
}

// Sound after silence: quieter than this a sample is silent, and this much silence must come first.
constexpr double kSoundLevel = 1e-3;
constexpr long kOnsetQuietFrames = kRate / 20;

// The magnitude of one sample of the period.
double sampleLevel(const std::vector<char>& bytes, size_t index, bool floats) {
    if (floats) {
        float x;
        std::memcpy(&x, &bytes[index * sizeof x], sizeof x);
        return std::fabs(static_cast<double>(x));
    }
    int16_t x;
    std::memcpy(&x, &bytes[index * sizeof x], sizeof x);
    return std::abs(static_cast<int>(x)) / 32768.0;
}

// Prints each frame of sound that follows enough silence; quiet counts the silent frames before.
void noteOnsets(const std::vector<char>& bytes, size_t frames, bool floats, const timespec& at, long& quiet) {
    for (size_t f = 0; f < frames; ++f) {
        double level = 0;
        for (int ch = 0; ch < kChannels; ++ch)
            level = std::max(level, sampleLevel(bytes, f * kChannels + static_cast<size_t>(ch), floats));
        if (level <= kSoundLevel) {
            quiet++;
            continue;
        }
        if (quiet >= kOnsetQuietFrames) {
            const long long ns = static_cast<long long>(at.tv_sec) * kNanosPerSecond + at.tv_nsec +
                                 static_cast<long long>(f) * kNanosPerSecond / kRate;
            std::printf("paced sink: sound at %lld ns\n", ns);
            std::fflush(stdout);
        }
        quiet = 0;
    }
}

double monotonicSeconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void endDropout(Counts& c, double ms, long ticks, int period, const timespec& began) {
    c.longestMs = std::max(c.longestMs, ms);
    std::printf("paced sink: underrun at %.3f s: %.1f ms (from %.6f s on the monotonic clock)\n",
                static_cast<double>(ticks) * period / kRate, ms, monotonicSeconds(began));
    std::fflush(stdout);
}

void printSummary(const Counts& c, double countedSeconds, int bufferFrames) {
    std::printf("paced sink: underruns: %ld\n", c.underruns);
    std::printf("paced sink: worst minute underruns: %ld\n", std::max(c.worstMinute, c.thisMinute));
    std::printf("paced sink: longest dropout: %.1f ms\n", c.longestMs);
    std::printf("paced sink: dropped: %.1f ms\n", c.droppedMs);
    std::printf("paced sink: seconds played: %.2f s\n", static_cast<double>(c.framesPlayed) / kRate);
    std::printf("paced sink: seconds counted: %.2f s\n", countedSeconds);
    std::printf("paced sink: writer gaps: %ld\n", c.writerGaps);
    std::printf("paced sink: reader slips: %ld\n", c.readerSlips);
    std::printf("paced sink: reader slipped: %.1f ms\n", c.slippedMs);
    std::printf("paced sink: buffer: %d frames\n", bufferFrames);
    std::printf("paced sink: peak: %.2f dBFS\n", c.peak > 0 ? 20.0 * std::log10(c.peak) : -200.0);
    std::printf("paced sink: samples at full scale: %ld\n", c.fullScale);
    std::fflush(stdout);
}

int runReader(const char* path, Options o) {
    if (o.period == 0) o.period = 256;
    const size_t frameBytes = kChannels * (o.floats ? sizeof(float) : sizeof(int16_t));
    const size_t periodBytes = static_cast<size_t>(o.period) * frameBytes;
    mkfifo(path, 0600);
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "paced sink: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const int pipeBytes = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(o.buffer * frameBytes));
    const int bufferFrames = pipeBytes > 0 ? static_cast<int>(pipeBytes / frameBytes) : -1;
    std::printf("paced sink: buffer: %d frames\n", bufferFrames);
    std::fflush(stdout);
    realtimeWherePermitted();

    Counts c;
    std::vector<char> period(periodBytes);
    std::vector<char> reserve;
    bool started = false;  // a writer delivered a full period
    bool short_ = false;   // inside a dropout
    bool summarised = false;
    double dropoutMs = 0;
    long minute = 0;
    long countedTicks = 0;
    long quiet = 0;  // silent frames before the one to come
    const long long periodNanos = static_cast<long long>(o.period) * kNanosPerSecond / kRate;
    timespec start{}, next{}, dropoutFrom{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    next = start;
    long ticks = 0;
    while (!gStop) {
        addNanos(next, periodNanos);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !gStop) {
        }
        // Woken a period or more late with the pipe (nearly) full, the writer may have waited on
        // this reader: catching up in a burst would drain the pipe faster than any card and blame
        // the writer. A card plays on its own clock, so the ticks slept through are the reader's
        // loss: its schedule starts again from now. With room in the pipe, the writer could have
        // written all along, so what the burst finds short was short at its scheduled time too.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double lateMs = 1000.0 * secondsBetween(next, now);
        int queued = 0;
        if (lateMs * 1e6 >= static_cast<double>(periodNanos) && ioctl(fd, FIONREAD, &queued) == 0 &&
            queued + kPageBytes >= pipeBytes) {
            if (!o.window || (gWindowOpen && !gWindowClosed)) {
                c.readerSlips++;
                c.slippedMs += lateMs;
            }
            std::printf("paced sink: reader late at %.3f s: %.1f ms (from %.6f s on the monotonic clock)\n",
                        static_cast<double>(ticks) * o.period / kRate, lateMs, monotonicSeconds(next));
            std::fflush(stdout);
            next = now;
        }
        ticks++;
        // What the card holds beyond the pipe comes first: it is the older sound.
        size_t got = std::min(reserve.size(), periodBytes);
        std::copy_n(reserve.begin(), got, period.begin());
        reserve.erase(reserve.begin(), reserve.begin() + static_cast<long>(got));
        bool writer = true;
        while (got < periodBytes) {
            const ssize_t n = read(fd, period.data() + got, periodBytes - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) writer = false;  // no writer holds the FIFO
            break;
        }
        // A card with a larger buffer than a pipe can be: the rest of it is taken ahead of time,
        // so that the writer finds as much room as that card would leave it.
        const long reserveBytes = static_cast<long>(gCardFrames.load()) * static_cast<long>(frameBytes) - pipeBytes;
        while (writer && static_cast<long>(reserve.size()) < reserveBytes) {
            char more[4096];
            const size_t want = std::min(sizeof more, static_cast<size_t>(reserveBytes) - reserve.size());
            const ssize_t n = read(fd, more, want - want % frameBytes);
            if (n <= 0) break;
            reserve.insert(reserve.end(), more, more + n);
        }
        if (o.onsets) noteOnsets(period, got / frameBytes, o.floats, next, quiet);
        // Outside the window the FIFO is drained all the same, as a card plays on.
        const bool counting = !o.window || (gWindowOpen && !gWindowClosed);
        if (o.window && gWindowClosed && !summarised) {
            if (short_) endDropout(c, dropoutMs, ticks, o.period, dropoutFrom);
            short_ = false;
            printSummary(c, static_cast<double>(countedTicks) * o.period / kRate,
                         std::max(bufferFrames, gCardFrames.load()));
            summarised = true;
        }
        if (!counting) {
            started = got == periodBytes;
            continue;
        }
        countedTicks++;
        measure(period, got, o.floats, c);
        if (got == periodBytes) {
            started = true;
            c.framesPlayed += o.period;
            if (short_) endDropout(c, dropoutMs, ticks, o.period, dropoutFrom);
            short_ = false;
        } else if (!writer) {
            if (started) c.writerGaps++;
            if (short_) endDropout(c, dropoutMs, ticks, o.period, dropoutFrom);
            started = short_ = false;
        } else if (started) {
            const double missingMs = 1000.0 * static_cast<double>(periodBytes - got) / frameBytes / kRate;
            c.framesPlayed += static_cast<long>(got / frameBytes);
            c.droppedMs += missingMs;
            if (!short_) {
                c.underruns++;
                c.thisMinute++;
                dropoutMs = 0;
                dropoutFrom = next;
            }
            dropoutMs += missingMs;
            short_ = true;
        }
        // Leftover bytes of a partial frame cannot happen with frame-sized writes; a
        // partial period is played padded with silence, as a card plays its stale buffer.
        const long nowMinute = static_cast<long>(static_cast<double>(countedTicks) * o.period / kRate / 60.0);
        if (nowMinute != minute) {
            std::printf("paced sink: minute %ld: %ld underruns\n", minute + 1, c.thisMinute);
            std::fflush(stdout);
            c.worstMinute = std::max(c.worstMinute, c.thisMinute);
            c.thisMinute = 0;
            minute = nowMinute;
        }
        if (o.seconds > 0 && static_cast<double>(countedTicks) * o.period / kRate >= o.seconds) break;
    }
    close(fd);
    if (summarised) return 0;
    if (short_) endDropout(c, dropoutMs, ticks, o.period, dropoutFrom);
    printSummary(c, static_cast<double>(countedTicks) * o.period / kRate, std::max(bufferFrames, gCardFrames.load()));
    return 0;
}

// The priority the program's audio thread takes where permitted: one step under the most
// real-time, on the writing thread alone.
void audioThreadPriorityWherePermitted() {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

int runWriter(const char* pcmName, Options o) {
    if (o.period == 0) o.period = 1184;
    const snd_pcm_format_t format = o.floats ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S16_LE;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        std::fprintf(stderr, "paced sink: cannot open the PCM %s\n", pcmName);
        return 1;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, format);
    snd_pcm_hw_params_set_channels(pcm, hw, kChannels);
    unsigned rate = kRate;
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(o.period);
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = period * 2;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
        std::fprintf(stderr, "paced sink: the PCM %s refused %s stereo at 44.1 kHz\n", pcmName,
                     o.floats ? "float" : "16-bit");
        snd_pcm_close(pcm);
        return 1;
    }
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
        snd_pcm_sw_params_set_avail_min(pcm, sw, period);
        snd_pcm_sw_params(pcm, sw);
    }
    std::printf("paced sink: writer period: %lu frames, buffer %lu frames, %s\n", static_cast<unsigned long>(period),
                static_cast<unsigned long>(buffer), o.floats ? "float" : "16-bit");
    std::fflush(stdout);
    audioThreadPriorityWherePermitted();
    std::vector<char> silence(period * kChannels * (o.floats ? sizeof(float) : sizeof(int16_t)), 0);
    const size_t frameBytes = kChannels * (o.floats ? sizeof(float) : sizeof(int16_t));
    long xruns = 0;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool failed = false;
    while (!gStop && !failed) {
        snd_pcm_uframes_t done = 0;
        while (done < period && !gStop) {
            const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm, silence.data() + done * frameBytes, period - done);
            if (wrote == -EAGAIN) {
                snd_pcm_wait(pcm, 100);
            } else if (wrote < 0) {
                if (wrote == -EPIPE || wrote == -ESTRPIPE) xruns++;
                if (snd_pcm_recover(pcm, static_cast<int>(wrote), 1) < 0) {
                    failed = true;
                    break;
                }
            } else {
                done += static_cast<snd_pcm_uframes_t>(wrote);
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (o.seconds > 0 && secondsBetween(start, now) >= o.seconds) break;
    }
    snd_pcm_close(pcm);
    std::printf("paced sink: writer xruns: %ld\n", xruns);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: paced_sink read FIFO [--seconds S] [--period FRAMES] [--buffer FRAMES] "
                 "[--format s16|float] [--window yes]\n"
                 "       paced_sink write PCM [--seconds S] [--period FRAMES] [--format s16|float]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    Options o;
    if (!parseOptions(argc, argv, 3, o)) return usage();
    // No restart: a stop request ends a wait at once.
    struct sigaction stop {};
    stop.sa_handler = onSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction window {};
    window.sa_sigaction = onWindowSignal;
    window.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &window, nullptr);
    sigaction(SIGUSR2, &window, nullptr);
    const std::string mode = argv[1];
    if (mode == "read") return runReader(argv[2], o);
    if (mode == "write") return runWriter(argv[2], o);
    return usage();
}
