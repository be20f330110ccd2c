#pragma once
// The program's own interface to video capture cards: discovery with arrival and removal
// notifications, cards with display modes, an input that delivers pictures and sound packets to
// a callback, frames made for converted pictures and an optional picture converter. A backend
// provides the discovery and the converter; the default backend finds no card, and a fake one
// (tests/support/ZUCaptureFake.h) serves the tests.
//
// Every object is reference counted (starting at 1, atomic); calls return kCaptureOk on success.
// Threads: notifications come on the backend's notification thread, the input callback on its
// capture thread. uninstallDeviceNotifications and stopStreams wait for a call in progress;
// after they return no further call of the respective callback is made.

#include <atomic>
#include <cstdint>
#include <string>

constexpr int kCaptureOk = 0;
constexpr int kCaptureFail = -1;

// Four-character codes as the cards spell them: fourCC("Hi59") == 0x48693539.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// Pixel formats.
constexpr uint32_t kCapturePixel8BitYUV = fourCC("2vuy");  // Cb Y0 Cr Y1, 8 bits each
constexpr uint32_t kCapturePixel10BitYUV = fourCC("v210");
constexpr uint32_t kCapturePixel10BitRGB = fourCC("r210");
constexpr uint32_t kCapturePixel8BitBGRA = fourCC("BGRA");
// Field dominance of a display mode.
constexpr uint32_t kCaptureUnknownFieldDominance = 0;
constexpr uint32_t kCaptureLowerFieldFirst = fourCC("lowr");
constexpr uint32_t kCaptureUpperFieldFirst = fourCC("uppr");
constexpr uint32_t kCaptureProgressiveFrame = fourCC("prog");
constexpr uint32_t kCaptureProgressiveSegmentedFrame = fourCC("psf ");
// The attribute telling whether the card detects the input format.
constexpr uint32_t kCaptureAttributeSupportsFormatDetection = fourCC("infd");
// Flags of enableVideoInput.
constexpr uint32_t kCaptureEnableFormatDetection = 1;
// Events and detected flags of a format change.
constexpr uint32_t kCaptureDisplayModeChanged = 1;
constexpr uint32_t kCaptureFieldDominanceChanged = 2;
constexpr uint32_t kCaptureColorspaceChanged = 4;
constexpr uint32_t kCaptureDetectedYCbCr422 = 1;
constexpr uint32_t kCaptureDetectedRGB444 = 2;
// A picture whose flags carry this bit (its sign) has no input source behind it.
constexpr int32_t kCaptureFrameHasNoInputSource = INT32_MIN;
// 1920 x 1080 at four bytes a pixel: the largest picture kept.
constexpr int kLiveFrameBufferBytes = 1920 * 1080 * 4;

class ZUCaptureObject {
public:
    virtual ~ZUCaptureObject() = default;
    uint32_t AddRef() { return refs_.fetch_add(1) + 1; }
    // Deletes the object when the count reaches 0.
    uint32_t Release() {
        const uint32_t left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }
    uint32_t refCount() const { return refs_.load(); }

private:
    std::atomic<uint32_t> refs_{1};
};

class ZUCaptureDisplayMode : public ZUCaptureObject {
public:
    virtual std::string getName() = 0;
    virtual uint32_t getDisplayMode() = 0;  // its four-character code
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    // The duration of one frame in units of 1/timeScale seconds.
    virtual int getFrameRate(int64_t* frameDuration, int64_t* timeScale) = 0;
    virtual uint32_t getFieldDominance() = 0;
};

class ZUCaptureDisplayModeIterator : public ZUCaptureObject {
public:
    // Gives the next mode with a reference for the caller; fails after the last.
    virtual int next(ZUCaptureDisplayMode** mode) = 0;
};

class ZUCaptureVideoFrame : public ZUCaptureObject {
public:
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getRowBytes() = 0;
    virtual uint32_t getPixelFormat() = 0;
    virtual int32_t getFlags() = 0;
    virtual int getBytes(void** bytes) = 0;
};

// Interleaved stereo samples of the width audio input was enabled with.
class ZUCaptureAudioPacket : public ZUCaptureObject {
public:
    virtual int getSampleFrameCount() = 0;
    virtual int getBytes(void** bytes) = 0;
};

class ZUCaptureInputCallback : public ZUCaptureObject {
public:
    virtual int VideoInputFormatChanged(uint32_t events, ZUCaptureDisplayMode* mode, uint32_t detectedFlags) = 0;
    // Either argument may be null.
    virtual int VideoInputFrameArrived(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) = 0;
};

class ZUCaptureInput : public ZUCaptureObject {
public:
    virtual int getDisplayModeIterator(ZUCaptureDisplayModeIterator** iterator) = 0;
    // Holds a reference to the callback until it is replaced (null clears it).
    virtual int setCallback(ZUCaptureInputCallback* callback) = 0;
    virtual int enableVideoInput(uint32_t displayMode, uint32_t pixelFormat, uint32_t flags) = 0;
    virtual int enableAudioInput(uint32_t sampleRate, uint32_t sampleBits, uint32_t channels) = 0;
    virtual int disableVideoInput() = 0;
    virtual int disableAudioInput() = 0;
    virtual int startStreams() = 0;
    virtual int stopStreams() = 0;
    virtual int pauseStreams() = 0;
    virtual int flushStreams() = 0;
};

class ZUCaptureOutput : public ZUCaptureObject {
public:
    virtual int createVideoFrame(int width, int height, int rowBytes, uint32_t pixelFormat, uint32_t flags,
                                 ZUCaptureVideoFrame** frame) = 0;
};

class ZUCaptureAttributes : public ZUCaptureObject {
public:
    virtual int getFlag(uint32_t attribute, bool* value) = 0;
};

// One card. The query calls give a reference for the caller or fail.
class ZUCaptureCard : public ZUCaptureObject {
public:
    virtual int queryInput(ZUCaptureInput** input) = 0;
    virtual int queryAttributes(ZUCaptureAttributes** attributes) = 0;
    virtual int queryOutput(ZUCaptureOutput** output) = 0;
    virtual int getDisplayName(std::string* name) = 0;
};

class ZUCaptureDeviceNotificationCallback : public ZUCaptureObject {
public:
    virtual int DeckLinkDeviceArrived(ZUCaptureCard* card) = 0;
    virtual int DeckLinkDeviceRemoved(ZUCaptureCard* card) = 0;
};

class ZUCaptureDiscovery : public ZUCaptureObject {
public:
    // Holds a reference to the callback while installed; cards already present arrive at once.
    virtual int installDeviceNotifications(ZUCaptureDeviceNotificationCallback* callback) = 0;
    virtual int uninstallDeviceNotifications() = 0;
};

class ZUCaptureConverter : public ZUCaptureObject {
public:
    virtual int convertFrame(ZUCaptureVideoFrame* source, ZUCaptureVideoFrame* destination) = 0;
};

class ZUCaptureBackend {
public:
    virtual ~ZUCaptureBackend() = default;
    // Null when the backend has none; otherwise a reference for the caller.
    virtual ZUCaptureDiscovery* createDiscovery() = 0;
    virtual ZUCaptureConverter* createConverter() = 0;
};
