#pragma once
// Tells an OpenGL view its display's backing scale factor (pixels per point) and turns a change
// of that factor (the window moved to another display) into a size event for the view, so that
// the view rebuilds its surface.
//
// Thread: main thread (the toolkit's DPI-change event arrives there and only queues an event).

class wxWindow;
class wxDPIChangedEvent;

class ZUScaleChangeWatcher {
public:
    explicit ZUScaleChangeWatcher(wxWindow* window);
    ~ZUScaleChangeWatcher();
    ZUScaleChangeWatcher(const ZUScaleChangeWatcher&) = delete;
    ZUScaleChangeWatcher& operator=(const ZUScaleChangeWatcher&) = delete;

    // GTK surfaces are always full resolution: nothing to ask for.
    void setViewWantsBestResolutionOpenGLSurface(bool) {}
    // 2 on a double-density display, 1 otherwise.
    float getBackingScaleFactor() const;
    // Queues one size event with the view's bounds when the factors differ; nothing otherwise.
    void backingChanged(float oldScale, float newScale);

private:
    void onDpiChanged(wxDPIChangedEvent& event);

    wxWindow* window_;
};
