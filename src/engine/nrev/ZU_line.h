#pragma once
// The float storage behind a comb, all-pass or delay: a length in use within a capacity
// that is only ever grown. Resizing within the capacity moves the content in place, so a
// resize on the audio thread allocates nothing.

class ZU_line {
public:
    ZU_line() = default;
    ~ZU_line();
    ZU_line(const ZU_line&) = delete;
    ZU_line& operator=(const ZU_line&) = delete;

    // Makes room for n samples without changing the length or the content (allocates).
    void reserve(long n);
    // Sets the length to n (> 0), carrying the stored samples over oldest first, scaled by
    // `scale`: a longer line gets them at its end behind zeros, a shorter one keeps the
    // newest. The index restarts at 0. Allocates only beyond the capacity.
    void resizeKeeping(long n, long index, float scale);
    void zero();
    void release();

    float* data() const { return data_; }
    long capacity() const { return capacity_; }

private:
    float* data_ = nullptr;
    long length_ = 0;
    long capacity_ = 0;
};
