#pragma once
// A capture backend for tests and benchmarks: scripted cards and display modes, a failure for
// any chosen call, pictures and sound delivered by the caller or by the card's own thread at
// the mode's rate, format changes, arrival and removal.
//
// Threads: the caller of addCard/removeCard is the notification thread; the caller of deliver
// and changeFormat (or the card's pushing thread) is the capture thread.

#include "media/capture/ZUCaptureDevice.h"
#include "media/capture/ZUCaptureLinks.h"
#include "media/capture/ZUCaptureSound.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ZUFakeModeInfo {
    std::string name;
    uint32_t code = 0;
    int width = 0;
    int height = 0;
    int64_t frameDuration = 0;
    int64_t timeScale = 0;
    uint32_t fieldDominance = kCaptureProgressiveFrame;
    bool rateUnavailable = false;
};

// A picture or a frame made for converted pictures.
class ZUFakeCapturePicture : public ZUCaptureVideoFrame {
public:
    // rowBytes 0: tightly packed for the format (2 bytes a pixel for 4:2:2, 4 for BGRA).
    ZUFakeCapturePicture(int width, int height, uint32_t pixelFormat, int rowBytes = 0);
    int getWidth() override { return width; }
    int getHeight() override { return height; }
    int getRowBytes() override { return rowBytes; }
    uint32_t getPixelFormat() override { return pixelFormat; }
    int32_t getFlags() override { return flags; }
    int getBytes(void** out) override;
    // Sets the pixel (x, y), which must be even for 4:2:2, and its pair partner.
    void setYCbCr(int x, int y, uint8_t luma, uint8_t cb, uint8_t cr);

    int width, height, rowBytes;
    uint32_t pixelFormat;
    int32_t flags = 0;
    std::vector<uint8_t> bytes;
};

class ZUFakeCaptureSound : public ZUCaptureAudioPacket {
public:
    // Stereo samples of 16 or 32 bits; the left channel counts up, the right is its negation.
    ZUFakeCaptureSound(int frames, int sampleBits);
    int getSampleFrameCount() override { return frames; }
    int getBytes(void** out) override;

    int frames;
    std::vector<uint8_t> bytes;
};

// 8-bit 4:2:2 colour bars (white, yellow, cyan, green, magenta, red, blue, black) over the top
// three quarters and a luma ramp below, shifted right by phase pixels.
ZUFakeCapturePicture* makeColourBarPicture(int width, int height, int phase);
// Full-range ITU-R BT.601, the converter's and the tests' reference.
void rgbToYCbCr(int r, int g, int b, uint8_t& y, uint8_t& cb, uint8_t& cr);
void yCbCrToRgb(int y, int cb, int cr, int& r, int& g, int& b);

class ZUFakeCaptureInput;

class ZUFakeCaptureCard : public ZUCaptureCard {
public:
    ZUFakeCaptureCard(std::string name, std::vector<ZUFakeModeInfo> modes);
    ~ZUFakeCaptureCard() override;

    int queryInput(ZUCaptureInput** input) override;
    int queryAttributes(ZUCaptureAttributes** attributes) override;
    int queryOutput(ZUCaptureOutput** output) override;
    int getDisplayName(std::string* name) override;

    // Makes every later call whose log entry begins with this text fail ("startStreams",
    // "enableVideoInput 2vuy", "enableAudioInput 16", "queryOutput", "createVideoFrame" ...).
    void failCall(const std::string& call);
    void clearFailures();
    bool fails(const std::string& entry);
    // Log entries of the calls made so far, in order.
    std::vector<std::string> calls();
    void logCall(const std::string& entry);

    // As the capture thread: hands the picture and sound to the callback while the streams
    // run; false (nothing delivered) otherwise.
    bool deliver(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound);
    // As the capture thread: tells the callback the input changed to the mode of that index.
    bool changeFormat(uint32_t events, int modeIndex, uint32_t detectedFlags);
    // The card's own thread delivers these at the enabled mode's rate while the streams run;
    // takes over one reference to each (the sound may be null).
    void pushAtModeRate(ZUFakeCapturePicture* picture, ZUFakeCaptureSound* sound);
    // Pictures the own thread delivered.
    long pushed();

    bool isStreaming();
    bool hasCallback();
    uint32_t enabledDisplayMode();
    uint32_t enabledPixelFormat();
    uint32_t enabledVideoFlags();
    uint32_t enabledSampleBits();

    bool supportsFormatDetection = true;
    bool hasAttributes = true;
    bool hasDisplayName = true;

private:
    friend class ZUFakeCaptureInput;
    std::string name_;
    std::vector<ZUFakeModeInfo> modes_;
    ZUFakeCaptureInput* input_;
    std::mutex logLock_;
    std::vector<std::string> calls_;
    std::set<std::string> failures_;
};

class ZUFakeCaptureBackend : public ZUCaptureBackend {
public:
    ZUFakeCaptureBackend();
    ~ZUFakeCaptureBackend() override;

    ZUCaptureDiscovery* createDiscovery() override;
    ZUCaptureConverter* createConverter() override;

    // Takes a reference; the installed callback hears of the card at once.
    void addCard(ZUFakeCaptureCard* card);
    void removeCard(ZUFakeCaptureCard* card);
    // Whether a live input is listening.
    bool isInstalled();

    bool withDiscovery = true;
    bool withConverter = false;

private:
    class Discovery;
    Discovery* discovery_;
};
