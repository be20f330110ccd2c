#pragma once
// Synthesises the built-in decoder's timecode: a 28-frame carrier, the right channel a quarter
// cycle behind the left; the right channel's half-waves carry 32-half-wave frames: sync (large,
// small, small, large), then the 13 bits of the frame number (lowest first) and an even parity
// bit on the positive half-waves, small negative half-waves between them.
#include <cmath>
#include <cstdint>
#include <random>
#include <set>

namespace vinylsig {

constexpr double kPeriod = 28.0;
constexpr int kHalfWavesPerFrame = 32;
constexpr double kFrameLength = kPeriod * kHalfWavesPerFrame / 2;  // 448 medium frames

struct Medium {
    double carrier = 0.5, large = 0.5, small = 0.15;
    std::set<long> badParity;  // frame numbers written with odd parity

    bool largeHalfWave(long k) const {
        const long frame = k / kHalfWavesPerFrame;
        const int j = int(k % kHalfWavesPerFrame);
        if (j < 4) return j == 0 || j == 3;
        if (j % 2 == 1) return false;
        const int bit = (j - 4) / 2;
        const unsigned value = unsigned(frame) & 0x1fff;
        if (bit < 13) return (value >> bit) & 1;
        const bool odd = __builtin_popcount(value) % 2 == 1;
        return badParity.count(frame) ? !odd : odd;
    }

    // The stereo sample at medium time tau (>= 0); half-wave k spans tau in [7 + 14k, 21 + 14k).
    void sample(double tau, float& left, float& right) const {
        const double w = 2 * M_PI * tau / kPeriod;
        const double psi = w - M_PI / 2;
        const long k = long(std::floor(psi / M_PI));
        left = float(carrier * std::sin(w));
        right = float((k >= 0 && largeHalfWave(k) ? large : small) * std::sin(psi));
    }
    // Medium time at which frame f's sync starts (slightly inside it, off the zero crossing).
    static double frameStart(long f) { return 7.0 + 14.0 * kHalfWavesPerFrame * double(f) + 0.5; }
};

// Fills count interleaved frames playing the medium from tau at speed; returns the next tau.
inline double fill(const Medium& m, double tau, double speed, float* frames, int count, double noise = 0.0,
                   std::mt19937* rng = nullptr) {
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    for (int i = 0; i < count; i++) {
        m.sample(tau + speed * i, frames[2 * i], frames[2 * i + 1]);
        if (noise > 0) {
            frames[2 * i] += float(g(*rng));
            frames[2 * i + 1] += float(g(*rng));
        }
    }
    return tau + speed * count;
}

}  // namespace vinylsig
