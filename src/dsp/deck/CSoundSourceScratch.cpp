// Scratching, jog wheels, brake and timecode speed. A scratch never moves the position:
// it sets a target speed toward a target position and the render path slews to it.

#include "dsp/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Frames the target moves per unit of mouse travel: 10 units put it 310 frames from the start.
constexpr int kMouseFramesPerUnit = 31;
// Distance in frames from the target that asks for speed 1.0, so the speed falls as the position
// closes in.
constexpr double kMouseSpeedDivisor = 2250.0;
constexpr double kJogSpeedDivisor = 1890.0;
constexpr int kJogFramesPerUnit = 41;
// Given as the previous value, it marks v as a signed delta; absolute values run 0..127 and cannot
// collide with it.
constexpr int kHidDelta = -100;

}  // namespace

void CSoundSource::decodeJog(int v, int p, int format, int resolution, int lastBackward, bool& backward, float& step) {
    if (p == kHidDelta) {
        backward = v < 0;
        // A resolution below 4 counts as 4, which also rules out dividing by zero. With v = -5 and
        // resolution 968 the step is 5 * 1936 / 968 = 10, backward.
        step = std::max(1.0f, std::abs(v) * 22.0f * 88.0f / static_cast<float>(std::max(resolution, 4)));
        return;
    }
    auto centred = [&](int slope) {
        backward = v < 64;
        // 64 is rest and the distance from it sets the step: with slope 10, 67 gives 30 forward
        // and 61 gives 30 backward.
        step = static_cast<float>(v >= 65 ? slope * v - 64 * slope : v == 64 ? 0 : 64 * slope - slope * v);
    };
    switch (format) {
        case 2:
            centred(10);
            return;
        case 0x8000:
            backward = v < 64;
            step = 3.0f * static_cast<float>(std::abs(v - 64));
            return;
        case 0x10000:
        case 0x100000:
            centred(6);
            return;
        default:
            break;
    }
    // Absolute 0..127: a jump of more than 96 is the wheel wrapping round.
    if (v == p) {
        // A repeated value holds no distance. 64 and 65 still count as 10 units backward and
        // forward; other values keep the last direction with step 0.
        if (p == 64) {
            backward = true;
            step = 10;
        } else if (p == 65) {
            backward = false;
            step = 10;
        } else {
            backward = lastBackward == 1;
            step = 0;
        }
        return;
    }
    // Going from 2 to 125 is a difference of 123, so the wheel passed backward through 0.
    backward = v < p ? (p - v < 97) : (v - p > 96);
    const int d = std::abs(v - p);
    // Six units per count: 10 to 13 gives 18. Differences above 69, wraps included, give 0 and
    // tell only the direction; ScratchJogWheelMove then uses 10 units instead.
    step = d >= 1 && d <= 69 ? 6.0f * static_cast<float>(d) : 0.0f;
}

// ---- mouse ----------------------------------------------------------------------------

void CSoundSource::ScratchMouseBegin(int coord, int relative) {
    if (jogScratch_.load() || loadRequested_.load()) return;
    scratchRelative_.store(relative);
    scratchRelativeSum_.store(0);
    scratchLastCoord_.store(coord);
    scratchStartCoord_.store(coord);
    scratchStartPosition_.store(GetCurrentPos());
    speedRampActive_.store(0);
    scratchThrow_.store(0);
    // The scratch raises playing_ even on a stopped deck, so the real state is kept here for
    // ScratchMouseEnd to restore. A deck without an open track counts as stopped.
    const int wasPlaying = opened_.load() ? playing_.load() : 0;
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    targetSpeed_.store(0.0);
    playing_.store(1);
    // Raised last, because ScratchMouseMove and the timer act on the start values as soon as they
    // see it.
    scratching_.store(1);
}

static double clampTarget(double target, int length) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a length of 0 gives target 0.
    return std::clamp(target, 0.0, static_cast<double>(std::max(0, length - 1)));
}

void CSoundSource::ScratchMouseMove(int coord) {
    if (!scratching_.load() || jogScratch_.load()) return;
    double target;
    if (scratchRelative_.load()) {
        // In relative mode coord is a delta. fetch_add returns the sum before it, so coord is
        // added again: start 1000, sum 5 and coord 3 give 1008.
        target = scratchStartPosition_.load() + scratchRelativeSum_.fetch_add(coord) + coord;
        scratchThrow_.store(0);
    } else {
        target =
            scratchStartPosition_.load() + static_cast<double>(scratchStartCoord_.load() - coord) * kMouseFramesPerUnit;
        // Holds the travel of the latest move only, so a drag that slows down before release is
        // not a throw. Relative mode stores 0 and therefore never throws.
        scratchThrow_.store(scratchLastCoord_.load() - coord);
        scratchLastCoord_.store(coord);
    }
    target = clampTarget(target, lengthFrames_.load());
    targetSpeed_.store((target - position_.load()) / kMouseSpeedDivisor);
}

void CSoundSource::ScratchMouseEnd() {
    if (!scratching_.load() || jogScratch_.load()) return;
    const double s = std::fabs(targetSpeed_.load());
    const int thrown = std::abs(scratchThrow_.load());
    const bool keyLock = masterTempo_.load() != 0;
    if (wasPlayingBeforeScratch_.load()) {
        // A playing deck ramps back to its base speed only after a fast throw, and not under key
        // lock.
        if (s > 1.5 && thrown > 14 && !keyLock) speedRampActive_.store(1);
    } else if (s > 0.25 && thrown >= 21) {
        // A hard enough throw starts a stopped deck. Changing the saved state makes the restore
        // below leave it playing and keeps scratchFromStop_ set.
        wasPlayingBeforeScratch_.store(1);
        if (!keyLock) speedRampActive_.store(1);
        PlayStatusChanged(1);
    }
    scratching_.store(0);
    targetSpeed_.store(baseSpeed_.load());
    playing_.store(wasPlayingBeforeScratch_.load());
    // A scratch that ended before any block played must not make the next start a slow one.
    if (!wasPlayingBeforeScratch_.load()) scratchFromStop_.store(0);
}

// ---- jog wheels -----------------------------------------------------------------------

void CSoundSource::ScratchJogWheelBegin() {
    // Repeated touches or moves must not shift the start position of a scratch under way, and a
    // mouse scratch keeps the deck.
    if (scratching_.load()) return;
    jogScratch_.store(1);
    jogSearchAccum_.store(0);
    jogIdleTicks_.store(0);
    scratchStartCoord_.store(0);
    scratchStartPosition_.store(static_cast<int>(std::floor(position_.load())));
    speedRampActive_.store(0);
    const int wasPlaying = playing_.load();
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    // Neither direction yet. jogAccum_ is not reset here: both release paths, ScratchJogWheelHold
    // and ScratchTimerUpdate, leave it at 0.
    jogLastBackward_.store(-1);
    targetSpeed_.store(0.0);
    playing_.store(1);
    scratching_.store(1);
}

static void endJogScratch(std::atomic<int>& playing, std::atomic<int>& wasPlaying, std::atomic<double>& target,
                          double base, std::atomic<int>& fromStop) {
    playing.store(wasPlaying.load());
    target.store(base);
    if (!wasPlaying.load()) fromStop.store(0);
}

void CSoundSource::ScratchJogWheelHold(int touched) {
    jogTouched_.store(touched);
    if (touched) {
        ScratchJogWheelBegin();
        return;
    }
    // The timer may have ended the scratch already, or the mouse may own it; then there is nothing
    // to restore.
    if (!jogScratch_.load()) return;
    endJogScratch(playing_, wasPlayingBeforeScratch_, targetSpeed_, baseSpeed_.load(), scratchFromStop_);
    scratching_.store(0);
    jogScratch_.store(0);
    jogAccum_.store(0.0f);
    jogSearchAccum_.store(0);
}

void CSoundSource::ScratchJogWheelMove(int value, int previous, int format, int forceScratch, int resolution) {
    if (loadRequested_.load()) return;
    jogSearchAccum_.store(0);
    bool backward = false;
    float step = 0;
    decodeJog(value, previous, format, resolution, jogLastBackward_.load(), backward, step);
    jogLastBackward_.store(backward ? 1 : 0);
    if (jogScratch_.load() && scratching_.load()) {
        const float last = step == 0 ? 10.0f : step;
        jogLastStep_.store(last);
        const float accum = jogAccum_.load() + (backward ? -last : last);
        jogAccum_.store(accum);
        // The target is rebuilt from the whole travel since the start, so rounding does not add
        // up: start 10000 and 18 units give 10000 + 18 * 41 = 10738.
        const double target =
            clampTarget(static_cast<double>(std::lround(accum * kJogFramesPerUnit + scratchStartPosition_.load())),
                        lengthFrames_.load());
        targetSpeed_.store((target - position_.load()) / kJogSpeedDivisor);
        // The timer counts up from this value to its release limit, so signed-delta wheels,
        // starting at 5, are released two passes sooner.
        jogIdleTicks_.store(previous == kHidDelta ? 5 : 3);
        return;
    }
    // The message that starts a scratch moves nothing itself; the following ones add their steps.
    if (jogScratchMode_.load() || forceScratch || !playing_.load()) {
        ScratchJogWheelBegin();
        jogIdleTicks_.store(3);
        return;
    }
    // An untouched wheel on a playing deck bends the pitch for four timer ticks.
    if (backward) {
        bendDownHoldTicks_.store(4);
        // The opposite bend is cut to one remaining tick; a count of 0 stays 0, so this cannot
        // start it.
        if (bendUpHoldTicks_.load() > 1) bendUpHoldTicks_.store(1);
    } else {
        bendUpHoldTicks_.store(4);
        if (bendDownHoldTicks_.load() > 1) bendDownHoldTicks_.store(1);
    }
    jogBendFixed_.store(1);
}

void CSoundSource::SearchJogWheelMove(int delta, int resolution) {
    auto signClass = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    int accum = jogSearchAccum_.load();
    // A change of direction, or a delta of 0, drops the travel collected so far.
    if (signClass(delta) != signClass(accum)) accum = 0;
    accum += delta;
    // More than 4% of the resolution skips one bar: at 1000, 40 is not enough and 41 is. The
    // excess is dropped.
    if (resolution != 0 && std::fabs(static_cast<double>(accum) / resolution) > 0.04) {
        if (accum < 0)
            SkipBarPrev();
        else
            SkipBarNext();
        accum = 0;
    }
    jogSearchAccum_.store(accum);
}

void CSoundSource::ScratchTimerUpdate(int releaseTicks) {
    if (!scratching_.load()) return;
    const int length = lengthFrames_.load();
    if (jogScratch_.load()) {
        // Recomputed on each pass because the position moves between wheel messages; with the old
        // speed it would run past the target.
        const double target = clampTarget(
            static_cast<double>(std::lround(jogAccum_.load() * kJogFramesPerUnit + scratchStartPosition_.load())),
            length);
        targetSpeed_.store((target - position_.load()) / kJogSpeedDivisor);
        const int before = jogIdleTicks_.fetch_add(1);
        // A touched wheel keeps its scratch however long it rests.
        if (before >= releaseTicks && !jogTouched_.load()) {
            endJogScratch(playing_, wasPlayingBeforeScratch_, targetSpeed_, baseSpeed_.load(), scratchFromStop_);
            scratching_.store(0);
            jogScratch_.store(0);
            jogAccum_.store(0.0f);
            jogSearchAccum_.store(0);
            jogIdleTicks_.store(0);
        }
        return;
    }
    double target = scratchStartPosition_.load();
    if (scratchRelative_.load())
        target += scratchRelativeSum_.load();
    else
        target += static_cast<double>(scratchStartCoord_.load() - scratchLastCoord_.load()) * kMouseFramesPerUnit;
    targetSpeed_.store((clampTarget(target, length) - position_.load()) / kMouseSpeedDivisor);
}

// ---- brake and timecode ---------------------------------------------------------------

void CSoundSource::SetBrake(int on) {
    brake_.store(on ? 1 : 0);
    if (!on) {
        speedRampActive_.store(0);
        // Without this the deck would keep the target speed left over from braking.
        targetSpeed_.store(baseSpeed_.load());
    }
}

void CSoundSource::SetTimecodedVinylMode(int on) {
    timecodeMode_.store(on ? 1 : 0);
    if (!on) targetSpeed_.store(baseSpeed_.load());
}
