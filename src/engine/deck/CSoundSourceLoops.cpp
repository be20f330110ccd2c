// Loops: set, resized, moved, left and recalled on the gesture's thread; the render path
// wraps the play position and applies pending changes at quantised moments.

#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Starts, resizes, moves, leaves and recalls the deck's loop, and wraps the play position inside
// it. Gestures write the wanted range to pendingLoop_; starting a loop also fills loop_ and sets
// loopActive_, while a change to a running loop usually sets pendingLoopChange_ and waits. An
// unforced exit likewise tends to leave only loopExitRequested_ behind. loopFrame acts on both
// flags once loopMomentQuantised agrees, and counts the wraps which that test relies on. Ranges
// are stored before the flag that announces them, and that order must stay.
constexpr auto relaxed = std::memory_order_relaxed;

// log2 from the float's bits with a quadratic for the mantissa.
float approxLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t mantissaBits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    // Exact at powers of two: x = 1 has exponent 127 and m = 1, so -1 + 1 = 0. For x = 5, m is
    // 1.25 and the result about 2.31. The sign bit is masked off, and zero gives -127 rather than
    // minus infinity.
    return static_cast<float>(exponent - 128) + ((-1.0f / 3.0f * m + 2.0f) * m - 2.0f / 3.0f);
}

}  // namespace

// exitLoop does not ask here, so a loop can be left even while a load is requested.
bool CSoundSource::loopGestureAllowed(bool needOpen) const {
    if (loadRequested_.load() || shuttingDown_.load() || !ready_.load()) return false;
    return !needOpen || opened_.load();
}

// Also refreshes beatSizeFrames_, even when it returns 0. With a beat of 22050 frames, 33075
// frames are 96 divisions, or 128 when powerOfTwo is set. Lengths up to one beat snap to a power
// of two either way.
int CSoundSource::ConvertSamplesTo64BeatDivisions(int frames, bool powerOfTwo) {
    const int beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    beatSizeFrames_.store(beat, relaxed);
    if (frames <= 0 || beat == 0) return 0;
    const float x = static_cast<float>(frames) / (static_cast<float>(beat) / 64.0f);
    if (frames > beat && !powerOfTwo) return static_cast<int>(std::lround(x));
    return static_cast<int>(std::lround(std::exp2(std::round(approxLog2(x)))));
}

int CSoundSource::GetLoopSizeIn64Divisions() {
    if (!loopActive_.load(relaxed)) return 0;
    return ConvertSamplesTo64BeatDivisions(loop_.load(relaxed).length(), true);
}

int CSoundSource::GetCurrentLoopSize() {
    return loopActive_.load() ? loop_.load().length() : -1;
}

// A loop shorter than kBeatDivisions may change only after a whole group of repeats: at a quarter
// of that size the quotient is 4, so counts 0, 4 and 8 pass. Without an active loop the size is 0
// and the answer is true.
bool CSoundSource::loopMomentQuantised() {
    const int c = GetLoopSizeIn64Divisions();
    if (c <= 0 || c >= kBeatDivisions) return true;
    return loopRepeatCount_.load(relaxed) % (kBeatDivisions / c) == 0;
}

// Leaves loop_ as it is; a caller that wants reLoop to find the range must save it in lastLoop_
// first, as exitLoop does.
void CSoundSource::endLoopNow() {
    pendingLoop_.store(pendingLoop_.load(relaxed).withEnd(0), relaxed);
    loopInPending_.store(false, relaxed);
    loopActive_.store(false, relaxed);
    loopExitRequested_.store(false, relaxed);
    pendingLoopChange_.store(false, relaxed);
    loopAccumulatedFrames_.store(0, relaxed);
    loopRepeatCount_.store(0, relaxed);
    loopChanged.store(1, relaxed);
}

// With no loop active, the first press marks the loop-in and the second closes the loop, ignoring
// its own argument and using the play position. With one active, a press asks for half the length
// and returns true even if resizeLoop refuses.
bool CSoundSource::loopInEnd(int in) {
    if (!loopGestureAllowed(true)) return false;
    if (loopActive_.load()) {
        resizeLoop(-loop_.load().length() / 2);
        return true;
    }
    const double beat = GetCurrentBeatSize();
    beatSizeFrames_.store(static_cast<int>(std::lround(beat)));
    if (!loopInPending_.load()) {
        loopRepeatCount_.store(0);
        loop_.store(loop_.load().withStart(in));
        pendingLoop_.store(pendingLoop_.load().withStart(in));
        loopInPending_.store(true);
        return true;
    }
    loopInPending_.store(false);
    const int start = loop_.load().start;
    const long n = std::lround(std::fabs(position_.load() - start) / (beat / 16.0) - 0.5);
    // Picks a power of two of sixteenth beats from the n whole sixteenths played since the
    // loop-in. With n = 5, log2 is about 2.31, so k is 3 and the loop lasts 8 sixteenths, half a
    // beat.
    const int k = n >= 1 ? static_cast<int>((std::lround(approxLog2(static_cast<float>(n)) - 0.5f) + 1) % 32) : 0;
    const double length = beat * std::exp2(k) / 16.0;
    // The loop-in is already dropped here, so after this refusal the next press marks a new one.
    if (std::lround(start + length) >= lengthFrames_.load()) {
        pendingLoop_.store(pendingLoop_.load().withEnd(0));
        return false;
    }
    const LoopRange loop{start, static_cast<int>(std::lround(start + length - 1))};
    pendingLoop_.store(loop);
    loopAccumulatedFrames_.store(0);
    loop_.store(loop);
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// The opening both fixed-loop gestures share: pressing the active loop's size again leaves the
// loop (true); otherwise the pending loop-in is dropped and the current beat size measured.
bool CSoundSource::exitOrMeasureFixedLoop(int length64, bool active, int& beat) {
    // The active size comes back snapped to a power of two, so only such a length64 can match and
    // leave the loop.
    if (active && GetLoopSizeIn64Divisions() == length64) {
        exitLoop(0);
        return true;
    }
    loopInPending_.store(false);
    beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    beatSizeFrames_.store(beat);
    return false;
}

// An active loop keeps its pending start and changes length later, through loopFrame; otherwise
// the loop starts at snappedStart immediately.
bool CSoundSource::loopFixed(int length64, int snappedStart) {
    if (!loopGestureAllowed(true)) return false;
    if (loopMode_.load() == 1) return instantLoopFixed(length64);
    const bool active = loopActive_.load();
    int beat = 0;
    if (exitOrMeasureFixedLoop(length64, active, beat)) return true;
    // Whole-number division drops the fraction: 16 divisions of a 22050-frame beat give 5512
    // frames.
    const int length = length64 * beat / 64;
    int start;
    if (active) {
        start = pendingLoop_.load().start;
    } else {
        loopRepeatCount_.store(0);
        start = snappedStart;
        loop_.store(loop_.load().withStart(start));
        pendingLoop_.store(pendingLoop_.load().withStart(start));
    }
    // The sum is widened so that a late start plus a long loop cannot overflow int.
    if (static_cast<long long>(start) + length >= lengthFrames_.load() || length < 1) {
        if (!active) pendingLoop_.store(pendingLoop_.load().withEnd(0));
        return false;
    }
    const LoopRange loop{start, start + length - 1};
    pendingLoop_.store(loop);
    if (active) {
        // Set only after pendingLoop_ is stored: loopFrame acquires this flag and then reads the
        // range relaxed, so the reverse order could hand it the old range.
        pendingLoopChange_.store(true);
    } else {
        loopAccumulatedFrames_.store(0);
        loop_.store(loop);
    }
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// Places the loop behind the play position, so what was just heard repeats. An active loop keeps
// its end and moves its start instead.
bool CSoundSource::instantLoopFixed(int length64) {
    if (!loopGestureAllowed(true)) return false;
    const bool active = loopActive_.load();
    int beat = 0;
    if (exitOrMeasureFixedLoop(length64, active, beat)) return true;
    const int length = length64 * beat / 64;
    if (active) {
        const int end = loop_.load().end;
        pendingLoop_.store(LoopRange{end - length + 1, end});
        pendingLoopChange_.store(true);
    } else {
        loopRepeatCount_.store(0);
        const int end = GetCurrentPos();
        // Close to the track's start the range is cut at frame 0: an end of 3000 with a length of
        // 5512 starts at 0.
        const LoopRange loop{std::max(0, end - length), end};
        pendingLoop_.store(loop);
        loopAccumulatedFrames_.store(0);
        loop_.store(loop);
    }
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// A change to a stopped deck's loop, with the play position inside it, applies at once.
static bool appliesAtOnce(bool playing, double position, int start, int end) {
    return !playing && position > start && position < end;
}

// The new range waits for the play position unless it applies at once.
void CSoundSource::proposeLoop(LoopRange range, bool resetRepeats) {
    pendingLoop_.store(range);
    if (!appliesAtOnce(playing_.load(), position_.load(), range.start, range.end)) {
        pendingLoopChange_.store(true);
        return;
    }
    // A resize restarts the count because loopMomentQuantised divides it by a number that depends
    // on the loop's size; a move keeps the size and the count.
    if (resetRepeats) loopRepeatCount_.store(0);
    loop_.store(range);
    loopChanged.store(1);
}

// Moves only the end. Refused while an earlier change still waits, so that change is not
// overwritten.
bool CSoundSource::resizeLoop(int delta) {
    if (!loopGestureAllowed(false) || !loopActive_.load() || pendingLoopChange_.load()) return false;
    const LoopRange pending = pendingLoop_.load();
    // Tested after snapping: with a 22050-frame beat, 1000 frames count as 4 divisions and pass,
    // 900 count as 2 and fail. A length of zero or less converts to 0 and fails too.
    if (ConvertSamplesTo64BeatDivisions(pending.length() + delta, true) < 4) return false;
    const LoopRange resized{pending.start, pending.end + delta};
    if (resized.end >= lengthFrames_.load()) return false;
    proposeLoop(resized, true);
    return true;
}

bool CSoundSource::moveLoop(int delta) {
    if (!loopGestureAllowed(false) || !loopActive_.load() || pendingLoopChange_.load()) return false;
    const LoopRange loop = loop_.load();
    // A move starts from loop_, so it is refused when pendingLoop_ holds some other range.
    if (!(pendingLoop_.load() == loop)) return false;
    const long long end = static_cast<long long>(loop.end) + delta;
    const long long start = static_cast<long long>(loop.start) + delta;
    if (end >= lengthFrames_.load() || start < 0) return false;
    const LoopRange moved{static_cast<int>(start), static_cast<int>(end)};
    proposeLoop(moved, false);
    return true;
}

void CSoundSource::exitLoop(int force) {
    const bool active = loopActive_.load(relaxed);
    const bool inPending = loopInPending_.load(relaxed);
    if (active) {
        lastLoop_.store(loop_.load(relaxed), relaxed);
    } else if (!inPending) {
        return;
    }
    // An active loop with no loop-in pending always waits for loopFrame unless forced. A lone
    // loop-in has size 0, passes the quantised test and is dropped at once.
    if (!force && (!inPending || !loopMomentQuantised())) {
        loopExitRequested_.store(true, relaxed);
        return;
    }
    endLoopNow();
}

// Does not move the play position: loopFrame pulls it back if it lies past the end, while forward
// play from before the start runs into the loop.
void CSoundSource::reLoop() {
    const LoopRange last = lastLoop_.load();
    if (!loopGestureAllowed(true) || last.length() < 44) return;
    pendingLoop_.store(last);
    loop_.store(last);
    loopRepeatCount_.store(0);
    loopInPending_.store(false);
    loopExitRequested_.store(false);
    pendingLoopChange_.store(false);
    loopAccumulatedFrames_.store(0);
    loopActive_.store(true);
    loopChanged.store(1);
}

// A filled slot is recalled, or left if the active loop has the same start; an empty slot, with a
// negative start or end, takes the active loop. A filled slot is not overwritten here.
void CSoundSource::savedLoop(int n) {
    if (n < 0 || n > 7 || !loopGestureAllowed(true)) return;
    const LoopRange saved = savedLoops_[n].load();
    if (saved.start >= 0 && saved.end >= 0) {
        if (loopActive_.load() && loop_.load().start == saved.start) {
            // Stored before exitLoop so that the saved range is the one remembered in lastLoop_.
            loop_.store(saved);
            if (saved.end != 0) exitLoop(0);
            return;
        }
        pendingLoop_.store(saved);
        loop_.store(saved);
        loopRepeatCount_.store(0);
        loopInPending_.store(false);
        loopExitRequested_.store(false);
        pendingLoopChange_.store(false);
        loopAccumulatedFrames_.store(0);
        loopActive_.store(true);
        loopChanged.store(1);
        playPause(1);
        return;
    }
    if (loopActive_.load()) savedLoops_[n].store(loop_.load());
}

int CSoundSource::GetLoopNoStart(int n) {
    return n < 0 || n > 7 ? -1 : savedLoops_[n].load().start;
}

int CSoundSource::GetLoopNoEnd(int n) {
    return n < 0 || n > 7 ? -1 : savedLoops_[n].load().end;
}

// ---- the render path's share (audio thread) --------------------------------------------

void CSoundSource::loopFrame(double& position, double speed) {
    if (pendingLoopChange_.load(std::memory_order_acquire) && loopMomentQuantised()) {
        // Restarts even if the range is not taken below, so the quantised test keeps passing until
        // the next wrap.
        loopRepeatCount_.store(0, relaxed);
        const LoopRange pending = pendingLoop_.load(relaxed);
        const LoopRange loop = loop_.load(relaxed);
        const bool inside = position > pending.start && position < pending.end;
        // Lets a loop moved by nearly its own length or more take effect when the position is
        // already outside the old loop; otherwise the change waits until the position is inside
        // the new range.
        const bool farMove =
            std::abs(pending.start - loop.start) > loop.length() - 50 && (position < loop.start || position > loop.end);
        if (inside || farMove) {
            loop_.store(pending, relaxed);
            pendingLoopChange_.store(false, relaxed);
            loopChanged.store(1, relaxed);
        }
    }
    if (loopExitRequested_.load(relaxed) && loopMomentQuantised()) {
        // Read before endLoopNow clears it. In mode 1 the position then skips ahead by the looped
        // frames: three wraps of 5512 add 16536, as if forward play had never looped.
        const int accumulated = loopAccumulatedFrames_.load(relaxed);
        endLoopNow();
        if (loopMode_.load(relaxed) == 1) position += accumulated;
        return;
    }
    const LoopRange loop = loop_.load(std::memory_order_acquire);
    const int start = loop.start;
    const int end = loop.end;
    const int length = loop.length();
    if (length < 1) return;
    bool wrapped = false;
    if (position > end) {
        announceSeek(start);
        // Subtracting the length keeps the overshoot: in a 1000-frame loop from 1000 to 1999,
        // 2000.3 becomes 1000.3. A position still outside, such as 5000 becoming 4000, goes to the
        // start.
        position -= length;
        if (position < start || position > end) position = start;
        wrapped = true;
    } else if (position < start && speed < 0) {
        announceSeek(end);
        position += length;
        if (position < start || position > end) position = end;
        wrapped = true;
    }
    if (wrapped) {
        loopRepeatCount_.fetch_add(1, relaxed);
        loopAccumulatedFrames_.fetch_add(length, relaxed);
    }
}
