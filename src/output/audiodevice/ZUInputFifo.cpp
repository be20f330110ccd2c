#include "output/audiodevice/ZUInputFifo.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The loop that keeps a capture on its own clock in step, in two gears: each its natural
// frequency (rad/s) and the time constant of each of the two smoothings of the fill (s). The
// first catches a clock: fast, so that a clock 1 % off moves the fill by less than the drift
// margin before the loop has caught it; it runs from the start and while the quickly smoothed
// fill strays from where it is held by more than kAcquireBand. Once it stayed within a quarter
// of that for kQuietSeconds, the second holds the ratio found: slow beside its smoothing, so that
// the fill's ripple from whole capture pieces (which beats with the output's blocks at a second
// and slower) barely moves the pitch.
struct LoopGear {
    double frequency;
    double smoothingSeconds;
};
constexpr LoopGear kAcquiring{2.0, 0.05};
constexpr LoopGear kHolding{0.1, 1.0};
constexpr double kLoopDamping = 1.0;
constexpr double kAcquireBand = 256.0;

double proportionalPart(const LoopGear& gear, double error) {
    return 2.0 * kLoopDamping * gear.frequency / kEngineRateHz * error;
}
constexpr double kQuietSeconds = 4.0;
// The most the loop corrects: far beyond two real clocks' difference.
constexpr double kLargestCorrection = 0.03;
// What a capture on its own clock adds to the target: the fill its drift takes before the loop
// catches it, at the range's edge.
constexpr int kDriftMarginFrames = 512;
// What the capture delivered is remembered for one to two windows of this length: a capture that
// brought more at once (a late thread) raises the fill a start is at for no longer than that.
constexpr double kDeliveryWindowSeconds = 2.0;
// Beyond the range: the correction stood at its limit this long and the fill is this far from
// where the loop holds it; one slip takes at most kMostSlip frames, a wave between two rising
// zero crossings found within them (or that many at the quietest frame where none is).
constexpr double kSaturatedSeconds = 0.5;
constexpr int kMostSlip = 512;
constexpr int kLeastWave = 8;
// Input missing this long is a lasting loss.
constexpr double kLastingLossSeconds = 1.0;

}  // namespace

double ZUInputFifo::largestCorrection() {
    return kLargestCorrection;
}

void ZUInputFifo::configure(int channels, int periodFrames, int capturePeriod, int largestPeriod, bool followsClock) {
    channels_ = std::max(channels, 1);
    frameBytes_ = channels_ * static_cast<int>(sizeof(float));
    period_ = std::max(periodFrames, 1);
    followsClock_ = followsClock;
    margin_ = followsClock ? std::max(period_ / 2, kDriftMarginFrames) : 0;
    leastTarget_ = std::max(period_, capturePeriod) + margin_;
    const int largest = std::max({largestPeriod, period_, capturePeriod});
    largestTarget_ = 2 * largest + margin_;
    // The largest target, the reads a capture without a clock makes beyond it, and a whole
    // capture piece of the largest size on top.
    const int capacity = 2 * largestTarget_ + 4 * largest;
    ring_ = std::make_unique<ZUSpscRingBuffer>(capacity * frameBytes_);
    slipBuffer_ = std::make_unique<float[]>(static_cast<size_t>(kEngineMaxBlockFrames + 2 * kMostSlip) * channels_);
    put_.store(0);
    largestPiece_.store(0);
    overrun_.store(false);
    heldBack_.store(false);
    inOverrun_ = false;
    target_.store(leastTarget_);
    correction_.store(0.0);
    stalls_.store(0);
    overruns_.store(0);
    slipped_.store(0);
    starts_.store(0);
    startedAt_.store(0);
    state_.store(0);
    putSeen_ = taken_ = putThen_ = 0;
    lead_ = 0.0;
    leadKnown_ = false;
    outputDry_ = false;
    running_ = ranOnce_ = smoothed_ = false;
    quick_.set(0.0);
    steady_.set(0.0);
    acquiring_ = true;
    integral_ = held_ = owed_ = saturated_ = missing_ = quiet_ = 0.0;
    windowLargest_[0] = windowLargest_[1] = 0;
    windowLeft_ = kDeliveryWindowSeconds;
}

int ZUInputFifo::framesHeld() const {
    return ring_->getUsed() / frameBytes_;
}

// Frames off the ring, into out or (null) dropped, counted as taken.
bool ZUInputFifo::consume(float* out, int frames) {
    if (frames <= 0 || !ring_->getBlock(out, frames * frameBytes_)) return false;
    taken_ += frames;
    return true;
}

void ZUInputFifo::put(const float* frames, int count) {
    if (!ring_ || count <= 0) return;
    if (!ring_->putBlock(frames, count * frameBytes_)) {
        captureOverran();
        return;
    }
    inOverrun_ = false;
    put_.store(put_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

// Input was lost on the way in: what is held no longer joins what comes next, so the engine
// starts over at its fill rather than the loop chasing the gap.
void ZUInputFifo::captureOverran() {
    overrun_.store(true, std::memory_order_release);
    if (!inOverrun_) overruns_.fetch_add(1, std::memory_order_relaxed);
    inOverrun_ = true;
}

bool ZUInputFifo::wantsInput() const {
    return ring_ && framesHeld() < target_.load(std::memory_order_relaxed) + 2 * period_ + margin_;
}

// What the capture brought since the last block: a capture that brings more at once needs a
// fill that covers it, for as long as it lately did. A capture held back by the engine's pace
// says nothing of its own, nor does one that brought more than the FIFO holds.
void ZUInputFifo::learnDelivery(bool overrun, int count) {
    const long long put = put_.load(std::memory_order_acquire);
    // A capture on a clock of its own is read as it brings input: the most it brought at once is
    // what the fill must cover; two of its pieces falling between two blocks say nothing.
    const int piece = largestPiece_.exchange(0, std::memory_order_relaxed);
    const long long delivered = followsClock_ ? piece : put - putSeen_;
    putSeen_ = put;
    windowLeft_ -= count / kEngineRateHz;
    if (windowLeft_ <= 0.0) {
        windowLargest_[1] = windowLargest_[0];
        windowLargest_[0] = 0;
        windowLeft_ = kDeliveryWindowSeconds;
    }
    if (!heldBack_.exchange(false, std::memory_order_relaxed) && !overrun)
        windowLargest_[0] = std::max<int>(windowLargest_[0], static_cast<int>(std::min<long long>(delivered, 1 << 30)));
    const int lately = std::max(windowLargest_[0], windowLargest_[1]);
    target_.store(std::clamp(lately + margin_, leastTarget_, largestTarget_), std::memory_order_relaxed);
}

void ZUInputFifo::startOver() {
    running_ = false;
    owed_ = 0.0;
    smoothed_ = false;  // the ratio learnt so far stays
}

void ZUInputFifo::setState(unsigned bit, bool on) {
    const unsigned now = state_.load(std::memory_order_relaxed);
    const unsigned next = on ? now | bit : now & ~bit;
    if (next != now) state_.store(next, std::memory_order_relaxed);
}

void ZUInputFifo::noteLoss(int count, bool missing) {
    missing_ = missing ? missing_ + count / kEngineRateHz : 0.0;
    setState(kInputLost, missing_ > kLastingLossSeconds);
}

void ZUInputFifo::take(float* out, int count) {
    const size_t bytes = static_cast<size_t>(count) * frameBytes_;
    if (!ring_ || count <= 0) return;
    const bool overrun = overrun_.exchange(false, std::memory_order_acquire);
    learnDelivery(overrun, count);
    const int target = target_.load(std::memory_order_relaxed);
    int held = framesHeld();
    const bool outputDry = outputDry_ && followsClock_;
    outputDry_ = false;
    // The capture found no room and lost a piece, or the output lost time: the input starts
    // again, with the newest input.
    if (overrun || outputDry) startOver();
    if (!running_) {
        // It starts at the target fill beside the block, counting what a capture on a clock of
        // its own has captured but not yet delivered; older input beyond it goes. So the latency
        // it pays is the target, wherever the capture's pieces fall against the output's cycle.
        // A capture on a clock of its own starts only once both clocks are placed (after an
        // output that ran dry: once it plays again), so that the loop holds the fill it started
        // at. More than a piece overdue is a capture that stopped: none of it counts.
        const bool leadCounts = followsClock_ && leadKnown_ && lead_ <= target - margin_;
        const double fill = leadCounts ? placedFill() : held;
        const int excess = static_cast<int>(std::floor(fill)) - (target + count);
        if (excess < 0 || (followsClock_ && !leadKnown_)) {
            std::memset(out, 0, bytes);
            noteLoss(count, true);
            return;
        }
        const int drop = std::min(excess, held - count);
        if (consume(nullptr, drop)) held -= drop;
        running_ = ranOnce_ = true;
        startedAt_.store(target, std::memory_order_relaxed);
        starts_.fetch_add(1, std::memory_order_relaxed);
    }
    // A capture on a clock of its own a little short of the block has waves repeated rather than
    // the input stopped.
    const bool slipped = followsClock_ && slip(out, count, held);
    if (!slipped && held < count) {
        stalls_.fetch_add(1, std::memory_order_relaxed);
        startOver();
        std::memset(out, 0, bytes);
        noteLoss(count, true);
        return;
    }
    noteLoss(count, false);
    if (!slipped) {
        consume(out, count);
    }
    if (followsClock_) follow(count);
}

// The loop, at every block: the fill after the block, smoothed twice, against where it stood as
// the input started (the target: the start places it there). Holding that fill rather than the
// target keeps a target learnt later from bending the pitch: only the clocks' drift moves it. A
// target that came down below it takes it down by whole waves dropped.
void ZUInputFifo::follow(int count) {
    if (!leadKnown_) return;
    const double dt = count / kEngineRateHz;
    const double fill = placedFill();
    if (!smoothed_) {
        // Where the fill stood as the input started is where the loop holds it: the start placed
        // it at the target, with the capture's place between its pieces counted.
        held_ = fill;
        quick_.set(fill);
        steady_.set(fill);
        smoothed_ = true;
        return;
    }
    quick_.step(fill, std::min(1.0, dt / kAcquiring.smoothingSeconds));
    steady_.step(fill, std::min(1.0, dt / kHolding.smoothingSeconds));
    const double quickError = quick_.twice - held_, steadyError = steady_.twice - held_;
    if (std::fabs(quickError) > kAcquireBand) {
        acquiring_ = true;
        quiet_ = 0.0;
    } else if (acquiring_) {
        quiet_ = std::fabs(quickError) < kAcquireBand / 4 ? quiet_ + dt : 0.0;
        if (quiet_ > kQuietSeconds) acquiring_ = false;
    }
    const LoopGear& gear = acquiring_ ? kAcquiring : kHolding;
    const double error = acquiring_ ? quickError : steadyError;
    // A change of gears keeps the ratio learnt as it is: what the proportional part gave at that
    // moment is the fill's jitter or a disturbance (a late cycle, an overrun), not the clocks'
    // difference, and taken into the integral it would bend the pitch for many seconds after.
    const double integral = gear.frequency * gear.frequency / kEngineRateHz;
    integral_ = std::clamp(integral_ + integral * error * dt, -kLargestCorrection, kLargestCorrection);
    const double correction = proportionalPart(gear, error) + integral_;
    const double applied = std::clamp(correction, -kLargestCorrection, kLargestCorrection);
    correction_.store(applied, std::memory_order_relaxed);
    const bool atLimit = std::fabs(applied) >= kLargestCorrection;
    saturated_ = atLimit ? saturated_ + dt : 0.0;
    if (saturated_ > kSaturatedSeconds) setState(kBeyondRange | kEverBeyondRange, true);
    if (!atLimit && std::fabs(quickError) < period_) setState(kBeyondRange, false);
    // A start above the target (the capture once brought more at once, and no longer does): the
    // fill comes down to the target by whole waves dropped, as a pause of the output's does.
    const double above = held_ - target_.load(std::memory_order_relaxed);
    if (above - owed_ >= kLeastWave) owed_ = above;
}

void ZUInputFifo::placeStepped(double frames) {
    if (!running_ || !smoothed_ || !followsClock_) return;
    // A step beyond what a start may hold is a device that stopped for a while: the input starts
    // over at its fill, as after an overrun.
    if (std::fabs(frames) > largestTarget_) {
        startOver();
        return;
    }
    quick_.shift(frames);
    steady_.shift(frames);
    held_ += frames;
    owed_ += frames;
}

namespace {

// The sum of a frame's channels: where it crosses zero rising.
float frameSum(const float* frame, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; c++)
        sum += frame[c];
    return sum;
}

}  // namespace

// Beyond the ratio's range the fill drifts on: a wave of the input is left out (too much) or
// played twice (too little) in this block, between two rising zero crossings, so the skip is
// a whole number of the sound's own cycles (more than one where the fill strays far). True when it
// took this block's frames.
bool ZUInputFifo::slip(float* out, int count, int held) {
    if (!smoothed_) return false;
    // Beyond the range, slips start when the smoothed fill strays by half the drift margin: the
    // fill counts what the capture holds between its pieces, so the FIFO itself runs a piece lower
    // just before one comes. A fill that strayed by the whole margin is as good as beyond it (a
    // clock far off, before the correction has stood at its limit for long). Otherwise only a
    // FIFO short of the block slips, rather than stopping the input.
    // Waves repeated for want of input (a capture held off the processor) are dropped again once
    // its input is in: the loop holds the fill as it was, and the pitch never bends for them.
    const double error = quick_.twice - held_;
    const int band = margin_ / 2;
    const bool beyond = (state_.load(std::memory_order_relaxed) & kBeyondRange) || std::fabs(error) > margin_;
    const int lacking = count - held;
    const bool payBack = owed_ >= kLeastWave && held - count > margin_;
    const bool drop = (beyond && error > band) || payBack;
    const bool makeUp = !drop && owed_ <= -kLeastWave;
    const bool rescue = !drop && !(beyond && error < -band);
    if (rescue && lacking <= 0 && !makeUp) return false;
    // The frames this block may use: a slip's worth beyond the block when dropping.
    const int look = std::min(held, count + (drop ? kMostSlip : 0));
    float* frames = slipBuffer_.get();
    if (look <= 0 || !ring_->peekBlock(frames, look * frameBytes_)) return false;
    const int span = drop ? look : std::min(count, held);
    // As many whole waves as the fill strays beyond the band, at least one and at least what the
    // FIFO lacks for the block, at most kMostSlip.
    const int beyondBand = beyond ? static_cast<int>(std::fabs(error)) - band : 0;
    const int owed = payBack ? static_cast<int>(owed_) : makeUp ? static_cast<int>(-owed_) : 0;
    const int want = std::clamp(std::max({beyondBand, owed, drop ? 0 : lacking}), kLeastWave, kMostSlip);
    int first = -1, wave = 0;
    for (int i = 1; i < span; i++) {
        const bool rising = frameSum(frames + (i - 1) * channels_, channels_) < 0.0f &&
                            frameSum(frames + i * channels_, channels_) >= 0.0f;
        if (!rising) continue;
        const int length = first < 0 ? 0 : i - first;
        if (wave == 0 && (length < kLeastWave || length > kMostSlip)) {
            first = i;
            continue;
        }
        if (wave > 0 && length > want && wave >= lacking) break;
        wave = length;
    }
    if (wave == 0) {
        // No whole wave (silence, a very low sound): the quietest frame, a short piece.
        wave = kLeastWave * 4;
        first = 0;
        float quietest = 1e30f;
        for (int i = 0; i + (drop ? wave : 0) < span && i < count; i++) {
            const float level = std::fabs(frameSum(frames + i * channels_, channels_));
            if (level < quietest) quietest = level, first = i;
        }
    }
    if (first < 0 || first >= count) return false;
    // What is left owed is less than half the shortest wave to slip: slipping it would leave the
    // latency further off than leaving it, which the loop does not take back either.
    if (!beyond && lacking <= 0 && wave > 2 * std::fabs(owed_)) {
        owed_ = 0.0;
        return false;
    }
    const size_t frameBytes = static_cast<size_t>(frameBytes_);
    if (drop) {
        if (count + wave > look) return false;
        std::memcpy(out, frames, first * frameBytes);
        std::memcpy(out + static_cast<size_t>(first) * channels_,
                    frames + static_cast<size_t>(first + wave) * channels_, (count - first) * frameBytes);
        consume(nullptr, count + wave);
    } else {
        // The wave before the crossing at first + wave plays twice.
        const int at = std::min(first + wave, count);
        if (count - (at - first) > held) return false;
        std::memcpy(out, frames, at * frameBytes);
        std::memcpy(out + static_cast<size_t>(at) * channels_, frames + static_cast<size_t>(first) * channels_,
                    (count - at) * frameBytes);
        const int taken = count - (at - first);
        consume(nullptr, taken);
        wave = at - first;
    }
    quick_.shift(drop ? -wave : wave);
    steady_.shift(drop ? -wave : wave);
    // Waves repeated for want of input are owed; those dropped or repeated for what was owed pay.
    // The loop holds the fill as the slip left it: a last wave longer than what was owed leaves the
    // latency that little off (less than half a wave) rather than the pitch bent to take it back.
    if (payBack) {
        held_ -= wave;
        owed_ = std::max(0.0, owed_ - wave);
    } else if (rescue && lacking > 0) {
        held_ += wave;
        owed_ += wave;
    } else if (makeUp) {
        held_ += wave;
        owed_ = std::min(0.0, owed_ + wave);
    }
    slipped_.fetch_add(wave, std::memory_order_relaxed);
    return true;
}
