/*
 * Derives the blocker's feedback gain from its cutoff; it approaches 1 as fc nears 0.
 */
#include "engine/nrev/ZU_dccut.h"

#include <cmath>

void ZU_dccut::setCutOnFreq(float fc, float fs) {
    double w = 2.0 * M_PI * fc / fs;
    double root3 = std::sqrt(3.0);
    gain_ = static_cast<float>((root3 - 2.0 * std::sin(w)) / (std::sin(w) + root3 * std::cos(w)));
}
