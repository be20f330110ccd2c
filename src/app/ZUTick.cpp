#include "app/ZUTick.h"

#include <atomic>
#include <memory>
#include <string>

namespace {
// The pending skin name travels as one pointer, so the tick never sees a half-written name.
std::atomic<std::string*> pendingSkinName{nullptr};
}  // namespace

void requestSkinChange(const char* name) {
    delete pendingSkinName.exchange(new std::string(name ? name : ""));
}

void updatingGUICallback(float) {}
void Afis_TIME(int) {}
