#pragma once
// Measures a pure tone in interleaved samples, independently of how it was made: its frequency
// from its zero crossings and how far it strays from a clean sine.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravik::test {

// A tone's frequency from its rising zero crossings, each placed between its two samples by
// linear interpolation: the periods from the first crossing to the last over the time between.
inline double toneFrequency(const float* samples, long frames, int stride, double rate) {
    double first = -1.0, last = -1.0;
    long periods = -1;
    for (long i = 1; i < frames; i++) {
        const double a = samples[(i - 1) * stride], b = samples[i * stride];
        if (a < 0.0 && b >= 0.0) {
            last = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0) first = last;
            periods++;
        }
    }
    return periods > 0 ? static_cast<double>(periods) * rate / (last - first) : 0.0;
}

// How far the samples stray from the sine of frequency hz that fits them best (least squares over
// its amplitude and phase): a frame dropped or doubled shows as a jump, a wrong pitch as a drift.
inline double largestMisfit(const float* samples, long frames, int stride, double rate, double hz) {
    // The sine and cosine of each frame by turning a unit vector frame by frame, set anew from the
    // library's every 1024 frames: long tones cost no trigonometry per frame.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double turnCos = std::cos(w), turnSin = std::sin(w);
    auto forEachFrame = [&](auto&& visit) {
        double sn = 0.0, cs = 1.0;
        for (long i = 0; i < frames; i++) {
            if (i % 1024 == 0) sn = std::sin(w * i), cs = std::cos(w * i);
            visit(i, sn, cs);
            const double next = sn * turnCos + cs * turnSin;
            cs = cs * turnCos - sn * turnSin;
            sn = next;
        }
    };
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    forEachFrame([&](long i, double sn, double cs) {
        const double x = samples[i * stride];
        ss += sn * sn, sc += sn * cs, cc += cs * cs, xs += x * sn, xc += x * cs;
    });
    const double det = ss * cc - sc * sc;
    if (det <= 0.0) return 0.0;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double worst = 0;
    forEachFrame([&](long i, double sn, double cs) {
        worst = std::max(worst, std::fabs(samples[i * stride] - a * sn - b * cs));
    });
    return worst;
}

}  // namespace dravik::test
