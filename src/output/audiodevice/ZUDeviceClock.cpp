#include "output/audiodevice/ZUDeviceClock.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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
// A device stopped for a moment: every move after it comes late by that moment. Believed once
// kStepMoves moves in a row, each seen as it happened, were all late by more than kStepLeastSeconds
// and by the same time within kStepSpreadSeconds: a busy thread is late by another time each
// time. The moves of a stopped card at the default period reach kStepMoves within a tenth of a
// second, before the input's loop has followed the clock they bend.
constexpr double kStepLeastSeconds = 0.002;
constexpr double kStepSpreadSeconds = 0.001;

}  // namespace

void ZUDeviceClock::configure(double nominalRate) {
    nominal_ = std::max(nominalRate, 1.0);
    secondsPerFrame_ = 1.0 / nominal_;
    at_ = 0.0;
    learnt_ = 0.0;
    stepped_ = 0.0;
    lateRun_ = 0;
    running_ = placed_ = false;
}

// A move of `frames` seen as it happened at `latest`, later than the loop expected by `late`: true
// once the moves seen so late in a row say the device stopped for a moment (lateLeast_: for how
// long). How late they were is measured against the place and rate the clock had before the first
// of them, which the late moves went on to bend a little.
bool ZUDeviceClock::stoppedAMoment(double frames, double latest, double late) {
    if (late <= kStepLeastSeconds) {
        lateRun_ = 0;
        return false;
    }
    if (lateRun_ == 0) {
        runAt_ = at_;
        runSecondsPerFrame_ = secondsPerFrame_;
        runFrames_ = 0.0;
    }
    runFrames_ += frames;
    lateBy_[lateRun_ % kStepMoves] = latest - (runAt_ + runFrames_ * runSecondsPerFrame_);
    if (++lateRun_ < kStepMoves) return false;
    const auto [least, most] = std::minmax_element(std::begin(lateBy_), std::end(lateBy_));
    lateLeast_ = *least;
    return *most - *least <= kStepSpreadSeconds;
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
        // Placed again: followed quickly for a while, from the rate it had. A device that was
        // placed and moves this late stopped for a while.
        if (running_ && placed() && seen > 0.0) stepped_ += latest - predicted;
        at_ = latest;
        running_ = true;
        placed_ = seenAsItMoved;
        learnt_ = 0.0;
        return;
    }
    // Only a clock that has learnt its device's rate tells a pause from the drift of a rate not yet
    // learnt, which comes later and later too.
    if (!seenAsItMoved || learnt_ < kLearningSeconds)
        lateRun_ = 0;
    else if (stoppedAMoment(frames, latest, seen)) {
        // The device's moves come that much later from now on: its place moves on, at the rate it
        // had before them.
        secondsPerFrame_ = runSecondsPerFrame_;
        at_ = runAt_ + runFrames_ * runSecondsPerFrame_ + lateLeast_;
        stepped_ += lateLeast_;
        lateRun_ = 0;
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
