/*
 * Runs three recursive filters one sample at a time. Setters write coefficients, tick() advances
 * the history, and mute() clears only the history. Each signal needs its own object, since
 * consecutive ticks share that history.
 */
#pragma once
// First-order low-pass, DC blocker and second-order low-pass of the reverb engine and its
// oversampler. tick() runs on the audio thread; the setters compute coefficients only.

#include "ZU_utils.h"

class ZU_iir_1st {
public:
    void setLPF_BW(float fc, float fs);
    inline float tick(float x) {
        float y = b0_ * x + state_;
        // One value carries both the input and output terms to the next sample.
        state_ = ZU_utils::flush(b1_ * x + a_ * y);
        return y;
    }
    void mute() { state_ = 0.0f; }

private:
    float a_ = 0.0f, b0_ = 0.0f, b1_ = 0.0f, state_ = 0.0f;
};

class ZU_dccut {
public:
    void setCutOnFreq(float fc, float fs);
    float getCoefficient() const { return gain_; }
    inline float tick(float x) {
        // A constant input cancels itself here, leaving an output that decays by gain_ per sample.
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

class ZU_biquad {
public:
    void setLPF(float fc, float bandwidthOctaves, float fs);
    inline float tick(float x) {
        float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        // The older sample must be shifted before x1_ is overwritten.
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
