#pragma once
// The 256-point forward complex FFT (split real/imaginary, in place) shared by the timecode
// library's analysers. Instances count users of one process-wide plan, made and released
// under the FFTW planner lock: construct and destroy off the audio thread. Forward runs on
// the audio thread without locks or allocation.

class CComplexFFT256 {
public:
    static constexpr long N = 256;

    CComplexFFT256();
    ~CComplexFFT256();
    CComplexFFT256(const CComplexFFT256&) = delete;
    CComplexFFT256& operator=(const CComplexFFT256&) = delete;

    // Unscaled X[k] = Σ x[n] e^(-2πikn/N) of re + i·im, in place on this object's buffers.
    void Forward();
    float* re() { return workRe; }
    float* im() { return workIm; }

private:
    float* workRe = nullptr;  // FFTW-aligned
    float* workIm = nullptr;
};
