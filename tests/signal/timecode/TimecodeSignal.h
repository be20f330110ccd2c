#pragma once
// Synthesises generation-4 style timecode: a quadrature pilot whose frequency gives speed and
// direction, and per 512-frame symbol eleven tones whose left/right phase difference carries
// one 8-PSK point of the trellis-coded, interleaved, bit-reversed, even-parity position word.
#include "signal/timecode/C8PSKTCM.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tcsig {

inline const long kBins[11] = {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36};
constexpr double kSymbol = 512.0;
constexpr double kPilotBin = 14.0;  // cycles per symbol

inline uint64_t parity(uint64_t v) {
    uint64_t p = 0;
    for (; v; v >>= 1)
        p ^= v & 1;
    return p;
}

// The raw trellis input bits for a position (inverse of the decoder's word processing).
inline uint64_t rawWord(uint64_t position, bool oddParity = false) {
    uint64_t y = (position << 1) | (parity(position) ^ (oddParity ? 1 : 0));
    uint64_t x = 0;
    for (int b = 0; b < 18; ++b)
        x |= ((y >> b) & 1) << (17 - b);
    uint64_t raw = 0;
    for (int b = 0; b < 18; ++b)
        raw |= ((x >> (b % 2 == 0 ? b / 2 : 9 + b / 2)) & 1) << b;
    return raw;
}

struct Medium {
    // Per symbol, per tone: left phase and left-minus-right phase.
    std::vector<std::vector<double>> phiL, theta;
    double pilot = 0.5, tone = 0.03;

    explicit Medium(long symbols, bool oddParity = false) {
        C8PSKTCM enc(4);
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> ph(0, 2 * M_PI);
        for (long s = 0; s < symbols; ++s) {
            double I[11], Q[11];
            uint64_t state = 0;
            enc.EncodeSequence(rawWord(uint64_t(s), oddParity), I, Q, state, 18, 2);
            std::vector<double> l(11), t(11);
            for (int j = 0; j < 11; ++j) {
                const int toneIndex = 10 - j;  // point j sits at bin list[count - 1 - j]
                t[size_t(toneIndex)] = std::atan2(Q[j], I[j]);
                l[size_t(toneIndex)] = ph(rng);
            }
            phiL.push_back(l);
            theta.push_back(t);
        }
    }

    // The stereo sample at medium time tau (frames at nominal speed).
    void sample(double tau, float& left, float& right) const {
        double l = pilot * std::cos(2 * M_PI * kPilotBin * tau / kSymbol);
        double r = pilot * std::sin(2 * M_PI * kPilotBin * tau / kSymbol);
        const long s = long(std::floor(tau / kSymbol));
        if (s >= 0 && s < long(phiL.size())) {
            for (int k = 0; k < 11; ++k) {
                const double w = 2 * M_PI * double(kBins[k]) * tau / kSymbol;
                l += tone * std::cos(w + phiL[size_t(s)][size_t(k)]);
                r += tone * std::cos(w + phiL[size_t(s)][size_t(k)] - theta[size_t(s)][size_t(k)]);
            }
        }
        left = float(l);
        right = float(r);
    }
};

}  // namespace tcsig
