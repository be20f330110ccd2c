#pragma once
// The built-in timecode reader: a 1575 Hz carrier (28 frames per cycle at 44100 Hz). Speed
// comes from the spacing of the left channel's zero crossings, direction from the left/right
// cross-correlation, and position from the right channel's half-wave amplitudes, which carry
// frames of a 4-half-wave sync, 13 data bits (lowest first) and an even parity bit.
//
// process runs on the audio callback thread of the owning live input: it takes no lock,
// allocates nothing and never waits. Everything is allocated in the constructor.

#include <memory>
#include "base/common/ZUEngineRate.h"

class CEffectEqualizerIIR;

// Sum of left[i] * right[i + lag] over interleaved stereo frames; 0 when lag >= count.
double LeftRightCrossCorrelation(float* frames, int count, int lag);

class CVinylDecode {
public:
    static constexpr int kMaxHalfWaves = 400;

    CVinylDecode();
    ~CVinylDecode();
    CVinylDecode(const CVinylDecode&) = delete;
    CVinylDecode& operator=(const CVinylDecode&) = delete;

    // Analyses count interleaved stereo frames in place (they are left offset-corrected and
    // doubled) and returns the speed, negative backwards; 0 for an irregular block. Blocks
    // longer than kEngineMaxBlockFrames are analysed only up to kEngineMaxBlockFrames.
    double process(float* frames, int count);
    void ProcessForDecoding(float* frames, int count, int direction);
    void TryToDecodePositionFromHalfFreqs(int direction);

    // The two latest decoded frame values (-1: none yet, or a frame failed its checks).
    int position() const { return position_; }
    int previousPosition() const { return previousPosition_; }
    double speed() const { return speed_; }
    bool forward() const { return forward_ != 0; }

private:
    void resetFrameReader();
    // Reads the 14 bit values from halfWaves_ at first, first + step, ... and stores the result.
    void readFrame(int first, int step);

    int position_ = -1;
    int previousPosition_ = -1;
    std::unique_ptr<CEffectEqualizerIIR> equalizer_;
    double speed_ = 1.0;
    int nominalPeriod_ = 28;
    float blockPeak_ = 0.0f;
    int forward_ = 1;
    int crossingSeen_ = -1;
    int lastSign_ = 0;
    float lastSample_ = 0.0f;
    float halfWavePeak_ = 0.0f;
    float runningPeak_ = 0.0f;
    int halfWaves_[kMaxHalfWaves] = {};
    int halfWaveCount_ = 0;
    std::unique_ptr<float[]> copy_;
};
