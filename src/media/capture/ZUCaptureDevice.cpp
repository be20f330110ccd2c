/*
 * Keeps the process-wide choice of capture backend in an atomic pointer that is stored but not
 * owned.
 */
#include "media/capture/ZUCaptureDevice.h"

namespace {

// No capture card on this system: no discovery, no converter.
class NoCardBackend : public ZUCaptureBackend {
public:
    ZUCaptureDiscovery* createDiscovery() override { return nullptr; }
    ZUCaptureConverter* createConverter() override { return nullptr; }
};

NoCardBackend noCard;
std::atomic<ZUCaptureBackend*> installedBackend{nullptr};

}  // namespace

void setCaptureBackend(ZUCaptureBackend* backend) {
    installedBackend = backend;
}

ZUCaptureBackend* getCaptureBackend() {
    ZUCaptureBackend* backend = installedBackend.load();
    // Callers can use the result without a null test, and setting null brings the default back.
    return backend ? backend : &noCard;
}
