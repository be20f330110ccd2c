/*
 * Holds the complete state of one demodulation stream: sample-rate filters, two-channel history,
 * timing detectors, decoder and the last accepted position. Calls to DemodSignalAndDecode continue
 * from one another, so blocks must arrive in stream order. The state getters and setters expose
 * parts of that stream separately; a consistent restore needs matching filter, history and
 * direction values. Setters take no lock, so they must not run during a demodulation call.
 */
#pragma once
// Reads the position code of a timecode signal: resamples to nominal speed, finds symbol
// timing from the power at the modulator bin, turns each special bin of a symbol into a
// constellation point and decodes the points with a trellis decoder. Construct and configure
// off the audio thread; DemodSignalAndDecode runs on the audio thread and takes no lock,
// allocates nothing, never waits.
#include "signal/timecode/C16QAMTCM.h"
#include "signal/timecode/C8PSKTCM.h"
#include "signal/timecode/CBinPhaseBump.h"
#include "signal/timecode/CComplexFFT256.h"
#include "signal/timecode/CHalfBandDecimatorStereo.h"
#include "signal/timecode/CMedianFilter.h"
#include "signal/timecode/CStereoLinTerp.h"
#include "signal/timecode/CTable_TCM.h"
#include "signal/timecode/CWindowedDotProd.h"
#include "signal/timecode/CZinvStereo.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVinylDemodDecode {
public:
    // Must stay a power of two and match the transform's size: mirrored bins are found by masking
    // with N - 1.
    static constexpr long N = 256;
    static constexpr long kMaxSpecialBins = 16;

    CVinylDemodDecode(long targetFFTSize, const float* window, const float* cosTable, const float* sinTable,
                      long maxBlock, double minRatio, double maxRatio, long constellation, long stateBits,
                      long relaxPeriod, long bitWidth, long timingSamples, long numSpecialBins, const long* specialBins,
                      double sampleRate);
    virtual ~CVinylDemodDecode() = default;

    virtual void ClearState();
    virtual float GetResamplerPhase() const { return resampler.GetPhase(); }
    virtual void SetResamplerPhase(float p) { resampler.SetPhase(p); }
    virtual long GetResamplerStateL(float* out, long len) const { return resampler.GetStateL(out, len); }
    virtual long GetResamplerStateR(float* out, long len) const { return resampler.GetStateR(out, len); }
    virtual long SetResamplerStateL(const float* in, long len) { return resampler.SetStateL(in, len); }
    virtual long SetResamplerStateR(const float* in, long len) { return resampler.SetStateR(in, len); }
    // 0 or 1 stages for the first decimator.
    virtual void SetDeciNumStages(long k);
    // Per channel and decimator: first-branch (2), second-branch (2), stored sample, toggle.
    virtual void GetDeciState(double* left, double* right) const;
    virtual void SetDeciState(const double* left, const double* right);
    virtual long GetDeciStateLen() const { return 12; }
    virtual long GetWindowStateLeng() const { return history.GetStateLen(); }
    // Both arrays need room for GetWindowStateLeng() frames.
    virtual long GetWindowBuffState(float* left, float* right) const;
    virtual long SetWindowBuffState(const float* left, const float* right, long count);
    virtual void SetWindowedDotProd(const float* cosTable, const float* sinTable);
    // Both detectors are always given the same tables, so reading the left one is enough.
    virtual void GetWindowedDotProd(float* cosTable, float* sinTable) const { dotL.GetModulator(cosTable, sinTable); }
    virtual void GetBinSamps(double* left, double* right, long& fillL, long& fillR) const;
    virtual void SetBinSamps(const double* left, const double* right, long fillL, long fillR);
    virtual int64_t GetDemodState() const { return direction; }
    // The sign is the playing direction and the size is the count of agreeing cycles, from 0 to 3.
    // Symbols are read only at 3 or -3.
    virtual void SetDemodState(int64_t state) { direction = state; }

    // Returns -1 (doing nothing) when steps × min(maxBlock, stepFrames) < n, else 0.
    virtual long DemodSignalAndDecode(const float* L, const float* R, long n, const double* speed,
                                      const int64_t* spread, long steps, long stepFrames, long timingHop, long ignored1,
                                      double* symI, double* symQ, long ignored2, long ignored3, long& symbolCount,
                                      int64_t* code, double* error, double* position, long& stepCount,
                                      double sampleRate);

    // Whole positions above 16777216 no longer all fit a float; GetCurrentPosition() returns the
    // full double.
    virtual float GetPositionVal() const { return float(currentPosition); }
    // Index 0 is the limit for immediate acceptance and index 1 the limit for acceptance with
    // median support; other indices are ignored.
    virtual void SetMaxErrMetric(double value, long index);
    virtual long GetNumSpecialBins() const { return numBins; }
    virtual void SetSpecialBins(long count, const long* bins);
    // Passed to the decoder as the number of tail symbols, so it must match how the signal was
    // encoded.
    virtual void SetTCMRelaxPeriod(long r) { relax = r; }
    // Creates the decoder for (8,3), (8,4), (8,5), (16,3), (16,4), (16,6); others leave none.
    virtual void SetTCMConstellationAndStateSize(long constellation, long stateBits);
    // Number of low bits that deinterleaving, reversal and the parity check work on.
    virtual void SetTCMBitWidth(long w) { bitWidth = w; }
    virtual bool IsBitReversed() const { return bitReversed; }
    virtual void SetBitReversed(bool on) { bitReversed = on; }
    virtual bool IsBitXOR() const { return bitXor; }
    virtual void SetBitXOR(bool on) { bitXor = on; }
    // When on, a word with odd parity is rejected, and the lowest bit is removed from the reported
    // code.
    virtual void SetParityCheck(bool on) { parityCheck = on; }
    virtual bool IsFixedAmplitude() const { return fixedAmplitude; }
    virtual void SetFixedAmplitude(bool on) { fixedAmplitude = on; }
    virtual void SetBitInterleaved(bool on) { bitInterleaved = on; }
    virtual bool IsBitInterleaved() const { return bitInterleaved; }
    virtual double GetMinResampRatio() const { return minRatio; }
    virtual double GetMaxResampRatio() const { return maxRatio; }
    virtual void SetMinMaxResampRatio(double lo, double hi);
    // A step whose spread value is above the limit counts as signal loss and resets tracking.
    virtual void SetBinSpreadLimit(long limit) { binSpreadLimit = limit; }

    // The three bit helpers handle each word on its own and may work in place.
    virtual void bit_deinterleave(const uint64_t* in, uint64_t* out, long count, long width) const;
    virtual void bit_reverse(const uint64_t* in, uint64_t* out, long count, long width) const;
    virtual void bit_parity_check(const uint64_t* in, uint64_t* out, long count, long width) const;

    double GetCurrentPosition() const { return currentPosition; }
    bool HasDecoder() const { return decoder != nullptr; }

private:
    enum class Kind { None, Psk, Qam, Table };
    // One completed timing cycle; true when a position was accepted.
    bool symbolProcedure(double speed, double* symI, double* symQ, long& symbolCount, int64_t& code, double& error,
                         long timingHop);
    uint64_t runDecoder(const double* I, const double* Q, int length, double& metric0);

    CComplexFFT256 fft;
    CZinvStereo history;
    CWindowedDotProd dotL, dotR;
    CBinPhaseBump bumpL, bumpR;
    // kind records the concrete type behind this pointer; the two must change together because
    // runDecoder casts by it.
    std::unique_ptr<CTCMBase> decoder;
    Kind kind = Kind::None;
    CStereoLinTerp resampler;
    CHalfBandDecimatorStereo deci1{1}, deci2{1};
    // Holds recent position candidates, so that a weak symbol can be checked against its
    // neighbours.
    CThreePointMedian<double> positionMedian;
    std::vector<float> window;
    std::vector<float> workL, workR;
    // Scratch space for the decoder, sized when the decoder is chosen so that decoding itself does
    // not allocate.
    std::vector<uint64_t> survivors;
    std::vector<double> metrics;
    long numBins = 0;
    long bins[kMaxSpecialBins] = {};

    long targetFFTSize;
    double minRatio, maxRatio;
    long maxBlock;
    long constellation = 0, stateBits = 0;
    long relax, bitWidth;
    long binSpreadLimit = 2;
    // With the defaults, a metric up to 0.2 is accepted alone, one up to 1.0 needs the median, and
    // a larger one is rejected.
    double errLimit[2] = {0.2, 1.0};
    bool bitReversed = false, parityCheck = false, bitXor = false, fixedAmplitude = false;
    bool bitInterleaved = true;
    long timingSamples;
    double nominalRate;

    // 0 means no tracking; it is set to 1 or -1 when a usable step starts.
    int64_t direction = 0;
    // Frames stored in history that the timing detectors have not processed yet; it lets
    // symbolProcedure line up its window with the detectors.
    int64_t pending = 0;
    // Written by the detectors and read by symbolProcedure, which uses element 0 of each.
    double bestPowerL[2] = {0, 0}, bestPowerR[2] = {0, 0};
    long bestIndexL[2] = {0, 0}, bestIndexR[2] = {0, 0};
    double fraction[2] = {0, 0};
    // Stays at -1 until a symbol is accepted, and keeps the last accepted value through signal
    // loss.
    double currentPosition = -1.0;
};
