#pragma once
// The source behind a mixer channel fed by the audio device's inputs: a deck's line input or
// the microphone. The audio output writes each block of device input into the input buffer;
// GetSamples then either hands it on unchanged (pass-through) or, in timecode mode, decodes
// speed and position from it, steers the deck and renders the deck's own audio instead.
//
// Threads: GetSamples, GetInputBuffer and the deck forwarders run on the audio callback thread
// and take no lock, allocate nothing and never wait; a block is at most kMaxBlockFrames and at
// most the buffer's capacity. SetTimeCodeMode, UpdateMasterTempoStateFromOriginalSource and
// relativeMode are written from the handlers' threads; the audio thread reads them once a block.

#include "base/common/ZUEngineRate.h"
#include "signal/dspcore/ZUAudioSignalSource.h"
#include "signal/dspcore/ZULiveInputBuffer.h"

#include <atomic>
#include <memory>

class CSoundSource;
class CVinylDecode;
struct MPVT2Handle;

class CLiveInputSource : public ZUAudioSignalSource, public ZULiveInputBuffer {
public:
    // The split channels of a timecode block live on the stack.
    static constexpr int kMaxBlockFrames = 4412;
    static_assert(kMaxBlockFrames >= kEngineMaxBlockFrames, "a whole engine block is decoded at once");

    // deck may be null (the microphone and the deckless slots): pass-through only.
    CLiveInputSource(CSoundSource* deck, int requestedFrames);
    ~CLiveInputSource() override;
    CLiveInputSource(const CLiveInputSource&) = delete;
    CLiveInputSource& operator=(const CLiveInputSource&) = delete;

    void GetSamples(float* out, int frames) override;
    void GetSamplesShort(short* buffer, int frames) override;
    float GetCurrentBPM() override;
    int GetCurrentPos() override;
    int GetLength() override;
    void BeforeGetSamples(int phase) override;
    double GetMixInPoint() override { return 0.0; }
    int GetMixOutPointFrames() override { return -1; }

    float* GetInputBuffer() override { return inputBuffer_.get(); }
    int GetInputBufferFrames() override { return inputFrames_; }

    // Non-zero: timecode control, the deck's key lock off; 0 restores it. Ignored without a deck.
    void SetTimeCodeMode(int mode);
    int timeCodeMode() const { return timecodeMode_.load(std::memory_order_relaxed); }
    void UpdateMasterTempoStateFromOriginalSource();
    int savedKeyLock() const { return savedKeyLock_.load(std::memory_order_relaxed); }
    int decoderKind() const { return decoderKind_.load(std::memory_order_relaxed); }
    int vinylGeneration() const;
    // Chooses the decoder: kind 0 or less the native one, 1 the vinyl scale, 2 the CD scale,
    // with the vinyl generation (0..9) of the timecode decoder. Main thread, while timecode
    // mode is off; false (nothing changed) while it is on. Waits for a block the audio
    // thread may still be decoding.
    bool setTimecodeType(int kind, int generation);
    CSoundSource* deck() const { return deck_; }

    // Non-zero: decoded positions never move the deck (it is only started).
    std::atomic<int> relativeMode{0};

protected:
    // Tests pick the decoder; nothing in the program changes it after construction.
    void setDecoderKind(int kind) { decoderKind_.store(kind); }

private:
    double decodeNative(int frames);
    // Returns false when the block gave no decoder value; the deck's speed is then left alone.
    bool decodeTimecode(float* out, int frames, double& speed);
    void moveDeckTo(long target);

    std::atomic<int> decoderKind_{1};
    // Set by the audio thread while it uses a decoder.
    std::atomic<bool> decoding_{false};
    std::atomic<int> timecodeMode_{0};
    int lastNativePosition_ = 0;
    std::atomic<int> savedKeyLock_{0};
    CSoundSource* deck_;
    std::unique_ptr<CVinylDecode> nativeDecoder_;
    MPVT2Handle* timecodeDecoder_ = nullptr;
    int inputFrames_;
    std::unique_ptr<float[]> inputBuffer_;
};
