#pragma once
// Decodes one deck's video a little ahead of the deck's play position. A decoding thread
// ("videoSourceRenderer", every 25 ms) fills a ring of pictures and re-seeks the decoder when
// the position jumps; the thread that shows the video (the render thread) takes, once a pass,
// the picture nearest the position when it is a new one. No drawing here: the skin's
// ZUVideoSourceRenderer uploads what it is handed.
//
// Threads: the constructor, the destructor, followRequests, StartPlayback, StopPlayback and
// pinNewPicture/unpinPicture run on the showing thread; the decoding pass on its own thread;
// the seek callback on whatever thread seeks the audio. The ring takes no lock: a slot's time
// stamp is cleared before its pixels are rewritten and stored after them, and the slot being
// shown is pinned so the decoding thread passes over it.

#include "media/codecs/ZUDecoderVideo.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cstddef>
#include <memory>

class ZUThread;

class ZUVideoSourceDecoder {
public:
    static constexpr int kMaxSlots = 256;
    static constexpr int kDeckSlots = 128;
    static constexpr int kPreviewSlots = 20;
    // Decks keep their full ring up to this picture size; larger pictures share the same bytes.
    static constexpr std::size_t kDeckRingBytes = std::size_t{kDeckSlots} * 1920 * 1080 * 4;
    static constexpr double kLookAhead = 0.5;
    static constexpr double kLookAheadCdg = 0.15;
    static constexpr double kNearEnough = 1.0;  // seconds: a held picture this close needs no seek
    static constexpr int kFillAttempts = 64;
    static constexpr int kThreadPeriodMs = 25;
    static constexpr int kThreadLevel = 1;

    // Frame memory; tests put in one that fails. Null restores the aligned allocator.
    using Allocator = void* (*)(std::size_t bytes);
    using Deallocator = void (*)(void* pixels);
    static void setFrameAllocator(Allocator allocate, Deallocator release);
    // Tests that call the decoding pass themselves start no decoding thread.
    static void setDecodingThreadEnabled(bool enabled);

    // Takes the registered decoder of that player (decks: 0 and 1).
    ZUVideoSourceDecoder(int selfId, ZUAudioSignalSource* source);
    ~ZUVideoSourceDecoder();
    ZUVideoSourceDecoder(const ZUVideoSourceDecoder&) = delete;
    ZUVideoSourceDecoder& operator=(const ZUVideoSourceDecoder&) = delete;

    // Showing thread, once per pass: answers the decoder's start and stop requests.
    void followRequests();
    void StartPlayback();
    void StopPlayback();
    // Showing thread: the pixels (BGRA, the video's size) of the picture nearest the deck's
    // position when it is not the one shown last, pinned until unpinPicture; null otherwise.
    const unsigned char* pinNewPicture();
    void unpinPicture();

    int GetPlaying() const { return playing.load(); }
    int GetVideoWidth();
    int GetVideoHeight();
    bool isCdg() const { return decoder && decoder->IsCDG(); }
    int getSelfId() const { return selfId; }
    void GetVideoSourcePosAndLen(double& pos, double& len);

    // Slots in the ring of the current video (0 while idle).
    int getFrameCount() const { return frameCount; }
    // Decoder seeks the decoding thread made since the last start (any thread).
    int getSeekCount() const { return seeks.load(); }
    // The sample position of the last seek (-1: none yet).
    int getLastSeekSample() const { return lastSeekSample.load(); }

    // One decoding pass; the thread runs it every period. Tests call it directly.
    void DVThreadFunction();
    // Slots for a picture of this size at this frame rate (decks: self id 0 or 1).
    static int slotsFor(int selfId, int width, int height, double frameRate);

    friend void ZUVideoSourceDecoder_OnAnnounceSeekToSample(void* user, float seconds, int flag);

private:
    struct Slot {
        unsigned char* pixels = nullptr;
        std::atomic<double> timeStamp{-1};
    };

    static bool DV_thread_function(void* user);
    // Slot of a picture nearest to pos, -1 when none; distance out.
    int nearestSlot(double pos, double& distance) const;
    // Decodes into the slot after the write index; seekSample -1 decodes on.
    bool decodeOne(int seekSample, double& timeStamp);
    void freeSlots();

    const int selfId;
    std::atomic<int> playing{0};
    ZUDecoderVideo* decoder = nullptr;
    ZUAudioSignalSource* source;
    double lastShownTime = -1;  // showing thread
    std::unique_ptr<ZUThread> thread;
    Slot frames[kMaxSlots];
    int frameCount = 0;
    int writeIndex = -1;  // decoding thread (and StartPlayback before it runs)
    std::atomic<double> lastAudioTime{-1};
    std::atomic<int> primed{0};
    std::atomic<int> seekAnnounced{0};
    // The slot the showing thread is handing on; -1 none.
    std::atomic<int> pinned{-1};
    std::atomic<int> seeks{0};
    std::atomic<int> lastSeekSample{-1};
};

void ZUVideoSourceDecoder_OnAnnounceSeekToSample(void* user, float seconds, int flag);
