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
      mono_(new float[static_cast<size_t>(maxFrames_)]()),
      work_(new float[static_cast<size_t>(maxFrames_)]()) {}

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
    const int groups = count / 100;
    if (full) rmsPerHundred(mono, groups, full, smoothFull_, 0.02f, fullMemory_);
    if (low) {
        lowPass(mono, work_.get(), count);
        rmsPerHundred(work_.get(), groups, low, smoothLow_, 0.1f, lowMemory_);
    }
    if (high) {
        highPass(mono, work_.get(), count);
        rmsPerHundred(work_.get(), groups, high, smoothHigh_, 0.15f, highMemory_);
    }
}

void ZUAudioDisplayProcessing::rmsPerHundred(const float* in, int groups, float* out, bool smooth, float weight,
                                             float& memoryRef) {
    // Kept in locals: the compiler must otherwise assume every write to out changes them.
    float memory = memoryRef;
    float maxValue = maxValue_;
    for (int g = 0; g < groups; g++) {
        const float* p = in + 100 * g;
        double sum = 0;
        for (int i = 0; i < 100; i++)
            sum += static_cast<double>(p[i]) * p[i];
        float v = static_cast<float>(std::sqrt(sum / 100.0));
        if (smooth) {
            v = weight * v + (1.0f - weight) * memory;
            memory = v;
        }
        out[g] = v;
        if (v > maxValue) maxValue = v;
    }
    memoryRef = memory;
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

// The filter states are copied to locals for the loop: they stay in registers instead of
// being written back and read again after every output value.
void ZUAudioDisplayProcessing::lowPass(const float* in, float* out, int count) {
    Section s1 = low1_, s2 = low2_;
    for (int t = 0; t < count; t++) {
        const float u = section<1>(s1, kLowGain * in[t], kLow1A1, kLow1A2);
        out[t] = section<1>(s2, u, kLow2A1, kLow2A2);
    }
    low1_ = s1;
    low2_ = s2;
}

void ZUAudioDisplayProcessing::highPass(const float* in, float* out, int count) {
    Section s1 = high1_, s2 = high2_;
    for (int t = 0; t < count; t++) {
        const float u = section<-1>(s1, kHighGain * in[t], kHigh1A1, kHigh1A2);
        out[t] = section<-1>(s2, u, kHigh2A1, kHigh2A2);
    }
    high1_ = s1;
    high2_ = s2;
}
