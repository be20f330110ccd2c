#pragma once
// The master limiter: no sample of the master leaves above kCeilingDb, whatever its level
// or its stereo image. Both channels share one gain taken from the larger absolute sample
// of each frame (anti-phase content counts as much as in-phase). The signal is delayed by
// kLookAheadFrames so that the gain has reached what a peak needs before the peak plays:
// the gain for a frame is the average, over the look-ahead, of the least gain any frame in
// the last kHoldFrames needed, so it falls in a straight line and never above that need;
// it comes back up exponentially (kReleaseMs). A clamp at the ceiling catches rounding.
//
// Off until switched on. Switched off, the signal still passes through the delay (the output's latency stays the
// same), unchanged. process runs on the audio thread: no lock, no allocation; every buffer
// is made by the constructor. setEnabled and reset may come from any thread and take
// effect at the next block.

#include "base/common/ZUEngineRate.h"

#include <atomic>
#include <memory>

class ZUMasterLimiter {
public:
    static constexpr double kCeilingDb = -1.0;
    static constexpr int kLookAheadFrames = kEngineRate * 5 / 1000;
    // 20 ms, longer than half a period of the lowest bass: the gain holds across a wave.
    static constexpr int kHoldFrames = kEngineRate / 50;
    static constexpr double kReleaseMs = 80.0;

    ZUMasterLimiter();
    ~ZUMasterLimiter();
    ZUMasterLimiter(const ZUMasterLimiter&) = delete;
    ZUMasterLimiter& operator=(const ZUMasterLimiter&) = delete;

    // The ceiling as a linear amplitude.
    static double ceiling();
    // Frames the output lags behind the input, on or off.
    static constexpr int latencyFrames() { return kLookAheadFrames; }

    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Forgets the delayed signal and the gain (the next block starts from silence).
    void reset() { resetPending_.store(true, std::memory_order_release); }

    // Interleaved stereo, in place, any number of frames.
    void process(float (*buffer)[2], int frames);
    // The gain applied to the last frame (audio thread's value; for tests and meters).
    double currentGain() const { return gainOut_.load(std::memory_order_relaxed); }

private:
    void clearState();
    double holdMinimum(double need);

    std::atomic<bool> enabled_{false};
    std::atomic<bool> resetPending_{false};
    std::atomic<double> gainOut_{1.0};

    // Audio thread only.
    std::unique_ptr<float[][2]> delay_;  // kLookAheadFrames frames
    int delayAt_ = 0;
    // The running minimum of the need over kHoldFrames: a queue of rising values.
    struct Need {
        double gain;
        long long frame;
    };
    std::unique_ptr<Need[]> minimum_;  // kHoldFrames + 1 entries
    int minimumFront_ = 0;
    int minimumCount_ = 0;
    long long frame_ = 0;
    // The held minimum over the look-ahead, averaged.
    std::unique_ptr<double[]> held_;  // kLookAheadFrames + 1 entries
    int heldAt_ = 0;
    double heldSum_ = 0;
    double gain_ = 1.0;
    double release_ = 0;
};
