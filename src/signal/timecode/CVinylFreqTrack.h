#pragma once
// Tracks the timecode carrier: how fast (and which way) the record turns and how reliable
// that estimate is, one result per hop. Construct and configure off the audio thread;
// ProcessFloatBuffer runs on the audio thread and takes no lock, allocates nothing.
#include "signal/timecode/CBJShelfEQ.h"
#include "signal/timecode/CFFTFreqTerp.h"
#include "signal/timecode/CHalfBandDecimatorStereo.h"
#include "signal/timecode/CMedianFilter.h"
#include "signal/timecode/CMyArcTanApprox.h"

#include <atomic>

class CVinylFreqTrack {
public:
    static constexpr long kFrameLength = 256;

    CVinylFreqTrack(double sampleRate, long hopSize, long maxStages, bool warmUp, double freqScaler);
    virtual ~CVinylFreqTrack() = default;

    // Processes in place (the buffers end up decimated and equalised) and writes one entry per
    // completed hop; the arrays need room for every hop of the block at the decimated rate.
    virtual void ProcessFloatBuffer(float* left, float* right, long frames, double* speed, double* quality,
                                    long* spread, long& count, double sampleRate);
    virtual void SetSensitivity(double s) { sensitivity = s; }
    virtual void SetPowerThreshold(double dB) { powerThreshold = dB; }
    virtual void SetLoShelfGain(double g);
    virtual void SetLoShelfCutoff(double hz);
    virtual void ClearState();
    virtual void SetAnalState(const float* left, const float* right);
    virtual void GetAnalState(float* left, float* right) const { freqTerp.GetAnalState(left, right); }
    virtual long GetAnalPhase() const { return freqTerp.GetAnalPhase(); }
    virtual void SetAnalPhase(long p);
    virtual void GetPrevFFT(float* re1, float* im1, float* re2, float* im2) const {
        freqTerp.GetPrevFFT(re1, im1, re2, im2);
    }
    virtual void SetPrevFFT(const float* re1, const float* im1, const float* re2, const float* im2);
    virtual void SetMedFiltFreqState(const long* values);
    virtual long GetMedFiltFreqState(long* values) const { return freqTerp.GetMedFiltState(values); }
    virtual void SetMedFiltPowState(const double* values);
    virtual long GetMedFiltPowState(double* values) const;
    virtual void SetEQStateL(float first, float second);
    virtual void SetEQStateR(float first, float second);
    virtual float GetEQStateL1() const { return shelves[0].GetState(); }
    virtual float GetEQStateR1() const { return shelves[1].GetState(); }
    virtual float GetEQStateL2() const { return shelves[2].GetState(); }
    virtual float GetEQStateR2() const { return shelves[3].GetState(); }
    // Per channel, stage by stage: first-branch states, second-branch states, stored sample;
    // then the toggle counter. GetDeciStateSize values each.
    virtual void SetDeciState(const double* left, const double* right);
    virtual void GetDeciState(double* left, double* right) const;
    virtual long GetDeciStateSize() const;
    virtual long GetHopSize() const { return hopSize; }
    virtual void SetHopSize(long hop);
    virtual long GetDecimationStages() const { return decimationStages; }
    virtual void SetDecimationStagesHopSizeFiltLengUseMedi(long stages, long hop, long filterLength, bool useMedian);
    virtual long GetCurrBin() const { return currBin; }
    virtual void SetCurrBin(long bin) { currBin = bin; }
    virtual double GetFreqScaler() const { return freqScaler; }
    virtual void SetFreqScaler(double s) { freqScaler = s; }

private:
    // Clears `enabled` for the lifetime of a settings change.
    struct Pause {
        explicit Pause(std::atomic<bool>& f) : flag(f) { flag.store(false); }
        ~Pause() { flag.store(true); }
        std::atomic<bool>& flag;
    };

    CHalfBandDecimatorStereo decimator;
    CFFTFreqTerp freqTerp;
    CThreePointMedian<double> powMedian3;
    CFivePointMedian<double> powMedian5;
    CMedianFilter<double>* powMedian = &powMedian5;
    CBJShelfEQ shelves[4];  // left: 0 and 2, right: 1 and 3
    CMyArcTanApprox arcTan;
    long hopSize;
    long currBin = 0;
    long decimationStages;
    long maxStages;
    double powerThreshold = 0.0;
    const double invPi = 0.3183098861837907;
    double freqScaler;
    double sensitivity = 10.0;
    double sampleRate;
    std::atomic<bool> enabled{true};
};
