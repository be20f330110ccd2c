#pragma once
// Tempo-synchronised amplitude modulation: mode 0 pulses both channels 1 to 16 times per
// beat, mode 1 pans left-right-left once every 1 to 16 beats (parameter 1, the speed).
//
// process runs on the audio thread: no lock, no allocation. setparam, start and clear may
// come from the main or render thread; a restart of the phase is taken over at the next
// block.

#include "engine/effects/CEffect.h"

#include <atomic>
#include <cstdint>

class CEffectAmplitudes : public CEffect {
public:
    CEffectAmplitudes(void* host, ZUAudioSignalSource* source);

    void setparam(int param, int value) override;
    int getparam(int param) override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

private:
    int64_t counter_ = -1;  // frames; 64 bits so that hours of running never overflow
    std::atomic<int> mode_{0};
    double phaseOffset_ = 0.0;
    float lastTempo_ = 0.0f;
    std::atomic<int> speed_{500};
    std::atomic<bool> clearPending_{false};
};
