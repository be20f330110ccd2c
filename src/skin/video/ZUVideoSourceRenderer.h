#pragma once
// Keeps one deck's video in step with the deck's audio. A decoding thread
// ("videoSourceRenderer", every 25 ms) decodes pictures a little ahead of the deck's play
// position into a ring of frames and re-seeks the decoder when the position jumps; on every
// video pass the render thread picks the frame nearest the position and uploads it, only
// when it changed.
//
// Threads: the constructor, the destructor, RenderToTexture, StartPlayback and StopPlayback
// run on the render thread (its OpenGL context current); the decoding pass on its own thread;
// the seek callback on whatever thread seeks the audio. The ring takes no lock: a slot's time
// stamp is cleared before its pixels are rewritten and stored after them, and the slot being
// uploaded is pinned so the decoding thread passes over it.

#include "drawing/gl/ZUTexture.h"
#include "media/codecs/ZUDecoderVideo.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cstddef>
#include <memory>

class ZUThread;

class ZUVideoSourceRenderer {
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
    static constexpr int kVideoTextureTag = 1;
    static constexpr int kEffectTextureTag = 2;

    using TextureCreated = void (*)(ZUVideoSourceRenderer*);
    // Frame memory; tests put in one that fails. Null restores the aligned allocator.
    using Allocator = void* (*)(std::size_t bytes);
    using Deallocator = void (*)(void* pixels);
    static void setFrameAllocator(Allocator allocate, Deallocator release);
    // Tests that call the decoding pass themselves start no decoding thread.
    static void setDecodingThreadEnabled(bool enabled);

    ZUVideoSourceRenderer(int selfId, int useOpenGL, ZUAudioSignalSource* source, TextureCreated textureCreated);
    ~ZUVideoSourceRenderer();
    ZUVideoSourceRenderer(const ZUVideoSourceRenderer&) = delete;
    ZUVideoSourceRenderer& operator=(const ZUVideoSourceRenderer&) = delete;

    void StartPlayback();
    void StopPlayback();
    // Render thread, once per video pass.
    void RenderToTexture(void* ctx1, void* ctx2);

    int GetPlaying() const { return playing.load(); }
    int GetVideoWidth();
    int getUseOpenGL() const { return useOpenGL; }
    int getSelfId() const { return selfId; }
    void GetVideoSourcePosAndLen(double& pos, double& len, int noCallbacks);

    ZUTexture* getVideoTexture() const { return videoTexture.get(); }
    ZUTexture* getEffectTexture() const { return effectTexture.get(); }
    // Slots in the ring of the current video (0 while idle).
    int getFrameCount() const { return frameCount; }
    // Pictures uploaded so far (render thread).
    long getUploadCount() const { return uploads; }
    // Decoder seeks the decoding thread made since the last start (any thread).
    int getSeekCount() const { return seeks.load(); }
    // The sample position of the last seek (-1: none yet).
    int getLastSeekSample() const { return lastSeekSample.load(); }

    // One decoding pass; the thread runs it every period. Tests call it directly.
    void DVThreadFunction();
    // Slots for a picture of this size at this frame rate (decks: self id 0 or 1).
    static int slotsFor(int selfId, int width, int height, double frameRate);

    friend void ZUVideoSourceRenderer_OnAnnounceSeekToSample(void* renderer, float seconds, int flag);

private:
    struct Slot {
        unsigned char* pixels = nullptr;
        std::atomic<double> timeStamp{-1};
    };

    static bool DV_thread_function(void* renderer);
    // Slot of a picture nearest to pos, -1 when none; distance out.
    int nearestSlot(double pos, double& distance) const;
    // Decodes into the slot after the write index; seekSample -1 decodes on.
    bool decodeOne(int seekSample, double& timeStamp);
    void uploadSlot(int slot, bool cdg, void* ctx1, void* ctx2);
    void freeSlots();
    bool isCdg() { return decoder && decoder->IsCDG(); }

    std::unique_ptr<ZUTexture> videoTexture;
    std::unique_ptr<ZUTexture> effectTexture;
    TextureCreated textureCreated;
    const int selfId;
    std::atomic<int> playing{0};
    const int useOpenGL;
    ZUDecoderVideo* decoder = nullptr;
    ZUAudioSignalSource* source;
    double lastShownTime = -1;
    std::unique_ptr<ZUThread> thread;
    Slot frames[kMaxSlots];
    int frameCount = 0;
    int writeIndex = -1;  // decoding thread (and StartPlayback before it runs)
    std::atomic<double> lastAudioTime{-1};
    std::atomic<int> primed{0};
    std::atomic<int> seekAnnounced{0};
    // The slot the render thread is uploading; -1 none.
    std::atomic<int> pinned{-1};
    std::atomic<int> seeks{0};
    std::atomic<int> lastSeekSample{-1};
    long uploads = 0;
};

void ZUVideoSourceRenderer_OnAnnounceSeekToSample(void* renderer, float seconds, int flag);
