#pragma once
// A mixer channel: wraps one source (a deck, the microphone input) and runs its sound
// through a fixed rack of 32 effect slots: modulation, flangers, reverbs, the phaser, the
// three-band equaliser with its kills, the bit effects and the cut-off filters. The
// channel is itself a source, so the mixer pulls it like any other. An effects-only
// channel has no source and no built-in effects; the mixer hands it the master bus.
//
// GetSamples and BeforeGetSamples run on the audio thread: no lock, no allocation, no
// waiting. The setters run on the main or render thread while audio runs; they write
// into the effects' atomic parameters. A new source is handed over as pending and taken
// over at the start of the next GetSamples.

#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <memory>

class CEffect;

class CZUMixerChannel : public ZUAudioSignalSource {
public:
    static constexpr int kSlots = 32;
    static constexpr int kEqualizerSlot = 11;

    // Makes the bare effect of one slot of the built-in rack (null: the slot stays empty);
    // the channel then configures it. Tests install fakes; null restores the real rack.
    using EffectFactory = CEffect* (*)(int slot, void* host, ZUAudioSignalSource* source);
    static void setEffectFactory(EffectFactory factory);

    CZUMixerChannel(ZUAudioSignalSource* source, void* host, int effectsOnly);
    ~CZUMixerChannel() override;
    CZUMixerChannel(const CZUMixerChannel&) = delete;
    CZUMixerChannel& operator=(const CZUMixerChannel&) = delete;

    void GetSamples(float* buffer, int frames) override;
    void GetSamplesShort(short* buffer, int frames) override;
    float GetCurrentBPM() override;
    int GetCurrentPos() override;
    int GetLength() override;
    void BeforeGetSamples(int phase) override;
    // Any thread; the audio thread takes the source over at its next block. A null
    // source is not handed over.
    virtual void ChangeSource(ZUAudioSignalSource* source);

    // Bands: 1 low, 2 mid, 3 high. Slots 0-31 (not checked).
    void SetEq(int band, float dB);
    void SetEqKill(int band, int kill);
    float GetEq(int band);
    void SetFxDryWet(int slot, float amount);
    float GetFxDryWet(int slot);
    void SetFxParam1(int slot, float value);
    float GetFxParam1(int slot);
    void SetFxParam2(int slot, float value);
    float GetFxParam2(int slot);
    // text holds at least 64 bytes; always 0.
    int GetFxParamValueUnit(int slot, int param, char* text, bool addBlank);
    void EnableFx(int slot, int on, int viaDryWet);

    CEffect* GetEffect(int slot) const { return slots_[slot].get(); }

private:
    void buildRack(ZUAudioSignalSource* source);
    CEffect* equalizer() const { return slots_[kEqualizerSlot].get(); }

    std::unique_ptr<CEffect> slots_[kSlots];
    int effectsOnly_;
    std::atomic<ZUAudioSignalSource*> pending_{nullptr};
    std::atomic<ZUAudioSignalSource*> current_{nullptr};
    std::atomic<int> eqKill_[3] = {0, 0, 0};
    std::atomic<float> eqLevel_[3] = {0.0f, 0.0f, 0.0f};
    void* host_;
};

// The process-wide registry of channels: created once (a second call does nothing);
// every channel registers itself while it exists. Main thread.
void InitializeMixerChannels();
void DeinitializeMixerChannels();
