// A deck's scratch, jog, bend and search gestures, on the deck's commands' applier.

#include "engine/deck/ZUDeckScratch.h"

#include "base/common/ZUEngineRate.h"
#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// In absolute mode one unit of mouse travel is worth this many frames; relative mode takes its
// units as frames directly.
constexpr int kMouseFramesPerUnit = 31;
// Turns a distance in frames into a target speed: a target 2250 frames ahead asks for speed 1.0,
// one 4500 ahead for 2.0.
constexpr double kMouseSpeedDivisor = 2250.0;
constexpr double kJogSpeedDivisor = 1890.0;
constexpr int kJogFramesPerUnit = 41;
constexpr int kHidDelta = -100;
constexpr int kBendStep = 200;  // 2 % per tick for a jog-wheel bend

// The inner max keeps the upper bound from falling below the lower one, which std::clamp requires;
// a length of 0 gives 0.
double clampTarget(double target, int length) {
    return std::clamp(target, 0.0, static_cast<double>(std::max(0, length - 1)));
}

}  // namespace

// The step is a magnitude and never negative; direction travels only in backward.
void ZUDeckScratch::decodeJog(int v, int p, int format, int resolution, int lastBackward, bool& backward, float& step) {
    if (p == kHidDelta) {
        backward = v < 0;
        // The lower bound of 4 rules out a division by zero, and the outer max makes even the
        // smallest tick count. With resolution 1936, v = -3 gives step 3 backward.
        step = std::max(1.0f, std::abs(v) * 22.0f * 88.0f / static_cast<float>(std::max(resolution, 4)));
        return;
    }
    // 64 is rest and the distance from it scales with the slope: at slope 10, 67 gives 30 forward
    // and 60 gives 40 backward.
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
        // A repeated 64 or 65 still counts as a tick, backward and forward respectively. Other
        // repeats carry no movement and keep the last direction; -1, no direction yet, reads as
        // forward.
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
    // Going from 126 to 2 drops by 124, so it counts as forward, and 2 to 126 as backward. Such a
    // wrap yields step 0, since only distances 1 to 69 are scaled; jogMove turns that zero into 10
    // while scratching.
    backward = v < p ? (p - v < 97) : (v - p > 96);
    const int d = std::abs(v - p);
    step = d >= 1 && d <= 69 ? 6.0f * static_cast<float>(d) : 0.0f;
}

// ---- mouse ----------------------------------------------------------------------------

void ZUDeckScratch::mouseBegin(int coord, int relative) {
    // Mouse and wheel share the gesture state, so a wheel scratch in progress keeps it.
    if (s_.jogScratch || deck_.loadRequested_.load()) return;
    s_.relative = relative;
    s_.relativeSum = 0;
    s_.lastCoord = coord;
    s_.startCoord = coord;
    s_.startPosition = deck_.GetCurrentPos();
    deck_.tempo_.setGliding(false);
    s_.thrown = 0;
    // Taken before playing_ is forced to 1 below, because mouseEnd puts this value back.
    const int wasPlaying = deck_.opened_.load() ? deck_.playing_.load() : 0;
    s_.wasPlaying = wasPlaying;
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    deck_.tempo_.setTarget(0.0);
    deck_.playing_.store(1);
    scratching_.store(1);
}

void ZUDeckScratch::mouseMove(int coord) {
    if (!scratching_.load() || s_.jogScratch) return;
    double target;
    if (s_.relative) {
        // The sum is updated only after use, so scratchTimer later rebuilds this same target from
        // relativeSum alone.
        target = s_.startPosition + s_.relativeSum + coord;
        s_.relativeSum += coord;
        s_.thrown = 0;
    } else {
        // Dragging from 100 down to 90 puts the target 310 frames after the start position.
        target = s_.startPosition + static_cast<double>(s_.startCoord - coord) * kMouseFramesPerUnit;
        // Holds only the latest movement, which mouseEnd reads as the strength of the throw.
        // Relative mode leaves it 0, so no throw comes from there.
        s_.thrown = s_.lastCoord - coord;
        s_.lastCoord = coord;
    }
    target = clampTarget(target, deck_.lengthFrames_.load());
    deck_.tempo_.setTarget((target - deck_.position_.load()) / kMouseSpeedDivisor);
}

void ZUDeckScratch::mouseEnd() {
    if (!scratching_.load() || s_.jogScratch) return;
    // Must be read before the target is reset to the base speed below.
    const double s = std::fabs(deck_.tempo_.target());
    const int thrown = std::abs(s_.thrown);
    const bool keyLock = deck_.tempo_.keyLock();
    // A hard throw lets a playing deck glide back to its tempo. On a stopped deck a throw of at
    // least 21 units starts playback, and wasPlaying is changed so that the restore below keeps it
    // running. Key lock suppresses the glide, not the start.
    if (s_.wasPlaying) {
        if (s > 1.5 && thrown > 14 && !keyLock) deck_.tempo_.setGliding(true);
    } else if (s > 0.25 && thrown >= 21) {
        s_.wasPlaying = 1;
        wasPlayingBeforeScratch_.store(1);
        if (!keyLock) deck_.tempo_.setGliding(true);
        deck_.PlayStatusChanged(1);
    }
    scratching_.store(0);
    deck_.tempo_.setTarget(deck_.tempo_.baseSpeed());
    deck_.playing_.store(s_.wasPlaying);
    // A scratch that ended before any block played must not make the next start a slow one.
    if (!s_.wasPlaying) scratchFromStop_.store(0);
}

// ---- jog wheels -----------------------------------------------------------------------

void ZUDeckScratch::jogBegin() {
    // Touch and movement can both ask for a scratch; the second request must not move the start
    // position or record the forced playing_ as the earlier state.
    if (scratching_.load()) return;
    s_.jogScratch = 1;
    jogSearchAccum_.store(0);
    s_.jogIdleTicks = 0;
    s_.startCoord = 0;
    s_.startPosition = static_cast<int>(std::floor(deck_.position_.load()));
    deck_.tempo_.setGliding(false);
    const int wasPlaying = deck_.playing_.load();
    s_.wasPlaying = wasPlaying;
    wasPlayingBeforeScratch_.store(wasPlaying);
    if (!wasPlaying) scratchFromStop_.store(1);
    s_.jogLastBackward = -1;
    deck_.tempo_.setTarget(0.0);
    deck_.playing_.store(1);
    scratching_.store(1);
}

// Clearing jogAccum here matters because jogBegin does not: leftover steps would offset the next
// scratch's target.
void ZUDeckScratch::endJogScratch() {
    deck_.playing_.store(s_.wasPlaying);
    deck_.tempo_.setTarget(deck_.tempo_.baseSpeed());
    if (!s_.wasPlaying) scratchFromStop_.store(0);
    scratching_.store(0);
    s_.jogScratch = 0;
    s_.jogAccum = 0.0f;
    jogSearchAccum_.store(0);
}

void ZUDeckScratch::jogHold(int touched) {
    s_.jogTouched = touched;
    if (touched) {
        jogBegin();
        return;
    }
    // A release during a mouse scratch changes nothing, since jogScratch is set only by jogBegin.
    if (s_.jogScratch) endJogScratch();
}

void ZUDeckScratch::jogMove(int value, int previous, int format, int forceScratch, int resolution) {
    if (deck_.loadRequested_.load()) return;
    jogSearchAccum_.store(0);
    bool backward = false;
    float step = 0;
    decodeJog(value, previous, format, resolution, s_.jogLastBackward, backward, step);
    s_.jogLastBackward = backward ? 1 : 0;
    if (s_.jogScratch && scratching_.load()) {
        // A message without a measurable step still moves the wheel by 10 in the decoded
        // direction.
        const float last = step == 0 ? 10.0f : step;
        s_.jogLastStep = last;
        s_.jogAccum += backward ? -last : last;
        // The target is rebuilt from the start and the whole sum, so rounding does not build up. A
        // sum of 30 lies 1230 frames after the start; with the deck still there, the speed is
        // about 0.65.
        const double target =
            clampTarget(static_cast<double>(std::lround(s_.jogAccum * kJogFramesPerUnit + s_.startPosition)),
                        deck_.lengthFrames_.load());
        deck_.tempo_.setTarget((target - deck_.position_.load()) / kJogSpeedDivisor);
        // Starting higher makes signed-delta wheels release sooner. With releaseTicks 8, an
        // untouched wheel ends its scratch on the sixth tick from 3, on the fourth from 5.
        s_.jogIdleTicks = previous == kHidDelta ? 5 : 3;
        return;
    }
    // The message that starts a scratch only sets it up; its own step is not added.
    if (jogScratchMode_.load() || forceScratch || !deck_.playing_.load()) {
        jogBegin();
        s_.jogIdleTicks = 3;
        return;
    }
    // An untouched wheel on a playing deck bends the pitch for four timer ticks.
    if (backward) {
        s_.bendDownHoldTicks = 4;
        // The opposite bend is cut short, not stopped here: bendClick refuses the new direction
        // until bendSearchTimer has ended the old one.
        if (s_.bendUpHoldTicks > 1) s_.bendUpHoldTicks = 1;
    } else {
        s_.bendUpHoldTicks = 4;
        if (s_.bendDownHoldTicks > 1) s_.bendDownHoldTicks = 1;
    }
    s_.jogBendFixed = 1;
}

void ZUDeckScratch::jogSearch(int delta, int resolution) {
    auto signClass = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    int accum = jogSearchAccum_.load();
    // A change of direction, or a zero delta, drops what was collected.
    if (signClass(delta) != signClass(accum)) accum = 0;
    accum += delta;
    // With resolution 1000, a sum of 41 skips four beats and 40 does not; the remainder is
    // discarded after a skip. Resolution 0 only collects.
    if (resolution != 0 && std::fabs(static_cast<double>(accum) / resolution) > 0.04) {
        for (int i = 0; i < 4; i++)
            deck_.skipBeat(accum > 0);
        accum = 0;
    }
    jogSearchAccum_.store(accum);
}

void ZUDeckScratch::scratchTimer(int releaseTicks) {
    if (!scratching_.load()) return;
    const int length = deck_.lengthFrames_.load();
    if (s_.jogScratch) {
        const double target =
            clampTarget(static_cast<double>(std::lround(s_.jogAccum * kJogFramesPerUnit + s_.startPosition)), length);
        deck_.tempo_.setTarget((target - deck_.position_.load()) / kJogSpeedDivisor);
        // The count before the increment is compared, and a touched wheel goes on counting without
        // ending the scratch.
        const int before = s_.jogIdleTicks++;
        if (before >= releaseTicks && !s_.jogTouched) {
            endJogScratch();
            s_.jogIdleTicks = 0;
        }
        return;
    }
    // The position moves between mouse messages, so the speed is worked out again here; otherwise
    // a resting mouse would leave the deck running past its target.
    double target = s_.startPosition;
    if (s_.relative)
        target += s_.relativeSum;
    else
        target += static_cast<double>(s_.startCoord - s_.lastCoord) * kMouseFramesPerUnit;
    deck_.tempo_.setTarget((clampTarget(target, length) - deck_.position_.load()) / kMouseSpeedDivisor);
}

// ---- bends and searches ------------------------------------------------------------

void ZUDeckScratch::bendClick(bool up) {
    // A second click would save the already bent base speed as the one to return to.
    if (s_.bendDownActive || s_.bendUpActive) return;
    s_.bendSavedSpeed = deck_.tempo_.baseSpeed();
    s_.bendSavedPitch = deck_.tempo_.pitchNow();
    // The room left up to 10000 or down to -10000: from a pitch of 500 that is 9500 up and 10500
    // down.
    s_.bendMax = up ? 10000 - s_.bendSavedPitch : s_.bendSavedPitch + 10000;
    s_.bendAmount = up ? 20.0f : -20.0f;
    (up ? s_.bendUpActive : s_.bendDownActive) = 1;
}

void ZUDeckScratch::bendUnClick(bool up) {
    int& active = up ? s_.bendUpActive : s_.bendDownActive;
    if (!active) return;
    active = 0;
    deck_.tempo_.setPitch(s_.bendSavedPitch);
    s_.jogBendFixed = 0;
}

void ZUDeckScratch::bendSearchTimer() {
    const bool down = s_.bendDownActive != 0;
    if (down || s_.bendUpActive) {
        int pitch;
        if (s_.jogBendFixed) {
            pitch = s_.bendSavedPitch + (down ? -kBendStep : kBendStep);
        } else {
            const float a = s_.bendAmount;
            const int max = s_.bendMax;
            const float sign = a < 0 ? -1.0f : 1.0f;
            // The bend grows by 2 % a pass, plus 25 during the first third of the range: 20
            // becomes 45.4, then about 71.3. It stops at bendMax.
            float next = a * 1.02f;
            if (std::fabs(a) <= static_cast<float>(max / 3)) next += 25.0f * sign;
            if (std::fabs(next) > static_cast<float>(max)) next = sign * static_cast<float>(max);
            s_.bendAmount = next;
            pitch = s_.bendSavedPitch + static_cast<int>(std::lround(next));
        }
        // bendTo changes the speed but not the stored pitch, unlike the setPitch that ends the
        // bend.
        deck_.tempo_.bendTo(pitch);
    }

    // -1 means no time limit, as for a held button. A positive count starts or keeps the bend, and
    // 0 ends it once.
    auto hold = [this](int& ticks, bool up) {
        if (ticks == 0) {
            bendUnClick(up);
            ticks = -1;
        } else if (ticks > 0) {
            bendClick(up);
            ticks--;
        }
    };
    hold(s_.bendDownHoldTicks, false);
    hold(s_.bendUpHoldTicks, true);

    auto searchStep = [this](int& count, bool forward) {
        constexpr int kLongestJumpSeconds = 300;
        const int c = count;
        if (c < 0) return;
        // Counts 0 and 1 both jump one kEngineRate of frames; later passes jump further.
        const long long jump = static_cast<long long>(kEngineRate) * std::clamp(c, 1, kLongestJumpSeconds);
        const long long p = std::llround(deck_.position_.load());
        const long long target =
            forward ? std::min<long long>(deck_.lengthFrames_.load() - 1, p + jump) : std::max<long long>(0, p - jump);
        // On an empty deck a forward search computes -1, which the max raises to 0.
        deck_.positionAsync_.store(static_cast<double>(std::max<long long>(0, target)));
        // The count stops where the jump stops growing: a long hold would overflow it, and the
        // search would end while the button is still held.
        count = c < 20 ? c + 1 : std::min(c + c / 10, kLongestJumpSeconds);
    };
    searchStep(s_.searchBackCount, false);
    searchStep(s_.searchForwardCount, true);
}

void ZUDeckScratch::holdBend(bool up, int passes) {
    // Without an active bend in that direction nothing is set, so this cannot start one; passes of
    // 0 ends the bend on the next timer pass.
    if (up ? s_.bendUpActive : s_.bendDownActive) (up ? s_.bendUpHoldTicks : s_.bendDownHoldTicks) = passes;
}

void ZUDeckScratch::search(bool forward, bool pressed) {
    // A count of -1 is idle and 0 starts with the shortest jump. Pressing one direction cancels
    // the other, while a release touches only its own.
    if (forward) {
        s_.searchForwardCount = pressed ? 0 : -1;
        if (pressed) s_.searchBackCount = -1;
    } else {
        s_.searchBackCount = pressed ? 0 : -1;
        if (pressed) s_.searchForwardCount = -1;
    }
}
