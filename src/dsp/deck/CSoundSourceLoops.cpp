// Loops: set, resized, moved, left and recalled on the gesture's thread; the render path
// wraps the play position and applies pending changes at quantised moments.

#include "dsp/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// log2 from the float's bits with a quadratic for the mantissa.
float approxLog2(float x) {
    // memcpy reads the bits without breaking the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t mantissaBits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    // The quadratic gives log2(m) + 1 (1 at m = 1, 2 at m = 2), hence 128 instead of the float
    // bias 127. For x = 5, m is 1.25 and the result 1 + 1.3125 = 2.3125, against a true 2.3219.
    return static_cast<float>(exponent - 128) + ((-1.0f / 3.0f * m + 2.0f) * m - 2.0f / 3.0f);
}

}  // namespace

// Gestures that start or recall a loop pass needOpen; ResizeLoop and MoveLoop, which need an
// active loop anyway, do not.
bool CSoundSource::loopGestureAllowed(bool needOpen) const {
    if (loadRequested_.load() || shuttingDown_.load() || !ready_.load()) return false;
    return !needOpen || opened_.load();
}

// Expresses a length in 64ths of a beat and refreshes beatSizeFrames_ on the way. With a beat of
// 22050 frames, 66150 frames give 192, or 256 when powerOfTwo is set. Lengths up to one beat are
// rounded to a power of two in either case; no frames or no beat size gives 0.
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
    return ConvertSamplesTo64BeatDivisions(loopLength_.load(relaxed), true);
}

int CSoundSource::GetCurrentLoopSize() {
    return loopActive_.load() ? loopLength_.load() : -1;
}

// Tells whether a loop change or exit may happen now. A loop a quarter of kBeatDivisions long
// allows it on every fourth repeat, longer ones at any time. A repeat count of 0 passes as well,
// and so does having no active loop, whose size of 0 must not reach the division.
bool CSoundSource::loopMomentQuantised() {
    const int c = GetLoopSizeIn64Divisions();
    if (c <= 0 || c >= kBeatDivisions) return true;
    return loopRepeatCount_.load(relaxed) % (kBeatDivisions / c) == 0;
}

// Clears the active loop together with everything still pending. The start and end of the loop
// stay in place, but the accumulated frames are lost, so a caller that needs them reads them
// first.
void CSoundSource::endLoopNow() {
    pendingLoopEnd_.store(0, relaxed);
    loopInPending_.store(false, relaxed);
    loopActive_.store(false, relaxed);
    loopExitRequested_.store(false, relaxed);
    pendingLoopChange_.store(false, relaxed);
    loopAccumulatedFrames_.store(0, relaxed);
    loopRepeatCount_.store(0, relaxed);
    loopChanged.store(1, relaxed);
}

// Active and pending loop at once; a new loop counts its repeats from here.
static void setLoop(std::atomic<int>& start, std::atomic<int>& end, std::atomic<int>& length, int s, int e) {
    start.store(s);
    end.store(e);
    // Both ends belong to the loop: 1000 to 1999 is 1000 frames.
    length.store(e - s + 1);
}

// One button with three effects: it halves an active loop, otherwise the first press marks the
// loop-in and the second closes the loop at a length derived from the distance played.
bool CSoundSource::DoLoopInEnd() {
    if (!loopGestureAllowed(true)) return false;
    if (loopActive_.load()) {
        ResizeLoop(-loopLength_.load() / 2);
        return true;
    }
    const double beat = GetCurrentBeatSize();
    beatSizeFrames_.store(static_cast<int>(std::lround(beat)));
    if (!loopInPending_.load()) {
        loopRepeatCount_.store(0);
        const int in = getNearestBeatSample(static_cast<int>(std::lround(beat * 0.75)), -1);
        loopStart_.store(in);
        pendingLoopStart_.store(in);
        loopInPending_.store(true);
        return true;
    }
    loopInPending_.store(false);
    const int in = loopStart_.load();
    // Counts the whole sixteenths of a beat since the loop-in and goes up to a power of two: 5.3
    // sixteenths give n = 5, k = 3 and a length of 8 sixteenths, half a beat. Below one sixteenth
    // k is 0 and the loop is one sixteenth long.
    const long n = std::lround(std::fabs(position_.load() - in) / (beat / 16.0) - 0.5);
    const int k = n >= 1 ? static_cast<int>((std::lround(approxLog2(static_cast<float>(n)) - 0.5f) + 1) % 32) : 0;
    const double length = beat * std::exp2(k) / 16.0;
    if (std::lround(in + length) >= lengthFrames_.load()) {
        // The loop-in mark is already dropped here, so after a refusal the next press sets a new
        // one.
        pendingLoopEnd_.store(0);
        return false;
    }
    const int end = static_cast<int>(std::lround(in + length - 1));
    setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, in, end);
    loopAccumulatedFrames_.store(0);
    setLoop(loopStart_, loopEnd_, loopLength_, in, end);
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// The opening both fixed-loop gestures share: pressing the active loop's size again leaves the
// loop (true); otherwise the pending loop-in is dropped and the current beat size measured.
bool CSoundSource::exitOrMeasureFixedLoop(int length64, bool active, int& beat) {
    if (active && GetLoopSizeIn64Divisions() == length64) {
        // Unforced: the loop normally plays on until loopFrame meets a quantised moment.
        ExitLoop(0);
        return true;
    }
    loopInPending_.store(false);
    beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    beatSizeFrames_.store(beat);
    return false;
}

// Starts a loop of length64 / 64 beats, or gives the active loop that length from its pending
// start. An active loop only gets new pending bounds, which loopFrame takes over later; a new loop
// is in force at once. In loop mode 1 DoInstantLoopFixed does the work.
bool CSoundSource::DoLoopFixed(int length64, bool snapToBeat) {
    if (!loopGestureAllowed(true)) return false;
    if (loopMode_.load() == 1) return DoInstantLoopFixed(length64);
    const bool active = loopActive_.load();
    int beat = 0;
    if (exitOrMeasureFixedLoop(length64, active, beat)) return true;
    const int length = length64 * beat / 64;
    int start;
    if (active) {
        start = pendingLoopStart_.load();
    } else {
        loopRepeatCount_.store(0);
        // Only loops of a whole beat or more snap to a beat; shorter ones start at the play
        // position.
        start = length64 > 63 && snapToBeat ? getNearestBeatSample(beat - 1, 1) : GetCurrentPos();
        loopStart_.store(start);
        pendingLoopStart_.store(start);
    }
    // The sum is made in 64 bits so that it cannot overflow. A beat size of 0 gives length 0 and
    // is refused here too.
    if (static_cast<long long>(start) + length >= lengthFrames_.load() || length < 1) {
        if (!active) pendingLoopEnd_.store(0);
        return false;
    }
    const int end = start + length - 1;
    if (active) {
        pendingLoopEnd_.store(end);
        pendingLoopLength_.store(end - start + 1);
        pendingLoopChange_.store(true);
    } else {
        setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, start, end);
        loopAccumulatedFrames_.store(0);
        loopEnd_.store(end);
        loopLength_.store(end - start + 1);
    }
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// Loops what has just been played: a new loop ends at the play position and reaches back, while an
// active one keeps its end and moves its start.
bool CSoundSource::DoInstantLoopFixed(int length64) {
    if (!loopGestureAllowed(true)) return false;
    const bool active = loopActive_.load();
    int beat = 0;
    if (exitOrMeasureFixedLoop(length64, active, beat)) return true;
    const int length = length64 * beat / 64;
    if (active) {
        const int end = loopEnd_.load();
        setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, end - length + 1, end);
        pendingLoopChange_.store(true);
    } else {
        loopRepeatCount_.store(0);
        const int end = GetCurrentPos();
        // Close to the start of the track the loop comes out shorter: at frame 3000 a length of
        // 5512 starts at 0.
        const int start = std::max(0, end - length);
        setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, start, end);
        loopAccumulatedFrames_.store(0);
        setLoop(loopStart_, loopEnd_, loopLength_, start, end);
    }
    loopActive_.store(true);
    loopChanged.store(1);
    return true;
}

// A change to a stopped deck's loop, with the play position inside it, applies at once.
static bool appliesAtOnce(bool playing, double position, int start, int end) {
    return !playing && position > start && position < end;
}

// Moves the end by delta frames and leaves the start alone. A second change is refused while one
// is still waiting, as there is only one set of pending bounds.
bool CSoundSource::ResizeLoop(int delta) {
    if (!loopGestureAllowed(false) || !loopActive_.load() || pendingLoopChange_.load()) return false;
    // The lower limit is a sixteenth of a beat: at 22050 frames per beat 1378 frames give 4 and
    // pass, 689 give 2 and are refused.
    if (ConvertSamplesTo64BeatDivisions(pendingLoopLength_.load() + delta, true) < 4) return false;
    const int end = pendingLoopEnd_.load() + delta;
    if (end >= lengthFrames_.load()) return false;
    pendingLoopEnd_.store(end);
    pendingLoopLength_.store(end + 1 - loopStart_.load());
    if (appliesAtOnce(playing_.load(), position_.load(), pendingLoopStart_.load(), end)) {
        loopRepeatCount_.store(0);
        setLoop(loopStart_, loopEnd_, loopLength_, pendingLoopStart_.load(), end);
        loopChanged.store(1);
        return true;
    }
    pendingLoopChange_.store(true);
    return true;
}

bool CSoundSource::MoveLoop(int delta) {
    if (!loopGestureAllowed(false) || !loopActive_.load() || pendingLoopChange_.load()) return false;
    // The shift starts from the active bounds, so it would discard a difference held only in the
    // pending ones.
    if (pendingLoopStart_.load() != loopStart_.load() || pendingLoopEnd_.load() != loopEnd_.load()) return false;
    // 64-bit sums let the range check catch a delta that would overflow an int.
    const long long end = static_cast<long long>(loopEnd_.load()) + delta;
    const long long start = static_cast<long long>(loopStart_.load()) + delta;
    if (end >= lengthFrames_.load() || start < 0) return false;
    setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, static_cast<int>(start), static_cast<int>(end));
    if (appliesAtOnce(playing_.load(), position_.load(), static_cast<int>(start), static_cast<int>(end))) {
        setLoop(loopStart_, loopEnd_, loopLength_, static_cast<int>(start), static_cast<int>(end));
        loopChanged.store(1);
        return true;
    }
    pendingLoopChange_.store(true);
    return true;
}

// Remembers the active loop for ReLoop, then ends it at once when forced, or else leaves a request
// for loopFrame. A loop-in mark without an active loop is cancelled at once even unforced, since
// loopMomentQuantised is true then.
void CSoundSource::ExitLoop(int force) {
    const bool active = loopActive_.load(relaxed);
    const bool inPending = loopInPending_.load(relaxed);
    if (active) {
        lastLoopStart_.store(loopStart_.load(relaxed), relaxed);
        lastLoopEnd_.store(loopEnd_.load(relaxed), relaxed);
        lastLoopLength_.store(loopLength_.load(relaxed), relaxed);
    } else if (!inPending) {
        return;
    }
    if (!force && (!inPending || !loopMomentQuantised())) {
        loopExitRequested_.store(true, relaxed);
        return;
    }
    endLoopNow();
}

void CSoundSource::ReLoop() {
    if (!loopGestureAllowed(true) || lastLoopLength_.load() < 44) return;
    const int start = lastLoopStart_.load();
    const int end = lastLoopEnd_.load();
    setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, start, end);
    setLoop(loopStart_, loopEnd_, loopLength_, start, end);
    loopRepeatCount_.store(0);
    loopInPending_.store(false);
    // A request left standing would end the recalled loop immediately, because a repeat count of 0
    // is a quantised moment.
    loopExitRequested_.store(false);
    pendingLoopChange_.store(false);
    loopAccumulatedFrames_.store(0);
    loopActive_.store(true);
    loopChanged.store(1);
}

// A slot with both ends non-negative is recalled; an empty one stores the active loop, or nothing
// when there is none.
void CSoundSource::SaveOrRecallLoopNo(int n) {
    if (n < 0 || n > 7 || !loopGestureAllowed(true)) return;
    const int start = savedLoops_[n][0].load();
    const int end = savedLoops_[n][1].load();
    if (start >= 0 && end >= 0) {
        // Matching by start alone, a resized loop still counts as this slot's loop, and pressing
        // the slot again leaves it.
        if (loopActive_.load() && loopStart_.load() == start) {
            loopEnd_.store(end);
            if (end != 0) ExitLoop(0);
            return;
        }
        setLoop(pendingLoopStart_, pendingLoopEnd_, pendingLoopLength_, start, end);
        setLoop(loopStart_, loopEnd_, loopLength_, start, end);
        loopRepeatCount_.store(0);
        loopInPending_.store(false);
        loopExitRequested_.store(false);
        pendingLoopChange_.store(false);
        loopAccumulatedFrames_.store(0);
        loopActive_.store(true);
        loopChanged.store(1);
        PlayPause(1);
        return;
    }
    if (loopActive_.load()) {
        savedLoops_[n][0].store(loopStart_.load());
        savedLoops_[n][1].store(loopEnd_.load());
    }
}

// A negative start or end marks the slot as empty for SaveOrRecallLoopNo.
void CSoundSource::SetLoopNo(int n, int start, int end) {
    if (n < 0 || n > 7) return;
    savedLoops_[n][0].store(start);
    savedLoops_[n][1].store(end);
}

int CSoundSource::GetLoopNoStart(int n) {
    return n < 0 || n > 7 ? -1 : savedLoops_[n][0].load();
}

int CSoundSource::GetLoopNoEnd(int n) {
    return n < 0 || n > 7 ? -1 : savedLoops_[n][1].load();
}

// ---- the render path's share (audio thread) --------------------------------------------

void CSoundSource::loopFrame(double& position, double speed) {
    if (pendingLoopChange_.load(relaxed) && loopMomentQuantised()) {
        // Reset even if the bounds are not taken over below: the count of 0 keeps the moment
        // quantised, so the test repeats on later calls until the loop wraps.
        loopRepeatCount_.store(0, relaxed);
        const int ps = pendingLoopStart_.load(relaxed);
        const int pe = pendingLoopEnd_.load(relaxed);
        const int start = loopStart_.load(relaxed);
        const bool inside = position > ps && position < pe;
        // Lets a loop moved by about its own length or more take over once play has left the old
        // one. With 10000 to 19999 moved to 20000, the shift of 10000 exceeds 9950, so at position
        // 20000 the new bounds apply before the wrap below can jump back.
        const bool farMove = std::abs(ps - start) > loopLength_.load(relaxed) - 50 &&
                             (position < start || position > loopEnd_.load(relaxed));
        if (inside || farMove) {
            setLoop(loopStart_, loopEnd_, loopLength_, ps, pe);
            pendingLoopChange_.store(false, relaxed);
            loopChanged.store(1, relaxed);
        }
    }
    if (loopExitRequested_.load(relaxed) && loopMomentQuantised()) {
        // Read before endLoopNow sets it to 0.
        const int accumulated = loopAccumulatedFrames_.load(relaxed);
        endLoopNow();
        // In mode 1 forward play resumes where the track would have been without the loop: three
        // repeats of 5512 frames skip 16536 ahead.
        if (loopMode_.load(relaxed) == 1) position += accumulated;
        return;
    }
    const int start = loopStart_.load(relaxed);
    const int end = loopEnd_.load(relaxed);
    const int length = loopLength_.load(relaxed);
    if (length < 1) return;
    bool wrapped = false;
    if (position > end) {
        announceSeek(start);
        // Subtracting the length keeps the overshoot: with a loop of 10000 to 19999, 20000.5
        // becomes 10000.5. A position still outside, as after the loop was shortened, goes to the
        // start.
        position -= length;
        if (position < start || position > end) position = start;
        wrapped = true;
    } else if (position < start && speed < 0) {
        // Only reverse play wraps here; forward play ahead of the loop simply runs into it.
        announceSeek(end);
        position += length;
        if (position < start || position > end) position = end;
        wrapped = true;
    }
    if (wrapped) {
        // The repeat count drives loopMomentQuantised, the frame total the jump on leaving a mode
        // 1 loop.
        loopRepeatCount_.fetch_add(1, relaxed);
        loopAccumulatedFrames_.fetch_add(length, relaxed);
    }
}
