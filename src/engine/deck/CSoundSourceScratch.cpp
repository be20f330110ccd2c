// Scratching, jog wheels, brake and timecode speed. A scratch never moves the position:
// it sets a target speed toward a target position and the render path slews to it.

#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kMouseFramesPerUnit = 31;
constexpr double kMouseSpeedDivisor = 2250.0;
constexpr double kJogSpeedDivisor = 1890.0;
constexpr int kJogFramesPerUnit = 41;
constexpr int kHidDelta = -100;

}  // namespace

void CSoundSource::decodeJog(int v, int p, int format, int resolution, int lastBackward, bool& backward, float& step) {
    if (p == kHidDelta) {
        backward = v < 0;
        step = std::max(1.0f, std::abs(v) * 22.0f * 88.0f / static_cast<float>(std::max(resolution, 4)));
        return;
    }
    auto centred = [&](int slope) {
        backward = v < 64;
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
    backward = v < p ? (p - v < 97) : (v - p > 96);
    const int d = std::abs(v - p);
    step = d >= 1 && d <= 69 ? 6.0f * static_cast<float>(d) : 0.0f;
}

// ---- the applier's share ------------------------------------------------------------

// The scratch, jog, bend and search gestures' share of the applier.
int CSoundSource::applyScratch(const Command& c) {
    switch (c.kind) {
        case kMouseBegin:
            mouseBegin(c.a, c.b);
            break;
        case kMouseMove:
            mouseMove(c.a);
            break;
        case kMouseEnd:
            mouseEnd();
            break;
        case kJogBegin:
            jogBegin();
            break;
        case kJogHold:
            jogHold(c.a);
            break;
        case kJogMove:
            jogMove(c.a, c.b, c.c, c.d, c.e);
            break;
        case kScratchTimer:
            scratchTimer(c.a);
            break;
        case kBendClick:
            bendClick(c.a != 0);
            break;
        case kBendUnClick:
            bendUnClick(c.a != 0);
            break;
        case kHoldBend:
            if (c.a ? sc_.bendUpActive : sc_.bendDownActive) (c.a ? sc_.bendUpHoldTicks : sc_.bendDownHoldTicks) = c.b;
            break;
        case kBendSearchTimer:
            bendSearchTimer();
            break;
        case kSearch:
            if (c.a) {
                sc_.searchForwardCount = c.b ? 0 : -1;
                if (c.b) sc_.searchBackCount = -1;
            } else {
                sc_.searchBackCount = c.b ? 0 : -1;
                if (c.b) sc_.searchForwardCount = -1;
            }
            break;
        case kScratchReset:
            scratching_.store(0);
            break;
        case kJogSearch:
            jogSearch(c.a, c.b);
            break;
        default:
            break;
    }
    return 0;
}

void CSoundSource::ScratchMouseBegin(int coord, int relative) {
    post({kMouseBegin, coord, relative});
}

void CSoundSource::ScratchMouseMove(int coord) {
    post({kMouseMove, coord});
}

void CSoundSource::ScratchMouseEnd() {
    post({kMouseEnd});
}

void CSoundSource::ScratchJogWheelBegin() {
    post({kJogBegin});
}

void CSoundSource::ScratchJogWheelHold(int touched) {
    post({kJogHold, touched});
}

void CSoundSource::ScratchJogWheelMove(int value, int previous, int format, int forceScratch, int resolution) {
    post({kJogMove, value, previous, format, forceScratch, resolution});
}

void CSoundSource::ScratchTimerUpdate(int releaseTicks) {
    post({kScratchTimer, releaseTicks});
}

// ---- mouse ----------------------------------------------------------------------------

void CSoundSource::mouseBegin(int coord, int relative) {
    if (sc_.jogScratch || loadRequested_.load()) return;
    sc_.relative = relative;
    sc_.relativeSum = 0;
    sc_.lastCoord = coord;
    sc_.startCoord = coord;
    sc_.startPosition = GetCurrentPos();
    speedRampActive_.store(0);
    sc_.thrown = 0;
    const int wasPlaying = opened_.load() ? playing_.load() : 0;
    sc_.wasPlaying = wasPlaying;
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    targetSpeed_.store(0.0);
    playing_.store(1);
    scratching_.store(1);
}

static double clampTarget(double target, int length) {
    return std::clamp(target, 0.0, static_cast<double>(std::max(0, length - 1)));
}

void CSoundSource::mouseMove(int coord) {
    if (!scratching_.load() || sc_.jogScratch) return;
    double target;
    if (sc_.relative) {
        target = sc_.startPosition + sc_.relativeSum + coord;
        sc_.relativeSum += coord;
        sc_.thrown = 0;
    } else {
        target = sc_.startPosition + static_cast<double>(sc_.startCoord - coord) * kMouseFramesPerUnit;
        sc_.thrown = sc_.lastCoord - coord;
        sc_.lastCoord = coord;
    }
    target = clampTarget(target, lengthFrames_.load());
    targetSpeed_.store((target - position_.load()) / kMouseSpeedDivisor);
}

void CSoundSource::mouseEnd() {
    if (!scratching_.load() || sc_.jogScratch) return;
    const double s = std::fabs(targetSpeed_.load());
    const int thrown = std::abs(sc_.thrown);
    const bool keyLock = masterTempo_.load() != 0;
    if (sc_.wasPlaying) {
        if (s > 1.5 && thrown > 14 && !keyLock) speedRampActive_.store(1);
    } else if (s > 0.25 && thrown >= 21) {
        sc_.wasPlaying = 1;
        wasPlayingBeforeScratch_.store(1);
        if (!keyLock) speedRampActive_.store(1);
        PlayStatusChanged(1);
    }
    scratching_.store(0);
    targetSpeed_.store(baseSpeed_.load());
    playing_.store(sc_.wasPlaying);
    // A scratch that ended before any block played must not make the next start a slow one.
    if (!sc_.wasPlaying) scratchFromStop_.store(0);
}

// ---- jog wheels -----------------------------------------------------------------------

void CSoundSource::jogBegin() {
    if (scratching_.load()) return;
    sc_.jogScratch = 1;
    jogSearchAccum_.store(0);
    sc_.jogIdleTicks = 0;
    sc_.startCoord = 0;
    sc_.startPosition = static_cast<int>(std::floor(position_.load()));
    speedRampActive_.store(0);
    const int wasPlaying = playing_.load();
    sc_.wasPlaying = wasPlaying;
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    sc_.jogLastBackward = -1;
    targetSpeed_.store(0.0);
    playing_.store(1);
    scratching_.store(1);
}

void CSoundSource::endJogScratch() {
    playing_.store(sc_.wasPlaying);
    targetSpeed_.store(baseSpeed_.load());
    if (!sc_.wasPlaying) scratchFromStop_.store(0);
    scratching_.store(0);
    sc_.jogScratch = 0;
    sc_.jogAccum = 0.0f;
    jogSearchAccum_.store(0);
}

void CSoundSource::jogHold(int touched) {
    sc_.jogTouched = touched;
    if (touched) {
        jogBegin();
        return;
    }
    if (sc_.jogScratch) endJogScratch();
}

void CSoundSource::jogMove(int value, int previous, int format, int forceScratch, int resolution) {
    if (loadRequested_.load()) return;
    jogSearchAccum_.store(0);
    bool backward = false;
    float step = 0;
    decodeJog(value, previous, format, resolution, sc_.jogLastBackward, backward, step);
    sc_.jogLastBackward = backward ? 1 : 0;
    if (sc_.jogScratch && scratching_.load()) {
        const float last = step == 0 ? 10.0f : step;
        sc_.jogLastStep = last;
        sc_.jogAccum += backward ? -last : last;
        const double target =
            clampTarget(static_cast<double>(std::lround(sc_.jogAccum * kJogFramesPerUnit + sc_.startPosition)),
                        lengthFrames_.load());
        targetSpeed_.store((target - position_.load()) / kJogSpeedDivisor);
        sc_.jogIdleTicks = previous == kHidDelta ? 5 : 3;
        return;
    }
    if (jogScratchMode_.load() || forceScratch || !playing_.load()) {
        jogBegin();
        sc_.jogIdleTicks = 3;
        return;
    }
    // An untouched wheel on a playing deck bends the pitch for four timer ticks.
    if (backward) {
        sc_.bendDownHoldTicks = 4;
        if (sc_.bendUpHoldTicks > 1) sc_.bendUpHoldTicks = 1;
    } else {
        sc_.bendUpHoldTicks = 4;
        if (sc_.bendDownHoldTicks > 1) sc_.bendDownHoldTicks = 1;
    }
    sc_.jogBendFixed = 1;
}

void CSoundSource::SearchJogWheelMove(int delta, int resolution) {
    post({kJogSearch, delta, resolution});
}

void CSoundSource::jogSearch(int delta, int resolution) {
    auto signClass = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    int accum = jogSearchAccum_.load();
    if (signClass(delta) != signClass(accum)) accum = 0;
    accum += delta;
    if (resolution != 0 && std::fabs(static_cast<double>(accum) / resolution) > 0.04) {
        for (int i = 0; i < 4; i++)
            skipBeat(accum > 0);
        accum = 0;
    }
    jogSearchAccum_.store(accum);
}

void CSoundSource::scratchTimer(int releaseTicks) {
    if (!scratching_.load()) return;
    const int length = lengthFrames_.load();
    if (sc_.jogScratch) {
        const double target =
            clampTarget(static_cast<double>(std::lround(sc_.jogAccum * kJogFramesPerUnit + sc_.startPosition)), length);
        targetSpeed_.store((target - position_.load()) / kJogSpeedDivisor);
        const int before = sc_.jogIdleTicks++;
        if (before >= releaseTicks && !sc_.jogTouched) {
            endJogScratch();
            sc_.jogIdleTicks = 0;
        }
        return;
    }
    double target = sc_.startPosition;
    if (sc_.relative)
        target += sc_.relativeSum;
    else
        target += static_cast<double>(sc_.startCoord - sc_.lastCoord) * kMouseFramesPerUnit;
    targetSpeed_.store((clampTarget(target, length) - position_.load()) / kMouseSpeedDivisor);
}

// ---- brake and timecode ---------------------------------------------------------------

void CSoundSource::SetBrake(int on) {
    post({kBrake, on});
}

void CSoundSource::setBrake(int on) {
    brake_.store(on ? 1 : 0);
    if (!on) {
        speedRampActive_.store(0);
        targetSpeed_.store(baseSpeed_.load());
    }
}

void CSoundSource::SetTimecodedVinylMode(int on) {
    post({kTimecodeMode, on});
}

void CSoundSource::setTimecodeMode(int on) {
    timecodeMode_.store(on ? 1 : 0);
    if (!on) targetSpeed_.store(baseSpeed_.load());
}
