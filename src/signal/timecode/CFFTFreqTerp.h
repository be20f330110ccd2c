#pragma once
// Finds the spectral peak of the complex (left + i·right) signal every hop, median-filters
// the peak bin and refines it to a fraction of a bin. Construct off the audio thread;
// AnalyzeBuffer and the state accessors run on the audio thread without locks or allocation.
#include "signal/timecode/CBinTerp.h"
#include "signal/timecode/CMedianFilter.h"
#include "signal/timecode/CPeriodogram.h"

class CFFTFreqTerp {
public:
    static constexpr long N = CPeriodogram::N;

    CFFTFreqTerp();
    virtual ~CFFTFreqTerp() = default;

    // Consumes samples up to the end of the next hop; true when a frame was produced.
    // frequency in signed bins; power the mean of left² + right² over the frame.
    virtual bool AnalyzeBuffer(const float* left, const float* right, long available, long& consumed, long hop,
                               double& frequency, double& power, double& peak, bool doFFT, long& bin, long& spread);
    virtual void ClearState();
    virtual void ClearMediFiltState();
    // 3 or 5; other lengths keep the current filter.
    virtual void SetMedFiltLeng(long length);
    virtual void SetAnalState(const float* left, const float* right) { periodogram.SetAnalState(left, right); }
    virtual void GetAnalState(float* left, float* right) const { periodogram.GetAnalState(left, right); }
    virtual long GetAnalPhase() const { return periodogram.GetAnalPhase(); }
    virtual void SetAnalPhase(long p) { periodogram.SetAnalPhase(p); }
    // The previous and the one-before-previous spectra (N values each part).
    virtual void GetPrevFFT(float* re1, float* im1, float* re2, float* im2) const;
    virtual void SetPrevFFT(const float* re1, const float* im1, const float* re2, const float* im2);
    virtual void SetMedFiltState(const long* values);
    virtual long GetMedFiltState(long* values) const;
    virtual void SetWinTick(long tick) { winTick = tick; }
    virtual void UseBinMedFilt(bool on) { useBinMedian = on; }

    long GetMedFiltLeng() const { return binMedian->GetStateLen(); }

private:
    struct Spectrum {
        float re[N];
        float im[N];
    };
    void shiftHistory();

    float powerSpec[N] = {};
    const double scale = 1.0 / (double(N) * double(N));
    Spectrum spectra[3] = {};  // current, previous, one before
    Spectrum* current = &spectra[0];
    Spectrum* previous = &spectra[1];
    Spectrum* beforePrevious = &spectra[2];
    CPeriodogram periodogram;
    CBinTerp binTerp;
    CThreePointMedian<long> median3;
    CFivePointMedian<long> median5;
    CMedianFilter<long>* binMedian = &median5;
    long winTick = 0;
    bool useBinMedian = true;
};
