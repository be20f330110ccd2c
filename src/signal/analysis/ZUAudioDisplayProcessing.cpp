#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include "signal/analysis/MonoMix.h"

#include <cmath>

namespace {

// 4th-order Butterworth at 44100 Hz as two sections each; the stored stripes of existing
// tracks were made with exactly these constants.
constexpr double kLowGain = 3.971119192133862e-8;
constexpr double kLow1A1 = 1.977625721622097, kLow1A2 = -0.9784288844697514;
constexpr double kLow2A1 = 1.947914029072907, kLow2A2 = -0.9487051252654125;
constexpr double kHighGain = 0.2883147915591049;
constexpr double kHigh1A1 = 0.9401276044325818, kHigh1A2 = -0.5354344456250838;
constexpr double kHigh2A1 = 0.7076623306582177, kHigh2A2 = -0.1557676992366998;

}  // namespace

ZUAudioDisplayProcessing::ZUAudioDisplayProcessing(int maxFrames, bool smoothFull, bool smoothLow, bool smoothHigh)
    : maxFrames_(maxFrames > 0 ? maxFrames : 1),
      smoothFull_(smoothFull),
      smoothLow_(smoothLow),
      smoothHigh_(smoothHigh),
      mono_(new float[static_cast<size_t>(maxFrames_)]()) {}

ZUAudioDisplayProcessing::~ZUAudioDisplayProcessing() = default;

void ZUAudioDisplayProcessing::reset() {
    low1_ = low2_ = high1_ = high2_ = Section{};
    fullMemory_ = lowMemory_ = highMemory_ = 0;
    maxValue_ = 0;
}

void ZUAudioDisplayProcessing::process(const short* interleaved, int frames, int channels, float* full, float* low,
                                       float* high) {
    if (!interleaved || frames <= 0 || frames > maxFrames_) return;
    mixShortToMono(interleaved, frames, channels, mono_.get());
    processForDisplay(mono_.get(), frames, full, low, high);
}

void ZUAudioDisplayProcessing::processForDisplay(const float* mono, int count, float* full, float* low, float* high) {
    if (!mono || count <= 0 || count > maxFrames_) return;
    using Curves = void (*)(ZUAudioDisplayProcessing&, const float*, int, float*, float*, float*);
    static constexpr Curves kCurves[8] = {&curvesOf<false, false, false>, &curvesOf<false, false, true>,
                                          &curvesOf<false, true, false>,  &curvesOf<false, true, true>,
                                          &curvesOf<true, false, false>,  &curvesOf<true, false, true>,
                                          &curvesOf<true, true, false>,   &curvesOf<true, true, true>};
    kCurves[(full ? 4 : 0) + (low ? 2 : 0) + (high ? 1 : 0)](*this, mono, count, full, low, high);
}

// The value of one group from its sum of squares, smoothed with the curve's memory.
float ZUAudioDisplayProcessing::groupValue(double sum, bool smooth, float weight, float& memory) {
    float v = static_cast<float>(std::sqrt(sum / 100.0));
    if (smooth) {
        v = weight * v + (1.0f - weight) * memory;
        memory = v;
    }
    return v;
}

// One loop filters and sums all the curves asked for: each filter is a chain of dependent
// steps, which leaves the processor room for the others and for the sums. The states live
// in locals meanwhile, so they stay in registers; every value is formed as in separate loops.
template <bool Full, bool Low, bool High>
void ZUAudioDisplayProcessing::curves(const float* mono, int count, float* full, float* low, float* high) {
    Section l1 = low1_, l2 = low2_, h1 = high1_, h2 = high2_;
    float fullMemory = fullMemory_, lowMemory = lowMemory_, highMemory = highMemory_;
    float maxValue = maxValue_;
    auto lowStep = [&](float in) {
        const float u = section<1>(l1, kLowGain * in, kLow1A1, kLow1A2);
        return section<1>(l2, u, kLow2A1, kLow2A2);
    };
    auto highStep = [&](float in) {
        const float u = section<-1>(h1, kHighGain * in, kHigh1A1, kHigh1A2);
        return section<-1>(h2, u, kHigh2A1, kHigh2A2);
    };
    auto keep = [&](float* out, int g, float v) {
        out[g] = v;
        if (v > maxValue) maxValue = v;
    };
    const int groups = count / 100;
    for (int g = 0; g < groups; g++) {
        const float* p = mono + 100 * g;
        double fullSum = 0, lowSum = 0, highSum = 0;
        for (int i = 0; i < 100; i++) {
            if (Full) fullSum += static_cast<double>(p[i]) * p[i];
            if (Low) {
                const float y = lowStep(p[i]);
                lowSum += static_cast<double>(y) * y;
            }
            if (High) {
                const float y = highStep(p[i]);
                highSum += static_cast<double>(y) * y;
            }
        }
        if (Full) keep(full, g, groupValue(fullSum, smoothFull_, 0.02f, fullMemory));
        if (Low) keep(low, g, groupValue(lowSum, smoothLow_, 0.1f, lowMemory));
        if (High) keep(high, g, groupValue(highSum, smoothHigh_, 0.15f, highMemory));
    }
    // The samples short of a whole group still pass the filters.
    for (int t = 100 * groups; t < count; t++) {
        if (Low) lowStep(mono[t]);
        if (High) highStep(mono[t]);
    }
    low1_ = l1;
    low2_ = l2;
    high1_ = h1;
    high2_ = h2;
    fullMemory_ = fullMemory;
    lowMemory_ = lowMemory;
    highMemory_ = highMemory;
    maxValue_ = maxValue;
}

// One section: w[t] = g·x[t] + a1·w[t-1] + a2·w[t-2], passed on as w[t] ± 2w[t-1] + w[t-2].
// Products are formed in double, the state kept in single precision.
template <int Sign>
float ZUAudioDisplayProcessing::section(Section& s, double x, double a1, double a2) {
    const float w = static_cast<float>(x + a1 * s.w1 + a2 * s.w2);
    const float y = static_cast<float>(static_cast<double>(w) + Sign * 2.0 * s.w1 + s.w2);
    s.w2 = s.w1;
    s.w1 = w;
    return y;
}
