#pragma once
// The three-band equaliser of a deck or microphone channel: a fixed crossover splits
// the signal into low, mid and high bands, each band is scaled by its gain and the
// bands are summed again. Levels below -34 dB become a full kill; gain changes follow
// a geometric ramp of 220 samples.
//
// process runs on the audio thread: no lock, no allocation (the band buffers are made
// by the constructor). setparam may come from the main or render thread at any time:
// it writes the band's target and ramp factor as atomics, picked up at the next block.

#include "engine/effects/CEffect.h"
#include "engine/effects/CIIRFilterBessel.h"

#include <atomic>
#include <memory>

class CEffectEqualizerIIR : public CEffect {
public:
    static constexpr int kRampSamples = 220;

    CEffectEqualizerIIR(void* host, ZUAudioSignalSource* source);

    // band 1 low, 2 mid, 3 high; level in dB.
    void setparam(int band, int dB) override;
    int getparam(int param) override;
    bool allowdrywetmix() override;
    void start() override;
    void stop() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    float level(int band) const;
    // The linear gain band 0..2 has reached (for tests and meters).
    double currentGain(int band) const { return current_[band].load(std::memory_order_relaxed) - 1.0; }

private:
    void processPart(float (*buffer)[2], int frames);

    std::atomic<float> levels_[3] = {0.0f, 0.0f, 0.0f};
    CIIRFilterBessel crossover_[3] = {CIIRFilterBessel(0), CIIRFilterBessel(1), CIIRFilterBessel(2)};
    std::unique_ptr<float[]> bands_[3];
    // Gains are kept offset by one (g + 1), so the geometric ramp stays finite at silence.
    std::atomic<double> multiplier_[3] = {1.0, 1.0, 1.0};
    std::atomic<double> target_[3] = {1.0, 1.0, 1.0};
    std::atomic<double> current_[3] = {1.0, 1.0, 1.0};
    float applied_[3] = {1.0f, 1.0f, 1.0f};
};
