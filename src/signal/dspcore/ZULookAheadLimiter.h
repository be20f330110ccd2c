#pragma once
// A look-ahead limiter for stereo at the engine rate: no sample leaves above the ceiling it is
// made with, whatever the level or the stereo image. Both channels share one gain taken from
// the larger absolute sample of each frame (anti-phase content counts as much as in-phase).
// The signal is delayed by kLookAheadFrames so that the gain has reached what a peak needs
// before the peak plays: the gain for a frame is the average, over the look-ahead, of the least
// gain any frame in the last kHoldFrames needed, so it falls in a straight line and never above
// that need; it comes back up exponentially (kReleaseMs). A clamp at the ceiling catches
// rounding. The first latencyFrames() frames out are silence.
//
// The master limiter and the broadcast stream's guard are this one, each with its own ceiling.
// process takes no lock and allocates nothing (every buffer is made by the constructor), so it
// may run on the audio thread; one thread at a time calls process and clear.

#include "base/common/ZUEngineRate.h"

#include <memory>

class ZULookAheadLimiter {
public:
    static constexpr int kLookAheadFrames = kEngineRate * 5 / 1000;
    // 20 ms, longer than half a period of the lowest bass: the gain holds across a wave.
    static constexpr int kHoldFrames = kEngineRate / 50;
    static constexpr double kReleaseMs = 80.0;

    // The ceiling as a linear amplitude, below 1.
    explicit ZULookAheadLimiter(double ceiling);
    ~ZULookAheadLimiter();
    ZULookAheadLimiter(const ZULookAheadLimiter&) = delete;
    ZULookAheadLimiter& operator=(const ZULookAheadLimiter&) = delete;

    // Frames the output lags behind the input.
    static constexpr int latencyFrames() { return kLookAheadFrames; }
    // Forgets the delayed signal and the gain.
    void clear();
    // Interleaved stereo, in place, any number of frames. With apply false the gain still
    // follows the signal, which passes through the delay unchanged (the latency stays).
    void process(float (*buffer)[2], int frames, bool apply = true);
    // The gain for the last frame processed.
    double gain() const { return gain_; }

private:
    double holdMinimum(double need);

    const double ceiling_;
    const double release_;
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
};
