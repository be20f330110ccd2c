/*
 * Estimates how far a tone lies from the centre bin, using the real parts of the neighbours'
 * ratios to that bin.
 */
#include "signal/timecode/CBinTerp.h"

bool CBinTerp::ComplexDivide(double ar, double ai, double br, double bi, double& outR, double& outI) const {
    const double d = br * br + bi * bi;
    if (d == 0.0) {
        outR = outI = 0.0;
        return false;
    }
    outR = (ar * br + ai * bi) / d;
    outI = (ai * br - ar * bi) / d;
    return true;
}

double CBinTerp::Algorithm4(double kr, double ki, double lr, double li, double rr, double ri) const {
    double a1, a2, im;
    if (!ComplexDivide(lr, li, kr, ki, a1, im) || !ComplexDivide(rr, ri, kr, ki, a2, im)) return 0.0;
    // Each side gives its own estimate: ratios 0.2 and -1/3 make both 0.25. The correction term
    // then vanishes and the result is 0.25.
    const double d1 = a1 / (1.0 - a1), d2 = -a2 / (1.0 - a2);
    const double h = (d1 > 0 && d2 > 0) ? d2 : d1;
    const double hh = h * h;
    return ((d2 * d2 - d1 * d1) * (3 * hh + 2) / (6 * hh + 3 * hh * hh + 1) + d1 + d2) / 2;
}
