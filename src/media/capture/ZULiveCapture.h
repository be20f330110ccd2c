#pragma once
// The live input's capture, drawing nothing: opens every capture card that arrives, captures on
// the first one in the display mode nearest the request, keeps the newest picture (RGB) for the
// thread that shows it, and delivers the card's sound, resampled to 44100 Hz, as an audio
// source. The skin's ZULiveVideoTexture uploads the pictures.
//
// Threads:
// - the backend's notification thread: deviceArrivedCallback, deviceRemovedCallback;
// - the card's capture thread: the picture and sound writers (through DeckLinkDevice);
// - the showing thread (the render thread): construction, destruction, takeNewestPicture,
//   takeReleaseRequest;
// - the audio thread: GetSamples (no lock, no allocation, never waits).
// Pictures pass through three buffers and atomic indexes, so the capture thread never writes
// the one being shown; the sound through a single-producer single-consumer ring, the
// installed ZUCaptureSound that the mixer plays when there is one, else its own.

#include "media/capture/ZUCaptureDevice.h"
#include "media/capture/ZUCaptureSound.h"
#include "signal/dspcore/ZUAudioSignalSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DeckLinkDevice;
class DeckLinkDeviceDiscovery;
class ZUCaptureCard;

class ZULiveCapture : public ZUAudioSignalSource {
public:
    // Pixel format selectors of a stored picture.
    static constexpr uint8_t kSelectorBGRA = 0;
    static constexpr uint8_t kSelectorBGR = 1;

    struct Picture {
        std::unique_ptr<uint8_t[]> bytes;
        int width = 0;
        int height = 0;
        uint8_t selector = kSelectorBGR;
    };

    ZULiveCapture(int selfId, int width, int height, double frameRate, bool interlaced);
    ~ZULiveCapture() override;
    ZULiveCapture(const ZULiveCapture&) = delete;
    ZULiveCapture& operator=(const ZULiveCapture&) = delete;

    // Showing thread: the newest published picture, or null when none came since the last call.
    // It stays the caller's until the next call.
    const Picture* takeNewestPicture();
    // Showing thread: true once after the capturing card left; its last picture should go.
    bool takeReleaseRequest() { return pictureReleasing_.exchange(false); }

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
    // Open devices (any thread; a snapshot).
    int getDeviceCount();

private:
    static constexpr int kFreshBit = 4;
    static constexpr int kIndexMask = 3;

    Picture pictures_[3];
    int writing_ = 0;                 // capture thread
    std::atomic<int> handedOver_{1};  // index, with kFreshBit when not yet taken
    int reading_ = 2;                 // showing thread
    std::unique_ptr<ZUCaptureSound> ownSound_;
    ZUCaptureSound* sound_;
    std::atomic<bool> pictureReleasing_{false};
    int selfId_;
    int requestedWidth_;
    int requestedHeight_;
    double requestedFrameRate_;
    bool requestedInterlaced_;
    std::mutex devicesLock_;
    std::vector<DeckLinkDevice*> devices_;
    DeckLinkDeviceDiscovery* discovery_ = nullptr;
};
