/*
 * Owns the sample buffer and reshapes it in place. A resize unrolls the ring so the oldest sample
 * comes first, grows the buffer if needed, then shifts the content and zeroes what lies around it.
 */
#include "engine/nrev/ZU_line.h"

#include <algorithm>
#include <cstring>

ZU_line::~ZU_line() {
    release();
}

void ZU_line::reserve(long n) {
    if (n <= capacity_) return;
    auto* grown = new float[n]();
    if (data_) std::memcpy(grown, data_, sizeof(float) * length_);
    delete[] data_;
    data_ = grown;
    capacity_ = n;
}

void ZU_line::resizeKeeping(long n, long index, float scale) {
    long m = length_;
    if (m > 0 && index > 0 && index < m) std::rotate(data_, data_ + index, data_ + m);  // oldest first
    reserve(n);
    if (n >= m) {
        // The ranges can overlap, hence the backward move: with m = 3 and n = 5, a b c becomes 0 0
        // a b c.
        std::move_backward(data_, data_ + m, data_ + n);
        std::fill(data_, data_ + (n - m), 0.0f);
    } else {
        std::move(data_ + (m - n), data_ + m, data_);
    }
    std::fill(data_ + n, data_ + capacity_, 0.0f);
    if (scale != 1.0f)
        for (long i = 0; i < n; ++i)
            data_[i] *= scale;
    length_ = n;
}

void ZU_line::zero() {
    if (data_) std::fill(data_, data_ + capacity_, 0.0f);
}

void ZU_line::release() {
    delete[] data_;
    data_ = nullptr;
    length_ = capacity_ = 0;
}
