#pragma once
// Plays a track on the headphones only, for pre-listening from the library. Its
// "streamingPreview" thread decodes ahead into a ring and the audio thread takes whole
// blocks out of it.
//
// Threads:
// - main thread: OpenFileName, Close, SetPosition, SetPlaying, the getters. GetCurrentPos
//   also delivers the end of a track to the end callback on the thread that polls it.
// - "streamingPreview": decodes one second at a time while less than one second is ready.
// - audio thread: GetSamples. It takes no lock, allocates nothing and never waits: a
//   block not ready yet is silence and a wake-up of the streaming thread.
// The ring has one producer (the streaming thread) and one consumer (the audio thread), so
// only the audio thread empties it: a jump or a new file raises a request, the streaming
// thread stops filling and acknowledges it, the audio thread empties the ring, and only
// then the streaming thread fills from the new position.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUString.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <memory>

class ZUMasterCodec;
class ZUThread;

class ZUPreviewPlayer : public ZUAudioSignalSource {
public:
    static constexpr int kRingBytes = 705600;                             // 2 s of stereo floats
    static constexpr int kRefillBelow = kEngineRate * 2 * sizeof(float);  // 1 s
    static constexpr int kReadFrames = kEngineRate;
    static constexpr int kEventEnded = 1;

    // callback(status, tag, selfId); status 1: the track ran out.
    using EndCallback = void (*)(int status, int tag, int selfId);

    // timerOnly non-zero: the player decodes nothing and its position follows the clock
    // (44.1 frames per millisecond) while it plays.
    ZUPreviewPlayer(int index, int playOnOpen, int timerOnly);
    ~ZUPreviewPlayer() override;
    ZUPreviewPlayer(const ZUPreviewPlayer&) = delete;
    ZUPreviewPlayer& operator=(const ZUPreviewPlayer&) = delete;

    // Opening the file already open closes it and returns true.
    bool OpenFileName(ZUString path);
    void Close();
    void SetPlaying(int on);
    int GetPlaying();
    void SetPosition(int frames);
    // Delivers a pending end to the end callback first.
    int GetCurrentPos() override;
    int GetCurrentPosNoCallbacks();
    int GetLength() override;
    double getLengthSeconds() const { return lengthSeconds_.load(); }
    ZUString getFileName() const { return fileName_; }

    // ---- ZUAudioSignalSource ----
    void GetSamples(float* buffer, int frames) override;  // audio thread
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 0.0f; }
    void BeforeGetSamples(int) override {}

    void SetMixInPoint(double seconds) override;
    void SetMixOutPoint(double seconds) override;
    void SetMixInPointFrames(int frames) override;
    void SetMixOutPointFrames(int frames) override;
    double GetMixInPoint() override { return mixInSeconds_; }
    double GetMixOutPoint() override { return mixOutSeconds_; }
    int GetMixInPointFrames() override { return mixInFrames_; }
    int GetMixOutPointFrames() override { return mixOutFrames_; }

    std::atomic<EndCallback> endCallback{nullptr};
    std::atomic<int> tag{-1};

private:
    static bool streaming_thread_function(void* self);
    void AsyncStreamingFunction();
    // Asks for an empty ring and a restart of decoding at `frames`.
    void requestRestart(int frames);
    int timerPosition();
    void wakeStreaming();

    const int index_;
    const int playOnOpen_;
    const int timerOnly_;
    ZUString fileName_;  // main thread
    std::unique_ptr<ZUMasterCodec> decoder_;
    // The main thread opens and closes the decoder, the streaming thread reads from it.
    ZUCriticalSection decoderLock_;

    std::atomic<int> opened_{0};
    std::atomic<int> playing_{0};
    std::atomic<int> length_{0};
    std::atomic<double> lengthSeconds_{0.0};
    std::atomic<int> playPosition_{0};    // frames handed to the mixer
    std::atomic<int> decodePosition_{0};  // frames read from the file; streaming thread writes
    std::atomic<int> events_{0};
    std::atomic<int> endSignalled_{0};

    // The emptying hand-over described above.
    std::atomic<int> restartRequest_{0};  // main thread raises
    std::atomic<int> restartTarget_{0};
    std::atomic<int> producerRequest_{0};  // streaming thread: the request it now fills for
    std::atomic<int> emptiedRequest_{0};   // audio thread: the request whose ring it emptied

    // Timer-only players: the clock reading and position when play last started.
    std::atomic<long long> timerStartUs_{0};
    std::atomic<int> timerBase_{0};

    std::unique_ptr<float[]> decodeBuffer_;
    ZUSpscRingBuffer ring_{kRingBytes};

    double mixInSeconds_ = 0.0;
    double mixOutSeconds_ = -1.0;
    int mixInFrames_ = 0;
    int mixOutFrames_ = -1;

    std::unique_ptr<ZUThread> thread_;  // last: started when everything else exists
};
