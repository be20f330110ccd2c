#pragma once
// Signals and measurements shared by the effect and filter tests.

#include "base/common/ZURealtime.h"
#include "engine/effects/CEffect.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace dsptest {

constexpr double kRate = 44100.0;
using Frames = std::vector<float>;  // interleaved stereo

inline Frames sine(double hz, double amplitude, int frames, double phase = 0.0) {
    Frames out(2 * frames);
    for (int i = 0; i < frames; i++)
        out[2 * i] = out[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate + phase));
    return out;
}

inline Frames constant(float left, float right, int frames) {
    Frames out(2 * frames);
    for (int i = 0; i < frames; i++) {
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return out;
}

// Amplitude of the `hz` component of one channel over frames [from, from + count):
// one DFT bin; exact for whole cycles.
inline double amplitudeAt(const Frames& s, int channel, double hz, int from, int count) {
    std::complex<double> sum = 0;
    for (int i = 0; i < count; i++) {
        const double w = 2.0 * std::numbers::pi * hz * (from + i) / kRate;
        sum += static_cast<double>(s[2 * (from + i) + channel]) * std::complex<double>(std::cos(w), -std::sin(w));
    }
    return 2.0 * std::abs(sum) / count;
}

inline double toDb(double linear) {
    return 20.0 * std::log10(linear);
}

// z^-1 on the unit circle at `hz`.
inline std::complex<double> zInverse(double hz) {
    return std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
}

// Runs `call(frames pointer, count)` over `s` in blocks, marked as the audio thread, so
// that an allocation or a lock inside fails the test.
template <typename Call>
void runBlocks(Frames& s, int blockFrames, Call call) {
    const int total = static_cast<int>(s.size() / 2);
    ZURealtime::AudioThreadScope audio;
    for (int offset = 0; offset < total; offset += blockFrames) {
        const int n = std::min(blockFrames, total - offset);
        call(reinterpret_cast<float(*)[2]>(s.data() + 2 * offset), n);
    }
}

inline void processBlocks(CEffect& effect, Frames& s, int blockFrames = 512) {
    runBlocks(s, blockFrames, [&](float(*b)[2], int n) { effect.process(b, n, 0.0f); });
}

inline void processNormalBlocks(CEffect& effect, Frames& s, int blockFrames = 512) {
    runBlocks(s, blockFrames, [&](float(*b)[2], int n) { effect.processNormal(b, n, 0.0f); });
}

}  // namespace dsptest
