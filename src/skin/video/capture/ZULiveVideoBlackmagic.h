#pragma once
// The live input: opens every capture card that arrives, captures on the first one in the
// display mode nearest the request, keeps the newest picture as RGB for the video output to
// draw over the mix, and delivers the card's sound, resampled to 44100 Hz, as an audio source.
//
// Threads:
// - the backend's notification thread: deviceArrivedCallback, deviceRemovedCallback;
// - the card's capture thread: the picture and sound writers (through DeckLinkDevice);
// - the render thread: construction, destruction, renderToTexture, getTexture;
// - the audio thread: GetSamples (no lock, no allocation, never waits).
// Pictures pass through three buffers and atomic indexes, so the capture thread never writes
// the one being uploaded; the sound through a single-producer single-consumer ring, the
// installed ZUCaptureSound that the mixer plays when there is one, else its own.

#include "media/capture/ZUCaptureDevice.h"
#include "media/capture/ZUCaptureSound.h"
#include "signal/dspcore/ZUAudioSignalSource.h"
#include "skin/video/ZUVideoOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DeckLinkDevice;
class DeckLinkDeviceDiscovery;
class ZUCaptureCard;

// The frame rate asked of the card; above 30 it is a field rate.
constexpr double cfg_live_video_fps = 59.94;

class ZULiveVideoBlackmagic : public ZUAudioSignalSource, public ZULiveVideoInput {
public:
    // Pixel format selectors of a stored picture.
    static constexpr uint8_t kSelectorBGRA = 0;
    static constexpr uint8_t kSelectorBGR = 1;

    ZULiveVideoBlackmagic(int selfId, int useOpenGL, int width, int height, double frameRate, bool interlaced);
    ~ZULiveVideoBlackmagic() override;
    ZULiveVideoBlackmagic(const ZULiveVideoBlackmagic&) = delete;
    ZULiveVideoBlackmagic& operator=(const ZULiveVideoBlackmagic&) = delete;

    // Render thread.
    void renderToTexture(void* ctx1, void* ctx2) override;
    ZUTexture* getTexture() override { return texture_; }

    // Audio thread.
    void GetSamples(float* buffer, int frames) override;
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return -1; }
    int GetCurrentPos() override { return -1; }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

    // Notification thread.
    void deviceArrivedCallback(ZUCaptureCard* card);
    void deviceRemovedCallback(ZUCaptureCard* card);

    // The capturing device's capture thread: fill the buffer given by pictureBuffer (room for
    // kLiveFrameBufferBytes), then publish it.
    uint8_t* pictureBuffer();
    void publishPicture(int width, int height, uint8_t selector);
    // All or nothing; false when the ring lacks room.
    bool storeSound(const float* frames, int count);
    // Any thread: the audio reader drops what the ring holds before its next read.
    void emptyAudioRing();

    int getSelfId() const { return selfId_; }
    int getUseOpenGL() const { return useOpenGL_; }
    // Open devices (any thread; a snapshot).
    int getDeviceCount();

private:
    struct Picture {
        std::unique_ptr<uint8_t[]> bytes;
        int width = 0;
        int height = 0;
        uint8_t selector = kSelectorBGR;
    };
    static constexpr int kFreshBit = 4;
    static constexpr int kIndexMask = 3;

    // Render thread: the newest published picture, or null.
    Picture* takeNewestPicture();

    Picture pictures_[3];
    int writing_ = 0;                 // capture thread
    std::atomic<int> handedOver_{1};  // index, with kFreshBit when not yet taken
    int reading_ = 2;                 // render thread
    std::unique_ptr<ZUCaptureSound> ownSound_;
    ZUCaptureSound* sound_;
    std::atomic<bool> pictureReleasing_{false};
    ZUTexture* texture_ = nullptr;
    int selfId_;
    int useOpenGL_;
    int requestedWidth_;
    int requestedHeight_;
    double requestedFrameRate_;
    bool requestedInterlaced_;
    std::mutex devicesLock_;
    std::vector<DeckLinkDevice*> devices_;
    DeckLinkDeviceDiscovery* discovery_ = nullptr;
};

// Start-up: makes the video output create its live input as this class.
void installLiveVideoCapture();
