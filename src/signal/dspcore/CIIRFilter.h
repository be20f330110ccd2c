#pragma once
// Recursive filter at 44100 Hz with two unrelated uses that share one set of settings
// (frequency, type, ripple or resonance); one object serves one of them:
// - the beat-detection path: a six-pole Chebyshev low- or high-pass over mono blocks
//   (the tempo detector);
// - the cut-off path: a resonant fourth-order low- or high-pass of two cascaded
//   biquads per channel over interleaved stereo frames (cut-off effect, sampler slots).
//
// change_frequency and clear may be called from any thread: they only store values and
// raise atomic flags. The processing calls pick them up at their next block, run on one
// thread per object (the audio or analysis thread), allocate nothing and take no lock.

#include "signal/dspcore/Biquad.h"

#include <atomic>
#include <memory>

class CIIRFilter {
public:
    static constexpr int kMaxBlock = 8824;

    CIIRFilter();
    ~CIIRFilter();
    CIIRFilter(const CIIRFilter&) = delete;
    CIIRFilter& operator=(const CIIRFilter&) = delete;

    // type 1 low-pass, 0 high-pass. On the cut-off path frequency -1 means off, and
    // rippleOrQ is the biquads' Q; on the beat-detection path it is the pass-band
    // ripple in percent.
    void change_frequency(float frequency, int type, float rippleOrQ);
    // Zeroes the filter histories at the next processing call.
    void clear();

    // Filters `count` mono samples (at most kMaxBlock) in place. A block whose samples
    // all equal the first one is left alone. Callers pass the same count every time.
    void process_BPM_Filter(float* block, int count);
    // Filters length / 4 interleaved stereo frames in place.
    void process_CutOff_Filter(float (*frames)[2], int length);

    void calculate_CHEBYSHEV_COEFFICIENTS(float fraction, int lowPass, float ripplePercent);
    static void FilterProcess2Poles(float* in, float* out, int count, float a0, float a1, float a2, float b1, float b2,
                                    float* xPrev1, float* xPrev2);

    // Section s (0..2), coefficient a0, a1, a2, b1, b2 (0..4).
    float chebyshevCoefficient(int section, int index) const { return coeffs_[section][index]; }

private:
    void applyPendingClear();

    float coeffs_[3][5] = {};
    std::atomic<int> dirty_{1};
    std::atomic<int> type_{1};
    std::atomic<float> frequency_{19000.0f};
    std::atomic<float> rippleOrQ_{0.5f};
    std::atomic<bool> clearPending_{false};
    float xHistory_[3][2] = {};
    std::unique_ptr<float[]> input_;
    std::unique_ptr<float[]> sectionOut_[3];
    std::unique_ptr<Biquad> biquads_[4];
};
