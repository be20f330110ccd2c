/*
 * Drives one capture card from opening to the delivery of its pictures and sound. init() must
 * succeed first: it fetches the input, collects the display modes and settles how pictures become
 * RGB, by the backend's converter or by lookup tables. startCapture() then installs the device as
 * the input's callback, and each arrival is converted and handed to the owner. Mode numbers are
 * positions in modeList_ throughout. The sample width chosen by enableAudio() is shared with
 * takeSound(), and a format change repeats the enabling steps on the capture thread.
 */
#include "media/capture/DeckLinkDevice.h"
#include "media/capture/ZUCaptureLinks.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "media/capture/ZULiveCapture.h"
#include "media/capture/ZUYuvLookupTables.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSoundRate = 48000;
constexpr uint32_t kSoundChannels = 2;
// Sizes both soundIn_ and the rate converter, so takeSound() must refuse longer packets. At 48000
// frames a second this is one second of sound.
constexpr int kLargestPacketFrames = 48000;
// Narrow enough to keep 29.97 apart from 30, which differ by 0.03, yet a request for 23.976 still
// matches the listed 23.98.
constexpr double kRateTolerance = 0.01;

// The frame rate of each display mode code, for modes that cannot report theirs (or whose
// frame is shorter than a second, the common case: the code then decides).
struct ModeRate {
    double rate;
    // Rows with fewer than six codes are filled up with null pointers, which the search has to
    // skip.
    const char* codes[6];
};
constexpr ModeRate kModeRates[] = {
    {23.98, {"23ps", "2d23", "2k23", "4d23", "4k23", "nt23"}},
    {24, {"24ps", "2d24", "2k24", "4d24", "4k24"}},
    {25, {"2d25", "2k25", "4d25", "4k25", "Hp25", "palp"}},
    {29.97, {"4k29", "Hp29", "ntsp"}},
    {30, {"4k30", "Hp30"}},
    {50, {"Hi50", "Hp50", "hp50", "pal "}},
    {59.94, {"Hi59", "Hp59", "hp59", "ntsc"}},
    {60, {"Hi60", "Hp60", "hp60"}},
};

// Packs four characters with the first in the highest byte, the same layout as fourCC(), so "ntsc"
// becomes 0x6E747363. The text must have at least four characters. Case and trailing spaces count,
// which is why "pal " is written with its space.
uint32_t codeOf(const char* text) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

double rateOfModeCode(uint32_t code) {
    for (const ModeRate& entry : kModeRates)
        for (const char* text : entry.codes)
            if (text && codeOf(text) == code) return entry.rate;
    // No listed code matched. The 0 then fails to match any ordinary requested rate.
    return 0;
}

// Gives null for a value outside the list, and the caller then logs no dominance line.
const char* fieldDominanceText(uint32_t dominance) {
    switch (dominance) {
        case kCaptureUnknownFieldDominance:
            return "unknown";
        case kCaptureLowerFieldFirst:
            return "lower field first";
        case kCaptureProgressiveFrame:
            return "progressive";
        case kCaptureProgressiveSegmentedFrame:
            return "progressive segmented frame";
        case kCaptureUpperFieldFirst:
            return "upper field first";
        default:
            return nullptr;
    }
}

}  // namespace

// Only stores the card and prepares the sound path; the card is first queried in init(). The sound
// buffer holds two floats per frame, 96000 in all.
DeckLinkDevice::DeckLinkDevice(ZULiveCapture* owner, ZUCaptureCard* card)
    : deckLink_(card), owner_(owner), name_("DeckLink"), soundIn_(new float[kLargestPacketFrames * 2]) {
    soundConverter_.configure(ZUDeviceRateConverter::kFromDevice, kEngineRate, kSoundRate, kSoundChannels,
                              kLargestPacketFrames);
}

// Gives back the references gathered by init() and the frame made while capturing, with the card
// last. The null tests matter because init() can return early or find no converter or output.
DeckLinkDevice::~DeckLinkDevice() {
    if (converter_) converter_->Release();
    if (deckLinkOutput_) deckLinkOutput_->Release();
    if (deckLinkInput_) deckLinkInput_->Release();
    if (rgbFrame_) rgbFrame_->Release();
    for (ZUCaptureDisplayMode* mode : modeList_)
        mode->Release();
    if (deckLink_) deckLink_->Release();
}

// Fails only when the card gives no input. Missing attributes, modes, name or converter leave the
// defaults or the table path in place, so the device stays usable with less.
bool DeckLinkDevice::init() {
    if (deckLink_->queryInput(&deckLinkInput_) != kCaptureOk || !deckLinkInput_) {
        deckLinkInput_ = nullptr;
        return false;
    }
    ZUCaptureAttributes* attributes = nullptr;
    if (deckLink_->queryAttributes(&attributes) == kCaptureOk && attributes) {
        bool flag = false;
        // Both the call and the flag must say yes; a failed query counts as no support.
        supportsFormatDetection_ =
            attributes->getFlag(kCaptureAttributeSupportsFormatDetection, &flag) == kCaptureOk && flag;
        attributes->Release();
    }
    ZULOG("supportsFormatDetection=%d [blackmagic]", supportsFormatDetection_ ? 1 : 0);

    ZUCaptureDisplayModeIterator* iterator = nullptr;
    if (deckLinkInput_->getDisplayModeIterator(&iterator) == kCaptureOk && iterator) {
        ZUCaptureDisplayMode* mode = nullptr;
        // Each mode arrives with a reference that modeList_ keeps until the destructor releases
        // it, so nothing is released in this loop.
        while (iterator->next(&mode) == kCaptureOk && mode)
            modeList_.push_back(mode);
        iterator->Release();
    }

    std::string name;
    if (deckLink_->getDisplayName(&name) == kCaptureOk && !name.empty()) name_ = ZUString(name.c_str());

    converter_ = getCaptureBackend()->createConverter();
    if (converter_) {
        // The converter needs a destination frame and only the output can create one, so a
        // converter without an output also falls back to the tables.
        if (deckLink_->queryOutput(&deckLinkOutput_) != kCaptureOk || !deckLinkOutput_) {
            deckLinkOutput_ = nullptr;
            ZULOG(
                "deckLink can not create new frames so we can NOT convert from YUV to RGB using SDK, revert to "
                "using software method [blackmagic]");
            createLookupTables();
        }
    } else {
        ZULOG(
            "error: cannot create an IID_IDeckLinkVideoConversion so we can NOT convert from YUV to RGB using SDK, "
            "revert to using software method [blackmagic]");
        createLookupTables();
    }
    return true;
}

int DeckLinkDevice::getVideoModeIndexForDetails(int width, int height, double frameRate, bool interlaced) {
    for (size_t i = 0; i < modeList_.size(); i++) {
        ZUCaptureDisplayMode* mode = modeList_[i];
        int64_t frameDuration = 0, timeScale = 0;
        if (mode->getFrameRate(&frameDuration, &timeScale) != kCaptureOk) {
            ZULOG("could not get frame rate [blackmagic]");
            // Clears whatever the failed call may have written, so the rate is taken from the mode
            // code instead.
            frameDuration = timeScale = 0;
        }
        // This is an integer division: a duration of 1001 at a time scale of 30000 gives 0, and
        // the mode code then supplies the rate.
        const int64_t wholeRate = timeScale > 0 ? frameDuration / timeScale : 0;
        const double rate = wholeRate >= 1 ? static_cast<double>(wholeRate) : rateOfModeCode(mode->getDisplayMode());
        const uint32_t dominance = mode->getFieldDominance();
        // Progressive, segmented and unknown dominance all count as not interlaced.
        const bool modeInterlaced = dominance == kCaptureLowerFieldFirst || dominance == kCaptureUpperFieldFirst;
        const int w = mode->getWidth(), h = mode->getHeight();
        ZULOG("mode %d: %dx%d, fps=%f, interlaced=%d, frameDuration=%ld, timeScale=%ld", static_cast<int>(i), w, h,
              rate, modeInterlaced ? 1 : 0, static_cast<long>(frameDuration), static_cast<long>(timeScale));
        if (w == width && h == height && modeInterlaced == interlaced && std::fabs(rate - frameRate) <= kRateTolerance)
            return static_cast<int>(i);
    }
    return -1;
}

ZUString DeckLinkDevice::getDisplayModeName(int modeIndex) {
    if (modeIndex < 0 || modeIndex >= static_cast<int>(modeList_.size())) return ZUString("");
    return ZUString(modeList_[modeIndex]->getName().c_str());
}

// Tries 8-bit pictures first, since the table path can convert no other format, and 10-bit only
// when the card refuses. The failure text is logged once both have failed.
bool DeckLinkDevice::enableVideo(uint32_t displayMode, uint32_t flags, const char* failure) {
    if (deckLinkInput_->enableVideoInput(displayMode, kCapturePixel8BitYUV, flags) == kCaptureOk ||
        deckLinkInput_->enableVideoInput(displayMode, kCapturePixel10BitYUV, flags) == kCaptureOk)
        return true;
    ZULOG("%s", failure);
    return false;
}

bool DeckLinkDevice::enableAudio() {
    for (uint32_t bits : {16u, 32u})
        if (deckLinkInput_->enableAudioInput(kSoundRate, bits, kSoundChannels) == kCaptureOk) {
            // takeSound() reads packets by this width, so it must record the one the card
            // accepted.
            audioSampleBits_ = bits;
            return true;
        }
    ZULOG(
        "error starting the audio capture - This application was unable to select the chosen audio mode. "
        "Perhaps, the selected device is currently in-use (startCapture) [blackmagic]");
    return false;
}

bool DeckLinkDevice::startCapture(int modeIndex, void*) {
    if (modeIndex < 0 || modeIndex >= static_cast<int>(modeList_.size())) {
        ZULOG("error starting the capture - an invalid display mode was selected (startCapture) [blackmagic]");
        return false;
    }
    // The callback is set before the streams start, so the first arrival already has a receiver.
    deckLinkInput_->setCallback(this);
    bool videoEnabled = false, audioEnabled = false;
    const uint32_t flags = supportsFormatDetection_ ? kCaptureEnableFormatDetection : 0;
    videoEnabled = enableVideo(modeList_[modeIndex]->getDisplayMode(), flags,
                               "error starting the video capture - This application was unable to select the chosen "
                               "video mode. Perhaps, the selected device is currently in-use (startCapture) "
                               "[blackmagic]");
    // Sound is tried only after video succeeded. The two flags let the failure path disable
    // exactly what was enabled.
    if (videoEnabled) audioEnabled = enableAudio();
    if (audioEnabled) {
        // Clears the position carried over from an earlier capture before new packets can arrive.
        soundConverter_.reset();
        if (deckLinkInput_->startStreams() == kCaptureOk) {
            owner_->emptyAudioRing();
            capturing_ = true;
            return true;
        }
        ZULOG(
            "error starting the stream capture - This application was unable to start the capture. Perhaps, the "
            "selected device is currently in-use (startCapture) [blackmagic]");
    }
    // Left holding this device, the input would keep it (and the card) alive for ever.
    deckLinkInput_->setCallback(nullptr);
    if (videoEnabled) deckLinkInput_->disableVideoInput();
    if (audioEnabled) deckLinkInput_->disableAudioInput();
    return false;
}

// Needs a successful init(), as the input is used without a test. The streams stop first because
// that waits for a callback in progress; only then are the callback and inputs taken away. The
// caller must hold its own reference, since clearing the callback gives up the input's while this
// method still uses the device.
void DeckLinkDevice::stopCapture() {
    deckLinkInput_->stopStreams();
    deckLinkInput_->setCallback(nullptr);
    deckLinkInput_->disableVideoInput();
    deckLinkInput_->disableAudioInput();
    capturing_ = false;
}

int DeckLinkDevice::VideoInputFormatChanged(uint32_t events, ZUCaptureDisplayMode* mode, uint32_t detectedFlags) {
    if (!mode) return kCaptureOk;
    // RGB444 asks for 10-bit RGB and everything else for 8-bit YUV. If that is refused, 10-bit YUV
    // is tried below.
    const uint32_t pixelFormat = detectedFlags & kCaptureDetectedRGB444 ? kCapturePixel10BitRGB : kCapturePixel8BitYUV;
    if (events & kCaptureFieldDominanceChanged)
        if (const char* text = fieldDominanceText(mode->getFieldDominance()))
            ZULOG("Input field dominance changed to [blackmagic] %s", text);
    if (events & kCaptureColorspaceChanged) {
        if (detectedFlags & kCaptureDetectedRGB444)
            ZULOG("Input color space changed to [blackmagic] RGB444");
        else if (detectedFlags & kCaptureDetectedYCbCr422)
            ZULOG("Input color space changed to [blackmagic] YCbCr422");
    }
    if (events & kCaptureDisplayModeChanged) ZULOG("Input display mode changed [blackmagic]");
    ZULOG("VideoInputFormatChanged to '%s' [blackmagic]", mode->getName().c_str());

    deckLinkInput_->pauseStreams();
    // The frame was made for the old mode's size; takeConvertedPicture() creates another when the
    // next picture arrives.
    if (rgbFrame_) {
        rgbFrame_->Release();
        rgbFrame_ = nullptr;
    }
    if (deckLinkInput_->enableVideoInput(mode->getDisplayMode(), pixelFormat, kCaptureEnableFormatDetection) !=
            kCaptureOk &&
        deckLinkInput_->enableVideoInput(mode->getDisplayMode(), kCapturePixel10BitYUV,
                                         kCaptureEnableFormatDetection) != kCaptureOk) {
        ZULOG(
            "error starting the capture - This application was unable to select the new video mode "
            "(VideoInputFormatChanged) [blackmagic]");
        return kCaptureOk;
    }
    if (!enableAudio()) return kCaptureOk;
    deckLinkInput_->flushStreams();
    // The converter's carried position belongs to the sound before the change.
    soundConverter_.reset();
    if (deckLinkInput_->startStreams() != kCaptureOk) {
        ZULOG(
            "error starting the capture - This application was unable to start the capture on the selected device "
            "(VideoInputFormatChanged) [blackmagic]");
        return kCaptureOk;
    }
    owner_->emptyAudioRing();
    return kCaptureOk;
}

int DeckLinkDevice::VideoInputFrameArrived(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) {
    // A negative value means the no-input bit is set. Returning here drops the sound that came
    // with the picture too.
    if (picture && picture->getFlags() < 0) return kCaptureOk;
    // Sound is handled before the null test on the picture, so a packet arriving alone is still
    // stored.
    if (sound) takeSound(sound);
    if (!picture) return kCaptureOk;
    if (converter_ && deckLinkOutput_)
        takeConvertedPicture(picture);
    else
        takeTablePicture(picture);
    return kCaptureOk;
}

void DeckLinkDevice::logOnce(std::atomic<bool>& logged, const char* text) {
    // exchange() returns the previous value, so just the first caller sees false and logs, even
    // with several threads. The flags are not reset, so a message appears once per device.
    if (!logged.exchange(true)) ZULOG("%s", text);
}

void DeckLinkDevice::takeSound(ZUCaptureAudioPacket* sound) {
    void* bytes = nullptr;
    const int frames = sound->getSampleFrameCount();
    if (frames <= 0 || sound->getBytes(&bytes) != kCaptureOk || !bytes) return;
    if (frames > kLargestPacketFrames) {
        logOnce(loggedLargeSound_, "sound packets above 48000 frames are dropped [blackmagic]");
        return;
    }
    const int samples = frames * 2;
    if (audioSampleBits_ == 32) {
        const auto* in = static_cast<const int32_t*>(bytes);
        for (int i = 0; i < samples; i++)
            soundIn_[i] = static_cast<float>(in[i] * (1.0 / 2147483648.0));
    } else {
        const auto* in = static_cast<const int16_t*>(bytes);
        for (int i = 0; i < samples; i++)
            soundIn_[i] = in[i] * (1.0f / 32768.0f);
    }
    // The converter carries its place from packet to packet: rounding each packet's length would
    // drop or repeat a frame at its edge and play at a pitch that depends on the packets' sizes.
    const int made = soundConverter_.fromDevice(soundIn_.get(), frames);
    if (made > 0) owner_->storeSound(soundConverter_.engineBuffer(), made);
}

bool DeckLinkDevice::pictureFits(ZUCaptureVideoFrame* picture, int bytesPerPixel) {
    // The 64-bit operands keep the size product below from overflowing an int.
    const int64_t width = picture->getWidth(), height = picture->getHeight();
    if (width <= 0 || height <= 0) return false;
    // The limit is 8294400 bytes, so the pixel size decides: 2048 x 1080 takes 6635520 bytes at
    // three per pixel and fits, but 8847360 at four and is dropped.
    if (width * height * bytesPerPixel <= kLiveFrameBufferBytes) return true;
    logOnce(loggedLargePicture_, "pictures larger than the frame buffer are dropped [blackmagic]");
    return false;
}

void DeckLinkDevice::takeConvertedPicture(ZUCaptureVideoFrame* picture) {
    if (!pictureFits(picture, 4)) return;
    const int width = picture->getWidth(), height = picture->getHeight();
    // One frame is reused from picture to picture and replaced only when the size changes.
    if (rgbFrame_ && (rgbFrame_->getWidth() != width || rgbFrame_->getHeight() != height)) {
        rgbFrame_->Release();
        rgbFrame_ = nullptr;
    }
    if (!rgbFrame_) {
        const int result =
            deckLinkOutput_->createVideoFrame(width, height, width * 4, kCapturePixel8BitBGRA, 0, &rgbFrame_);
        if (result != kCaptureOk || !rgbFrame_) {
            rgbFrame_ = nullptr;
            ZULOG("error: cannot create RGB frame res=%d [blackmagic]", result);
            return;
        }
    }
    void* bytes = nullptr;
    // The order matters: the bytes are asked for only after the conversion has filled the frame.
    if (converter_->convertFrame(picture, rgbFrame_) != kCaptureOk || rgbFrame_->getBytes(&bytes) != kCaptureOk ||
        !bytes) {
        logOnce(loggedUnreadablePicture_, "a picture the converter cannot read is dropped [blackmagic]");
        return;
    }
    const int64_t size = static_cast<int64_t>(rgbFrame_->getRowBytes()) * rgbFrame_->getHeight();
    // The copy is measured from the converted frame, so its own size is tested again. Padded rows
    // are refused because the owner is told only width and height and could not skip the padding.
    if (size > kLiveFrameBufferBytes || rgbFrame_->getRowBytes() != rgbFrame_->getWidth() * 4) return;
    std::memcpy(owner_->pictureBuffer(), bytes, static_cast<size_t>(size));
    owner_->publishPicture(rgbFrame_->getWidth(), rgbFrame_->getHeight(), ZULiveCapture::kSelectorBGRA);
}

void DeckLinkDevice::takeTablePicture(ZUCaptureVideoFrame* picture) {
    if (!pictureFits(picture, 3)) return;
    // Blue comes first to agree with the BGR selector published below.
    if (!yuvToRGB(picture, owner_->pictureBuffer(), true)) {
        logOnce(loggedUnreadablePicture_,
                "only 8-bit 4:2:2 pictures can be converted without a converter; others are dropped [blackmagic]");
        return;
    }
    owner_->publishPicture(picture->getWidth(), picture->getHeight(), ZULiveCapture::kSelectorBGR);
}

void DeckLinkDevice::createLookupTables() {
    // Repeated calls keep the existing tables.
    if (!tables_) tables_ = std::make_unique<ZUYuvLookupTables>();
}

bool DeckLinkDevice::yuvToRGB(ZUCaptureVideoFrame* picture, uint8_t* out, bool blueFirst) {
    void* bytes = nullptr;
    const int width = picture->getWidth(), height = picture->getHeight(), rowBytes = picture->getRowBytes();
    // Two pixels share four bytes, and an odd last pixel still needs a whole group: width 1920
    // needs 3840 bytes a row, 1921 needs 3844. The room in out is not checked here;
    // takeTablePicture() does that through pictureFits() beforehand.
    if (!tables_ || picture->getPixelFormat() != kCapturePixel8BitYUV || width <= 0 || height <= 0 ||
        rowBytes < (width + 1) / 2 * 4 || picture->getBytes(&bytes) != kCaptureOk || !bytes)
        return false;
    tables_->convert(static_cast<const uint8_t*>(bytes), rowBytes, width, height, out, blueFirst);
    return true;
}
