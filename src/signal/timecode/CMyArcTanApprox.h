#pragma once
// Fast rational arctangent (error below 1e-7). approx_arctan may run on the audio thread;
// construct instances off it.

class CMyArcTanApprox {
public:
    CMyArcTanApprox();
    virtual ~CMyArcTanApprox();
    virtual double approx_arctan(double x) const;
};
