/*
 * Runs either a six-pole Chebyshev filter over mono blocks or a biquad cascade over stereo frames,
 * with settings that another thread may change. change_frequency and clear leave values and flags
 * behind; the processing call takes the flags at its start, clears first, redesigns next and then
 * filters. Both paths take the same dirty_ flag, so a change picked up by one would be missed by
 * the other.
 */
#include "signal/dspcore/CIIRFilter.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// make_unique zeroes the buffers, so the first block sees a silent output history. The biquad
// design here is provisional: dirty_ starts at 1, and the first processing call that is not
// switched off designs again from the stored settings.
CIIRFilter::CIIRFilter() : input_(std::make_unique<float[]>(kMaxBlock)) {
    for (auto& out : sectionOut_)
        out = std::make_unique<float[]>(kMaxBlock);
    for (auto& biquad : biquads_) {
        biquad = std::make_unique<Biquad>();
        biquad->calcCoeffs(22000.0f, 0.0f, 0.7f, Biquad::LowPass);
    }
}

CIIRFilter::~CIIRFilter() = default;

// The release store comes last and pairs with the acquire exchange in the processing calls, so
// whoever sees the flag also sees these values. If two changes overlap a block, it may mix them,
// but the second raises the flag again and the next block settles.
void CIIRFilter::change_frequency(float frequency, int type, float rippleOrQ) {
    frequency_.store(frequency, std::memory_order_relaxed);
    type_.store(type, std::memory_order_relaxed);
    rippleOrQ_.store(rippleOrQ, std::memory_order_relaxed);
    dirty_.store(1, std::memory_order_release);
}

void CIIRFilter::clear() {
    clearPending_.store(true, std::memory_order_release);
}

void CIIRFilter::applyPendingClear() {
    // Taking and lowering the flag in one step keeps a clear that arrives during the zeroing for
    // the next block.
    if (!clearPending_.exchange(false, std::memory_order_acquire)) return;
    for (auto& biquad : biquads_)
        biquad->resetState();
    for (auto& h : xHistory_)
        h[0] = h[1] = 0.0f;
    // The beat-detection sections read their output history from the end of their buffers.
    for (auto& out : sectionOut_)
        std::fill(out.get(), out.get() + kMaxBlock, 0.0f);
}

void CIIRFilter::calculate_CHEBYSHEV_COEFFICIENTS(float fraction, int lowPass, float ripplePercent) {
    const double pi = std::numbers::pi;
    // Each pass designs one of three pole pairs, at 15, 45 and 75 degrees on the unit circle. A
    // ripple other than 0 moves them onto an ellipse; with 0 they stay on the circle, which is a
    // Butterworth response.
    for (int p = 1; p <= 3; p++) {
        double rp = -std::cos(pi / 12.0 + (p - 1) * pi / 6.0);
        double ip = std::sin(pi / 12.0 + (p - 1) * pi / 6.0);
        if (ripplePercent != 0.0f) {
            const double r = 100.0 / (100.0 - ripplePercent);
            const double es = std::sqrt(r * r - 1.0);
            const double vx = std::log(1.0 / es + std::sqrt(1.0 / (es * es) + 1.0)) / 6.0;
            double kx = std::log(1.0 / es + std::sqrt(1.0 / (es * es) - 1.0)) / 6.0;
            kx = (std::exp(kx) + std::exp(-kx)) / 2.0;
            rp = rp * ((std::exp(vx) - std::exp(-vx)) / 2.0) / kx;
            ip = ip * ((std::exp(vx) + std::exp(-vx)) / 2.0) / kx;
        }
        // The bilinear transform first yields a low-pass with its cut-off at 1 radian per sample.
        const double t = 2.0 * std::tan(0.5);
        const double m = rp * rp + ip * ip;
        double d = 4.0 - 4.0 * rp * t + m * t * t;
        const double x0 = t * t / d;
        const double x1 = 2.0 * t * t / d;
        const double x2 = x0;
        const double y1 = (8.0 - 2.0 * m * t * t) / d;
        const double y2 = (-4.0 - 4.0 * rp * t - m * t * t) / d;

        const double w = 2.0 * pi * fraction;
        // k then moves the cut-off to w. For a low-pass with w = 1, about 7019 Hz, k is 0 and the
        // coefficients pass through unchanged. The high-pass is the low-pass for pi - w with its
        // spectrum mirrored, which is what negating a1 and b1 does below.
        const double k = lowPass ? std::sin(0.5 - w / 2.0) / std::sin(0.5 + w / 2.0)
                                 : -std::cos(w / 2.0 + 0.5) / std::cos(w / 2.0 - 0.5);
        d = 1.0 + y1 * k - y2 * k * k;
        double a0 = (x0 - x1 * k + x2 * k * k) / d;
        double a1 = (-2.0 * x0 * k + x1 + x1 * k * k - 2.0 * x2 * k) / d;
        double a2 = (x0 * k * k - x1 * k + x2) / d;
        double b1 = (2.0 * k + y1 + y1 * k * k - 2.0 * y2 * k) / d;
        double b2 = (-k * k - y1 * k + y2) / d;
        if (!lowPass) {
            a1 = -a1;
            b1 = -b1;
        }
        float* c = coeffs_[p - 1];
        c[0] = static_cast<float>(a0);
        c[1] = static_cast<float>(a1);
        c[2] = static_cast<float>(a2);
        c[3] = static_cast<float>(b1);
        c[4] = static_cast<float>(b2);
    }
}

// b1 and b2 are added to the sum, the opposite sign to Biquad's a1 and a2. out must keep its
// contents between calls and differ from in: with 512 samples, out[511] and out[510] are read as
// history before the loop overwrites them.
void CIIRFilter::FilterProcess2Poles(float* in, float* out, int count, float a0, float a1, float a2, float b1, float b2,
                                     float* xPrev1, float* xPrev2) {
    if (count <= 0) return;
    // The output history is what the previous call of the same length left at the end.
    float y1 = out[count - 1];
    float y2 = count >= 2 ? out[count - 2] : 0.0f;
    float x1 = *xPrev1, x2 = *xPrev2;
    for (int n = 0; n < count; n++) {
        const float x = in[n];
        const float y = a0 * x + a1 * x1 + a2 * x2 + b1 * y1 + b2 * y2;
        out[n] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    *xPrev1 = x1;
    *xPrev2 = x2;
}

void CIIRFilter::process_BPM_Filter(float* block, int count) {
    applyPendingClear();
    if (dirty_.exchange(0, std::memory_order_acquire)) {
        calculate_CHEBYSHEV_COEFFICIENTS(frequency_.load(std::memory_order_relaxed) / static_cast<float>(kEngineRate),
                                         type_.load(std::memory_order_relaxed),
                                         rippleOrQ_.load(std::memory_order_relaxed));
    }
    // Samples beyond kMaxBlock stay unfiltered. The pending flags were taken above, so a block
    // skipped below does not lose a change of settings.
    count = std::min(count, kMaxBlock);
    if (count < 2) return;
    if (std::all_of(block + 1, block + count, [&](float v) { return v == block[0]; })) return;

    std::copy(block, block + count, input_.get());
    const float* in = input_.get();
    for (int s = 0; s < 3; s++) {
        const float* c = coeffs_[s];
        FilterProcess2Poles(const_cast<float*>(in), sectionOut_[s].get(), count, c[0], c[1], c[2], c[3], c[4],
                            &xHistory_[s][0], &xHistory_[s][1]);
        in = sectionOut_[s].get();
    }
    // The scaling goes to the block alone, as the section buffer has to keep the unscaled output
    // for the next call's history.
    for (int i = 0; i < count; i++)
        block[i] = in[i] * 0.1666667f;
}

void CIIRFilter::process_CutOff_Filter(float (*frames)[2], int length) {
    applyPendingClear();
    // Flag first, values after: a change racing with this block sets the flag again.
    const bool dirty = dirty_.exchange(0, std::memory_order_acquire) != 0;
    const float frequency = frequency_.load(std::memory_order_relaxed);
    if (frequency == -1.0f) {
        // Off: silent histories, so that switching back on starts from silence.
        if (dirty)
            for (auto& biquad : biquads_)
                biquad->resetState();
        return;
    }
    if (dirty) {
        const float q = rippleOrQ_.load(std::memory_order_relaxed);
        const int kind = type_.load(std::memory_order_relaxed) == 1 ? Biquad::LowPass : Biquad::HighPass;
        // All four sections get the same design and keep their histories, so the sound runs on
        // through a change of frequency.
        for (auto& biquad : biquads_)
            biquad->calcCoeffs(frequency, 0.0f, q, kind);
    }
    // A length of 1024 makes 256 frames; biquads 0 and 1 filter the left channel, 2 and 3 the
    // right.
    const int n = length / 4;
    Biquad::processStereoCascade(*biquads_[0], *biquads_[1], *biquads_[2], *biquads_[3], &frames[0][0], n);
}
