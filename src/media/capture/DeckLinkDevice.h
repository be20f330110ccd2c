#pragma once
// One opened capture card: its display modes, the choice of mode, starting and stopping the
// capture with the format fallbacks, format changes, and the conversion of each arriving
// picture and sound packet into its owner's picture buffers and sound ring.
//
// Threads: made, started and stopped on the notification thread (or the owner's destroying
// thread); VideoInputFrameArrived and VideoInputFormatChanged run on the card's capture thread.

#include "base/common/ZUString.h"
#include "media/capture/ZUCaptureDevice.h"
#include "signal/dspcore/ZUDeviceRateConverter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZULiveCapture;
class ZUYuvLookupTables;

class DeckLinkDevice : public ZUCaptureInputCallback {
public:
    // Takes over one reference to the card.
    DeckLinkDevice(ZULiveCapture* owner, ZUCaptureCard* card);
    ~DeckLinkDevice() override;

    bool init();
    // The preview callback is not used.
    bool startCapture(int modeIndex, void* previewCallback = nullptr);
    // Stops the streams and disables the input; no callback runs after it.
    void stopCapture();
    ZUString getDisplayModeName(int modeIndex);
    // The first mode of that size, scan and rate (within 0.01); -1 when none.
    int getVideoModeIndexForDetails(int width, int height, double frameRate, bool interlaced);

    int VideoInputFormatChanged(uint32_t events, ZUCaptureDisplayMode* mode, uint32_t detectedFlags) override;
    int VideoInputFrameArrived(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) override;

    void createLookupTables();
    // An 8-bit 4:2:2 picture to 3-byte pixels; false (nothing written) for another format.
    bool yuvToRGB(ZUCaptureVideoFrame* picture, uint8_t* out, bool blueFirst);

    bool isCapturing() const { return capturing_.load(); }
    ZUCaptureCard* getCard() const { return deckLink_; }
    const ZUString& getName() const { return name_; }

private:
    bool enableVideo(uint32_t displayMode, uint32_t flags, const char* failure);
    bool enableAudio();
    void takeSound(ZUCaptureAudioPacket* sound);
    void takeConvertedPicture(ZUCaptureVideoFrame* picture);
    void takeTablePicture(ZUCaptureVideoFrame* picture);
    bool pictureFits(ZUCaptureVideoFrame* picture, int bytesPerPixel);
    void logOnce(std::atomic<bool>& logged, const char* text);

    ZUCaptureCard* deckLink_;
    ZUCaptureInput* deckLinkInput_ = nullptr;
    std::atomic<bool> capturing_{false};
    ZULiveCapture* owner_;
    std::vector<ZUCaptureDisplayMode*> modeList_;
    ZUString name_;
    bool supportsFormatDetection_ = false;
    ZUCaptureOutput* deckLinkOutput_ = nullptr;
    ZUCaptureConverter* converter_ = nullptr;
    ZUCaptureVideoFrame* rgbFrame_ = nullptr;
    std::unique_ptr<ZUYuvLookupTables> tables_;
    uint32_t audioSampleBits_ = 16;
    // Capture thread: the packet as float at 48 kHz, and its converter to the engine's rate.
    std::unique_ptr<float[]> soundIn_;
    ZUDeviceRateConverter soundConverter_;
    std::atomic<bool> loggedLargePicture_{false};
    std::atomic<bool> loggedLargeSound_{false};
    std::atomic<bool> loggedUnreadablePicture_{false};
};
