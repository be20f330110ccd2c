#pragma once
// DC blocker: removes the constant part of the reverb's input and outputs.
// tick() runs on the audio thread; the setters only compute coefficients.

#include "engine/nrev/ZU_utils.h"

class ZU_dccut {
public:
    void setCutOnFreq(float fc, float fs);
    float getCoefficient() const { return gain_; }
    inline float tick(float x) {
        float y = gain_ * ZU_utils::flush(y1_) + x - ZU_utils::flush(x1_);
        x1_ = x;
        y1_ = ZU_utils::flush(y);
        return y;
    }
    void mute() { x1_ = y1_ = 0.0f; }

private:
    float gain_ = 0.9999f;
    float x1_ = 0.0f;
    float y1_ = 0.0f;
};
