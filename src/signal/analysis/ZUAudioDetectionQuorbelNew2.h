#pragma once
// The tempo and beat detector used by the decks and the batch analyser. While the track is
// fed, it turns the mono audio into a spectral-flux onset function on the grid of 441 values
// per second (an FFT of 2048 samples every 100 samples), keeping its three bands apart too.
// At the end it weighs the bands by how periodic each is, gives no tempo when nothing
// repeats, settles between four estimators by their agreement, decides in one step how the
// bar is counted (see TempoDecision.h), refines the tempo with a Goertzel search, and marks
// beats either on an even grid (steady mode) or by dynamic programming that lets the beats
// drift.
// Fed on the decoding thread (allocation-free), finished on the analysis thread.

#include "signal/analysis/ZUAudioDetection.h"
#include "signal/dspcore/ZUFftwTransform.h"

#include <vector>

class ZUAudioDetectionQuorbelNew2 : public ZUAudioDetection {
public:
    static constexpr int kFftSize = 2048;
    static constexpr int kHop = 100;

    ZUAudioDetectionQuorbelNew2(bool rmsSmoothing, bool steady);
    ~ZUAudioDetectionQuorbelNew2() override;

    float getAverageBPM() override { return averageBpm_; }
    float getBPM(int) override { return averageBpm_; }
    float getTestBPM() override { return testBpm_; }
    bool isBeatGridSuitableForAlwaysInSync() override { return steady_; }
    void resetForBpmSuggested() override {}

    // Grid values between a beat in the audio and its onset peak after rectification: the
    // markers place their marks this much earlier.
    static const int kMarkOffset;
    static const double kLeastPeriodicity;
    static const float kLeastGivenTempo;

    // The onsets heard for the tempo, each band's repeats (on a grid of kCoarse values per
    // value of the onsets' grid) and each band's periodicity.
    struct HeardOnsets {
        std::vector<float> onsets;
        std::vector<std::vector<float>> bandRepeats;
        std::vector<double> bandPeriodicity;
    };
    // Grid values summed into one for a band's periodicity.
    static constexpr int kCoarse = 4;

protected:
    void resetInternal() override;
    void processInternal(const float* mono, int count, float* detectionOut) override;
    bool detectAudioFeaturesInternal(float* detection, int count, float suggestedBpm, float* marks) override;

private:
    float fftGetMagnitudeOnsetData(const float* frame);
    float ProcessBpm(int n, float* x, int seconds, float suggestedBpm, float* marks);
    // The onsets heard for the tempo: each band's onsets scaled to a common level and weighted
    // by how periodic the band is, then rectified as x was; x itself (already rectified) when
    // the bands were not fed with these values; each band's repeats and periodicity too.
    HeardOnsets bandWeightedOnsets(int n, const float* x, int rate, float low, float high) const;

    bool steady_;
    ZUFftwTransform fft_;
    // Mono samples not yet past every window that reads them, a second's block beyond a window.
    std::vector<float> pending_;
    int held_ = 0;
    float previous_[kFftSize / 2 + 1];
    double weights_[kFftSize / 2 + 1];
    float window_[kFftSize];
    int firstBin_ = 0;
    int endBin_ = -1;
    // The onset function's three bands (low, middle, high), each value their part of the
    // detection value, kept for the tempo stage. Sized at reset from the track's length, so
    // feeding never allocates; values beyond it are not kept.
    static constexpr int kBands = 3;
    int bandEnd_[kBands] = {};
    std::vector<float> bands_[kBands];
    int bandValues_ = 0;
    float averageBpm_ = 0;
    float testBpm_ = 0;
};
