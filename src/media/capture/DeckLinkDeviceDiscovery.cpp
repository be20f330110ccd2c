/*
 * Forwards card arrivals and removals from the backend's discovery to the owner, from enable()
 * until disable().
 */
#include "media/capture/DeckLinkDeviceDiscovery.h"
#include "media/capture/ZUCaptureLinks.h"

#include "media/capture/ZULiveCapture.h"

DeckLinkDeviceDiscovery::DeckLinkDeviceDiscovery(ZULiveCapture* owner) : owner_(owner) {}

DeckLinkDeviceDiscovery::~DeckLinkDeviceDiscovery() {
    disable();
    if (discovery_) discovery_->Release();
}

bool DeckLinkDeviceDiscovery::enable() {
    // The discovery object is created once and kept, so enabling again after disable() reuses it.
    if (!discovery_) discovery_ = getCaptureBackend()->createDiscovery();
    return discovery_ && discovery_->installDeviceNotifications(this) == kCaptureOk;
}

void DeckLinkDeviceDiscovery::disable() {
    if (discovery_) discovery_->uninstallDeviceNotifications();
}

int DeckLinkDeviceDiscovery::DeckLinkDeviceArrived(ZUCaptureCard* card) {
    if (card) card->AddRef();
    owner_->deviceArrivedCallback(card);
    return kCaptureOk;
}

int DeckLinkDeviceDiscovery::DeckLinkDeviceRemoved(ZUCaptureCard* card) {
    // Unlike an arrival, a removal passes the card on without an added reference.
    owner_->deviceRemovedCallback(card);
    return kCaptureOk;
}
