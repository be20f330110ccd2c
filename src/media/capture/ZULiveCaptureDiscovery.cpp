/*
 * Subscribes to the backend's card notifications and passes each arrival and departure on to the
 * owning ZULiveCapture. The backend's discovery object is made on the first enable and kept
 * through disable, so enabling again reuses it.
 */
#include "media/capture/ZULiveCaptureDiscovery.h"

#include "media/capture/ZULiveCapture.h"

ZULiveCaptureDiscovery::ZULiveCaptureDiscovery(ZULiveCapture* owner) : owner_(owner) {}

ZULiveCaptureDiscovery::~ZULiveCaptureDiscovery() {
    disable();
    if (discovery_) discovery_->Release();
}

bool ZULiveCaptureDiscovery::enable() {
    if (!discovery_) discovery_ = getCaptureBackend()->createDiscovery();
    return discovery_ && discovery_->installDeviceNotifications(this) == kCaptureOk;
}

void ZULiveCaptureDiscovery::disable() {
    if (discovery_) discovery_->uninstallDeviceNotifications();
}

int ZULiveCaptureDiscovery::cardArrived(ZUCaptureCard* card) {
    // Only an arrival adds a reference; on departure the owner merely compares the pointer with
    // its open devices.
    if (card) card->AddRef();
    owner_->deviceArrivedCallback(card);
    return kCaptureOk;
}

int ZULiveCaptureDiscovery::cardLeft(ZUCaptureCard* card) {
    owner_->deviceRemovedCallback(card);
    return kCaptureOk;
}
