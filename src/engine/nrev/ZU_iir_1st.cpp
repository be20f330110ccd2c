/*
 * Computes low-pass coefficients whose sum b0_ + b1_ + a_ is 1, giving unity gain at DC.
 */
#include "engine/nrev/ZU_iir_1st.h"

#include <cmath>

void ZU_iir_1st::setLPF_BW(float fc, float fs) {
    float c = std::tan(static_cast<float>(M_PI) * fc / fs);
    b0_ = b1_ = c / (c + 1.0f);
    a_ = (1.0f - c) / (c + 1.0f);
}
