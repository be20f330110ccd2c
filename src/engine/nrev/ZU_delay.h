#pragma once
// Plain delay line; length 0 passes samples through. tick() runs on the audio thread;
// setsize() allocates only beyond the reserved capacity, so a pre-delay change within it
// is safe at the start of an audio block.

#include "engine/nrev/ZU_line.h"
#include "engine/nrev/ZU_utils.h"

class ZU_delay {
public:
    inline float tick(float x) {
        if (length_ <= 0) return x;
        float out = ZU_utils::flush(line_.data()[index_]);
        line_.data()[index_] = x;
        if (++index_ >= length_) index_ = 0;
        return out;
    }

    void setsize(long n);
    long getsize() const { return length_; }
    long getindex() const { return index_; }
    void reserve(long n) { line_.reserve(n); }
    long getcapacity() const { return line_.capacity(); }
    void mute();
    void free();
    const float* getline() const { return line_.data(); }

private:
    float unused_ = 1.0f;
    ZU_line line_;
    long length_ = 0;
    long index_ = 0;
};
