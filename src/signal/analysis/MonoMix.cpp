#include "signal/analysis/MonoMix.h"

#include "signal/dspcore/ZUVectorClones.h"

#include <cstdint>
#include <cstring>

namespace {

// The mean's factor per channel count (index 1 to 8); the 16-bit factors include 1/32768.
const float kFloatFactor[9] = {0, 1.0f, 0.5f, 0.33334f, 0.25f, 0.2f, 0.16667f, 0.14286f, 0.125f};
const float kShortFactor[9] = {0, 3.052e-5f, 1.526e-5f, 1.018e-5f, 7.63e-6f, 6.11e-6f, 5.09e-6f, 4.36e-6f, 3.82e-6f};

template <typename Sample, typename Sum>
void mix(const Sample* in, int frames, int channels, float* mono, const float* factors) {
    if (frames <= 0) return;
    if (channels < 1 || channels > 8) {
        std::memset(mono, 0, static_cast<size_t>(frames) * sizeof(float));
        return;
    }
    const float factor = factors[channels];
    if (channels == 2) {
        // The common case with its stride known, which the compiler vectorises.
        for (int i = 0; i < frames; i++) {
            Sum sum = 0;
            sum += in[2 * i];
            sum += in[2 * i + 1];
            mono[i] = static_cast<float>(sum) * factor;
        }
        return;
    }
    for (int i = 0; i < frames; i++) {
        Sum sum = 0;
        for (int c = 0; c < channels; c++)
            sum += in[i * channels + c];
        mono[i] = static_cast<float>(sum) * factor;
    }
}

}  // namespace

void mixShortToMono(const short* interleaved, int frames, int channels, float* mono) {
    mix<short, int>(interleaved, frames, channels, mono, kShortFactor);
}

void mixFloatToMono(const float* interleaved, int frames, int channels, float* mono) {
    mix<float, float>(interleaved, frames, channels, mono, kFloatFactor);
}

namespace {

// The mix must lie this far (in power) below the side signal before it counts as cancelled:
// 20 dB, well beyond what a wide stereo mix loses.
constexpr double kCancelledRatio = 0.01;

// The powers of the front pair's sum and difference, summed in double frame by frame.
template <typename Sample>
void sumAndDifferencePower(const Sample* in, int frames, int channels, double& mid, double& side) {
    mid = side = 0;
    for (int i = 0; i < frames; i++) {
        const double l = in[i * channels], r = in[i * channels + 1];
        mid += (l + r) * (l + r);
        side += (l - r) * (l - r);
    }
}

// 16-bit samples: each term is an integer below 2^33, so below 2^20 frames every partial sum
// is an integer below 2^53, which double holds exactly. Summed in integers, the totals are
// the same and the loop vectorises (with AVX2's widening products where there is AVX2).
ZU_VECTOR_CLONES void integerPowers(const short* in, int frames, int channels, double& mid, double& side) {
    int64_t sum = 0, difference = 0;
    auto add = [&](int l, int r) {
        const int64_t m = l + r, s = l - r;
        sum += m * m;
        difference += s * s;
    };
    if (channels == 2)
        for (int i = 0; i < frames; i++)
            add(in[2 * i], in[2 * i + 1]);
    else
        for (int i = 0; i < frames; i++)
            add(in[i * channels], in[i * channels + 1]);
    mid = static_cast<double>(sum);
    side = static_cast<double>(difference);
}

template <>
void sumAndDifferencePower(const short* in, int frames, int channels, double& mid, double& side) {
    if (frames >= (1 << 20))
        sumAndDifferencePower<short>(in, frames, channels, mid, side);
    else
        integerPowers(in, frames, channels, mid, side);
}

template <typename Sample>
void mixForAnalysis(const Sample* in, int frames, int channels, float* mono, float scale,
                    void (*plain)(const Sample*, int, int, float*)) {
    plain(in, frames, channels, mono);
    if (channels < 2 || channels > 8 || frames <= 0) return;
    double mid = 0, side = 0;
    sumAndDifferencePower(in, frames, channels, mid, side);
    if (!(side > 0) || mid >= kCancelledRatio * side) return;
    const float half = 0.5f * scale;
    for (int i = 0; i < frames; i++)
        mono[i] = (static_cast<float>(in[i * channels]) - static_cast<float>(in[i * channels + 1])) * half;
}

}  // namespace

void mixShortForAnalysis(const short* interleaved, int frames, int channels, float* mono) {
    mixForAnalysis<short>(interleaved, frames, channels, mono, 1.0f / 32768.0f, mixShortToMono);
}

void mixFloatForAnalysis(const float* interleaved, int frames, int channels, float* mono) {
    mixForAnalysis<float>(interleaved, frames, channels, mono, 1.0f, mixFloatToMono);
}
