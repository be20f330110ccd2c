#include "media/codecs/ZUStreamPeakGuard.h"

#include <algorithm>
#include <cmath>

ZUStreamPeakGuard::ZUStreamPeakGuard(double ceiling, int lookAheadFrames, int releaseFrames)
    : ceiling_(ceiling),
      lookAhead_(std::max(1, lookAheadFrames)),
      release_(std::exp(-1.0 / std::max(1, releaseFrames))) {
    const int n = lookAhead_ + 1;
    delay_ = std::make_unique<float[]>(2 * static_cast<size_t>(lookAhead_));
    need_ = std::make_unique<double[]>(n);
    minQueue_ = std::make_unique<long long[]>(n);
    minima_ = std::make_unique<double[]>(n);
    std::fill(need_.get(), need_.get() + n, 1.0);
    std::fill(minima_.get(), minima_.get() + n, 1.0);
    minimaSum_ = n;
}

ZUStreamPeakGuard::~ZUStreamPeakGuard() = default;

// Frame t's window minimum is the least need of frames t - L ... t. A frame plays L frames
// late, with the average of the minima of itself and the L frames after it: each of those
// windows holds the frame, so the gain never exceeds what it needs.
void ZUStreamPeakGuard::process(float* frames, int count) {
    const int n = lookAhead_ + 1;
    for (int i = 0; i < count; ++i, ++frame_) {
        float* x = frames + 2 * static_cast<size_t>(i);
        const int slot = static_cast<int>(frame_ % n);
        const double peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        const double need = peak > ceiling_ ? ceiling_ / peak : 1.0;
        // The queue keeps frame numbers whose needs rise from its head; the head leaves once
        // it falls out of the window, before its slot is written again.
        if (queueSize_ > 0 && minQueue_[queueHead_] < frame_ - lookAhead_) {
            queueHead_ = (queueHead_ + 1) % n;
            --queueSize_;
        }
        need_[slot] = need;
        while (queueSize_ > 0 && need_[minQueue_[(queueHead_ + queueSize_ - 1) % n] % n] >= need)
            --queueSize_;
        minQueue_[(queueHead_ + queueSize_) % n] = frame_;
        ++queueSize_;
        const double minimum = need_[minQueue_[queueHead_] % n];
        minimaSum_ += minimum - minima_[slot];
        minima_[slot] = minimum;
        // The frame that leaves the delay now is frame_ - L: its gain is the average of the
        // minima of frames frame_ - L ... frame_.
        const double average = std::min(1.0, minimaSum_ / n);
        gain_ = std::min(average, 1.0 - (1.0 - gain_) * release_);
        float* delayed = delay_.get() + 2 * static_cast<size_t>(frame_ % lookAhead_);
        const float out[2] = {delayed[0], delayed[1]};
        delayed[0] = x[0];
        delayed[1] = x[1];
        for (int c = 0; c < 2; ++c) {
            const double y = out[c] * gain_;
            // Rounding never takes a sample past the ceiling.
            x[c] = static_cast<float>(std::clamp(y, -ceiling_, ceiling_));
        }
    }
}
