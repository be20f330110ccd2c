#pragma once
// Bit-depth reduction of both channels, the common part of the bit crusher and the beat
// splice: each sample keeps its top bits of 24. Parameter 0 is the amount; 0 switches
// the effect off (no dry/wet).
//
// process runs on the audio thread: no lock, no allocation; setparam may come from any
// thread (one atomic value).

#include "engine/effects/CEffect.h"

#include <atomic>

class CEffectBitReduction : public CEffect {
public:
    void setparam(int param, int value) override;
    int getparam(int param) override;
    bool allowdrywetmix() override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    int shift() const { return shift_.load(std::memory_order_relaxed); }

protected:
    CEffectBitReduction(void* host, ZUAudioSignalSource* source, float steps, int maxShift, int initial);

private:
    const float scale_ = 8388608.0f;  // 2^23
    std::atomic<int> shift_{14};
    std::atomic<int> param0_{0};
    const float steps_;
    const int maxShift_;
};
