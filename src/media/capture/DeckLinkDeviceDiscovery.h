#pragma once
// The live input's receiver of card arrivals and removals: passes them to its owner on the
// backend's notification thread. Reference counted; the owner and the installed backend each
// hold a reference.

#include "media/capture/ZUCaptureDevice.h"

class ZULiveCapture;

class DeckLinkDeviceDiscovery : public ZUCaptureDeviceNotificationCallback {
public:
    explicit DeckLinkDeviceDiscovery(ZULiveCapture* owner);
    ~DeckLinkDeviceDiscovery() override;

    // Asks the backend for its discovery and installs this as its callback; false without one.
    bool enable();
    void disable();

    // Adds a reference to the card for the device made of it.
    int DeckLinkDeviceArrived(ZUCaptureCard* card) override;
    int DeckLinkDeviceRemoved(ZUCaptureCard* card) override;

private:
    ZUCaptureDiscovery* discovery_ = nullptr;
    ZULiveCapture* owner_;
};
