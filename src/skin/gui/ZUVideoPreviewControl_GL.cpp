#include "skin/gui/ZUVideoPreviewControl_GL.h"

#include "base/common/ZULogging.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUScaleChangeWatcher.h"
#include "skin/gui/ZUGLCanvas.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUVideoFrameFunctions.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kUnknownWidth = 40;
constexpr int kUnknownHeight = 30;

using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);

// After the window lost its picture or changed size, this many whole pictures are swapped
// before parts are copied again: the software renderer takes a new window size over into the
// back buffer only at a swap, so the first one after parts were copied may still be the old size.
constexpr int kWholeSwapsAfterLoss = 2;

// Render thread, with the canvas's context current.
CopySubBuffer findCopySubBuffer() {
    Display* display = glXGetCurrentDisplay();
    if (!display) return nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return nullptr;
    return reinterpret_cast<CopySubBuffer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
}

// The current drawable's size as the X server has it now.
bool windowSize(int& width, int& height) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return false;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

ZUFrameRect wholeViewport() {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return {0, 0, viewport[2], viewport[3]};
}
}  // namespace

ZUVideoPreviewControl_GL::ZUVideoPreviewControl_GL(ZUGLCanvas* videoCanvas, wxWindow* parent, int id,
                                                   const int* attributes, const wxPoint& position, const wxSize& size,
                                                   long style, const wxString&)
    : wxGLCanvas(parent, id, attributes, position, size, style | wxWANTS_CHARS, "MainGL"), videoCanvas(videoCanvas) {
    geometrySize = size;
    scaleChangeWatcher = new ZUScaleChangeWatcher(this);
    scaleChangeWatcher->setViewWantsBestResolutionOpenGLSurface(true);
}

ZUVideoPreviewControl_GL::~ZUVideoPreviewControl_GL() {
    delete context;
    delete scaleChangeWatcher;
}

void ZUVideoPreviewControl_GL::setScaleChangedCallback(ScaleChangedCallback callback, void* callbackContext) {
    scaleChangedCallback = callback;
    scaleChangedContext = callbackContext;
}

void ZUVideoPreviewControl_GL::InitGL(wxGLContext* share) {
    if (!context) context = new wxGLContext(this, share);
    SetCurrent(*context);
    wxSize size;
    {
        std::lock_guard<std::mutex> hold(geometryLock);
        size = geometrySize;
    }
    int w = size.x, h = size.y;
    if (w <= 0 || h <= 0) {
        w = kUnknownWidth;
        h = kUnknownHeight;
    }
    glViewport(0, 0, static_cast<int>(w * backingScale), static_cast<int>(h * backingScale));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(w) / h, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    copySubBuffer = findCopySubBuffer();
}

void ZUVideoPreviewControl_GL::DeinitGL() {
    delete context;
    context = nullptr;
}

void ZUVideoPreviewControl_GL::Render(double dt) {
    if (!initialised) {
        InitGL(videoCanvas ? videoCanvas->getContext() : nullptr);
        initialised = true;
    }
    SetCurrent(*context);
    initGlewLibrary();
    if (sizeChanged.exchange(false)) {
        wxSize size;
        float scale;
        {
            std::lock_guard<std::mutex> hold(geometryLock);
            size = geometrySize;
            scale = geometryScale;
        }
        const int w = size.x, h = size.y;
        if (scale != backingScale) {
            backingScale = scale;
            if (scaleChangedCallback) scaleChangedCallback(scale, scaleChangedContext);
        }
        glViewport(0, 0, static_cast<int>(w * backingScale), static_cast<int>(h * backingScale));
        ZULOG("ZUVideoPreviewControl_GL size changed w=%d, h=%d", w, h);
        exposed = true;
    }
    ZUMainFrame* frame = getMainFrame();
    if (exposed.exchange(false)) wholeSwapsOwed = kWholeSwapsAfterLoss;
    if (frame && wholeSwapsOwed > 0) frame->requestRedraw();
    if (frame) frame->setPresentsChangedAreaOnly(copySubBuffer != nullptr);
    videoFrameFunctions().renderMain(dt, 0, videoCanvas ? videoCanvas->outputWidth() : ZUGLCanvas::kDefaultWidth,
                                     videoCanvas ? videoCanvas->outputHeight() : ZUGLCanvas::kDefaultHeight);
    // A pass whose picture would not change leaves the one on screen; one that changed part of
    // it sends only that part where it can.
    if (frame && !frame->skinFrameDrawn()) return;
    if (frame && copySubBuffer && wholeSwapsOwed == 0 && presentArea(frame)) return;
    SwapBuffers();
    // A swap into a window the server has sized otherwise than this picture (resized during the
    // pass, its size event still to come) did not show the whole picture: swap whole again.
    int w = 0, h = 0;
    if (!windowSize(w, h) || ZUFrameRect{0, 0, w, h} == wholeViewport()) {
        if (wholeSwapsOwed > 0) --wholeSwapsOwed;
    } else {
        wholeSwapsOwed = kWholeSwapsAfterLoss;
    }
}

bool ZUVideoPreviewControl_GL::presentArea(ZUMainFrame* frame) {
    const std::vector<ZUFrameRect>& area = frame->skinFrameArea();
    const ZUFrameRect whole = wholeViewport();
    for (const ZUFrameRect& r : area)
        if (r == whole) return false;
    // The window as the server has it now: a part outside it is an error that ends the program,
    // and the window may have been resized since this pass took its size.
    int w = 0, h = 0;
    if (!windowSize(w, h)) return false;
    if (w != whole.x1 || h != whole.y1) {
        // Only part of the back buffer holds the picture: show nothing now, all of it next.
        wholeSwapsOwed = kWholeSwapsAfterLoss;
        frame->requestRedraw();
        return true;
    }
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    for (const ZUFrameRect& r : area) {
        const ZUFrameRect c{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, w), std::min(r.y1, h)};
        if (!c.empty()) copySubBuffer(display, drawable, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    }
    return true;
}

void ZUVideoPreviewControl_GL::OnSize(wxSizeEvent& event) {
    {
        // The toolkit is read here, on the main thread; the render thread takes the values over.
        std::lock_guard<std::mutex> hold(geometryLock);
        geometrySize = GetClientSize();
        geometryScale = scaleChangeWatcher ? scaleChangeWatcher->getBackingScaleFactor() : 1.0f;
    }
    sizeChanged = true;
    event.Skip();
}

void ZUVideoPreviewControl_GL::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The X server asks for the picture again (the window was shown or uncovered).
    exposed = true;
}

// Key and mouse events go one level up, to the main window, which routes them.
void ZUVideoPreviewControl_GL::OnPassOnKey(wxKeyEvent& event) {
    event.Skip();
    event.ResumePropagation(1);
}

void ZUVideoPreviewControl_GL::OnPassOnMouse(wxMouseEvent& event) {
    event.Skip();
    event.ResumePropagation(1);
}

// clang-format off
wxBEGIN_EVENT_TABLE(ZUVideoPreviewControl_GL, wxGLCanvas)
    EVT_SIZE(ZUVideoPreviewControl_GL::OnSize)
    EVT_PAINT(ZUVideoPreviewControl_GL::OnPaint)
    EVT_ERASE_BACKGROUND(ZUVideoPreviewControl_GL::OnEraseBackground)
    EVT_KEY_DOWN(ZUVideoPreviewControl_GL::OnPassOnKey)
    EVT_KEY_UP(ZUVideoPreviewControl_GL::OnPassOnKey)
    EVT_CHAR(ZUVideoPreviewControl_GL::OnPassOnKey)
    EVT_MOUSE_EVENTS(ZUVideoPreviewControl_GL::OnPassOnMouse)
    EVT_MAGNIFY(ZUVideoPreviewControl_GL::OnPassOnMouse)
wxEND_EVENT_TABLE()
    // clang-format on
