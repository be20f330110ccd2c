#pragma once
// The captured sound on its way to the mixer: a capture thread stores it (interleaved stereo
// float at the engine rate) and the audio thread takes it as a mixer channel's source. It
// outlives the live input that fills it, so the mixer may pull it while the video output makes
// and deletes live inputs on the render thread.
//
// Threads: one producer at a time (the capturing card's capture thread; calls of several threads
// are serialised by the backend), the audio thread as consumer (no lock, no allocation, never
// waits); emptying the ring is asked from any thread and done by the consumer at its next read.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cstdint>

// One engine block of stereo float.
constexpr int kLiveAudioRingBytes = kEngineMaxBlockFrames * 2 * static_cast<int>(sizeof(float));

class ZUCaptureSound : public ZUAudioSignalSource {
public:
    // Audio thread: exactly frames frames when that many are stored, else silence and nothing taken.
    void GetSamples(float* buffer, int frames) override;
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return -1; }
    int GetCurrentPos() override { return -1; }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

    // Producer: all or nothing; false when the ring lacks room.
    bool storeSound(const float* frames, int count);
    // Any thread: the reader drops what the ring holds before its next read.
    void emptyAudioRing();

private:
    ZUSpscRingBuffer ring_{kLiveAudioRingBytes};
    // Bytes ever stored (producer) and taken (audio thread); emptying asks the reader to take up
    // to what was stored at that moment.
    std::atomic<uint64_t> stored_{0};
    std::atomic<uint64_t> emptiedUpTo_{0};
    uint64_t taken_ = 0;
};
