/*
 * Passes each master block through the look-ahead limiter, picking up reset and on/off requests
 * once per block.
 */
#include "output/mixer/ZUMasterLimiter.h"

#include <cmath>

ZUMasterLimiter::ZUMasterLimiter() : limiter_(ceiling()) {}

ZUMasterLimiter::~ZUMasterLimiter() = default;

double ZUMasterLimiter::ceiling() {
    // -1 dB gives 10^(-0.05), about 0.891.
    return std::pow(10.0, kCeilingDb / 20.0);
}

void ZUMasterLimiter::process(float (*buffer)[2], int frames) {
    if (resetPending_.exchange(false, std::memory_order_acquire)) limiter_.clear();
    const bool on = enabled_.load(std::memory_order_relaxed);
    limiter_.process(buffer, frames, on);
    gainOut_.store(on ? limiter_.gain() : 1.0, std::memory_order_relaxed);
}
