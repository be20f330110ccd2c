/*
 * Measures one frequency of a block with the Goertzel recursion, which needs one cosine and one
 * sine for the whole block.
 */
#include "signal/dspcore/Goertzel.h"

#include <cmath>
#include <numbers>

double goertzel_mag_new(float* samples, int count, double bin, double& phase, bool normalise) {
    const double w = bin * 2.0 * std::numbers::pi / static_cast<float>(count);
    const double c = std::cos(w);
    const double s = std::sin(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; i++) {
        const double s0 = 2.0 * c * s1 - s2 + samples[i];
        s2 = s1;
        s1 = s0;
    }
    double re = s1 - c * s2;
    double im = s * s2;
    if (normalise && count > 0) {
        // A sine of amplitude 1 sums to about count / 2, so this division brings it back to 1.
        re /= count * 0.5;
        im /= count * 0.5;
    }
    phase = std::atan2(im, re);
    const float re2 = static_cast<float>(re * re);
    const float im2 = static_cast<float>(im * im);
    return std::sqrt(re2 + im2);
}
