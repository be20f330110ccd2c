// ALSA PCMs with clocks of their own, loaded by the program under test from its home's
// .asoundrc: a sound card's two sides, each of whose pointers moves with the machine's monotonic
// clock. They have what a card has and the file plug-in over the null PCM lacks: a capture brings
// input only as its clock captures it (a read finds what was captured, no more, and never waits)
// and overruns (EPIPE) once its reader leaves its buffer full; a playback plays at its rate, says
// how much it still holds (snd_pcm_delay), and underruns once it is given too little.
//
// The capture (type dravikclock) captures a sine tone at its rate times (1 + skew): frame n is
// amplitude * sin(2 pi hz n / rate), n counted from its first start on its own clock, so input
// lost while it overran is lost as a card loses it. The playback (type dravikpaced) writes what
// it plays into a file (a pipe the test reads), with silence where it ran dry, so that frame n of
// the file played at about n / rate seconds after its first start; each time it ran dry it says so
// on standard error (the program's log): "paced card: ran dry at frame N", N the file's frame.
//
//   pcm_type.dravikclock { lib "/path/to/this.so" }
//   pcm_type.dravikpaced { lib "/path/to/this.so" }
//   capture.pcm { type dravikclock rate 44100 skew 0.005 tone 1000 amplitude 0.5 unplugged "/path"
//                 period 256 }
//
// With `unplugged`, the capture is a card pulled out while a file of that name exists: it fails
// as a gone device does (ENODEV) and does not open again until the file is gone.
//   playback.pcm { type dravikpaced rate 44100 file "/path/to/pipe" }

// A plug-in is loaded at run time: its entries are marked as a shared object's.
#ifndef PIC
#define PIC
#endif
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <string>

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = kChannels * sizeof(float);
// How often a waiting reader's or writer's poll wakes to look at the clock.
constexpr long kPollNanos = 1000000;
// The most silence written for one time the playback ran dry.
constexpr long long kMostSilence = 10 * 44100;

struct ClockedCard {
    snd_pcm_ioplug_t io{};
    unsigned rate = 44100;
    double skew = 0.0;
    double hz = 1000.0;
    double amplitude = 0.5;
    std::string file;
    std::string unplugged;  // the capture is gone while a file of this name exists
    unsigned period = 0;    // the only period it offers, in frames; 0: any
    int out = -1;           // the playback's file
    int timer = -1;
    bool everStarted = false;
    timespec origin{};         // the first start: frame 0
    long long startFrame = 0;  // the card's frame at this start
    long long moved = 0;       // frames read or written since this start
    // The playback's: frames in the file so far, and where it ran dry (the card's frame) while it
    // has not been given frames again.
    long long inFile = 0;
    bool dry = false;
    long long dryFrom = 0;
};

ClockedCard* self(snd_pcm_ioplug_t* io) {
    return static_cast<ClockedCard*>(io->private_data);
}

bool unplugged(const ClockedCard& c) {
    return !c.unplugged.empty() && access(c.unplugged.c_str(), F_OK) == 0;
}

// The card's frames since its first start, on its own clock.
long long cardFrame(const ClockedCard& c) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds =
        static_cast<double>(now.tv_sec - c.origin.tv_sec) + static_cast<double>(now.tv_nsec - c.origin.tv_nsec) * 1e-9;
    return static_cast<long long>(std::floor(seconds * c.rate * (1.0 + c.skew)));
}

void arm(ClockedCard& c, bool on) {
    itimerspec every{};
    if (on) every.it_interval.tv_nsec = every.it_value.tv_nsec = kPollNanos;
    timerfd_settime(c.timer, 0, &every, nullptr);
}

void writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t wrote = write(fd, data, bytes);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            return;
        }
        data += wrote;
        bytes -= static_cast<size_t>(wrote);
    }
}

// The playback's silence for the time it ran dry, up to now.
void playSilence(ClockedCard& c) {
    static const float silence[2 * 1024] = {};
    for (long long left = std::min(cardFrame(c) - c.dryFrom, kMostSilence); left > 0;) {
        const long long n = std::min<long long>(left, 1024);
        writeAll(c.out, reinterpret_cast<const char*>(silence), static_cast<size_t>(n) * kFrameBytes);
        c.inFile += n;
        left -= n;
    }
    c.dry = false;
}

int start(snd_pcm_ioplug_t* io) {
    ClockedCard& c = *self(io);
    if (unplugged(c)) return -ENODEV;
    if (!c.everStarted && io->stream == SND_PCM_STREAM_CAPTURE)
        std::fprintf(stderr, "clocked card: captures in periods of %lu frames\n",
                     static_cast<unsigned long>(io->period_size));
    if (!c.everStarted) clock_gettime(CLOCK_MONOTONIC, &c.origin);
    c.startFrame = c.everStarted ? cardFrame(c) : 0;
    c.everStarted = true;
    arm(c, true);
    return 0;
}

// A playback is given its first frames before it starts: they count from here.
int prepare(snd_pcm_ioplug_t* io) {
    self(io)->moved = 0;
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    arm(*self(io), false);
    return 0;
}

// Since this start: the frames the card's clock moved past, and the frames the application
// moved; a capture holds the difference, a playback runs dry once it is past them.
long long clockMoved(const ClockedCard& c) {
    return cardFrame(c) - c.startFrame;
}

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    ClockedCard& c = *self(io);
    if (io->state != SND_PCM_STATE_RUNNING) return 0;
    long long at = clockMoved(c);
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        if (at - c.moved >= static_cast<long long>(io->buffer_size)) return -EPIPE;
    } else if (at >= c.moved) {
        if (!c.dry) std::fprintf(stderr, "paced card: ran dry at frame %lld\n", c.inFile);
        c.dry = true;
        c.dryFrom = c.startFrame + c.moved;
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(at % static_cast<long long>(io->buffer_size));
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
    ClockedCard& c = *self(io);
    // A pointer's error reaches the reader as an overrun; a transfer's as itself, as a card's.
    if (unplugged(c)) return -ENODEV;
    auto* frames =
        reinterpret_cast<float*>(static_cast<char*>(areas[0].addr) + areas[0].first / 8) + offset * kChannels;
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (c.dry) playSilence(c);
        writeAll(c.out, reinterpret_cast<const char*>(frames), size * kFrameBytes);
        c.inFile += static_cast<long long>(size);
    } else {
        const double turn = c.hz / c.rate;
        for (snd_pcm_uframes_t i = 0; i < size; i++) {
            const long long n = c.startFrame + c.moved + static_cast<long long>(i);
            const double cycles = std::fmod(turn * static_cast<double>(n), 1.0);
            frames[i * kChannels] = frames[i * kChannels + 1] =
                static_cast<float>(c.amplitude * std::sin(2.0 * std::numbers::pi * cycles));
        }
    }
    c.moved += static_cast<long long>(size);
    return static_cast<snd_pcm_sframes_t>(size);
}

int pollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned, unsigned short* revents) {
    ClockedCard& c = *self(io);
    uint64_t ticks = 0;
    if (read(c.timer, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return -errno;
    const long long held = clockMoved(c) - c.moved;
    const long long period = static_cast<long long>(io->period_size);
    const bool ready = io->stream == SND_PCM_STREAM_CAPTURE ? held >= period
                                                            : static_cast<long long>(io->buffer_size) + held >= period;
    *revents =
        io->state != SND_PCM_STATE_RUNNING || ready ? (io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT) : 0;
    return 0;
}

int close(snd_pcm_ioplug_t* io) {
    ClockedCard* c = self(io);
    if (c->timer >= 0) ::close(c->timer);
    if (c->out >= 0) ::close(c->out);
    delete c;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = start;
    callbacks.stop = stop;
    callbacks.prepare = prepare;
    callbacks.pointer = pointer;
    callbacks.transfer = transfer;
    callbacks.close = close;
    callbacks.poll_revents = pollRevents;
    return callbacks;
}();

int constrain(ClockedCard& c) {
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_FLOAT_LE};
    int err = snd_pcm_ioplug_set_param_list(&c.io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (err >= 0) err = snd_pcm_ioplug_set_param_list(&c.io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels, kChannels);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_RATE, c.rate, c.rate);
    const unsigned leastPeriod = c.period ? c.period : 16, mostPeriod = c.period ? c.period : 16384;
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, leastPeriod * kFrameBytes,
                                              mostPeriod * kFrameBytes);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 32 * kFrameBytes,
                                              65536 * kFrameBytes);
    return err;
}

int openCard(snd_pcm_t** pcmp, const char* name, snd_config_t* conf, snd_pcm_stream_t stream, int mode) {
    auto* c = new ClockedCard;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        const char* text = nullptr;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(entry, &text) >= 0) c->file = text;
        if (std::strcmp(id, "unplugged") == 0 && snd_config_get_string(entry, &text) >= 0) c->unplugged = text;
        double value = 0.0;
        if (snd_config_get_ireal(entry, &value) < 0) continue;
        if (std::strcmp(id, "rate") == 0) c->rate = static_cast<unsigned>(value);
        if (std::strcmp(id, "skew") == 0) c->skew = value;
        if (std::strcmp(id, "tone") == 0) c->hz = value;
        if (std::strcmp(id, "amplitude") == 0) c->amplitude = value;
        if (std::strcmp(id, "period") == 0) c->period = static_cast<unsigned>(value);
    }
    if (stream == SND_PCM_STREAM_PLAYBACK) {
        // Opened without waiting for a reader (there is none: it fails), then written in full.
        c->out = c->file.empty() ? -1 : open(c->file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (c->out >= 0) fcntl(c->out, F_SETFL, fcntl(c->out, F_GETFL) & ~O_NONBLOCK);
    }
    if (unplugged(*c)) {
        delete c;
        return -ENODEV;
    }
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c->timer < 0 || (stream == SND_PCM_STREAM_PLAYBACK && c->out < 0)) {
        const int err = errno ? -errno : -EINVAL;
        if (c->timer >= 0) ::close(c->timer);
        if (c->out >= 0) ::close(c->out);
        delete c;
        return err;
    }
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "a card on a clock of its own";
    c->io.callback = &kCallbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->timer;
    // The timer wakes a poll with POLLIN; pollRevents says what that means for the stream.
    c->io.poll_events = POLLIN;
    c->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        ::close(c->timer);
        if (c->out >= 0) ::close(c->out);
        delete c;
        return err;
    }
    if ((err = constrain(*c)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(dravikclock) {
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    return openCard(pcmp, name, conf, stream, mode);
}

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(dravikpaced) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    return openCard(pcmp, name, conf, stream, mode);
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(dravikclock)
SND_PCM_PLUGIN_SYMBOL(dravikpaced)
}
