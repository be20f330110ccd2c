#include "output/audiodevice/ZUDeviceClock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The loop's bandwidth: slow beside a period's time, so that a thread woken a millisecond late
// moves the clock by a small part of that, quick beside the drift of real clocks. For its first
// second after it is placed (again) a device is followed faster, to learn its rate (a card 2 % off
// the nominal one) and take back a late first sight before anything relies on its place.
constexpr double kBandwidthHz = 0.5;
constexpr double kLearningBandwidthHz = 2.0;
constexpr double kLearningSeconds = 1.0;
// The most the loop's gain per move may be: a device that moves rarely (a large period, moves
// seen together) is followed less eagerly, for the loop to stay stable.
constexpr double kMostGain = 0.5;
// A move further off than this from where the loop expected it means the device started over
// without saying so (it stopped, or its first moves were held back): the loop starts again there.
constexpr double kLostSeconds = 0.1;
// A thread sees a move late, never early: a move seen later than expected moves the loop by at
// most this, so that a thread held off the processor for a while does not drag the clock along;
// one seen earlier than expected moves it by all of it.
constexpr double kMostLateSeconds = 0.001;
// A clock placed by its first move is relied on once it has followed its moves this long: the
// thread may have been late for that move, and the loop, following quickly, has taken that back.
constexpr double kPlacedAfterSeconds = 0.1;
// How far the learnt rate may stray from the nominal one.
constexpr double kMostRateError = 0.2;

}  // namespace

void ZUDeviceClock::configure(double nominalRate) {
    nominal_ = std::max(nominalRate, 1.0);
    secondsPerFrame_ = 1.0 / nominal_;
    at_ = 0.0;
    learnt_ = 0.0;
    running_ = placed_ = false;
}

bool ZUDeviceClock::placed() const {
    return placed_ && learnt_ >= kPlacedAfterSeconds;
}

void ZUDeviceClock::moved(double frames, double earliest, double latest) {
    if (frames <= 0.0 || nominal_ <= 0.0) return;
    const double predicted = at_ + frames * secondsPerFrame_;
    const double seen = std::clamp(predicted, std::min(earliest, latest), latest) - predicted;
    const bool seenAsItMoved = earliest >= latest;
    // A move seen only afterwards places a clock that has no place yet; the first one seen as it
    // happened places it again.
    if (!running_ || std::fabs(seen) > kLostSeconds || (seenAsItMoved && !placed_)) {
        // Placed again: followed quickly for a while, from the rate it had.
        at_ = latest;
        running_ = true;
        placed_ = seenAsItMoved;
        learnt_ = 0.0;
        return;
    }
    // A second-order loop: the place takes a part of the error, the rate a smaller one.
    const double error = std::min(seen, kMostLateSeconds);
    const double seconds = frames * secondsPerFrame_;
    const double bandwidth = learnt_ < kLearningSeconds ? kLearningBandwidthHz : kBandwidthHz;
    learnt_ += seconds;
    const double gain = std::min(2 * std::numbers::pi * bandwidth * seconds, kMostGain);
    at_ = predicted + std::numbers::sqrt2 * gain * error;
    secondsPerFrame_ += gain * gain * error / frames;
    secondsPerFrame_ =
        std::clamp(secondsPerFrame_, (1.0 - kMostRateError) / nominal_, (1.0 + kMostRateError) / nominal_);
}
