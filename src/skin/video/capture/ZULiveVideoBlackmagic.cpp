/*
 * Brings a capture card's pictures and sound into the video output. Device discovery reports
 * cards, and the first one opened starts capturing, which fills a picture buffer and publishes it
 * by swapping an atomic index. The render thread swaps the newest picture out and uploads it into
 * one texture. Sound bypasses all this and goes straight to the capture sound object.
 */
#include "skin/video/capture/ZULiveVideoBlackmagic.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/video/capture/DeckLinkDevice.h"
#include "skin/video/capture/DeckLinkDeviceDiscovery.h"

namespace {

constexpr int kLiveTextureTag = 1;

std::string utf8(const ZUString& text) {
    char buffer[256];
    return text.toUTF8(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

ZULiveVideoBlackmagic::ZULiveVideoBlackmagic(int selfId, int useOpenGL, int width, int height, double frameRate,
                                             bool interlaced)
    : ownSound_(getCaptureSound() ? nullptr : new ZUCaptureSound),
      sound_(ownSound_ ? ownSound_.get() : getCaptureSound()),
      selfId_(selfId),
      useOpenGL_(useOpenGL),
      requestedWidth_(width),
      requestedHeight_(height),
      requestedFrameRate_(frameRate),
      requestedInterlaced_(interlaced) {
    ZULOG("ZULiveVideoBlackmagic CREATE selfId=%d, useOpenGL=%d (%dx%d, %.2f fps, interlaced=%d)", selfId, useOpenGL,
          width, height, frameRate, interlaced ? 1 : 0);
    // Enabled last: a card can be reported from another thread as soon as discovery runs, and the
    // callback uses the members set above.
    discovery_ = new DeckLinkDeviceDiscovery(this);
    discovery_->enable();
}

ZULiveVideoBlackmagic::~ZULiveVideoBlackmagic() {
    ZULOG("ZULiveVideoBlackmagic DESTROY selfId=%d, useOpenGL=%d", selfId_, useOpenGL_);
    // Discovery goes off before the list is emptied, since a card arriving after the swap would be
    // added to a list nobody releases any more. The capture must stop while the picture buffers
    // still exist; they go with the members, after this body.
    discovery_->disable();
    std::vector<DeckLinkDevice*> devices;
    {
        std::lock_guard<std::mutex> lock(devicesLock_);
        devices.swap(devices_);
    }
    for (DeckLinkDevice* device : devices) {
        if (device->isCapturing()) device->stopCapture();
        device->Release();
    }
    discovery_->Release();
    delete texture_;
}

// Opens the card and keeps it in the list, but starts capturing only when the list was empty
// before. With two cards, the second makes the size 2 and returns early.
void ZULiveVideoBlackmagic::deviceArrivedCallback(ZUCaptureCard* card) {
    ZULOG("ZULiveVideoBlackmagic deviceArrivedCallback selfId=%d, useOpenGL=%d", selfId_, useOpenGL_);
    if (!card) return;
    auto* device = new DeckLinkDevice(this, card);
    if (!device->init()) {
        ZULOG(
            "This application is unable to initialise the new device -- Error initialising the new device "
            "[blackmagic]");
        device->Release();
        return;
    }
    bool first = false;
    {
        // The lock covers only the list, so opening a card and starting its capture hold up nobody
        // who asks for the device count.
        std::lock_guard<std::mutex> lock(devicesLock_);
        devices_.push_back(device);
        first = devices_.size() == 1;
    }
    if (!first) return;
    // Made only once a card captures: most systems have none. The capture thread starts after
    // this, and the render thread reads a buffer only once the capture thread handed it over.
    if (!pictures_[0].bytes)
        for (Picture& picture : pictures_)
            picture.bytes.reset(new uint8_t[kLiveFrameBufferBytes]);
    // A negative index means no mode was found for the request; the card's first mode is used
    // then.
    int mode = device->getVideoModeIndexForDetails(requestedWidth_, requestedHeight_, requestedFrameRate_,
                                                   requestedInterlaced_);
    if (mode < 0) mode = 0;
    ZULOG("start capturing on device '%s', mode %d='%s' [blackmagic]", utf8(device->getName()).c_str(), mode,
          utf8(device->getDisplayModeName(mode)).c_str());
    device->startCapture(mode);
}

void ZULiveVideoBlackmagic::deviceRemovedCallback(ZUCaptureCard* card) {
    ZULOG("ZULiveVideoBlackmagic deviceRemovedCallback selfId=%d, useOpenGL=%d", selfId_, useOpenGL_);
    DeckLinkDevice* removed = nullptr;
    {
        // A card that failed to initialise was never listed, so its removal finds nothing and ends
        // here. The entry leaves the list under the lock, while the stopping is done outside it.
        std::lock_guard<std::mutex> lock(devicesLock_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it)
            if ((*it)->getCard() == card) {
                removed = *it;
                devices_.erase(it);
                break;
            }
    }
    if (!removed) return;
    // The flag is raised after the stop, not before: the render thread clears it on its next pass,
    // and a picture published after that would be shown again.
    if (removed->isCapturing()) {
        removed->stopCapture();
        // The card's last picture would otherwise cover the output for good.
        pictureReleasing_ = true;
    }
    removed->Release();
}

int ZULiveVideoBlackmagic::getDeviceCount() {
    std::lock_guard<std::mutex> lock(devicesLock_);
    return static_cast<int>(devices_.size());
}

// Gives the same buffer until publishPicture is called, and null before the first card has made
// the buffers.
uint8_t* ZULiveVideoBlackmagic::pictureBuffer() {
    return pictures_[writing_].bytes.get();
}

void ZULiveVideoBlackmagic::publishPicture(int width, int height, uint8_t selector) {
    Picture& picture = pictures_[writing_];
    picture.width = width;
    picture.height = height;
    picture.selector = selector;
    // The three indexes are always 0, 1 and 2 in some order, so no buffer has two users. From
    // writing 0, waiting 1, reading 2, a publish stores 0 with the fresh bit (4) and goes on
    // writing in 1. If nobody takes it, the next publish stores 5 and gets 0 back, dropping the
    // older picture. The release half of the exchange makes the bytes and sizes visible to the
    // reader.
    writing_ = handedOver_.exchange(writing_ | kFreshBit, std::memory_order_acq_rel) & kIndexMask;
}

ZULiveVideoBlackmagic::Picture* ZULiveVideoBlackmagic::takeNewestPicture() {
    // The check comes first because an exchange without a fresh picture would swap an old one in.
    // Only this thread clears the bit, so it is still set at the exchange, even if a newer picture
    // was published in between.
    if (!(handedOver_.load(std::memory_order_acquire) & kFreshBit)) return nullptr;
    // Gives back the old reading buffer without the fresh bit: with 4 waiting and 2 being read, 2
    // is stored and 0 is read next. The returned picture stays valid until the next take.
    reading_ = handedOver_.exchange(reading_, std::memory_order_acq_rel) & kIndexMask;
    return &pictures_[reading_];
}

bool ZULiveVideoBlackmagic::storeSound(const float* frames, int count) {
    return sound_->storeSound(frames, count);
}

void ZULiveVideoBlackmagic::emptyAudioRing() {
    sound_->emptyAudioRing();
}

void ZULiveVideoBlackmagic::GetSamples(float* buffer, int frames) {
    sound_->GetSamples(buffer, frames);
}

void ZULiveVideoBlackmagic::renderToTexture(void* ctx1, void* ctx2) {
    // After a removal the texture goes, and a picture still waiting is taken and dropped, or the
    // next pass would upload it and bring the removed card's image back.
    if (pictureReleasing_.exchange(false)) {
        delete texture_;
        texture_ = nullptr;
        takeNewestPicture();
        return;
    }
    const Picture* picture = takeNewestPicture();
    if (!picture || picture->width <= 0 || picture->height <= 0) return;
    if (!texture_) {
        texture_ =
            ZUTexture::createTexture(true, 1.0f, useOpenGL_ ? ZURenderEngineOpenGL : ZURenderEngineNone, ctx1, ctx2);
        if (!texture_) return;
        texture_->tag = kLiveTextureTag;
        ZULOG("texture created tag=1, %X [blackmagic]",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(texture_)));
    }
    const ZUPixelFormat format = picture->selector == kSelectorBGRA ? ZUPixelFormatBGRA : ZUPixelFormatBGR;
    // On failure the texture is deleted, so getTexture gives null until a later picture creates a
    // new one.
    if (!texture_->initWithOrRefreshData(picture->bytes.get(), picture->width, picture->height, format, false)) {
        ZULOG("error: RenderToTexture: can not refresh data [blackmagic]");
        delete texture_;
        texture_ = nullptr;
    }
}

void installLiveVideoCapture() {
    setLiveVideoFactory([](int opengl) -> ZULiveVideoInput* {
        // Asks for 1920x1080 at 59.94, which is above 30 and therefore requested as interlaced.
        return new ZULiveVideoBlackmagic(-1, opengl, 1920, 1080, cfg_live_video_fps, cfg_live_video_fps > 30);
    });
}
