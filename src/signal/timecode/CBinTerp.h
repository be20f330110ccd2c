#pragma once
// Refines a spectral peak to a fraction of a bin from three complex bins. Stateless; safe on
// the audio thread.

class CBinTerp {
public:
    virtual ~CBinTerp() = default;
    // Bins as (re, im) of X[k], X[k-1], X[k+1]; returns the offset δ in bins.
    virtual double Algorithm4(double kr, double ki, double lr, double li, double rr, double ri) const;
    // (ar + i ai) / (br + i bi); false (and 0) when the divisor is 0.
    virtual bool ComplexDivide(double ar, double ai, double br, double bi, double& outR, double& outI) const;
};
