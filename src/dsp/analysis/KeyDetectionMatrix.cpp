/*
 * Builds and caches tables of Gaussian-windowed cosines, twelve notes per row and one block of
 * rows per octave. get hands out one shared table per rate parameter, built on first request under
 * the exclusive lock; entries are not removed here, so the returned reference stays valid while
 * the program runs.
 */
#include "KeyDetectionMatrix.h"

#include "ZUCriticalSection.h"

#include <cmath>
#include <map>

namespace {

constexpr double kFrequencyScale = 0.25;
// A1 to G#2 in Hz; scaled by 0.25 they become the kernels' base frequencies.
const double kBaseFrequencies[12] = {55.0,     58.27046875, 61.73546875, 65.40640625, 69.295625, 73.41625,
                                     77.78125, 82.406875,   87.3071875,  92.49875,    97.99875,  103.82625};

struct MatrixTable {
    ZUCriticalSection lock;
    std::map<int, std::unique_ptr<const KeyDetectionMatrix>> matrices;
};

MatrixTable& table() {
    static MatrixTable t;
    return t;
}

}  // namespace

const KeyDetectionMatrix& KeyDetectionMatrix::get(int rateParameter) {
    MatrixTable& t = table();
    {
        ZUSharedLock lock(t.lock);
        auto it = t.matrices.find(rateParameter);
        if (it != t.matrices.end()) return *it->second;
    }
    ZUExclusiveLock lock(t.lock);
    auto& slot = t.matrices[rateParameter];
    // Tested again because another thread may have built the entry between the two locks.
    if (!slot) slot.reset(new KeyDetectionMatrix(rateParameter));
    return *slot;
}

KeyDetectionMatrix::KeyDetectionMatrix(int rateParameter)
    : rateParameter_(rateParameter > 0 ? rateParameter : 1),
      kernels_(new double[static_cast<size_t>(kOctaves) * kRows * 12]) {
    const double r = rateParameter_;
    for (int j = 0; j < kOctaves; j++) {
        double* rows = kernels_.get() + static_cast<size_t>(j) * kRows * 12;
        const double octaveScale = std::ldexp(1.0, j);
        // Equals 2^(j/2) / r: each octave halves the window's width, and this growth keeps the
        // kernel's energy about equal.
        const double amplitude = (1.0 / r) / std::sqrt(std::ldexp(1.0, -j));
        for (int k = 0; k < kRows; k++) {
            // Row 4096 is the centre, t = 0. Octave j stretches t by 2^j, so the first note's
            // 13.75 cycles per unit of t become 55 per r rows at j = 2.
            const double t = (k - 4096) * octaveScale / r;
            const double g = std::exp(-M_PI * t * t);
            for (int l = 0; l < 12; l++)
                rows[k * 12 + l] = std::cos(2 * M_PI * kBaseFrequencies[l] * kFrequencyScale * t) * g * amplitude;
        }
    }
}
