#pragma once
// The first tempo and beat detector. While the track is fed it band-filters the mono audio
// to the kick-drum range (132 to 215 Hz) and keeps one sample per 100 as the detection value.
// At the end it rectifies those values into onset strength, scores every whole BPM of the
// range by autocorrelation at 1, 4 and 8 beats, refines the beat period to the grid value,
// then tracks beats forwards and backwards from the strongest onset, snapping each expected
// beat to a nearby peak and restarting where the track loses the beat.
// Fed on the decoding thread (allocation-free), finished on the analysis thread.

#include "signal/analysis/ZUAudioDetection.h"
#include "signal/dspcore/CIIRFilter.h"

#include <memory>

class ZUAudioDetectionQuorbel : public ZUAudioDetection {
public:
    explicit ZUAudioDetectionQuorbel(bool rmsSmoothing);
    ~ZUAudioDetectionQuorbel() override;

    float getAverageBPM() override { return averageBpm_; }
    float getBPM(int) override { return averageBpm_; }
    void resetForBpmSuggested() override {}

    // Grid values between a beat in the audio and its peak in the rectified onsets: marks
    // are moved this much earlier.
    static const int kMarkOffset;

protected:
    void resetInternal() override;
    void processInternal(const float* mono, int count, float* detectionOut) override;
    bool detectAudioFeaturesInternal(float* detection, int count, float suggestedBpm, float* marks) override;

private:
    // One beat-tracking run's outcome.
    struct Run {
        float score = 0;
        float tempo = -1;  // set by runs of more than 20 beats
        int restart = -1;  // where a marking run lost the beat, else -1
    };

    float ProcessBpm(int n, float* x, int seconds, float suggestedBpm, float* marks);
    // Tracks and marks the beats of x[start, end), restarting on the stretches where a run
    // lost the beat.
    void MarkBeatOffsets(const float* x, int n, float& bpmOut, float* marks, float bpm, int start, int end);
    // One beat-tracking run (GetBeatOffsetEstimation forwards, its Reverse backwards).
    Run track(const float* x, int n, float bpm, double from, int bound, int direction, float peak, bool marking,
              float* marks);
    // Removes one mark from v; returns the amount removed.
    float removeMark(float& v) const;

    CIIRFilter lowPass_;
    CIIRFilter highPass_;
    std::unique_ptr<float[]> filtered_;  // one block, padded to whole filter runs
    float averageBpm_ = 0;
    double bpmSum_ = 0;
    int bpmCount_ = 0;
};
