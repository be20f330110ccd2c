/*
 * Runs one prepared FFT size on two buffers the object owns. init makes the buffers and binds a
 * forward and an inverse plan to them; fft and ifft copy the caller's arrays in and out around
 * those plans, while forward and inverse use the buffers as they stand. A nonzero n_ marks
 * everything as ready.
 */
#include "signal/dspcore/ZUFftwTransform.h"

#include <fftw3.h>

#include <mutex>

// Built on first use, so a caller running during static initialisation still finds a constructed
// mutex.
std::mutex& fftwPlanLock() {
    static std::mutex lock;
    return lock;
}

ZUFftwTransform::~ZUFftwTransform() {
    release();
}

void ZUFftwTransform::release() {
    std::lock_guard<std::mutex> guard(fftwPlanLock());
    if (forward_) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    if (inverse_) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
    fftwf_free(real_);
    fftwf_free(complex_);
    forward_ = inverse_ = nullptr;
    real_ = complex_ = nullptr;
    n_ = 0;
    log2n_ = 0;
}

bool ZUFftwTransform::init(unsigned long n) {
    // Comes before the lock below is taken: release locks the same mutex, which is not recursive.
    release();
    if (n == 0) return true;
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused.
    if ((n & (n - 1)) != 0) return false;
    int log2n = 0;
    while ((1ul << log2n) < n)
        log2n++;

    std::lock_guard<std::mutex> guard(fftwPlanLock());
    real_ = fftwf_alloc_real(n);
    complex_ = reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1));
    if (!real_ || !complex_) {
        fftwf_free(real_);
        fftwf_free(complex_);
        real_ = complex_ = nullptr;
        return false;
    }
    auto* bins = reinterpret_cast<fftwf_complex*>(complex_);
    int size = static_cast<int>(n);
    forward_ = fftwf_plan_dft_r2c_1d(size, real_, bins, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(size, bins, real_, FFTW_ESTIMATE);
    if (!forward_ || !inverse_) {
        if (forward_) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
        if (inverse_) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
        forward_ = inverse_ = nullptr;
        fftwf_free(real_);
        fftwf_free(complex_);
        real_ = complex_ = nullptr;
        return false;
    }
    // Set only once both plans exist, so after a failure n_ stays 0 and the transforms do nothing.
    n_ = n;
    log2n_ = log2n;
    return true;
}

void ZUFftwTransform::forward() {
    if (n_ == 0) return;
    fftwf_execute(static_cast<fftwf_plan>(forward_));
    complex_[1] = 0;
    // The imaginary part of bin N/2: for N = 8, index 9, the last of ten floats.
    complex_[n_ + 1] = 0;
}

void ZUFftwTransform::inverse() {
    if (n_ != 0) fftwf_execute(static_cast<fftwf_plan>(inverse_));
}

void ZUFftwTransform::fft(const float* in, float* re, float* im) {
    if (n_ == 0 || !in || !re || !im) return;
    for (unsigned long i = 0; i < n_; i++)
        real_[i] = in[i];
    fftwf_execute(static_cast<fftwf_plan>(forward_));
    const unsigned long half = n_ / 2;
    for (unsigned long k = 0; k <= half; k++) {
        re[k] = complex_[2 * k];
        im[k] = complex_[2 * k + 1];
    }
    im[0] = 0;
    im[half] = 0;
}

void ZUFftwTransform::ifft(float* out, const float* re, const float* im) {
    if (n_ == 0 || !out || !re || !im) return;
    const unsigned long half = n_ / 2;
    // Copying also spares the caller's bins, since FFTW's complex-to-real transform destroys its
    // input.
    for (unsigned long k = 0; k <= half; k++) {
        complex_[2 * k] = re[k];
        complex_[2 * k + 1] = (k == 0 || k == half) ? 0.0f : im[k];
    }
    fftwf_execute(static_cast<fftwf_plan>(inverse_));
    const float scale = 1.0f / static_cast<float>(n_);
    for (unsigned long i = 0; i < n_; i++)
        out[i] = real_[i] * scale;
}
