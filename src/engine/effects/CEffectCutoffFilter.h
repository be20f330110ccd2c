#pragma once
// The resonant low-pass / high-pass of a mixer channel. Its knob position (parameter
// 0, 0..1000) maps on an exponential scale to a cut-off frequency; mode 0 is the
// deck's single knob (low-pass left of centre, off at the centre, high-pass right of
// it), mode 1 low-pass only, mode 2 high-pass only. Position 0 switches it off.
//
// process runs on the audio thread: no lock, no allocation. setparam may come from the
// main or render thread at any time; the filter is redesigned at the next block.

#include "engine/effects/CEffect.h"
#include "signal/dspcore/CIIRFilter.h"

#include <atomic>
#include <memory>

class CEffectCutoffFilter : public CEffect {
public:
    enum Param { Position = 0, Resonance = 1, Mode = 10 };

    CEffectCutoffFilter(void* host, ZUAudioSignalSource* source);

    void setparam(int param, int value) override;
    int getparam(int param) override;
    int getparamdetails(int param, char* name, char* text, char* unit) override;
    bool allowdrywetmix() override;
    void start() override;
    void stop() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    // The cut-off frequency the last design used (-1 while off).
    float frequency() const { return frequency_.load(std::memory_order_relaxed); }

    // Frequency (-1 for off) and filter type (1 low-pass, 0 high-pass) of a knob position.
    static float frequencyFor(int position, int mode, int* type);

private:
    std::atomic<int> position_{500};
    std::atomic<int> resonance_{100};
    std::atomic<int> mode_{0};
    std::atomic<bool> dirty_{true};
    std::unique_ptr<CIIRFilter> filter_;
    std::atomic<float> frequency_{-1.0f};
};
