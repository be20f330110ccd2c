#pragma once
// Flanger family: a stereo delay line read at a position that sweeps between two bounds
// (linear interpolation, fed back into the line). Six modes: tempo-synchronised
// flangers (0-2), a fast vibrato (3), a robotic warble (4) and a slow wide sweep (5).
//
// process runs on the audio thread: no lock, no allocation. setparam, start and clear may
// come from the main or render thread; they only store values and flags, and the new
// settings (a preset empties the lines) are taken over at the start of the next block.

#include "base/common/ZUEngineRate.h"
#include "engine/effects/CEffect.h"

#include <atomic>
#include <memory>

class CEffectFlangers : public CEffect {
public:
    static constexpr int kSampleRate = kEngineRate;
    static constexpr int kLineLength = 11025;  // 250 ms
    static constexpr int kMaxDelayMs = 250;

    CEffectFlangers(void* host, ZUAudioSignalSource* source);

    // Applies a preset at once: only at the start of a block on the audio thread, or while
    // the effect is not being processed.
    void SetEffectParams(int dryPercent, int wetPercent, int feedbackPercent, int delayMs, float depthMs, float rate);

    void setparam(int param, int value) override;
    int getparam(int param) override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    // Read by tests and the benchmark; valid between blocks.
    int mode() const { return mode_.load(std::memory_order_relaxed); }
    int lowerBound() const { return lower_; }
    int upperBound() const { return upper_; }
    double sweepStep() const { return step_; }
    double sweepPosition() const { return position_; }
    float feedback() const { return feedback_; }
    int baseDelay() const { return baseDelay_; }

private:
    void applyPending();
    void clearLines();
    float feedbackFor(int mode, int feedbackPercent) const;
    double beatStep(float tempo) const;

    std::atomic<int> mode_{0};
    int sampleRate_ = kSampleRate;
    int baseDelay_ = 0;
    float feedback_ = 0.0f;
    float dryGain_ = 1.0f;
    float wetGain_ = 0.0f;
    float rate_ = 0.0f;
    float depth_ = 0.0f;
    std::unique_ptr<float[]> lineL_;
    std::unique_ptr<float[]> lineR_;
    int lineLength_ = kLineLength;
    int write_ = 0;
    int maxDelay_ = kMaxDelayMs;
    int readA_ = 0;
    int readB_ = 0;
    int lower_ = 0;
    int upper_ = 0;
    double position_ = 0.0;
    double step_ = 0.0;
    std::atomic<int> param1_{1000};
    std::atomic<int> param2_{500};
    std::atomic<bool> presetPending_{false};
    std::atomic<bool> speedPending_{false};
    std::atomic<bool> feedbackPending_{false};
    std::atomic<bool> clearPending_{false};
};
