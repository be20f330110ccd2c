#include "output/audiodevice/ZUInputFifo.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The loop that keeps a capture on its own clock in step: its natural frequency (rad/s) and
// damping. Slow enough that the fill's ripple from whole capture pieces barely moves the ratio;
// fast enough that a 0.1 % difference of clocks settles within a few hundred frames of fill.
constexpr double kLoopFrequency = 0.05;
constexpr double kLoopDamping = 1.0;
constexpr double kProportional = 2.0 * kLoopDamping * kLoopFrequency / kEngineRateHz;
constexpr double kIntegral = kLoopFrequency * kLoopFrequency / kEngineRateHz;
// The time constant of each of the two smoothings of the fill, in seconds.
constexpr double kSmoothingSeconds = 1.0;
// After a start the smoothed fill settles this long; the loop then holds it where it settled.
constexpr double kSettleSeconds = 3.0;
// The most the loop corrects: well beyond two clocks' difference.
constexpr double kLargestCorrection = 0.01;

}  // namespace

void ZUInputFifo::configure(int channels, int periodFrames, int capturePeriod, int largestPeriod, bool followsClock) {
    channels_ = std::max(channels, 1);
    frameBytes_ = channels_ * static_cast<int>(sizeof(float));
    period_ = std::max(periodFrames, 1);
    followsClock_ = followsClock;
    const int margin = followsClock ? period_ / 2 : 0;
    leastTarget_ = std::max(period_, capturePeriod) + margin;
    const int largest = std::max({largestPeriod, period_, capturePeriod});
    largestTarget_ = 2 * largest + margin;
    // The largest target, the reads a capture without a clock makes beyond it, and a whole
    // capture piece of the largest size on top.
    const int capacity = 2 * largestTarget_ + 4 * largest;
    ring_ = std::make_unique<ZUSpscRingBuffer>(capacity * frameBytes_);
    put_.store(0);
    overrun_.store(false);
    heldBack_.store(false);
    target_.store(leastTarget_);
    correction_.store(0.0);
    stalls_.store(0);
    putSeen_ = 0;
    running_ = false;
    smoothed_ = false;
    fast_ = slow_ = integral_ = held_ = settling_ = 0.0;
}

int ZUInputFifo::framesHeld() const {
    return ring_->getUsed() / frameBytes_;
}

void ZUInputFifo::put(const float* frames, int count) {
    if (!ring_ || count <= 0) return;
    if (!ring_->putBlock(frames, count * frameBytes_)) {
        overrun_.store(true, std::memory_order_release);
        return;
    }
    put_.store(put_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

bool ZUInputFifo::wantsInput() const {
    return ring_ && framesHeld() < target_.load(std::memory_order_relaxed) + 2 * period_;
}

// What the capture brought since the last block: a capture that brings more at once needs a
// fill that covers it. A capture held back by the engine's pace says nothing of its own, nor
// does one that brought more than the FIFO holds (a stall).
void ZUInputFifo::learnDelivery(bool overrun) {
    const long long put = put_.load(std::memory_order_acquire);
    const long long delivered = put - putSeen_;
    putSeen_ = put;
    if (heldBack_.exchange(false, std::memory_order_relaxed) || overrun) return;
    const int margin = followsClock_ ? period_ / 2 : 0;
    const long long wanted = std::min<long long>(delivered + margin, largestTarget_);
    if (wanted > target_.load(std::memory_order_relaxed)) target_.store(static_cast<int>(wanted));
}

void ZUInputFifo::startOver() {
    running_ = false;
    smoothed_ = false;  // the ratio learnt so far stays
}

void ZUInputFifo::take(float* out, int count) {
    const size_t bytes = static_cast<size_t>(count) * frameBytes_;
    if (!ring_ || count <= 0) return;
    const bool heldBack = heldBack_.load(std::memory_order_relaxed);
    const bool overrun = overrun_.exchange(false, std::memory_order_acquire);
    learnDelivery(overrun);
    const int target = target_.load(std::memory_order_relaxed);
    int held = framesHeld();
    if (overrun) {
        // The capture found no room and lost a piece: keep the newest input at the target fill.
        if (running_) stalls_.fetch_add(1, std::memory_order_relaxed);
        startOver();
        const int excess = held - (target + count);
        if (excess > 0 && ring_->getBlock(nullptr, excess * frameBytes_)) held -= excess;
    }
    if (!running_) {
        if (held < target + count) {
            std::memset(out, 0, bytes);
            return;
        }
        running_ = true;
    }
    if (held < count || !ring_->getBlock(out, static_cast<int>(bytes))) {
        stalls_.fetch_add(1, std::memory_order_relaxed);
        startOver();
        std::memset(out, 0, bytes);
        return;
    }
    if (followsClock_ && !heldBack) follow(count, held - count);
}

// The loop: the fill after the block, smoothed twice, against where it settled after the start
// (near the target: the start waits for the target fill). Holding the settled fill rather than
// the target keeps a target learnt later from bending the pitch: only the clocks' drift moves it.
void ZUInputFifo::follow(int count, int fill) {
    const double dt = count / kEngineRateHz;
    if (!smoothed_) {
        fast_ = slow_ = fill;
        settling_ = kSettleSeconds;
        smoothed_ = true;
    }
    const double a = std::min(1.0, dt / kSmoothingSeconds);
    fast_ += a * (fill - fast_);
    slow_ += a * (fast_ - slow_);
    if (settling_ > 0.0) {
        settling_ -= dt;
        held_ = slow_;
        return;
    }
    const double error = slow_ - held_;
    const double most = kLargestCorrection / kIntegral;
    integral_ = std::clamp(integral_ + error * dt, -most, most);
    const double correction = kProportional * error + kIntegral * integral_;
    correction_.store(std::clamp(correction, -kLargestCorrection, kLargestCorrection), std::memory_order_relaxed);
}
