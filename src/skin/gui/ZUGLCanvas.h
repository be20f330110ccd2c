#pragma once
// The video output canvas inside the video window. Its context is the one the skin canvas
// shares textures with, so the video window renders it first.
//
// Thread: constructed, sized and painted on the main thread; Render, InitGL and DeinitGL on
// the render thread only.

// GLEW before the toolkit's canvas, which brings in gl.h.
#include <GL/glew.h>
#include <wx/glcanvas.h>

#include <atomic>
#include <mutex>

class ZUGLCanvas : public wxGLCanvas {
public:
    // Wide canvases (full screen) hide the mouse pointer.
    static constexpr int kBlankCursorAboveWidth = 799;
    static constexpr int kDefaultWidth = 400;
    static constexpr int kDefaultHeight = 225;

    ZUGLCanvas(wxWindow* parent, int id, const int* attributes, const wxPoint& position, const wxSize& size,
               long style);
    ~ZUGLCanvas() override;

    void Render(double dt);
    void InitGL();
    void DeinitGL();
    wxGLContext* getContext() const { return context; }
    // The video output's client size as the last pass took it over; the skin canvas hands it to
    // the frame functions too. Render thread.
    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }

    bool initialised = false;

private:
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}
    void OnKeyDown(wxKeyEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnLeftDoubleClick(wxMouseEvent& event);

    // Set by size events (main thread), cleared by the next pass (render thread).
    std::atomic<bool> sizeChanged{false};
    // Set by paint events (main thread): the next pass draws the picture again.
    std::atomic<bool> exposed{true};
    // The client size of the last size event, taken over by the next pass.
    std::mutex geometryLock;
    wxSize geometrySize;
    int outputWidth_ = kDefaultWidth;
    int outputHeight_ = kDefaultHeight;
    wxGLContext* context = nullptr;

    wxDECLARE_EVENT_TABLE();
};
