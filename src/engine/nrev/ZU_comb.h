#pragma once
// Feedback comb with a one-pole low-pass in its loop: the reverb's decay element.
// tick() runs on the audio thread (no allocation); setsize() belongs to a control thread
// unless the new length fits the reserved capacity.

#include "engine/nrev/ZU_line.h"
#include "engine/nrev/ZU_utils.h"

class ZU_comb {
public:
    ~ZU_comb() { free(); }

    inline float tick(float x) {
        float out = ZU_utils::flush(line_.data()[index_]);
        state_ = ZU_utils::flush(out * damp2_ + state_ * damp1_);
        line_.data()[index_] = x + state_ * feedback_;
        if (++index_ >= length_) index_ = 0;
        return out;
    }

    void setsize(long n);
    long getsize() const { return length_; }
    void reserve(long n) { line_.reserve(n); }
    void mute();
    void free();
    void setdamp(float d) {
        damp1_ = d;
        damp2_ = 1.0f - d;
    }
    float getdamp() const { return damp1_; }
    void setfeedback(float g) { feedback_ = g; }
    float getfeedback() const { return feedback_; }
    long getindex() const { return index_; }
    const float* getline() const { return line_.data(); }

private:
    ZU_line line_;
    float feedback_ = 0.0f;
    float state_ = 0.0f;
    float damp1_ = 0.0f;
    float damp2_ = 1.0f;
    long length_ = 0;
    long index_ = 0;
};
