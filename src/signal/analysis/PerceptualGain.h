#pragma once
// ReplayGain title-gain measurement: equal-loudness filtering (a 10th-order Yule-Walker
// filter followed by a 2nd-order Butterworth high-pass), 50 ms RMS windows, a histogram of
// window levels in hundredths of a dB and its 95th percentile. All state lives in the
// instance, in fixed buffers sized for the highest supported rate, so analysis allocates
// nothing. Samples are floats on the 16-bit scale (full scale ±32768).
// One instance belongs to one analysis object and is used by that object's thread only.

#include <cstdint>

class PerceptualGain {
public:
    // What GetTitleGain returns for a title that completed no 50 ms window.
    static constexpr float GAIN_NOT_ENOUGH_SAMPLES = -24601.0f;

    PerceptualGain();

    // Resets everything for the rate (also the album histogram); 0 for an unsupported rate.
    int InitGainAnalysis(long sampleRate);
    // Clears the filter histories, the window and the title histogram and selects the rate.
    int ResetSampleFrequency(long sampleRate);
    // With channels 1 the left samples serve as both channels and right may be null.
    // 0 when channels is neither 1 nor 2 (or no rate is set); 1 otherwise.
    int AnalyzeSamples(const float* left, const float* right, long count, int channels);
    // The title gain in dB, or GAIN_NOT_ENOUGH_SAMPLES; starts a new title.
    float GetTitleGain();
    // Whether the current title has completed at least one window (so has a gain).
    bool hasTitleWindows() const;
    // Whether the current title's loudness lies above the lowest level: digital silence, a
    // signal below one 16-bit step, an offset or a lone click stay there, and their gain would
    // be the analysis's ceiling, not a measurement.
    bool hasAudibleWindows() const;

    static constexpr int kOrder = 10;
    static constexpr int kHistogramSize = 12000;

private:
    static constexpr int kMaxWindow = 2400;  // 50 ms at 48 kHz

    struct Channel {
        float inPre[2 * kOrder];          // last kOrder inputs of the previous call, then this call's first
        float step[kOrder + kMaxWindow];  // Yule-Walker output, kOrder of history ahead
        float out[kOrder + kMaxWindow];   // Butterworth output, kOrder of history ahead
        double sum;
    };

    // Both channels as the two lanes of one vector, each lane formed exactly as one channel
    // alone would be: the filters' chains run side by side in half the instructions.
    using Lanes = double __attribute__((vector_size(16)));
    struct LaneHistory {
        Lanes in[kOrder + kMaxWindow];    // this piece's inputs, kOrder of history ahead
        Lanes step[kOrder + kMaxWindow];  // as Channel::step, rounded to float
        Lanes out[kOrder + kMaxWindow];   // as Channel::out, rounded to float
    };

    void clearFilterState();
    void filterPiece(Channel& ch, const float* in, int pos, int n);
    void filterPieces(const float* inL, const float* inR, int pos, int n);
    void finishWindow();
    void keepInputTail(Channel& ch, const float* in, long count);
    void mirrorLeftChannel();

    int rateIndex_ = -1;
    int window_ = 0;
    int windowFill_ = 0;
    Channel left_{};
    Channel right_{};
    LaneHistory lanes_;
    uint32_t title_[kHistogramSize];
    uint32_t album_[kHistogramSize];
};
