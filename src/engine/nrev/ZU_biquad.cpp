/*
 * Computes low-pass coefficients from a cutoff and a bandwidth in octaves, scaled by k so that
 * tick() needs no division.
 */
#include "engine/nrev/ZU_biquad.h"

#include <cmath>

void ZU_biquad::setLPF(float fc, float bandwidthOctaves, float fs) {
    float w = 2.0f * static_cast<float>(M_PI) * fc / fs;
    float sn = std::sin(w);
    float cs = std::cos(w);
    // sn is a divisor, so fc must lie strictly between 0 and fs / 2.
    float alpha = sn * std::sinh(std::log(2.0f) / 2.0f * bandwidthOctaves * w / sn);
    float k = 1.0f / (1.0f + alpha);
    b1_ = (1.0f - cs) * k;
    b0_ = b2_ = b1_ / 2.0f;
    a1_ = -2.0f * cs * k;
    a2_ = (1.0f - alpha) * k;
}
