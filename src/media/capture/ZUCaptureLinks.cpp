#include "media/capture/ZUCaptureLinks.h"

#include "media/capture/ZUCaptureDevice.h"

#include <atomic>

namespace {

// No capture card on this system: no discovery, no converter.
class NoCardBackend : public ZUCaptureBackend {
public:
    ZUCaptureDiscovery* createDiscovery() override { return nullptr; }
    ZUCaptureConverter* createConverter() override { return nullptr; }
};

NoCardBackend noCard;
// Read by the render thread's live inputs as they are made.
std::atomic<ZUCaptureBackend*> installedBackend{nullptr};
std::atomic<ZUCaptureSound*> installedSound{nullptr};

}  // namespace

void installCaptureLinks(const ZUCaptureLinks& links) {
    installedBackend = links.backend.get();
    installedSound = links.sound.get();
}

void uninstallCaptureLinks() {
    installedBackend = nullptr;
    installedSound = nullptr;
}

ZUCaptureBackend* getCaptureBackend() {
    ZUCaptureBackend* backend = installedBackend.load();
    return backend ? backend : &noCard;
}

ZUCaptureSound* getCaptureSound() {
    return installedSound.load();
}
