#pragma once
// The decoder a deck's master decoder tries first: video files and CDG karaoke graphics.
// Its sound goes to the deck like any audio (on the deck's loading thread); its pictures are
// pulled by the deck's video renderer, which finds the decoder by player id.
//
// Start and stop protocol with the renderer, through the state word:
// - open sets it to kStartRequest once everything is open;
// - close raises kStopRequest and, while a renderer is attached, waits (in 10 ms steps,
//   bounded) until the renderer has let go and cleared the word; without a renderer it
//   clears the word itself and does not wait;
// - the renderer reads the word with getStateWord, acts, then clears it with clearStateWord
//   (an atomic exchange); its decoding thread leaves the decoder alone while the word is
//   not 0.
// The picture calls (GetNextFrame and the frame queries) may come from the renderer's
// threads while the loading thread opens, reads sound or closes: they are serialised
// with the stream changes by an internal lock. None of this runs on the audio thread.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUEngineRate.h"
#include "media/codecs/ZUCodecBase.h"
#include "media/codecs/ZUFFMpegAudio.h"
#include "media/codecs/ZUFFMpegVideo.h"

#include <atomic>

class ZUDecoderVideo : public ZUCodecBase {
public:
    static constexpr int kStartRequest = 128;
    static constexpr int kStopRequest = 256;
    static constexpr int kRegistrySize = 128;
    // How long close waits for an attached renderer that does not answer.
    static constexpr int kStopWaitMs = 2000;

    using SeekCallback = void (*)(void* user, float seconds, int flag);

    // Registers the decoder under its player id when that is 0 to 127.
    explicit ZUDecoderVideo(int playerId);
    // Leaves the registry (its own entry only), then closes.
    ~ZUDecoderVideo() override;

    // The registered decoder, or null (ids outside 0 to 127, empty entries).
    static ZUDecoderVideo* getCodecById(int playerId);
    // The master decoders' maker for this decoder.
    static ZUCodecBase* create(int playerId) { return new ZUDecoderVideo(playerId); }

    // RGBA instead of BGRA pictures (see ZUFFMpegVideo); before open.
    void setRGBAOutput(bool rgba) { video_.setRGBAOutput(rgba); }
    bool open(OpenStruct* os) override;
    int getSamples(char* buffer, int frames, int startFrame) override;
    int putSamples(const char* buffer, int frames) override { return 0; }
    bool getNeedEndianConversion() override { return false; }
    float getSeconds() override;
    void close() override;
    const char* getCodecName() override { return "ffmpeg-video"; }
    void announceSeekToSample(int sample, bool flag) override;
    // The pictures and the sound would both have to read the one caller's stream.
    bool canOpenStream() override { return false; }
    int64_t getLostFrames() const override { return audio_.lostFrames(); }
    int64_t getLongestSoundRun() const override { return audio_.longestSoundRun(); }

    int GetSampleRate();
    double GetFrameRate();
    int GetFrameWidth();
    int GetFrameHeight();
    double GetFirstFramePts();
    // How often reading the next picture has started the video over since the last seek.
    int GetLoopCount();
    bool IsCDG();
    // The picture of the audio position samplePos (-1: the next one); see ZUFFMpegVideo.
    bool GetNextFrame(void* pixels, double* time, int samplePos);
    void SetOnAnnounceSeekToSampleCallBack(SeekCallback callback, void* user);

    // Renderer side of the protocol above.
    int getStateWord() const { return stateWord_.load(); }
    int clearStateWord() { return stateWord_.exchange(0); }
    void attachRenderer() { rendererAttached_.store(true); }
    // The renderer is gone: close no longer waits for it.
    void detachRenderer() { rendererAttached_.store(false); }

    bool isOpened() const { return opened_.load(); }
    bool hasNoAudio() const { return noAudio_; }

private:
    bool openPicturesAndSound(OpenStruct* os, bool cdg);
    void waitForRenderer();

    std::atomic<int> stateWord_{0};
    std::atomic<bool> rendererAttached_{false};
    std::atomic<bool> opened_{false};
    bool noAudio_ = false;
    ZUFFMpegAudio audio_;
    ZUFFMpegVideo video_;
    // Guards video_ and the values the picture side takes from the sound at open.
    ZUCriticalSection pictureLock_;
    int audioRate_ = kEngineRate;
    double audioPtsStart_ = 0;
    ZUCriticalSection callbackLock_;
    SeekCallback seekCallback_ = nullptr;
    void* seekUser_ = nullptr;
};
