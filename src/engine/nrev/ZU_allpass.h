#pragma once
// Schroeder all-pass diffuser. tick() runs on the audio thread (no allocation);
// setsize() belongs to a control thread unless the new length fits the reserved capacity.

#include "engine/nrev/ZU_line.h"
#include "engine/nrev/ZU_utils.h"

class ZU_allpass {
public:
    inline float tick(float x) {
        float b = ZU_utils::flush(line_.data()[index_]);
        line_.data()[index_] = x + b * feedback_;
        if (++index_ >= length_) index_ = 0;
        return b - x;
    }

    void setfeedback(float g) { feedback_ = g; }
    float getfeedback() const { return feedback_; }
    void setsize(long n);
    long getsize() const { return length_; }
    void reserve(long n) { line_.reserve(n); }
    void mute();
    const float* getline() const { return line_.data(); }

private:
    float feedback_ = 0.0f;
    ZU_line line_;
    float unused_ = 1.0f;
    long length_ = 0;
    long index_ = 0;
};
