#pragma once
// First-order low-pass (bilinear), used by the oversampler's type 100.
// tick() runs on the audio thread; the setters only compute coefficients.

#include "engine/nrev/ZU_utils.h"

class ZU_iir_1st {
public:
    void setLPF_BW(float fc, float fs);
    inline float tick(float x) {
        float y = b0_ * x + state_;
        state_ = ZU_utils::flush(b1_ * x + a_ * y);
        return y;
    }
    void mute() { state_ = 0.0f; }

private:
    float a_ = 0.0f, b0_ = 0.0f, b1_ = 0.0f, state_ = 0.0f;
};
