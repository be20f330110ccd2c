#pragma once
// Starts the toolkit once per test program for the windows of the skin host (X11, so that
// GLX can draw from the render thread), and fakes of what start-up installs in the main
// window: skin loading and input routing that record what reaches them.

#include "ZUMainFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dravik::test {

// False (with the reason) when there is no display to open windows on; with a display, a
// toolkit that does not start also fails the test.
bool startHostToolkit(std::string& reason);
// Runs the toolkit's pending events until done() or the time runs out; returns done().
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

struct RoutedEvent {
    bool keyboard;
    int type;  // mouse type, or the key
    float x, y;
    int button, captured;
    float wheel;
    int modifiers;
    bool operator==(const RoutedEvent&) const = default;
};

class RecordingSkinHost : public ZUSkinHostServices {
public:
    bool loadSkin(ZUNodeManager& manager, ZUSkinRenderer& renderer, const ZUString& skinFile, const ZUString& imageFile,
                  int skinWidth, int skinHeight) override {
        ++loads;
        return onLoad ? onLoad(manager, renderer, skinWidth, skinHeight) : false;
    }
    void actionRouteMouse(ZUNodeManager&, int type, float x, float y, int button, int captured, float wheel,
                          int modifiers) override {
        events.push_back({false, type, x, y, button, captured, wheel, modifiers});
    }
    void actionRouteKeyboard(ZUNodeManager&, int key, int modifiers) override {
        events.push_back({true, key, 0, 0, 0, 0, 0, modifiers});
    }

    std::function<bool(ZUNodeManager&, ZUSkinRenderer&, int, int)> onLoad;
    int loads = 0;
    std::vector<RoutedEvent> events;
};

}  // namespace dravik::test
