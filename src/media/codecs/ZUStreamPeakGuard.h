#pragma once
// Keeps the broadcast stream's peaks under a ceiling low enough that what a listener decodes
// stays below full scale: a lossy encoder's output overshoots its input's peaks by a dB or
// two. A look-ahead limiter: both channels share one gain, which falls in a straight line over
// the look-ahead to what a loud frame needs by the time it plays, and comes back exponentially.
// The signal lags by latencyFrames (the first frames out are silence).
//
// Thread: the broadcast thread only (it runs on no audio thread).

#include <memory>

class ZUStreamPeakGuard {
public:
    ZUStreamPeakGuard(double ceiling, int lookAheadFrames, int releaseFrames);
    ~ZUStreamPeakGuard();
    ZUStreamPeakGuard(const ZUStreamPeakGuard&) = delete;
    ZUStreamPeakGuard& operator=(const ZUStreamPeakGuard&) = delete;

    int latencyFrames() const { return lookAhead_; }
    // Interleaved stereo, in place.
    void process(float* frames, int count);

private:
    double ceiling_;
    int lookAhead_;
    double release_;                  // per frame: how much of the way back to 1 the gain stays
    std::unique_ptr<float[]> delay_;  // lookAhead_ stereo frames
    // Rings of lookAhead_ + 1 entries, indexed by the frame count.
    std::unique_ptr<double[]> need_;         // the gain each input frame needs
    std::unique_ptr<long long[]> minQueue_;  // frame numbers of rising needs: the window's minimum first
    int queueHead_ = 0;
    int queueSize_ = 0;
    std::unique_ptr<double[]> minima_;  // the window minimum of the last lookAhead_ + 1 frames
    double minimaSum_ = 0.0;
    double gain_ = 1.0;
    long long frame_ = 0;
};
