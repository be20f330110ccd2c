#pragma once
// The dialogs under test: user gestures sent as the toolkit's own events (with their event
// object), over the toolkit and the window pictures of ToolkitWindows.h.

#include "ToolkitWindows.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/window.h>

#include <functional>
#include <string>

namespace dravik::test {

// Runs the toolkit's events until done() or the time is up; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (done()) return true;
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return done();
}

// A command event of the control with id inside window, as the toolkit raises it.
inline void sendCommand(wxWindow* window, wxEventType type, int id, int value = 0) {
    wxWindow* control = window->FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    wxCommandEvent event(type, id);
    event.SetEventObject(control);
    event.SetInt(value);
    control->ProcessWindowEvent(event);
}

inline void click(wxWindow* window, int id) {
    sendCommand(window, wxEVT_BUTTON, id);
}

}  // namespace dravik::test
