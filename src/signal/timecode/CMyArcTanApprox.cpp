/*
 * Computes the arctangent by folding the argument into a small range around zero, evaluating one
 * rational function there and undoing the folds. The constants are shared and filled in by the
 * first instance, so one must exist before they are used.
 */
#include "signal/timecode/CMyArcTanApprox.h"

#include <cmath>

namespace {
int gInstances = 0;
double b, k, b0, k0, halfpi, A, B, C;
}  // namespace

CMyArcTanApprox::CMyArcTanApprox() {
    if (gInstances++ == 0) {
        b = 0.5235987755982984;
        k = 0.5773502691896251;
        b0 = 0.2617993877991492;
        k0 = 0.2679491924311224;
        halfpi = 1.570796326794895;
        A = 0.999999020228907;
        B = 0.257977658811405;
        C = 0.59120450521312;
    }
}

CMyArcTanApprox::~CMyArcTanApprox() {
    if (gInstances > 0) --gInstances;
}

double CMyArcTanApprox::approx_arctan(double x) const {
    (void)b0;
    const double a = std::fabs(x);
    double t = a > 1.0 ? 1.0 / a : a;
    double offset = 0.0;
    if (t > k0) {
        // Subtracts 30 degrees (b, with tangent k), leaving |t| at most about 0.268. For x = 2, t
        // goes from 0.5 to -0.0600, r becomes 0.4636, and the reciprocal fold gives 1.5708 -
        // 0.4636 = 1.1071.
        t = (t - k) / (k * t + 1.0);
        offset = b;
    }
    const double t2 = t * t;
    double r = offset + t * (A + B * t2) / (1.0 + C * t2);
    if (a > 1.0) r = halfpi - r;
    return x < 0 ? -r : r;
}
