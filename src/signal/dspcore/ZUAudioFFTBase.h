#pragma once
// The real-FFT interface: init(N) prepares a power-of-two size; fft gives the unscaled
// transform's N/2 + 1 bins as separate real and imaginary arrays; ifft scales by 1/N so
// that ifft(fft(x)) = x. fft and ifft may run on the audio thread; init may not.

class ZUAudioFFTBase {
public:
    virtual ~ZUAudioFFTBase() = default;
    // n a power of two, or 0 to release; false (and unprepared) for any other size.
    virtual bool init(unsigned long n) = 0;
    virtual void fft(const float* in, float* re, float* im) = 0;
    virtual void ifft(float* out, const float* re, const float* im) = 0;
};
