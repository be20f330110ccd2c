/*
 * Opens and closes a device for each card discovery reports, captures on the first, and passes its
 * pictures to the showing thread without a lock. The writer, the reader and handedOver_ each hold
 * one of three buffer indexes, and publishing or taking a picture swaps an index with handedOver_.
 * The device list is used by the notification thread, the destructor and getDeviceCount, so
 * devicesLock_ guards it. Sound goes straight through to sound_.
 */
#include "media/capture/ZULiveCapture.h"
#include "media/capture/ZUCaptureLinks.h"

#include "base/common/ZULogging.h"
#include "media/capture/DeckLinkDevice.h"
#include "media/capture/DeckLinkDeviceDiscovery.h"

#include <string>

namespace {

std::string utf8(const ZUString& text) {
    char buffer[256];
    return text.toUTF8(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

ZULiveCapture::ZULiveCapture(int selfId, int width, int height, double frameRate, bool interlaced)
    : ownSound_(getCaptureSound() ? nullptr : new ZUCaptureSound),
      sound_(ownSound_ ? ownSound_.get() : getCaptureSound()),
      selfId_(selfId),
      requestedWidth_(width),
      requestedHeight_(height),
      requestedFrameRate_(frameRate),
      requestedInterlaced_(interlaced) {
    // Discovery starts last, once the other members are set, since an arrival on the notification
    // thread uses the device list and the requested mode.
    discovery_ = new DeckLinkDeviceDiscovery(this);
    discovery_->enable();
}

ZULiveCapture::~ZULiveCapture() {
    // Notifications are turned off before the list is emptied: a device added after the swap would
    // not be released here.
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
}

void ZULiveCapture::deviceArrivedCallback(ZUCaptureCard* card) {
    ZULOG("ZULiveCapture deviceArrivedCallback selfId=%d", selfId_);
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
        std::lock_guard<std::mutex> lock(devicesLock_);
        devices_.push_back(device);
        // Decided under the same lock as the insertion. A card that arrives while another is open
        // is opened too, but does not capture.
        first = devices_.size() == 1;
    }
    if (!first) return;
    // Made only once a card captures: most systems have none. The capture thread starts after
    // this, and the render thread reads a buffer only once the capture thread handed it over.
    if (!pictures_[0].bytes)
        for (Picture& picture : pictures_)
            picture.bytes.reset(new uint8_t[kLiveFrameBufferBytes]);
    int mode = device->getVideoModeIndexForDetails(requestedWidth_, requestedHeight_, requestedFrameRate_,
                                                   requestedInterlaced_);
    if (mode < 0) mode = 0;
    ZULOG("start capturing on device '%s', mode %d='%s' [blackmagic]", utf8(device->getName()).c_str(), mode,
          utf8(device->getDisplayModeName(mode)).c_str());
    device->startCapture(mode);
}

void ZULiveCapture::deviceRemovedCallback(ZUCaptureCard* card) {
    ZULOG("ZULiveCapture deviceRemovedCallback selfId=%d", selfId_);
    DeckLinkDevice* removed = nullptr;
    {
        std::lock_guard<std::mutex> lock(devicesLock_);
        // A card whose init failed was not listed, so its departure finds nothing here.
        for (auto it = devices_.begin(); it != devices_.end(); ++it)
            if ((*it)->getCard() == card) {
                removed = *it;
                devices_.erase(it);
                break;
            }
    }
    if (!removed) return;
    if (removed->isCapturing()) {
        removed->stopCapture();
        // The card's last picture would otherwise cover the output for good.
        pictureReleasing_ = true;
    }
    removed->Release();
}

int ZULiveCapture::getDeviceCount() {
    std::lock_guard<std::mutex> lock(devicesLock_);
    return static_cast<int>(devices_.size());
}

uint8_t* ZULiveCapture::pictureBuffer() {
    return pictures_[writing_].bytes.get();
}

void ZULiveCapture::publishPicture(int width, int height, uint8_t selector) {
    Picture& picture = pictures_[writing_];
    picture.width = width;
    picture.height = height;
    picture.selector = selector;
    // With writing_ 0 and handedOver_ 1, this stores 4 (index 0, fresh) and the writer goes on
    // with buffer 1. If the reader has not taken the previous picture, its buffer comes back to be
    // overwritten, so the writer does not wait and a slow reader skips pictures. The release order
    // makes the bytes and fields visible before the index.
    writing_ = handedOver_.exchange(writing_ | kFreshBit, std::memory_order_acq_rel) & kIndexMask;
}

const ZULiveCapture::Picture* ZULiveCapture::takeNewestPicture() {
    // Without this test, a call with nothing new would swap the shown buffer for an older one.
    if (!(handedOver_.load(std::memory_order_acquire) & kFreshBit)) return nullptr;
    // With handedOver_ 4 and reading_ 2, this leaves 2, not fresh, for the writer and returns
    // buffer 0.
    reading_ = handedOver_.exchange(reading_, std::memory_order_acq_rel) & kIndexMask;
    return &pictures_[reading_];
}

bool ZULiveCapture::storeSound(const float* frames, int count) {
    return sound_->storeSound(frames, count);
}

void ZULiveCapture::emptyAudioRing() {
    sound_->emptyAudioRing();
}

void ZULiveCapture::GetSamples(float* buffer, int frames) {
    sound_->GetSamples(buffer, frames);
}
