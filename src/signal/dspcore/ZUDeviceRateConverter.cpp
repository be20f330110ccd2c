#include "signal/dspcore/ZUDeviceRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// The input's place is counted in this many parts of 1/engine rate of a device frame, so that a
// corrected step is exact to well under a millionth while an uncorrected one stays a whole count.
constexpr long long kInputSteps = 1 << 16;
// The most a correction can change the ratio (the loop that sets it stays well inside).
constexpr double kMostCorrection = 0.05;
}  // namespace

void ZUDeviceRateConverter::configure(Direction direction, int engineRate, int deviceRate, int channels,
                                      int largestPiece, bool followsClock) {
    direction_ = direction;
    converts_ = engineRate > 0 && deviceRate > 0 && channels > 0 &&
                (engineRate != deviceRate || (followsClock && direction == kFromDevice));
    engineRate_ = engineRate;
    deviceRate_ = deviceRate;
    channels_ = std::max(channels, 0);
    held_.reset();
    engine_.reset();
    if (converts_) {
        // A piece of n device frames meets at most n x engine rate / device rate + 1 engine frames.
        const double most = static_cast<double>(std::max(largestPiece, 1)) * static_cast<double>(engineRate_) /
                            static_cast<double>(deviceRate_) / (1.0 - kMostCorrection);
        const long long frames = static_cast<long long>(most) + 2;
        held_ = std::make_unique<float[]>(2 * static_cast<size_t>(channels_));
        engine_ = std::make_unique<float[]>(static_cast<size_t>(frames) * channels_);
    }
    reset();
}

void ZUDeviceRateConverter::reset() {
    if (held_) std::fill_n(held_.get(), 2 * static_cast<size_t>(channels_), 0.0f);
    // The input's first engine frame lies one engine frame after the silent frame held, so that
    // both directions count floor(N x engine rate / device rate) engine frames.
    inputStep_ = deviceRate_ * kInputSteps;
    phase_ = direction_ == kFromDevice ? inputStep_ : 0;
}

void ZUDeviceRateConverter::setCorrection(double correction) {
    if (!converts_ || direction_ != kFromDevice) return;
    const double c = std::clamp(correction, -kMostCorrection, kMostCorrection);
    inputStep_ = std::llround(static_cast<double>(deviceRate_ * kInputSteps) * (1.0 + c));
}

int ZUDeviceRateConverter::engineFramesFor(int deviceFrames) const {
    if (!converts_ || deviceFrames <= 0) return 0;
    return static_cast<int>((phase_ + deviceFrames * engineRate_) / deviceRate_);
}

void ZUDeviceRateConverter::toDevice(float* device, int deviceFrames) {
    if (!converts_) return;
    const int channels = channels_;
    const double scale = 1.0 / static_cast<double>(deviceRate_);
    const float* older = held_.get();
    const float* newer = held_.get() + channels;
    const float* next = engine_.get();
    long long phase = phase_;
    for (int i = 0; i < deviceFrames; i++) {
        const float f = static_cast<float>(static_cast<double>(phase) * scale);
        float* out = device + static_cast<size_t>(i) * channels;
        for (int c = 0; c < channels; c++)
            out[c] = older[c] + f * (newer[c] - older[c]);
        phase += engineRate_;
        while (phase >= deviceRate_) {
            phase -= deviceRate_;
            older = newer;
            newer = next;
            next += channels;
        }
    }
    phase_ = phase;
    // The engine buffer is rendered over for the next piece: the two frames around the place stay.
    std::memmove(held_.get(), older, sizeof(float) * channels);
    std::memmove(held_.get() + channels, newer, sizeof(float) * channels);
}

int ZUDeviceRateConverter::fromDevice(const float* device, int deviceFrames) {
    if (!converts_) return 0;
    const int channels = channels_;
    const long long one = engineRate_ * kInputSteps;
    const double scale = 1.0 / static_cast<double>(one);
    const long long step = inputStep_;
    const float* last = held_.get();
    float* out = engine_.get();
    int made = 0;
    long long phase = phase_;
    for (int i = 0; i < deviceFrames; i++) {
        const float* frame = device + static_cast<size_t>(i) * channels;
        for (; phase <= one; phase += step, made++) {
            const float f = static_cast<float>(static_cast<double>(phase) * scale);
            for (int c = 0; c < channels; c++)
                out[static_cast<size_t>(made) * channels + c] = last[c] + f * (frame[c] - last[c]);
        }
        phase -= one;
        last = frame;
    }
    phase_ = phase;
    if (last != held_.get()) std::memcpy(held_.get(), last, sizeof(float) * channels);
    return made;
}
