#pragma once
// The real FFT used by the engine and the analysis, over FFTW single precision.
// Plans are made (and released) under one process-wide lock, since the FFTW planner is
// not thread-safe; fft and ifft run on buffers owned by the object, allocate nothing,
// take no lock and may be called on the audio thread. One object per thread at a time.

#include "signal/dspcore/ZUAudioFFTBase.h"

#include <mutex>

// The one lock every FFTW planner call in the process takes (plans made elsewhere too).
std::mutex& fftwPlanLock();

class ZUFftwTransform : public ZUAudioFFTBase {
public:
    ZUFftwTransform() = default;
    ~ZUFftwTransform() override;
    ZUFftwTransform(const ZUFftwTransform&) = delete;
    ZUFftwTransform& operator=(const ZUFftwTransform&) = delete;

    bool init(unsigned long n) override;
    // X[k] = Σ in[t] e^(-2πikt/N) for k = 0 … N/2; im[0] = im[N/2] = 0. Nothing when unprepared.
    void fft(const float* in, float* re, float* im) override;
    // The inverse of fft, scaled by 1/N. Nothing when unprepared.
    void ifft(float* out, const float* re, const float* im) override;

    unsigned long size() const { return n_; }
    int log2Size() const { return log2n_; }

    // The transform in place, for callers that fill the input and read the bins directly
    // (the same plans, so the same bits as fft and ifft, without their copies). Null when
    // unprepared. forward() turns samples() (N values) into bins(): N/2 + 1 interleaved
    // (re, im) pairs, im 0 at bins 0 and N/2 as fft gives them. inverse() turns bins() into
    // samples(), unscaled, and overwrites bins().
    float* samples() { return real_; }
    float* bins() { return complex_; }
    void forward();
    void inverse();

private:
    void release();

    unsigned long n_ = 0;
    int log2n_ = 0;
    void* forward_ = nullptr;   // fftwf_plan
    void* inverse_ = nullptr;   // fftwf_plan
    float* real_ = nullptr;     // N samples
    float* complex_ = nullptr;  // N/2 + 1 interleaved complex bins
};
