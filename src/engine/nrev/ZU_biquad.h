#pragma once
// Second-order low-pass (cookbook form), used by the oversampler's type 101.
// tick() runs on the audio thread; the setters only compute coefficients.

#include "engine/nrev/ZU_utils.h"

class ZU_biquad {
public:
    void setLPF(float fc, float bandwidthOctaves, float fs);
    inline float tick(float x) {
        float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = ZU_utils::flush(y);
        return y;
    }
    void mute() { x1_ = x2_ = y1_ = y2_ = 0.0f; }

private:
    float a1_ = 0.0f, a2_ = 0.0f, b0_ = 0.0f, b1_ = 0.0f, b2_ = 0.0f;
    float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};
