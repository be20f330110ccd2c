#pragma once
// Plate reverb in the effect rack: the reverb engine with six presets, fed the rack's
// interleaved stereo blocks as separate left and right buffers.
//
// process runs on the audio thread: no lock, no allocation (the engine's lines and work
// buffers are sized in the constructor, with room for every preset's pre-delay).
// setparam, start and clear may come from the main or render thread: they only store the
// preset or a mute request, which the next block takes over before it renders.

#include "engine/effects/CEffect.h"

#include <atomic>
#include <memory>

class ZU_nrev;

class CEffectPlateReverb : public CEffect {
public:
    CEffectPlateReverb(void* host, ZUAudioSignalSource* source);
    ~CEffectPlateReverb() override;

    void setparam(int param, int value) override;
    int getparam(int param) override;
    void start() override;
    void clear() override;
    void process(float (*buffer)[2], int frames, float tempo) override;

    // Passes one preset's values to the engine: only at the start of a block on the audio
    // thread, or while the effect is not being processed.
    void setReverb(float roomSize, float wetDb, float dryDb, float feedback, float damp, float damp2, float damp3,
                   float width, float preDelayMs);

    // The engine, for tests; read it between blocks.
    const ZU_nrev& engine() const { return *engine_; }

private:
    void applyPreset(int preset);

    std::atomic<int> preset_{0};
    std::unique_ptr<ZU_nrev> engine_;
    std::unique_ptr<float[]> work_;  // left half, then right half
    std::atomic<int> pendingPreset_{-1};
    std::atomic<bool> mutePending_{false};
};
