#pragma once
#include "signal/timecode/CComplexFFT256.h"

// Collects stereo samples as one complex signal and takes a 256-point complex FFT every hop.
// Construct and destroy off the audio thread (the FFT setup is shared and made under the
// process-wide planner lock); AnalyzeBuffer and the state accessors run on the audio thread.

class CPeriodogram {
public:
    static constexpr long N = 256;

    CPeriodogram() = default;
    virtual ~CPeriodogram() = default;

    // Consumes samples up to the end of the next hop. Returns true when a frame completed;
    // with doFFT its spectrum goes to outRe/outIm (`produced` values, else 0).
    virtual bool AnalyzeBuffer(const float* left, const float* right, float* outRe, float* outIm, long available,
                               long& consumed, long& produced, long hop, bool doFFT);
    virtual void ClearAnalState();
    // The 256 held samples per channel, oldest first; setting restarts the write index.
    virtual void SetAnalState(const float* left, const float* right);
    virtual void GetAnalState(float* left, float* right) const;
    virtual long GetAnalPhase() const { return phase; }
    virtual void SetAnalPhase(long p) { phase = p; }
    virtual void FFTProc(float* outRe, float* outIm, long count);

private:
    float bufL[N] = {}, bufR[N] = {};
    long writeIndex = 0;
    long phase = 0;
    CComplexFFT256 fft;
};
