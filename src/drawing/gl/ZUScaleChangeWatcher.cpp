/*
 * Turns a window's DPI-change event into a pair of scale factors and, when they differ, into a
 * queued size event for the same window. The handler is bound on construction and unbound on
 * destruction, so the window must outlive this object.
 */
#include "drawing/gl/ZUScaleChangeWatcher.h"

#include "base/common/ZULogging.h"

#include <wx/display.h>
#include <wx/event.h>
#include <wx/window.h>

ZUScaleChangeWatcher::ZUScaleChangeWatcher(wxWindow* window) : window_(window) {
    if (window_) window_->Bind(wxEVT_DPI_CHANGED, &ZUScaleChangeWatcher::onDpiChanged, this);
}

ZUScaleChangeWatcher::~ZUScaleChangeWatcher() {
    if (window_) window_->Unbind(wxEVT_DPI_CHANGED, &ZUScaleChangeWatcher::onDpiChanged, this);
}

float ZUScaleChangeWatcher::getBackingScaleFactor() const {
    return window_ ? static_cast<float>(window_->GetContentScaleFactor()) : 1.0f;
}

void ZUScaleChangeWatcher::onDpiChanged(wxDPIChangedEvent& event) {
    // Skipping lets other handlers and the toolkit's own handling see the event too.
    event.Skip();
    const double standard = wxDisplay::GetStdPPIValue();
    // With a standard of 96, a move from 96 to 192 gives 1.0 and 2.0.
    backingChanged(static_cast<float>(event.GetOldDPI().y / standard),
                   static_cast<float>(event.GetNewDPI().y / standard));
}

void ZUScaleChangeWatcher::backingChanged(float oldScale, float newScale) {
    if (!window_ || oldScale == newScale) return;
    const wxSize size = window_->GetClientSize();
    // The rectangle constructor makes a "sizing" event: a size event carries the rectangle apart.
    auto* sizeEvent = new wxSizeEvent(size, window_->GetId());
    sizeEvent->SetRect(wxRect(wxPoint(0, 0), size));
    sizeEvent->SetEventObject(window_);
    // The event handler takes ownership of the queued event, so it is not deleted here.
    window_->GetEventHandler()->QueueEvent(sizeEvent);
    ZULOG("backing changed from %f to %f (width=%.2f, height=%.2f)", oldScale, newScale, static_cast<double>(size.x),
          static_cast<double>(size.y));
}
