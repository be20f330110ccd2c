#pragma once
// Echo: a stereo multi-tap delay (up to ten taps on a two-second line per channel) whose
// tap sum is gently low-passed and fed back together with the dry input and a share of
// the other channel. Mode 0 is a short three-tap ambience, mode 1 a tempo-synchronised
// echo of half a beat, one beat or two beats.
//
// process runs on the audio thread: no lock, no allocation. setparam, start and clear may
// come from the main or render thread; they store values and flags, and the new taps
// (which empty the lines) are taken over at the start of the next block.

#include "base/common/ZUEngineRate.h"
#include "engine/effects/CEffect.h"

#include <atomic>
#include <memory>

class CEffectReverbs : public CEffect {
public:
    static constexpr int kSampleRate = kEngineRate;
    static constexpr int kLineLength = 2 * kEngineRate;
    static constexpr int kMaxTaps = 10;
    static constexpr int kMaxDelayMs = 2000;

    struct TEcho {
        int delay;   // ms
        float gain;  // percent
    };

    CEffectReverbs(void* host, ZUAudioSignalSource* source);

    // Sets the taps and gains at once and empties the lines: only at the start of a block
    // on the audio thread, or while the effect is not being processed. More than ten taps
    // change nothing; delays above 2000 ms are lowered in `taps` too.
    void SetEffectParams(int dryPercent, int crossPercent, int wetPercent, int feedbackPercent, int count, TEcho* taps);

    void setparam(int param, int value) override;
    int getparam(int param) override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    // Read by tests; valid between blocks.
    int tapCount() const { return tapCount_; }
    int tapIndex(int tap) const { return taps_[tap].index; }
    float tapGain(int tap) const { return taps_[tap].gain; }
    float feedbackGain() const { return feedback_; }

private:
    struct Tap {
        int index;
        float gain;
    };

    void applyMode();
    void applyPending();
    void clearLines();

    std::atomic<int> mode_{0};
    int sampleRate_ = kSampleRate;
    int tapCount_ = 0;
    Tap taps_[kMaxTaps] = {};
    float dry_ = 1.0f;
    float cross_ = 0.5f;
    float wet_ = 0.5f;
    float feedback_ = 0.0f;
    std::unique_ptr<float[]> lineL_;
    std::unique_ptr<float[]> lineR_;
    float smoothL_ = 0.0f;
    float smoothR_ = 0.0f;
    int lineLength_ = kLineLength;
    int write_ = 0;
    int maxDelay_ = kMaxDelayMs;
    std::atomic<int> param1_{500};
    std::atomic<int> param2_{500};
    std::atomic<bool> settingsPending_{false};
    std::atomic<bool> clearPending_{false};
};
