#pragma once
// The engine's pull interface for anything that produces sound: a deck, a line or
// microphone input, the preview player, a sampler slot, a mixer channel (which wraps
// another source). Every source renders interleaved stereo float frames (L, R, L, R ...)
// at 44100 Hz; full scale is 1.0.
//
// Once per device block the mixer calls BeforeGetSamples(0), (1), (2) on every channel
// source (all sources finish a phase before the next begins), then GetSamples once per
// source. Phase 0: a deck snapshots its beat phase; phase 1: a source that follows
// another corrects its position against it; phase 2 is passed on but unused.
//
// Audio thread: GetSamples and BeforeGetSamples take no lock, allocate nothing, do no
// file or network work and never wait; a source whose data is not ready writes silence.
// State other threads change is read at the next block; objects the audio thread must
// start using are handed over as pending and taken over at the start of a block.

class ZUAudioSignalSource {
public:
    virtual ~ZUAudioSignalSource() = default;

    // Writes exactly `frames` frames into `buffer`; silence as zeros, never left out.
    virtual void GetSamples(float* buffer, int frames) = 0;
    // 16-bit variant, not used on the engine's block path.
    virtual void GetSamplesShort(short* buffer, int frames) = 0;
    // Tempo in BPM, 0 when unknown.
    virtual float GetCurrentBPM() = 0;
    // Play position and length in frames at 44100 Hz.
    virtual int GetCurrentPos() = 0;
    virtual int GetLength() = 0;
    virtual void BeforeGetSamples(int phase) = 0;

    // Mix points; only the preview player keeps them. Seconds convert by x 44100.
    virtual void SetMixInPoint(double seconds) {}
    virtual void SetMixOutPoint(double seconds) {}
    virtual void SetMixInPointFrames(int frames) {}
    virtual void SetMixOutPointFrames(int frames) {}
    virtual double GetMixInPoint() { return 0.0; }
    virtual double GetMixOutPoint() { return -1.0; }  // -1: none
    virtual int GetMixInPointFrames() { return 0; }
    virtual int GetMixOutPointFrames() { return -1; }  // -1: none
};
