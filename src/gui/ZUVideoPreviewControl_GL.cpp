/*
 * Runs the main OpenGL surface, with window events on one side and frame drawing on the other.
 * OnSize stores the new geometry under geometryLock and raises sizeChanged; OnPaint just raises
 * exposed. Render picks up both flags, adjusts viewport and scale, asks the main frame for a
 * redraw when needed, and draws through the shared video frame functions. The context is created
 * by the first Render call.
 */
#include "gui/ZUVideoPreviewControl_GL.h"

#include "common/ZULogging.h"
#include "gui/ZUGLCanvas.h"
#include "gui/ZUMainFrame.h"
#include "gui/ZUVideoFrameFunctions.h"
#include "opengl_directx/RetinaHelper.h"
#include "opengl_directx/ZUGLUtils.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <wx/dcclient.h>

namespace {
// Used while the canvas has no area: the aspect ratio below divides by the height, which must not
// be zero.
constexpr int kUnknownWidth = 40;
constexpr int kUnknownHeight = 30;
}  // namespace

ZUVideoPreviewControl_GL::ZUVideoPreviewControl_GL(ZUGLCanvas* videoCanvas, wxWindow* parent, int id,
                                                   const int* attributes, const wxPoint& position, const wxSize& size,
                                                   long style, const wxString&)
    : wxGLCanvas(parent, id, attributes, position, size, style | wxWANTS_CHARS, "MainGL"), videoCanvas(videoCanvas) {
    geometrySize = size;
    retinaHelper = new RetinaHelper(this);
    retinaHelper->setViewWantsBestResolutionOpenGLSurface(true);
}

ZUVideoPreviewControl_GL::~ZUVideoPreviewControl_GL() {
    // DeinitGL leaves the pointer null, so after it this delete does nothing.
    delete context;
    delete retinaHelper;
}

void ZUVideoPreviewControl_GL::setScaleChangedCallback(ScaleChangedCallback callback, void* callbackContext) {
    scaleChangedCallback = callback;
    scaleChangedContext = callbackContext;
}

void ZUVideoPreviewControl_GL::InitGL(wxGLContext* share) {
    // An existing context is kept, so a repeated call just sets the state again. Sharing lets
    // textures made in the other canvas's context be used here.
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
    // Window sizes are multiplied by the backing scale to get pixels: 800x600 at scale 2 gives a
    // viewport of 1600x1200.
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
    // The context must be current before GLEW is initialised and before any OpenGL call below.
    SetCurrent(*context);
    initGlewLibrary();
    // The flag is cleared before the values are copied, so a resize that arrives meanwhile raises
    // it again and the next pass handles it.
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
            // Called after geometryLock is released, so a slow callback does not hold up OnSize.
            // It runs on the thread that renders.
            if (scaleChangedCallback) scaleChangedCallback(scale, scaleChangedContext);
        }
        glViewport(0, 0, static_cast<int>(w * backingScale), static_cast<int>(h * backingScale));
        ZULOG("ZUVideoPreviewControl_GL size changed w=%d, h=%d", w, h);
        exposed = true;
    }
    ZUMainFrame* frame = getMainFrame();
    // The frame is tested first: without one, exposed keeps its value and the redraw request is
    // not lost.
    if (frame && exposed.exchange(false)) frame->requestRedraw();
    videoFrameFunctions().renderMain(dt, 0, openGLscreen_w, openGLscreen_h);
    // A pass whose picture would not change leaves the one on screen.
    if (!frame || frame->skinFrameDrawn()) SwapBuffers();
}

void ZUVideoPreviewControl_GL::OnSize(wxSizeEvent& event) {
    {
        // The toolkit is read here, on the main thread; the render thread takes the values over.
        std::lock_guard<std::mutex> hold(geometryLock);
        geometrySize = GetClientSize();
        geometryScale = retinaHelper ? retinaHelper->getBackingScaleFactor() : 1.0f;
    }
    // Raised after the values are stored, so a pass that sees the flag finds at least this size.
    sizeChanged = true;
    event.Skip();
}

void ZUVideoPreviewControl_GL::OnPaint(wxPaintEvent&) {
    // A paint handler must create this object even when it draws nothing; otherwise the area stays
    // invalid and paint events keep coming.
    wxPaintDC dc(this);
    // The X server asks for the picture again (the window was shown or uncovered).
    exposed = true;
}

// Key and mouse events go one level up, to the main window, which routes them.
void ZUVideoPreviewControl_GL::OnPassOnKey(wxKeyEvent& event) {
    // Key and mouse events do not climb to parent windows by themselves. Skip leaves the event
    // unhandled, and ResumePropagation(1) allows exactly one step up.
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
