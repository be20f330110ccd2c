/*
 * Turns each frame's peak into the gain it needs, holds the least recent need, averages it and
 * applies the result to the signal leaving a delay line. The rings and their positions carry over
 * between calls to process, so the block size does not change the output.
 */
#include "signal/dspcore/ZULookAheadLimiter.h"

#include <algorithm>
#include <cmath>

static_assert(ZULookAheadLimiter::kHoldFrames > ZULookAheadLimiter::kLookAheadFrames,
              "the held minimum must span the look-ahead, or a peak could arrive before its gain");

namespace {
// One more than the delay: when a peak leaves the delay line, the average covers its own frame and
// the kLookAheadFrames after it, all held at or below its need.
constexpr int kAveraged = ZULookAheadLimiter::kLookAheadFrames + 1;
// A release this close to its end is over: far below what 24 bits can carry.
constexpr double kSettled = 1e-9;
}  // namespace

// release_ is the share of the remaining gap closed per frame; after kReleaseMs of a steady target
// about 37% of the gap is left.
ZULookAheadLimiter::ZULookAheadLimiter(double ceiling)
    : ceiling_(ceiling),
      release_(1.0 - std::exp(-1.0 / (kReleaseMs * 0.001 * kEngineRateHz))),
      delay_(std::make_unique<float[][2]>(kLookAheadFrames)),
      minimum_(std::make_unique<Need[]>(kHoldFrames + 1)),
      held_(std::make_unique<double[]>(kAveraged)) {
    clear();
}

ZULookAheadLimiter::~ZULookAheadLimiter() = default;

void ZULookAheadLimiter::clear() {
    std::fill_n(&delay_[0][0], 2 * kLookAheadFrames, 0.0f);
    delayAt_ = 0;
    minimumFront_ = minimumCount_ = 0;
    frame_ = 0;
    std::fill_n(held_.get(), kAveraged, 1.0);
    heldAt_ = 0;
    heldSum_ = kAveraged;
    gain_ = 1.0;
}

// The least need among the last kHoldFrames frames, this one included.
double ZULookAheadLimiter::holdMinimum(double need) {
    constexpr int capacity = kHoldFrames + 1;
    // An older entry that is no lower can never be the minimum again. Needs of 1.0, 0.5 and 0.8
    // leave 0.5 and 0.8 queued, and 0.8 takes over once 0.5 expires.
    while (minimumCount_ > 0) {
        const int back = (minimumFront_ + minimumCount_ - 1) % capacity;
        if (minimum_[back].gain < need) break;
        minimumCount_--;
    }
    minimum_[(minimumFront_ + minimumCount_) % capacity] = {need, frame_};
    minimumCount_++;
    // Expiry follows the append, hence the one spare entry; the loop stops at the latest on the
    // entry just added.
    while (minimum_[minimumFront_].frame <= frame_ - kHoldFrames) {
        minimumFront_ = (minimumFront_ + 1) % capacity;
        minimumCount_--;
    }
    return minimum_[minimumFront_].gain;
}

void ZULookAheadLimiter::process(float (*buffer)[2], int frames, bool apply) {
    const float bound = static_cast<float>(ceiling_);
    for (int f = 0; f < frames; f++, frame_++) {
        const float left = buffer[f][0];
        const float right = buffer[f][1];
        const double peak = std::max(std::fabs(left), std::fabs(right));
        const double need = peak > ceiling_ ? ceiling_ / peak : 1.0;

        const double held = holdMinimum(need);
        heldSum_ += held - held_[heldAt_];
        held_[heldAt_] = held;
        if (++heldAt_ == kAveraged) {
            heldAt_ = 0;
            // Recounted once a round, so that rounding never piles up over a night.
            heldSum_ = 0;
            for (int i = 0; i < kAveraged; i++)
                heldSum_ += held_[i];
        }
        const double average = heldSum_ / kAveraged;
        // Downward the gain follows at once; upward it approaches from below, so it does not
        // overshoot the average.
        if (average < gain_) {
            gain_ = average;
        } else {
            gain_ += (average - gain_) * release_;
            if (average - gain_ < kSettled) gain_ = average;  // and a quiet signal passes bit for bit
        }

        // Read before it is overwritten: this slot holds the frame from kLookAheadFrames ago.
        float* delayed = delay_[delayAt_];
        const float outLeft = delayed[0];
        const float outRight = delayed[1];
        delayed[0] = left;
        delayed[1] = right;
        if (++delayAt_ == kLookAheadFrames) delayAt_ = 0;
        if (apply) {
            buffer[f][0] = std::clamp(static_cast<float>(outLeft * gain_), -bound, bound);
            buffer[f][1] = std::clamp(static_cast<float>(outRight * gain_), -bound, bound);
        } else {
            buffer[f][0] = outLeft;
            buffer[f][1] = outRight;
        }
    }
}
