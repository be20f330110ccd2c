// A deck's loops: set, resized, moved, left and recalled on the deck's commands' applier; the
// render path wraps the play position and applies waiting changes at quantised moments.

#include "engine/deck/ZUDeckLoops.h"
#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// log2 from the float's bits with a quadratic for the mantissa.
float approxLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    // The exponent bits are replaced by those of 1.0, which leaves m in the range from 1 up to 2.
    uint32_t mantissaBits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    // The quadratic gives 1 at m = 1 and 2 at m = 2, one more than the logarithm, hence 128
    // instead of the usual bias of 127. For 8 the exponent field is 130 and m is 1, so the result
    // is 2 + 1 = 3. Powers of two come out exact. Only positive x makes sense, as the sign bit is
    // dropped.
    return static_cast<float>(exponent - 128) + ((-1.0f / 3.0f * m + 2.0f) * m - 2.0f / 3.0f);
}

}  // namespace

ZUDeckLoops::ZUDeckLoops(CSoundSource& deck) : deck_(deck) {
    clearSaved();
}

void ZUDeckLoops::clearSaved() {
    // A negative start or end marks an empty slot, which saveOrRecall fills instead of recalling.
    for (auto& loop : saved_)
        loop.store(LoopRange{-1, -1});
}

void ZUDeckLoops::resetForTrack() {
    active_.store(false);
    inPending_.store(false);
    exitRequested_.store(false);
    // Without this reLoop could bring back a range from the previous track.
    last_.store(kNoLastLoop);
}

bool ZUDeckLoops::gestureAllowed(bool needOpen) const {
    if (deck_.loadRequested_.load() || deck_.shuttingDown_.load() || !deck_.ready_.load()) return false;
    return !needOpen || deck_.opened_.load();
}

// Converts frames to 64ths of a beat and refreshes beatSizeFrames_ on the way. Sizes up to one
// beat are always rounded to a power of two, longer ones only on request. With a beat of 22050,
// 33075 frames are 96 divisions, or 128 when a power of two is wanted.
int ZUDeckLoops::toBeatDivisions(int frames, bool powerOfTwo) {
    const int beat = static_cast<int>(std::lround(deck_.GetCurrentBeatSize()));
    deck_.beatSizeFrames_.store(beat, relaxed);
    if (frames <= 0 || beat == 0) return 0;
    const float x = static_cast<float>(frames) / (static_cast<float>(beat) / 64.0f);
    if (frames > beat && !powerOfTwo) return static_cast<int>(std::lround(x));
    return static_cast<int>(std::lround(std::exp2(std::round(approxLog2(x)))));
}

int ZUDeckLoops::sizeIn64Divisions() {
    if (!active_.load(relaxed)) return 0;
    return toBeatDivisions(loop_.load(relaxed).length(), true);
}

// Tells whether a waiting change may happen now. A loop shorter than kBeatDivisions must first
// complete a whole group of repeats: at a quarter of that size, repeat counts 0, 4 and 8 qualify.
// Longer loops, and no loop at all, qualify at any time.
bool ZUDeckLoops::momentQuantised() {
    const int c = sizeIn64Divisions();
    if (c <= 0 || c >= kBeatDivisions) return true;
    return repeatCount_.load(relaxed) % (kBeatDivisions / c) == 0;
}

void ZUDeckLoops::endNow() {
    // Only the pending end is cleared; loop_ keeps its range, and exit has already copied it to
    // last_ for reLoop.
    pending_.store(pending_.load(relaxed).withEnd(0), relaxed);
    inPending_.store(false, relaxed);
    active_.store(false, relaxed);
    exitRequested_.store(false, relaxed);
    pendingChange_.store(false, relaxed);
    accumulatedFrames_.store(0, relaxed);
    repeatCount_.store(0, relaxed);
    deck_.loopChanged.store(1, relaxed);
}

// One button with three meanings: it asks for half the length of an active loop, marks the loop-in
// on a first press, and on the second closes the loop at a length derived from the distance
// travelled.
bool ZUDeckLoops::inEnd(int in) {
    if (!gestureAllowed(true)) return false;
    if (active_.load()) {
        resize(-loop_.load().length() / 2);
        return true;
    }
    const double beat = deck_.GetCurrentBeatSize();
    deck_.beatSizeFrames_.store(static_cast<int>(std::lround(beat)));
    if (!inPending_.load()) {
        repeatCount_.store(0);
        loop_.store(loop_.load().withStart(in));
        pending_.store(pending_.load().withStart(in));
        inPending_.store(true);
        return true;
    }
    // Dropped before the length check, so after a refusal the next press marks a new loop-in.
    inPending_.store(false);
    const int start = loop_.load().start;
    // Counts the whole sixteenths of a beat between the loop-in and the position, in either
    // direction.
    const long n = std::lround(std::fabs(deck_.position_.load() - start) / (beat / 16.0) - 0.5);
    // Picks the power of two for the length. With a beat of 22050 and 7000 frames travelled, n is
    // 5 and k is 3, so the loop is 8 sixteenths, or 11025 frames. Below one sixteenth k is 0, the
    // shortest loop.
    const int k = n >= 1 ? static_cast<int>((std::lround(approxLog2(static_cast<float>(n)) - 0.5f) + 1) % 32) : 0;
    const double length = beat * std::exp2(k) / 16.0;
    if (std::lround(start + length) >= deck_.lengthFrames_.load()) {
        pending_.store(pending_.load().withEnd(0));
        return false;
    }
    activateNew(LoopRange{start, static_cast<int>(std::lround(start + length - 1))});
    return true;
}

// A new loop where none was active: it plays from its first repeat.
void ZUDeckLoops::activateNew(LoopRange loop) {
    // The range is in place before active_ is set. Callers reset repeatCount_ themselves.
    pending_.store(loop);
    accumulatedFrames_.store(0);
    loop_.store(loop);
    active_.store(true);
    deck_.loopChanged.store(1);
}

// The opening both fixed-loop gestures share: pressing the active loop's size again leaves the
// loop (true); otherwise the pending loop-in is dropped and the current beat size measured.
bool ZUDeckLoops::exitOrMeasureFixed(int length64, bool active, int& beat) {
    // Sizes are compared in rounded divisions, so a loop a few frames off still counts as the same
    // size.
    if (active && sizeIn64Divisions() == length64) {
        exit(0);
        return true;
    }
    inPending_.store(false);
    beat = static_cast<int>(std::lround(deck_.GetCurrentBeatSize()));
    deck_.beatSizeFrames_.store(beat);
    return false;
}

bool ZUDeckLoops::fixed(int length64, int snappedStart) {
    if (!gestureAllowed(true)) return false;
    if (mode_.load() == 1) return instantFixed(length64);
    const bool active = active_.load();
    int beat = 0;
    if (exitOrMeasureFixed(length64, active, beat)) return true;
    // Integer division drops the fraction: 16 divisions of a 22050-frame beat give 5512 frames.
    const int length = length64 * beat / 64;
    int start;
    if (active) {
        // Resizing keeps the start of the loop already chosen, and snappedStart is ignored.
        start = pending_.load().start;
    } else {
        repeatCount_.store(0);
        start = snappedStart;
        loop_.store(loop_.load().withStart(start));
        pending_.store(pending_.load().withStart(start));
    }
    // The sum is widened so that a start near the integer limit cannot overflow. A loop reaching
    // the track's end is refused, and so is a length that rounded down to nothing.
    if (static_cast<long long>(start) + length >= deck_.lengthFrames_.load() || length < 1) {
        if (!active) pending_.store(pending_.load().withEnd(0));
        return false;
    }
    const LoopRange loop{start, start + length - 1};
    pending_.store(loop);
    if (active) {
        // Set after the range. The render path swaps it in at a quantised moment, and the old loop
        // plays until then.
        pendingChange_.store(true);
    } else {
        accumulatedFrames_.store(0);
        loop_.store(loop);
    }
    active_.store(true);
    deck_.loopChanged.store(1);
    return true;
}

// Counts the loop back from its end instead of forward from a start, so the audio just heard
// repeats at once.
bool ZUDeckLoops::instantFixed(int length64) {
    if (!gestureAllowed(true)) return false;
    const bool active = active_.load();
    int beat = 0;
    if (exitOrMeasureFixed(length64, active, beat)) return true;
    const int length = length64 * beat / 64;
    if (active) {
        // Near the track's start the loop begins at frame 0, as a new one does: a start before
        // it would play the track's first frames backwards.
        const int end = loop_.load().end;
        pending_.store(LoopRange{std::max(0, end - length + 1), end});
        pendingChange_.store(true);
        deck_.loopChanged.store(1);
        return true;
    }
    repeatCount_.store(0);
    const int end = deck_.GetCurrentPos();
    // The loop ends at the current position, so forward play wraps almost immediately. At frame
    // 100000 with a length of 22050 it runs from 77950 to 100000.
    activateNew(LoopRange{std::max(0, end - length), end});
    return true;
}

// A change to a stopped deck's loop, with the play position inside it, applies at once.
static bool appliesAtOnce(bool playing, double position, int start, int end) {
    return !playing && position > start && position < end;
}

// The new range waits for the play position unless it applies at once.
void ZUDeckLoops::propose(LoopRange range, bool resetRepeats) {
    // Written before pendingChange_, so that frame, which reads the flag with acquire, sees this
    // range and not an older one.
    pending_.store(range);
    if (!appliesAtOnce(deck_.playing_.load(), deck_.position_.load(), range.start, range.end)) {
        pendingChange_.store(true);
        return;
    }
    // A new length makes the old count meaningless to momentQuantised; a move keeps the length and
    // therefore the count.
    if (resetRepeats) repeatCount_.store(0);
    loop_.store(range);
    deck_.loopChanged.store(1);
}

bool ZUDeckLoops::resize(int delta) {
    // One change at a time: a second one is refused while the first still waits for its moment.
    if (!gestureAllowed(false) || !active_.load() || pendingChange_.load()) return false;
    const LoopRange pending = pending_.load();
    // The floor is 4 divisions, a sixteenth of a beat. A delta that takes away the whole length
    // gives 0 and is refused here as well.
    if (toBeatDivisions(pending.length() + delta, true) < 4) return false;
    const LoopRange resized{pending.start, pending.end + delta};
    if (resized.end >= deck_.lengthFrames_.load()) return false;
    propose(resized, true);
    return true;
}

bool ZUDeckLoops::move(int delta) {
    if (!gestureAllowed(false) || !active_.load() || pendingChange_.load()) return false;
    const LoopRange loop = loop_.load();
    if (!(pending_.load() == loop)) return false;
    // Widened so that a large delta is rejected by the range check instead of overflowing.
    const long long end = static_cast<long long>(loop.end) + delta;
    const long long start = static_cast<long long>(loop.start) + delta;
    if (end >= deck_.lengthFrames_.load() || start < 0) return false;
    const LoopRange moved{static_cast<int>(start), static_cast<int>(end)};
    propose(moved, false);
    return true;
}

// Forced, it ends the loop or the lone loop-in at once. Unforced, an active loop normally gets
// only a request, which frame carries out at a quantised moment.
void ZUDeckLoops::exit(int force) {
    const bool active = active_.load(relaxed);
    const bool inPending = inPending_.load(relaxed);
    if (active) {
        // Remembered when the exit is asked for, so reLoop can restore the range later.
        last_.store(loop_.load(relaxed), relaxed);
    } else if (!inPending) {
        return;
    }
    if (!force && (!inPending || !momentQuantised())) {
        exitRequested_.store(true, relaxed);
        return;
    }
    endNow();
}

// Makes range the active loop at once, whatever was pending.
void ZUDeckLoops::start(LoopRange range) {
    // The play position is not touched: forward play before the range runs into it, and a position
    // past its end is wrapped by the render path.
    pending_.store(range);
    loop_.store(range);
    repeatCount_.store(0);
    inPending_.store(false);
    exitRequested_.store(false);
    pendingChange_.store(false);
    accumulatedFrames_.store(0);
    active_.store(true);
    deck_.loopChanged.store(1);
}

void ZUDeckLoops::reLoop() {
    const LoopRange last = last_.load();
    // Ranges under 44 frames are not worth restoring and are ignored.
    if (!gestureAllowed(true) || last.length() < 44) return;
    start(last);
}

void ZUDeckLoops::saveOrRecall(int n) {
    if (n < 0 || n >= kSavedLoops || !gestureAllowed(true)) return;
    const LoopRange saved = saved_[n].load();
    if (saved.start >= 0 && saved.end >= 0) {
        // The slot of the loop now playing acts as its exit. A slot with another start replaces
        // the loop and starts the deck.
        if (active_.load() && loop_.load().start == saved.start) {
            // The saved range is put back first, so exit records it in last_ even when the loop
            // was resized since.
            loop_.store(saved);
            if (saved.end != 0) exit(0);
            return;
        }
        start(saved);
        deck_.playPause(1);
        return;
    }
    // An empty slot takes the active loop; with none active nothing is stored.
    if (active_.load()) saved_[n].store(loop_.load());
}

// ---- the render path's share (audio thread) --------------------------------------------

void ZUDeckLoops::dropFarLoopIn(double position, int beatFrames) {
    // A loop-in left 32 beats behind is abandoned. With no loop active momentQuantised is true, so
    // this exit takes effect at once.
    if (inPending_.load(relaxed) && std::fabs(position - loop_.load(relaxed).start) >= 32.0 * beatFrames) exit(0);
}

// The order matters: earlier wraps are counted, then a waiting change is taken, then a waiting
// exit, and only then is the position wrapped against whichever loop is now in force.
void ZUDeckLoops::frame(double& position, double speed) {
    if (unheldWraps_ > 0) {
        // Wraps made while another thread applied count for the loop they were made in.
        if (loop_.load(relaxed) == unheldLoop_) {
            repeatCount_.fetch_add(unheldWraps_, relaxed);
            accumulatedFrames_.fetch_add(unheldAhead_ * unheldLoop_.length(), relaxed);
        }
        unheldWraps_ = 0;
        unheldAhead_ = 0;
    }
    if (pendingChange_.load(std::memory_order_acquire) && momentQuantised()) {
        // Restarting the count keeps the moment quantised, so a range that cannot be taken on this
        // frame is tried again on the following ones until the next wrap.
        repeatCount_.store(0, relaxed);
        const LoopRange pending = pending_.load(relaxed);
        const LoopRange loop = loop_.load(relaxed);
        // Taking a range only while the position is inside it avoids a jump at the switch.
        const bool inside = position > pending.start && position < pending.end;
        // A move by about a loop length or more may never have the position inside both ranges, so
        // being outside the current loop is enough.
        const bool farMove =
            std::abs(pending.start - loop.start) > loop.length() - 50 && (position < loop.start || position > loop.end);
        if (inside || farMove) {
            loop_.store(pending, relaxed);
            pendingChange_.store(false, relaxed);
            deck_.loopChanged.store(1, relaxed);
        }
    }
    if (exitRequested_.load(relaxed) && momentQuantised()) {
        // Read before endNow, which sets it to 0.
        const int accumulated = accumulatedFrames_.load(relaxed);
        endNow();
        // In this mode play resumes where it would have been without the loop: three forward wraps
        // of 11025 frames add 33075.
        if (mode_.load(relaxed) == 1) position += accumulated;
        return;
    }
    const LoopRange loop = loop_.load(std::memory_order_acquire);
    if (const int ahead = wrap(loop, position, speed)) {
        repeatCount_.fetch_add(1, relaxed);
        // Backward wraps give -1 and take a length off again, so the sum is the net distance held
        // back.
        accumulatedFrames_.fetch_add(ahead * loop.length(), relaxed);
    }
}

// Used while another thread is the applier: it wraps the position but leaves waiting changes and
// exits alone. The wraps are noted in unheld fields, and frame adds them to the shared counters
// later.
void ZUDeckLoops::frameUnheld(double& position, double speed) {
    const LoopRange loop = loop_.load(std::memory_order_acquire);
    const int ahead = wrap(loop, position, speed);
    if (!ahead) return;
    // Counts from a different loop would distort the repeats of this one, so they start over.
    if (unheldWraps_ > 0 && !(loop == unheldLoop_)) {
        unheldWraps_ = 0;
        unheldAhead_ = 0;
    }
    unheldLoop_ = loop;
    unheldWraps_++;
    unheldAhead_ += ahead;
}

// Moves the position by one loop length and returns 1 for a forward wrap, -1 for a backward one
// and 0 for none.
int ZUDeckLoops::wrap(LoopRange loop, double& position, double speed) {
    const int length = loop.length();
    if (length < 1) return 0;
    if (position > loop.end) {
        deck_.announceSeek(loop.start);
        position -= length;
        // One length is not enough when the loop has moved far away, so the position then goes
        // straight to the start.
        if (position < loop.start || position > loop.end) position = loop.start;
        return 1;
    }
    // Only reverse play wraps here; forward play ahead of the loop is left to run into it.
    if (position < loop.start && speed < 0) {
        deck_.announceSeek(loop.end);
        position += length;
        if (position < loop.start || position > loop.end) position = loop.end;
        return -1;
    }
    return 0;
}
