/*
 * Splits the signal with a first-order allpass: x + p keeps the lows and x - p the highs, and only
 * the former is scaled by the gain.
 */
#include "signal/timecode/CBJShelfEQ.h"

#include <cmath>

void CBJShelfEQ::ProcessBuffer(const float* in, float* out, long n) {
    for (long i = 0; i < n; ++i) {
        const float x = in[i];
        const float v = x - tap * state;
        float p = tap * v + state;
        if (inverted) p = -p;
        // The tiny offset keeps the state from decaying into slow subnormal values during silence.
        state = v + 1e-16f;
        out[i] = 0.5f * ((x - p) + gain * (x + p));
    }
}

void CBJShelfEQ::UpdateTapweight(double cutoffHz, double sampleRate) {
    const double t = std::tan(cutoffHz * 3.14159265358979 / sampleRate);
    tap = static_cast<float>((t - 1.0) / (t + 1.0));
}
