#pragma once
// Sliding quadrature correlator over the last 128 samples: every `hop` samples it correlates
// them with a complex modulator. Runs on the audio thread: no lock, no allocation.

class CWindowedDotProd {
public:
    static constexpr long kWindow = 128;

    CWindowedDotProd(const float* modRe, const float* modIm);
    virtual ~CWindowedDotProd() = default;

    // Consumes samples until hop have arrived since the last result, then computes one and
    // returns true; n reports the samples consumed (all of them when no result was due).
    virtual bool StoreDataAndComputeDotProduct(const float* in, long& n, long hop);
    virtual void ClearAnalState();
    // re² + im² of the last result.
    virtual double GetDotProduct() const { return resRe * resRe + resIm * resIm; }
    virtual void SetInputDataState(const float* in);
    virtual void GetInputDataState(float* out) const;
    virtual long GetOverlapIndex() const { return overlap; }
    virtual void SetOverlapIndex(long i) { overlap = i; }
    virtual void SetModulator(const float* re, const float* im);
    virtual void GetModulator(float* re, float* im) const;

    double GetReal() const { return resRe; }
    double GetImag() const { return resIm; }

private:
    float buffer[kWindow] = {};
    long writeIndex = 0;
    long overlap = 0;
    float modRe[kWindow] = {};
    float modIm[kWindow] = {};
    double resRe = 0.0, resIm = 0.0;
};
