/*
 * Builds tables of cosine kernels under a Gaussian window, for twelve pitches in each octave, and
 * shares one table per rate parameter. get makes a table on first request; the constructor fills
 * it completely.
 */
#include "signal/analysis/KeyDetectionMatrix.h"

#include "signal/analysis/SharedValueTable.h"

#include <cmath>

namespace {

constexpr double kFrequencyScale = 0.25;
// A1 to G#2 in Hz; scaled by 0.25 they become the kernels' base frequencies.
const double kBaseFrequencies[12] = {55.0,     58.27046875, 61.73546875, 65.40640625, 69.295625, 73.41625,
                                     77.78125, 82.406875,   87.3071875,  92.49875,    97.99875,  103.82625};

SharedValueTable<int, KeyDetectionMatrix>& matrices() {
    static SharedValueTable<int, KeyDetectionMatrix> table;
    return table;
}

}  // namespace

const KeyDetectionMatrix& KeyDetectionMatrix::get(int rateParameter) {
    return *matrices().get(rateParameter, [&] { return new KeyDetectionMatrix(rateParameter); });
}

// A rate of zero or less becomes 1, since the formulas below divide by it.
KeyDetectionMatrix::KeyDetectionMatrix(int rateParameter)
    : rateParameter_(rateParameter > 0 ? rateParameter : 1),
      kernels_(new double[static_cast<size_t>(kOctaves) * kRows * 12]) {
    const double r = rateParameter_;
    for (int j = 0; j < kOctaves; j++) {
        double* rows = kernels_.get() + static_cast<size_t>(j) * kRows * 12;
        const double octaveScale = std::ldexp(1.0, j);
        // Each octave doubles the time step, which doubles the pitch and halves the window's width
        // in rows. The amplitude grows by the square root of 2 to offset that: octave 2 has four
        // times the step and twice the amplitude.
        const double amplitude = (1.0 / r) / std::sqrt(std::ldexp(1.0, -j));
        for (int k = 0; k < kRows; k++) {
            // Time is counted from row 4096, where window and cosine both peak.
            const double t = (k - 4096) * octaveScale / r;
            const double g = std::exp(-M_PI * t * t);
            for (int l = 0; l < 12; l++)
                rows[k * 12 + l] = std::cos(2 * M_PI * kBaseFrequencies[l] * kFrequencyScale * t) * g * amplitude;
        }
    }
}
