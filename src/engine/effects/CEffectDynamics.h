#pragma once
// Stereo gain processor with three presets (parameter 0): 0 a slow automatic level
// control, 1 a compressor, 2 the fast peak limiter of the master output. One gain,
// computed from a level detector on the sum of both channels, is applied to both, so
// the stereo image never shifts.
//
// process runs on the audio thread: no lock, no allocation. setparam, clear, start and
// stop may come from the main thread at any time; parameters are atomics read once per
// block, and clear() is carried out at the start of the next block.

#include "engine/effects/CEffect.h"

#include <atomic>

class CEffectDynamics : public CEffect {
public:
    enum Preset { AutomaticLevel = 0, Compressor = 1, PeakLimiter = 2 };

    CEffectDynamics(void* host, ZUAudioSignalSource* source);

    void setparam(int param, int value) override;
    void clear() override;
    void start() override;
    void stop() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    float makeupGain() const { return makeup_.load(std::memory_order_relaxed); }
    // The gain the last block ended with (audio thread's value; for tests and meters).
    double currentGain() const { return currentGainOut_.load(std::memory_order_relaxed); }

private:
    struct Params;
    void selectPreset(int preset);
    void recomputeMakeup();
    void resetState();

    // Parameters, written from any thread.
    std::atomic<float> inputGainDb_{6.0f};
    std::atomic<float> inputGain_{1.9952624f};
    std::atomic<float> makeup_{1.0f};
    std::atomic<float> threshold_{-42.0f};
    std::atomic<float> ratio_{1.0f};
    std::atomic<float> attack_{5000.0f};
    std::atomic<float> release_{35000.0f};
    std::atomic<float> param7_{15.0f};
    std::atomic<float> levelTarget_{-12.0f};
    std::atomic<int> autoLevel_{1};
    std::atomic<int> lookAhead_{0};
    std::atomic<bool> clearPending_{false};
    std::atomic<double> currentGainOut_{1.0};

    // Detector and gain state, audio thread only.
    float level_ = 0.0f;
    float levelDb_ = -318.7f;
    float previousLeft_ = 0.0f;
    double targetGain_ = 1.0;
    double lastTarget_ = 1.0;
    double currentGain_ = 1.0;
    double step_ = 1.0;
    int holdCounter_ = 0;
};
