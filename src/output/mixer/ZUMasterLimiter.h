#pragma once
// The master limiter: no sample of the master leaves above kCeilingDb, whatever its level
// or its stereo image; the look-ahead limiter (ZULookAheadLimiter) at the master's ceiling.
//
// Off until switched on. Switched off, the signal still passes through the delay (the output's latency stays the
// same), unchanged. process runs on the audio thread: no lock, no allocation; every buffer
// is made by the constructor. setEnabled and reset may come from any thread and take
// effect at the next block.

#include "signal/dspcore/ZULookAheadLimiter.h"

#include <atomic>

class ZUMasterLimiter {
public:
    static constexpr double kCeilingDb = -1.0;

    ZUMasterLimiter();
    ~ZUMasterLimiter();
    ZUMasterLimiter(const ZUMasterLimiter&) = delete;
    ZUMasterLimiter& operator=(const ZUMasterLimiter&) = delete;

    // The ceiling as a linear amplitude.
    static double ceiling();
    // Frames the output lags behind the input, on or off.
    static constexpr int latencyFrames() { return ZULookAheadLimiter::latencyFrames(); }

    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Forgets the delayed signal and the gain (the next block starts from silence).
    void reset() { resetPending_.store(true, std::memory_order_release); }

    // Interleaved stereo, in place, any number of frames.
    void process(float (*buffer)[2], int frames);
    // The gain applied to the last frame (audio thread's value; for tests and meters).
    double currentGain() const { return gainOut_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_{false};
    std::atomic<bool> resetPending_{false};
    std::atomic<double> gainOut_{1.0};
    ZULookAheadLimiter limiter_;  // audio thread only
};
