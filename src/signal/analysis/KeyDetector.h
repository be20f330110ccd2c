#pragma once
// Finds the musical key of a track while it is fed: the mono signal is cut into segments of
// 8192 samples, each segment's pitch-class profile over eight octaves is scored against six
// mode templates for all twelve tonics, and the finish names the best key ("C#m"). Only the
// audio after the middle of the declared length decides (the tally is replaced there).
// One detector is used by one analysis thread at a time. Feeding allocates nothing.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZURingBuffer.h"
#include "signal/analysis/KeyProbability.h"

#include <memory>
#include <string>

class KeyDetectionMatrix;

class KeyDetector {
public:
    static constexpr int kSegment = 8192;

    KeyDetector();
    ~KeyDetector();
    KeyDetector(const KeyDetector&) = delete;
    KeyDetector& operator=(const KeyDetector&) = delete;

    // Begins an analysis of lengthFrames frames at sampleRate; returns 1.
    int startProcessing(long lengthFrames, int sampleRate);
    // Feeds count samples taken every step floats (1 for a mono array); returns count.
    // Samples are on the 16-bit scale.
    int processFloat(const float* samples, int count, int step);
    // Ends the analysis and writes the key ("A" … "G#", "Am" … "G#m", or empty for none)
    // into text; form 0 is the plain key text. Returns 0 when nothing was fed since the start.
    int finishProcessingAndGetKey(std::string& text, int form);

    static const KeyDetectionMatrix& getMatrix(int rateParameter);

private:
    void analyzeSegment();
    void countKeyProbabilities();

    bool processing_ = false;
    bool halfPassed_ = false;
    int sampleRate_ = kEngineRate;
    double lengthSeconds_ = 0;
    double segmentMilliseconds_ = 0;
    double elapsedSeconds_ = 0;
    double profile_[12] = {};
    double scratch_[12] = {};
    std::unique_ptr<KeyProbability> tally_;
    const KeyDetectionMatrix* matrix_ = nullptr;
    ZURingBuffer ring_;
    std::unique_ptr<float[]> segment_;  // kSegment samples
    std::unique_ptr<float[]> chunk_;    // kSegment samples, for step > 1
};
