#pragma once
// The skin canvas that lies over the main window. It draws the skin on the render thread and
// passes every key and mouse event on to the main window, which routes them into the nodes.
// A change of the display's backing scale (the window moved to another display) is reported
// through the scale-changed callback on the render thread, which reloads the skin there.
//
// Thread: constructed and its events on the main thread; Render, InitGL and DeinitGL on the
// render thread only.

// GLEW before the toolkit's canvas, which brings in gl.h.
#include <GL/glew.h>
#include <wx/glcanvas.h>

#include <atomic>
#include <mutex>

class ZUScaleChangeWatcher;
class ZUMainFrame;
class ZUGLCanvas;

class ZUVideoPreviewControl_GL : public wxGLCanvas {
public:
    using ScaleChangedCallback = void (*)(float scale, void* context);

    ZUVideoPreviewControl_GL(ZUGLCanvas* videoCanvas, wxWindow* parent, int id, const int* attributes,
                             const wxPoint& position, const wxSize& size, long style, const wxString& name);
    ~ZUVideoPreviewControl_GL() override;

    void Render(double dt);
    void InitGL(wxGLContext* share);
    void DeinitGL();

    // Main thread, before the render thread draws the skin.
    void setScaleChangedCallback(ScaleChangedCallback callback, void* context);
    float getBackingScale() const { return backingScale; }
    ZUScaleChangeWatcher* getScaleChangeWatcher() const { return scaleChangeWatcher; }

    bool initialised = false;

private:
    // Copies the area the frame changed from the back buffer to the screen; false when the whole
    // picture should be swapped instead.
    bool presentArea(ZUMainFrame* frame);
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}
    void OnPassOnKey(wxKeyEvent& event);
    void OnPassOnMouse(wxMouseEvent& event);

    ScaleChangedCallback scaleChangedCallback = nullptr;
    void* scaleChangedContext = nullptr;
    std::atomic<bool> sizeChanged{false};
    // Set by paint events (main thread): the next passes draw and swap the whole frame.
    std::atomic<bool> exposed{true};
    // Render thread: whole pictures still to swap before parts are copied to the screen again.
    int wholeSwapsOwed = 0;
    // The client size and backing scale of the last size event, taken over by the next pass.
    std::mutex geometryLock;
    wxSize geometrySize;
    float geometryScale = 1.0f;
    wxGLContext* context = nullptr;
    ZUGLCanvas* videoCanvas;
    float backingScale = 1.0f;
    ZUScaleChangeWatcher* scaleChangeWatcher = nullptr;
    // The GLX call that copies part of the back buffer to the screen, where the server has it
    // (render thread, found by InitGL): an unchanged rest of the picture is not sent again.
    void (*copySubBuffer)(void* display, unsigned long drawable, int x, int y, int width, int height) = nullptr;

    wxDECLARE_EVENT_TABLE();
};
