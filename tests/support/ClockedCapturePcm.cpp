// ALSA PCMs with clocks of their own, loaded by the program under test from its home's
// .asoundrc: a sound card's two sides, each of whose pointers moves with the machine's monotonic
// clock. They have what a card has and the file plug-in over the null PCM lacks: a capture brings
// input only as its clock captures it (a read finds what was captured, no more, and never waits)
// and overruns (EPIPE) once its reader leaves its buffer full; a playback plays at its rate, says
// how much it still holds (snd_pcm_delay), and underruns once it is given too little. As most USB
// cards, every card behind a plug-in and every sound server do, each side's pointer, and so what
// it says it holds, moves a whole period at a time (a capture in bursts: two periods at a time),
// and its poll wakes when it moves, at the period's end on the card's clock, as an interrupt does.
//
// The capture (type dravikclock) captures a sine tone at its rate times (1 + skew): frame n is
// amplitude * sin(2 pi hz n / rate), n counted from its first start on its own clock, so input
// lost while it overran or stalled is lost as a card loses it; with `click`, a single frame of
// amplitude once a second (n a multiple of the rate) in silence instead. The playback (type
// dravikpaced) writes what it plays into a file (a pipe the test reads), each frame at the place its
// playing puts it and silence where it played nothing (it ran dry, or paused), so that frame n of
// the file played at n / rate seconds after its first start (frames given before it starts are
// held until it does); each
// time it ran dry it says so on standard error (the program's log): "paced card: ran dry at frame
// N", N the file's frame. Each side says when it first started, in seconds of the monotonic clock:
// "clocked card: first started at S s" and "paced card: first started at S s".
//
// Each side also says where its reader or writer was held off, which a test takes as the witness
// that the machine, not the program, lost time: a capture that overran because it was left unread
// ("clocked card: overran at its frame N, its buffer full"), and, at most once a quarter second of
// its clock, a side whose frames were read (or whose room was written) later than kLateSeconds
// after its pointer moved to bring them: "clocked card: read 2.345 ms after its pointer moved, the
// worst of 3 late reads before its frame N" (N on its clock; "paced card: written ... late
// writes before its frame N", N the file's frame). A reader that waits on the card's poll reads
// within microseconds of the move; one held off the processor, or busy elsewhere, reads late. The lines go to standard
// error (the program's log), or to the file named by `log`.
//
//   pcm_type.dravikclock { lib "/path/to/this.so" }
//   pcm_type.dravikpaced { lib "/path/to/this.so" }
//   capture.pcm { type dravikclock rate 48000 skew 0.005 tone 1000 amplitude 0.5 period 256
//                 bursts 1 click 0 unplugged "/path" stalled "/path" overrun "/path" log "/path" }
//   playback.pcm { type dravikpaced rate 48000 file "/path/to/pipe" unplugged "/path" paused "/path"
//                  log "/path" }
//
// `period` is the only period the capture offers; without it, any. The test drives the rest by
// files: while a file named by `unplugged` exists, the side is a card pulled out: it fails as a
// gone device does (ENODEV) and does not open again until the file is gone; while one named by
// `stalled` exists, its clock delivers nothing; once one named by `overrun` appears, it overruns
// as a card left unread, and removes the file. Once one named by `paused` appears, the playback's
// clock stops for as many frames as the file says, as a card that loses a moment does: it plays
// nothing then (silence in what it plays, "paced card: paused for N frames at frame F") and what
// it was given comes that much later, with no underrun; it removes the file.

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
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <string>

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = kChannels * sizeof(float);
constexpr long long kNanos = 1000000000;
// A read or write this long after the pointer's move is late: a thread that waits on the card's
// poll and runs at once comes within a few tens of microseconds, and the program's device clock
// takes a move seen later than this as seen late (ZUDeviceClock.cpp, kMostLateSeconds), so the
// place it gives is off from then on by what the machine held it back.
constexpr double kLateSeconds = 0.001;
// Late reads or writes are said at most once in this part of a second of the card's clock.
constexpr long long kLateLinesPerSecond = 4;

struct ClockedCard {
    snd_pcm_ioplug_t io{};
    unsigned rate = 44100;
    double skew = 0.0;
    double hz = 1000.0;
    double amplitude = 0.5;
    bool clicks = false;  // a click once a second in place of the tone
    bool bursts = false;  // the capture's pointer moves two periods at a time
    std::string file;
    std::string unplugged;  // the side is gone while a file of this name exists
    std::string stalls;     // its clock delivers nothing while a file of this name exists
    std::string overruns;   // it overruns once a file of this name appears
    std::string pauses;     // the playback's clock stops once a file of this name appears
    std::string logName;    // where its lines go; empty: standard error
    int log = STDERR_FILENO;
    unsigned period = 0;  // the only period it offers, in frames; 0: any
    int out = -1;         // the playback's file
    int timer = -1;
    bool everStarted = false;
    timespec origin{};         // the first start: frame 0
    long long startFrame = 0;  // the card's frame at this start
    long long moved = 0;       // frames read or written since this start
    // Since this start: the card's frames that passed while its clock delivered nothing, and
    // where the stall going on began.
    long long stalledFrames = 0;
    bool stalled = false;
    long long stallFrom = 0;
    // The playback's pause going on: its length.
    long long pauseFrames = 0;
    // The playback's: frames in the file so far, the frames it was given before it started, and
    // whether it ran dry and has not started again.
    long long inFile = 0;
    std::string pending;
    bool dry = false;
    // Reads or writes later than kLateSeconds since the last line: how many, the worst, and the
    // part of a second (of the card's clock) they began in.
    long lateCount = 0;
    double lateWorst = 0.0;
    long long lateWindow = 0;
};

ClockedCard* self(snd_pcm_ioplug_t* io) {
    return static_cast<ClockedCard*>(io->private_data);
}

bool capturing(const ClockedCard& c) {
    return c.io.stream == SND_PCM_STREAM_CAPTURE;
}

const char* side(const ClockedCard& c) {
    return capturing(c) ? "clocked" : "paced";
}

bool exists(const std::string& name) {
    return !name.empty() && access(name.c_str(), F_OK) == 0;
}

double framesPerSecond(const ClockedCard& c) {
    return c.rate * (1.0 + c.skew);
}

// The card's frames since its first start, on its own clock.
long long cardFrame(const ClockedCard& c) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds =
        static_cast<double>(now.tv_sec - c.origin.tv_sec) + static_cast<double>(now.tv_nsec - c.origin.tv_nsec) * 1e-9;
    return static_cast<long long>(std::floor(seconds * framesPerSecond(c)));
}

// When the card's clock reaches that frame.
timespec frameTime(const ClockedCard& c, long long frame) {
    const long long nanos =
        static_cast<long long>(std::ceil(static_cast<double>(frame) * 1e9 / framesPerSecond(c))) + 1 + c.origin.tv_nsec;
    return timespec{c.origin.tv_sec + static_cast<time_t>(nanos / kNanos), static_cast<long>(nanos % kNanos)};
}

// How far the pointer moves at once: a period, or a capture's burst.
long long step(const ClockedCard& c) {
    return static_cast<long long>(c.io.period_size) * (capturing(c) && c.bursts ? 2 : 1);
}

// The frames the card's clock moved past since this start, to the frame; its pointer stands at the
// last whole step of them.
long long clockMoved(const ClockedCard& c, long long now) {
    const long long stopped = c.stalled ? now - c.stallFrom : 0;
    return now - c.startFrame - c.stalledFrames - (c.pauseFrames > 0 ? std::min(stopped, c.pauseFrames) : stopped);
}

long long pointerAt(const ClockedCard& c, long long now) {
    return clockMoved(c, now) / step(c) * step(c);
}

// A poll wakes when the pointer moves next; while stalled, it looks again a step later (a pause
// ends on its own: the pointer moves on then, and the poll wakes for it).
void armNextMove(ClockedCard& c, long long now) {
    itimerspec when{};
    int flags = 0;
    if (c.stalled && c.pauseFrames == 0) {
        const long long nanos = static_cast<long long>(static_cast<double>(step(c)) * 1e9 / framesPerSecond(c));
        when.it_value = timespec{static_cast<time_t>(nanos / kNanos), static_cast<long>(nanos % kNanos)};
    } else {
        const long long paused = c.stalled ? c.stallFrom + c.pauseFrames - now : 0;
        when.it_value = frameTime(c, now + std::max(paused, 0LL) - clockMoved(c, now) + pointerAt(c, now) + step(c));
        flags = TFD_TIMER_ABSTIME;
    }
    timerfd_settime(c.timer, flags, &when, nullptr);
}

void disarm(ClockedCard& c) {
    const itimerspec never{};
    timerfd_settime(c.timer, 0, &never, nullptr);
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

// One line in one write: a line the program logs meanwhile never splits it.
__attribute__((format(printf, 2, 3))) void say(const ClockedCard& c, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) writeAll(c.log, line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

// The playback's clock stops for the frames the test names, once: they are played as silence.
void followPause(ClockedCard& c, long long now) {
    if (c.stalled && now - c.stallFrom >= c.pauseFrames) {
        c.stalledFrames += c.pauseFrames;
        c.stalled = false;
        c.pauseFrames = 0;
    }
    if (c.stalled || c.pauses.empty()) return;
    FILE* file = std::fopen(c.pauses.c_str(), "r");
    if (!file) return;
    long long frames = 0;
    const bool read = std::fscanf(file, "%lld", &frames) == 1;
    std::fclose(file);
    if (!read || frames <= 0 || unlink(c.pauses.c_str()) != 0) return;
    say(c, "paced card: paused for %lld frames at frame %lld\n", frames, c.inFile);
    c.stalled = true;
    c.stallFrom = now;
    c.pauseFrames = frames;
}

// A capture's clock stops delivering while the test says so; the frames its clock passes then are
// never captured. A playback's stops for a pause.
void followStall(ClockedCard& c, long long now) {
    if (!capturing(c)) {
        followPause(c, now);
        return;
    }
    if (c.stalls.empty()) return;
    const bool stalls = exists(c.stalls);
    if (stalls && !c.stalled) c.stallFrom = now;
    if (!stalls && c.stalled) c.stalledFrames += now - c.stallFrom;
    c.stalled = stalls;
}

double secondsSince(const timespec& then) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - then.tv_sec) + static_cast<double>(now.tv_nsec - then.tv_nsec) * 1e-9;
}

void sayLate(ClockedCard& c, long long now) {
    say(c, "%s card: %s %.3f ms after its pointer moved, the worst of %ld late %s before its frame %lld\n", side(c),
        capturing(c) ? "read" : "written", 1000 * c.lateWorst, c.lateCount, capturing(c) ? "reads" : "writes",
        capturing(c) ? now : c.inFile);
    c.lateCount = 0;
    c.lateWorst = 0.0;
}

// A transfer whose frames (a capture's) or room (a playback's) the pointer brought when its clock
// passed `madeAt` frames since this start: late when that was more than kLateSeconds ago.
void noteTransfer(ClockedCard& c, long long madeAt) {
    const long long now = cardFrame(c);
    const long long window = now / std::max<long long>(c.rate / kLateLinesPerSecond, 1);
    if (c.lateCount > 0 && window != c.lateWindow) sayLate(c, now);
    const double late = secondsSince(frameTime(c, c.startFrame + c.stalledFrames + madeAt));
    if (late <= kLateSeconds) return;
    if (c.lateCount++ == 0) c.lateWindow = window;
    c.lateWorst = std::max(c.lateWorst, late);
}

void writeSilence(ClockedCard& c, long long frames) {
    static const float silence[2 * 1024] = {};
    for (long long left = frames; left > 0;) {
        const long long n = std::min<long long>(left, 1024);
        writeAll(c.out, reinterpret_cast<const char*>(silence), static_cast<size_t>(n) * kFrameBytes);
        c.inFile += n;
        left -= n;
    }
}

// The playback's frames, from the card's frame `at` on (which its clock plays them at): silence
// for the frames it played nothing before them.
void play(ClockedCard& c, long long at, const char* frames, size_t bytes) {
    writeSilence(c, at - c.inFile);
    writeAll(c.out, frames, bytes);
    c.inFile += static_cast<long long>(bytes / kFrameBytes);
}

int start(snd_pcm_ioplug_t* io) {
    ClockedCard& c = *self(io);
    if (exists(c.unplugged)) return -ENODEV;
    if (!c.everStarted && capturing(c))
        say(c, "clocked card: captures in periods of %lu frames%s\n", static_cast<unsigned long>(io->period_size),
            c.bursts ? ", two at a time" : "");
    if (!c.everStarted) {
        clock_gettime(CLOCK_MONOTONIC, &c.origin);
        say(c, "%s card: first started at %lld.%09ld s\n", side(c), static_cast<long long>(c.origin.tv_sec),
            c.origin.tv_nsec);
    }
    c.startFrame = c.everStarted ? cardFrame(c) : 0;
    c.everStarted = true;
    c.stalled = false;
    c.stalledFrames = 0;
    c.pauseFrames = 0;
    followStall(c, c.startFrame);
    armNextMove(c, c.startFrame);
    if (!capturing(c)) {
        c.dry = false;
        play(c, c.startFrame, c.pending.data(), c.pending.size());
        c.pending.clear();
    }
    return 0;
}

// A playback is given its first frames before it starts: they count from here.
int prepare(snd_pcm_ioplug_t* io) {
    self(io)->moved = 0;
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    disarm(*self(io));
    return 0;
}

// A capture holds what its pointer moved past and was not read; a playback runs dry once its
// pointer reaches what it was given.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    ClockedCard& c = *self(io);
    if (io->state != SND_PCM_STATE_RUNNING) return 0;
    const long long now = cardFrame(c);
    followStall(c, now);
    const long long at = pointerAt(c, now);
    if (capturing(c)) {
        if (!c.overruns.empty() && unlink(c.overruns.c_str()) == 0) {
            say(c, "clocked card: overran as the test asked\n");
            return -EPIPE;
        }
        if (at - c.moved >= static_cast<long long>(io->buffer_size)) {
            say(c, "clocked card: overran at its frame %lld, its buffer full\n", now);
            return -EPIPE;
        }
    } else if (at >= c.moved) {
        if (!c.dry) say(c, "paced card: ran dry at frame %lld\n", c.inFile);
        c.dry = true;
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(at % static_cast<long long>(io->buffer_size));
}

// Frame n of the capture's clock: the tone, or a click at each second's first frame.
float captured(const ClockedCard& c, long long n) {
    if (c.clicks) return n % c.rate == 0 ? static_cast<float>(c.amplitude) : 0.0f;
    const double cycles = std::fmod(c.hz / c.rate * static_cast<double>(n), 1.0);
    return static_cast<float>(c.amplitude * std::sin(2.0 * std::numbers::pi * cycles));
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
    ClockedCard& c = *self(io);
    // A pointer's error reaches the reader as an overrun; a transfer's as itself, as a card's.
    if (exists(c.unplugged)) return -ENODEV;
    auto* frames =
        reinterpret_cast<float*>(static_cast<char*>(areas[0].addr) + areas[0].first / 8) + offset * kChannels;
    const long long steps = step(c);
    if (!capturing(c)) {
        // Room for the last of these frames came once the pointer reached them less the buffer;
        // frames that fill the buffer before it runs had room all along.
        const long long room = c.moved + static_cast<long long>(size) - static_cast<long long>(io->buffer_size);
        if (io->state == SND_PCM_STATE_RUNNING && room > 0) noteTransfer(c, (room + steps - 1) / steps * steps);
        const char* bytes = reinterpret_cast<const char*>(frames);
        if (io->state == SND_PCM_STATE_RUNNING) {
            followStall(c, cardFrame(c));
            play(c, c.startFrame + c.stalledFrames + c.moved, bytes, size * kFrameBytes);
        } else {
            c.pending.append(bytes, size * kFrameBytes);
        }
    } else {
        // The first of these frames came with the pointer's move past it.
        if (io->state == SND_PCM_STATE_RUNNING) noteTransfer(c, (c.moved / steps + 1) * steps);
        // The frames read after a stall ended were captured after it.
        const long long first = c.startFrame + c.stalledFrames + c.moved;
        for (snd_pcm_uframes_t i = 0; i < size; i++)
            frames[i * kChannels] = frames[i * kChannels + 1] = captured(c, first + static_cast<long long>(i));
    }
    c.moved += static_cast<long long>(size);
    return static_cast<snd_pcm_sframes_t>(size);
}

int pollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned, unsigned short* revents) {
    ClockedCard& c = *self(io);
    uint64_t ticks = 0;
    if (read(c.timer, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return -errno;
    const unsigned short ready = capturing(c) ? POLLIN : POLLOUT;
    if (io->state != SND_PCM_STATE_RUNNING) {
        *revents = ready;
        return 0;
    }
    const long long now = cardFrame(c);
    followStall(c, now);
    const long long held = pointerAt(c, now) - c.moved;
    const long long period = static_cast<long long>(io->period_size);
    *revents = (capturing(c) ? held : static_cast<long long>(io->buffer_size) + held) >= period ? ready : 0;
    armNextMove(c, now);
    return 0;
}

void release(ClockedCard* c) {
    if (c->timer >= 0) ::close(c->timer);
    if (c->out >= 0) ::close(c->out);
    if (c->log != STDERR_FILENO) ::close(c->log);
    delete c;
}

int close(snd_pcm_ioplug_t* io) {
    ClockedCard* c = self(io);
    if (c->lateCount > 0) sayLate(*c, cardFrame(*c));
    release(c);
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
        if (std::strcmp(id, "stalled") == 0 && snd_config_get_string(entry, &text) >= 0) c->stalls = text;
        if (std::strcmp(id, "overrun") == 0 && snd_config_get_string(entry, &text) >= 0) c->overruns = text;
        if (std::strcmp(id, "paused") == 0 && snd_config_get_string(entry, &text) >= 0) c->pauses = text;
        if (std::strcmp(id, "log") == 0 && snd_config_get_string(entry, &text) >= 0) c->logName = text;
        double value = 0.0;
        if (snd_config_get_ireal(entry, &value) < 0) continue;
        if (std::strcmp(id, "rate") == 0) c->rate = static_cast<unsigned>(value);
        if (std::strcmp(id, "skew") == 0) c->skew = value;
        if (std::strcmp(id, "tone") == 0) c->hz = value;
        if (std::strcmp(id, "amplitude") == 0) c->amplitude = value;
        if (std::strcmp(id, "period") == 0) c->period = static_cast<unsigned>(value);
        if (std::strcmp(id, "bursts") == 0) c->bursts = value != 0.0;
        if (std::strcmp(id, "click") == 0) c->clicks = value != 0.0;
    }
    if (stream == SND_PCM_STREAM_PLAYBACK) {
        // Opened without waiting for a reader (there is none: it fails), then written in full.
        c->out = c->file.empty() ? -1 : open(c->file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (c->out >= 0) fcntl(c->out, F_SETFL, fcntl(c->out, F_GETFL) & ~O_NONBLOCK);
    }
    if (!c->logName.empty()) {
        const int log = open(c->logName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) c->log = log;
    }
    if (exists(c->unplugged)) {
        release(c);
        return -ENODEV;
    }
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c->timer < 0 || (stream == SND_PCM_STREAM_PLAYBACK && c->out < 0)) {
        const int err = errno ? -errno : -EINVAL;
        release(c);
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
        release(c);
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
