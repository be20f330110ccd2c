/*
 * Runs the video output's OpenGL passes and feeds window events into them. Render does one pass on
 * the render thread, setting up the context the first time, while the event handlers on the main
 * thread only leave notes for it: OnSize stores the client size and raises sizeChanged, OnPaint
 * raises exposed. The next pass takes both over, tells the frame functions when the picture must
 * be redrawn, and swaps buffers only if something was drawn. Full-screen requests go to the parent
 * frame.
 */
#include "skin/gui/ZUGLCanvas.h"

#include "drawing/gl/ZUGLUtils.h"
#include "skin/gui/ZURenderLoop.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewFrame.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <wx/dcclient.h>

ZUGLCanvas::ZUGLCanvas(wxWindow* parent, int id, const int* attributes, const wxPoint& position, const wxSize& size,
                       long style)
    : wxGLCanvas(parent, id, attributes, position, size, style, "MainGL") {
    geometrySize = size;
}

ZUGLCanvas::~ZUGLCanvas() {
    DeinitGL();
}

void ZUGLCanvas::InitGL() {
    context = new wxGLContext(this);
    SetCurrent(*context);
    initGlewLibrary();
    videoFrameFunctions().initVideoSourceRenderers(1);
    wxSize size;
    {
        // Copied out under the lock because OnSize may be writing it on the main thread.
        std::lock_guard<std::mutex> hold(geometryLock);
        size = geometrySize;
    }
    int w = size.x, h = size.y;
    // A window not laid out yet can report 0, and a height of 0 would divide by zero in the aspect
    // ratio below.
    if (w <= 0 || h <= 0) {
        w = kDefaultWidth;
        h = kDefaultHeight;
    }
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(w) / h, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void ZUGLCanvas::DeinitGL() {
    // The destructor calls this too, so a second call after an explicit one must do nothing.
    if (!initialised) return;
    videoFrameFunctions().deinitVideoSourceRenderers(1);
    delete context;
    context = nullptr;
    initialised = false;
}

void ZUGLCanvas::Render(double dt) {
    if (!initialised) {
        InitGL();
        initialised = true;
    }
    SetCurrent(*context);
    videoFrameFunctions().renderInitial(dt, 1, outputWidth_, outputHeight_);
    // The flag is cleared before the size is read, and OnSize writes the size before raising it. A
    // resize during this block therefore raises the flag again and is picked up by the next pass.
    if (sizeChanged.exchange(false)) {
        std::lock_guard<std::mutex> hold(geometryLock);
        outputWidth_ = geometrySize.x;
        outputHeight_ = geometrySize.y;
        glViewport(0, 0, outputWidth_, outputHeight_);
        exposed = true;
    }
    if (exposed.exchange(false)) videoFrameFunctions().pictureLost(1);
    videoFrameFunctions().renderMain(dt, 1, outputWidth_, outputHeight_);
    // A pass whose picture would not change leaves the one on screen.
    if (!videoFrameFunctions().pictureDrawn(1)) return;
    if (GetEnableRenderingForVideoPreviewControl()) glFinish();
    SwapBuffers();
}

void ZUGLCanvas::OnSize(wxSizeEvent& event) {
    {
        std::lock_guard<std::mutex> hold(geometryLock);
        geometrySize = GetClientSize();
    }
    sizeChanged = true;
    if (GetClientSize().x > kBlankCursorAboveWidth) SetCursor(wxCursor(wxCURSOR_BLANK));
    event.Skip();
}

void ZUGLCanvas::OnPaint(wxPaintEvent&) {
    // The paint DC must exist even though nothing is drawn with it: it marks the window as
    // repainted.
    wxPaintDC dc(this);
    exposed = true;
}

void ZUGLCanvas::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == 0) return;
    auto* frame = dynamic_cast<ZUVideoPreviewFrame*>(GetParent());
    if (event.GetKeyCode() == WXK_ESCAPE && frame && frame->isFullScreen) {
        wxCommandEvent command(wxEVT_MENU);
        frame->OnButtonFullScreen(command);
    }
    event.Skip();
}

void ZUGLCanvas::OnEnterWindow(wxMouseEvent& event) {
    if (GetSize().x > kBlankCursorAboveWidth) SetCursor(wxCursor(wxCURSOR_BLANK));
    event.Skip();
}

void ZUGLCanvas::OnLeaveWindow(wxMouseEvent& event) {
    SetCursor(wxNullCursor);
    event.Skip();
}

void ZUGLCanvas::OnLeftDoubleClick(wxMouseEvent& event) {
    if (auto* frame = dynamic_cast<ZUVideoPreviewFrame*>(GetParent())) {
        wxCommandEvent command(wxEVT_MENU);
        frame->OnButtonFullScreen(command);
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(ZUGLCanvas, wxGLCanvas)
    EVT_SIZE(ZUGLCanvas::OnSize)
    EVT_PAINT(ZUGLCanvas::OnPaint)
    EVT_ERASE_BACKGROUND(ZUGLCanvas::OnEraseBackground)
    EVT_KEY_DOWN(ZUGLCanvas::OnKeyDown)
    EVT_ENTER_WINDOW(ZUGLCanvas::OnEnterWindow)
    EVT_LEAVE_WINDOW(ZUGLCanvas::OnLeaveWindow)
    EVT_LEFT_DCLICK(ZUGLCanvas::OnLeftDoubleClick)
wxEND_EVENT_TABLE()
    // clang-format on
