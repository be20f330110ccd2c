/*
 * Holds the program's installed callbacks in one static built on first use, so a read before
 * installation finds empty slots, and forwards main-thread tasks through them or wx.
 */
#include "program/pulselocker_service/ZUPulselockerHost.h"

#include <wx/app.h>

namespace {
ZUPulselockerHost& host() {
    static ZUPulselockerHost installed;
    return installed;
}
}  // namespace

void setPulselockerHost(ZUPulselockerHost installed) {
    host() = std::move(installed);
}

const ZUPulselockerHost& pulselockerHost() {
    return host();
}

void runOnPulselockerMainThread(std::function<void()> task) {
    if (host().runOnMainThread) {
        host().runOnMainThread(std::move(task));
        return;
    }
    if (wxTheApp) wxTheApp->CallAfter(std::move(task));
}
