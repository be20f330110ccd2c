#pragma once
// Delays the right channel by 10 to 100 ms against the left (parameter 0); blended with
// the dry signal it gives a comb-filter stereo colouring.
//
// process runs on the audio thread: no lock, no allocation. setparam may come from the
// main or render thread; the new delay (which restarts the fill) is taken over at the
// start of the next block. The line keeps its content across stop and start.

#include "base/common/ZUEngineRate.h"
#include "engine/effects/CEffect.h"

#include <atomic>
#include <memory>

class CEffectPhaser : public CEffect {
public:
    static constexpr int kLineLength = kEngineRate / 2;
    static constexpr int kMaxDelayMs = 500;

    CEffectPhaser(void* host, ZUAudioSignalSource* source);

    void setparam(int param, int value) override;
    int getparam(int param) override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    // Valid between blocks.
    int delayMs() const { return delay_; }

private:
    void applyDelay();

    int channel_ = 1;
    int sampleRate_ = kEngineRate;
    int read_ = 0;
    int delay_ = 0;
    int lineLength_ = kLineLength;
    int write_ = -1;
    int maxDelay_ = kMaxDelayMs;
    int filling_ = 1;
    std::unique_ptr<float[]> line_;
    std::atomic<int> param0_{167};
    std::atomic<bool> pending_{false};
};
