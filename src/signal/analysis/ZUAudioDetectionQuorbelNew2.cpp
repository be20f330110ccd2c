#include "signal/analysis/ZUAudioDetectionQuorbelNew2.h"

#include "base/common/ZUEngineRate.h"
#include "signal/analysis/TempoEstimators.h"
#include "signal/dspcore/DSPHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kGrid = 441;
constexpr int kQueueBytes = kEngineRate * 2 * sizeof(float);  // one second of stereo floats
constexpr int kFrameBytes = ZUAudioDetectionQuorbelNew2::kFftSize * static_cast<int>(sizeof(float));
constexpr int kHopBytes = ZUAudioDetectionQuorbelNew2::kHop * static_cast<int>(sizeof(float));
// Zeros ahead of each track's audio, so that every block of 44100 samples (the first one
// too) yields its 441 values and grid index i is always the window ending at sample 100 (i + 1).
constexpr int kLeadIn = ZUAudioDetectionQuorbelNew2::kFftSize - ZUAudioDetectionQuorbelNew2::kHop;

int bin(double frequency) {
    return static_cast<int>(std::lround(frequency * ZUAudioDetectionQuorbelNew2::kFftSize / kEngineRateHz));
}

}  // namespace

// Measured on click and drum tracks at 76 to 150 BPM (see the tempo tests): once rectified,
// an onset peaks 33 to 35 grid values (75 to 79 ms) after its beat, most of it the rise of
// the smoothing kernel.
const int ZUAudioDetectionQuorbelNew2::kMarkOffset = 34;

ZUAudioDetectionQuorbelNew2::ZUAudioDetectionQuorbelNew2(bool rmsSmoothing, bool steady)
    : ZUAudioDetection(rmsSmoothing), steady_(steady), queue_(kQueueBytes, false) {
    fft_.init(kFftSize);
    std::fill(window_, window_ + kFftSize, 1.0f);
    DoWindowFunc(kWindowHann, kFftSize, window_);
    std::fill(previous_, previous_ + kFftSize / 2 + 1, 0.0f);
    std::fill(weights_, weights_ + kFftSize / 2 + 1, 0.0);
    resetInternal();
}

ZUAudioDetectionQuorbelNew2::~ZUAudioDetectionQuorbelNew2() = default;

void ZUAudioDetectionQuorbelNew2::resetInternal() {
    std::fill(previous_, previous_ + kFftSize / 2 + 1, 0.0f);
    // Nothing of the previous track is analysed with the next one.
    queue_.clear();
    std::memset(frame_, 0, sizeof(frame_));
    for (int done = 0; done < kLeadIn; done += kFftSize)
        queue_.putBlock(frame_, std::min(kFftSize, kLeadIn - done) * static_cast<int>(sizeof(float)));
}

void ZUAudioDetectionQuorbelNew2::processInternal(const float* mono, int count, float* detectionOut) {
    if (!detectionOut || !mono || count <= 0) return;
    queue_.putBlock(mono, count * static_cast<int>(sizeof(float)));
    if (endBin_ < 0) {
        // Bands: 90-450 Hz full weight, 450-4500 Hz 0.1, 4500-8000 Hz 0.15, the rest ignored.
        const int b90 = bin(90), b450 = bin(450), b4500 = bin(4500), b8000 = bin(8000);
        for (int b = 0; b <= kFftSize / 2; b++)
            weights_[b] = b < b90 ? 0.0 : b < b450 ? 1.0 : b < b4500 ? 0.1 : b < b8000 ? 0.15 : 0.0;
        firstBin_ = b90;
        endBin_ = b8000;
    }
    while (queue_.getUsed() >= kFrameBytes) {
        queue_.getBlockOverlap(frame_, kFrameBytes, kHopBytes);
        *detectionOut++ = fftGetMagnitudeOnsetData();
    }
}

// The positive increases of the weighted bin magnitudes since the previous window.
float ZUAudioDetectionQuorbelNew2::fftGetMagnitudeOnsetData() {
    for (int i = 0; i < kFftSize; i++)
        frame_[i] *= window_[i];
    fft_.fft(frame_, re_, im_);
    // Magnitudes and rises bin by bin (vectorised), then summed in bin order.
    float rise[kFftSize / 2 + 1];
    for (int b = firstBin_; b < endBin_; b++) {
        const float magnitude = static_cast<float>(weights_[b] * std::sqrt(re_[b] * re_[b] + im_[b] * im_[b]));
        rise[b] = std::max(magnitude - previous_[b], 0.0f);
        previous_[b] = magnitude;
    }
    double flux = 0;
    for (int b = firstBin_; b < endBin_; b++)
        flux += rise[b];
    return static_cast<float>(flux * 0.00048828125);
}

bool ZUAudioDetectionQuorbelNew2::detectAudioFeaturesInternal(float* detection, int count, int suggestedBpm,
                                                              float* marks) {
    averageBpm_ = 0;
    if (!detection || count < 1) return true;
    normalize_float_vector(detection, count, 0.75f);
    const float bpm = ProcessBpm(count, detection, totalFrames_ / kEngineRate, suggestedBpm, marks);
    averageBpm_ = bpm < 0 ? 0 : bpm;
    return true;
}

float ZUAudioDetectionQuorbelNew2::ProcessBpm(int n, float* x, int seconds, int suggestedBpm, float* marks) {
    if (seconds < 2) return 0;
    float low, high;
    bpmRangeForSuggestion(suggestedBpm, low, high);
    // The whole array is rectified (its last value kept as the derivative's end): onsets near
    // the track's end then peak where all the others do, and their marks land on the beats.
    RectifySignal(x, n - 1);
    if (seconds < 10) return 0;

    const float classic = getBPMEstimateAutocorrelationClassicAdaptive_new(x, n, kGrid, low, high);
    const float autocorrelation = getBPMEstimateAutocorrelationFFT_new(x, n, kGrid, low, high);
    const float simple = getBPMEstimateSimpleFFT_new(x, n, kGrid, low, high);
    testBpm_ = getBPMEstimateCombFilter_new(x, n, kGrid, low, high);
    const float selected = std::fabs(autocorrelation - simple) < 2.0f || classic <= 0 ? autocorrelation : classic;

    // Refine by Goertzel magnitude, frequencies in cycles per whole array.
    const double cyclesPerBpm = n / 441.0 / 60.0;
    double lowF = (selected - 1.2) * cyclesPerBpm, highF = (selected + 1.2) * cyclesPerBpm;
    double bestMagnitude = 0, bestFrequency = 0;
    for (int pass = 0; pass < 8; pass++) {
        const double step = (highF - lowF) / 7;
        double passMagnitude = 0, passFrequency = lowF;
        for (int k = 0; k < 8; k++) {
            const float f = static_cast<float>(lowF + k * step);
            const double magnitude = goertzelMagnitude(x, n, f);
            if (magnitude > passMagnitude) {
                passMagnitude = magnitude;
                passFrequency = f;
            }
        }
        if (passMagnitude > bestMagnitude) {
            bestMagnitude = passMagnitude;
            bestFrequency = passFrequency;
        }
        lowF = passFrequency - step;
        highF = passFrequency + step;
    }
    double bpm = 60.0 * bestFrequency * 441.0 / n;
    const double whole = std::round(bpm);
    const double wholeFrequency = whole * n / 26460.0;
    if (goertzelMagnitude(x, n, wholeFrequency) > bestMagnitude) bpm = 60.0 * wholeFrequency * 441.0 / n;

    if (steady_) {
        if (suggestedBpm >= 56) bpm = suggestedBpm;
        if (std::fabs(bpm - std::round(bpm)) < 0.15) bpm = std::round(bpm);
        markBeatsUsingNormal(x, n, static_cast<float>(bpm), marks, getMarkBeat(), marks != x ? kMarkOffset : 0);
    } else {
        markBeatsUsingDP(x, n, static_cast<float>(bpm), marks, getMarkBeat(), marks != x ? kMarkOffset : 0);
    }
    return static_cast<float>(bpm);
}
