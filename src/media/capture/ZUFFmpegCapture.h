#pragma once
// The capture backend over FFmpeg's input devices: a card is a video input (a video4linux
// device, or any input FFmpeg opens by format and address, such as its virtual test sources)
// with, when it has one, a sound input (the card's ALSA capture device). Each card's input
// decodes on its own threads (one for pictures, one for sound), converts with libswscale and
// libswresample, and calls the input callback with the calls of both threads serialised.
// Discovery runs a scan of the cards present on its notification thread, at once and then
// periodically, and reports the cards that arrived and left since the last scan.

#include "media/capture/ZUCaptureDevice.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A picture size and rate a card offers; a zero size leaves both to the device.
struct ZUCaptureModeDetails {
    int width = 0;
    int height = 0;
    int rateNum = 0;  // frames per rateDen seconds; 0 leaves the rate to the device
    int rateDen = 1;
    // FFmpeg's name of the pixel format or compressed stream the device sends in this mode
    // ("yuyv422", "mjpeg"); empty leaves it to the device.
    std::string inputFormat;
    bool operator==(const ZUCaptureModeDetails&) const = default;
};

struct ZUCaptureSourceDetails {
    std::string name;
    std::string videoFormat;
    std::string videoAddress;
    std::string audioFormat;  // empty: the card has no sound
    std::string audioAddress;
    // Best first (the live input captures in the first when none is what it asked for); empty:
    // a video4linux device's own list is asked when the card is opened, else the device decides.
    std::vector<ZUCaptureModeDetails> modes;
    // A virtual source makes pictures and sound as fast as they are read: they are handed on at
    // the pace of their time stamps.
    bool paced = false;
    bool operator==(const ZUCaptureSourceDetails&) const = default;
};

// The cards present now; called on the notification thread.
using ZUCaptureScan = std::function<std::vector<ZUCaptureSourceDetails>()>;

class ZUFFmpegCaptureBackend : public ZUCaptureBackend {
public:
    ZUFFmpegCaptureBackend(ZUCaptureScan scan, std::chrono::milliseconds interval);
    ZUCaptureDiscovery* createDiscovery() override;
    ZUCaptureConverter* createConverter() override;

private:
    ZUCaptureScan scan_;
    std::chrono::milliseconds interval_;
};

// Only these FFmpeg input formats are opened: the capture devices and the virtual sources.
bool isCaptureFormatAllowed(const std::string& format);

// "format:address" (the address may hold colons itself) into its parts; false when either is
// missing.
bool parseCaptureSource(const std::string& text, std::string& format, std::string& address);

// A test source as a card: video and sound each "format:address" (sound may be null or empty);
// false, with the reason logged, when the video is not an allowed format and address.
bool captureTestSource(const char* video, const char* sound, ZUCaptureSourceDetails& card);

// The program's backend (start-up installs it in the capture links): the FFmpeg backend over the
// video4linux devices present and, when a run names one in DRAVIK_CAPTURE_TEST_VIDEO (and
// DRAVIK_CAPTURE_TEST_SOUND), a test source. Made on the first call, kept for the process.
ZUCaptureBackend* programCaptureBackend();
