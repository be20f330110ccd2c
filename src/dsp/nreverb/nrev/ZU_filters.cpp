/*
 * Coefficient setters for the filters; none touches the running history, so a setting can change
 * without clearing it.
 */
#include "ZU_filters.h"

#include <cmath>

// At fc = fs / 4, c is 1, giving b0 = b1 = 0.5 and a = 0.
void ZU_iir_1st::setLPF_BW(float fc, float fs) {
    float c = std::tan(static_cast<float>(M_PI) * fc / fs);
    b0_ = b1_ = c / (c + 1.0f);
    a_ = (1.0f - c) / (c + 1.0f);
}

void ZU_dccut::setCutOnFreq(float fc, float fs) {
    double w = 2.0 * M_PI * fc / fs;
    double root3 = std::sqrt(3.0);
    gain_ = static_cast<float>((root3 - 2.0 * std::sin(w)) / (std::sin(w) + root3 * std::cos(w)));
}

void ZU_biquad::setLPF(float fc, float bandwidthOctaves, float fs) {
    float w = 2.0f * static_cast<float>(M_PI) * fc / fs;
    float sn = std::sin(w);
    float cs = std::cos(w);
    // Dividing by sn needs fc strictly between 0 and fs / 2.
    float alpha = sn * std::sinh(std::log(2.0f) / 2.0f * bandwidthOctaves * w / sn);
    float k = 1.0f / (1.0f + alpha);
    b1_ = (1.0f - cs) * k;
    b0_ = b2_ = b1_ / 2.0f;
    a1_ = -2.0f * cs * k;
    a2_ = (1.0f - alpha) * k;
}
