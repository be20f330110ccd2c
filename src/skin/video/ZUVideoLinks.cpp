/*
 * Keeps the three links as separate atomic pointers, so that the render thread can read them
 * without a lock; each getter loads the current value, and a caller tests and uses that one result
 * instead of asking a second time.
 */
#include "skin/video/ZUVideoLinks.h"

#include <atomic>

namespace {

std::atomic<ZUVideoOverlayPass*> overlayPass{nullptr};
std::atomic<ZULiveVideoFactory> liveVideoFactory{nullptr};
std::atomic<ZUString (*)()> overlaysFolder{nullptr};

}  // namespace

void installVideoLinks(const ZUVideoLinks& links) {
    overlayPass = links.overlays.get();
    liveVideoFactory = links.liveVideo.get();
    overlaysFolder = links.overlaysFolder.get();
}

void uninstallVideoLinks() {
    overlayPass = nullptr;
    liveVideoFactory = nullptr;
    overlaysFolder = nullptr;
}

ZUVideoOverlayPass* installedOverlayPass() {
    return overlayPass.load();
}

ZULiveVideoFactory installedLiveVideoFactory() {
    return liveVideoFactory.load();
}

ZUString (*installedOverlaysFolder())() {
    return overlaysFolder.load();
}
