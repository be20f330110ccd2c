/*
 * Sets up a window with the video canvas inside it and a skin canvas placed on the main window,
 * then keeps both in step with a render loop. Create builds the pieces and starts two timers: one
 * polls until both canvases have X windows and then tells the loop, the other keeps restacking the
 * window. The loop may be attached before or after that moment, and canvasesRealised covers the
 * late case. Whichever of OnClose and the destructor comes first swaps the loop pointer for null
 * and stops the loop, so it is stopped once.
 */
#include "skin/gui/ZUVideoPreviewFrame.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "skin/gui/ZUGLCanvas.h"
#include "skin/gui/ZURenderLoop.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewControl_GL.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/glcanvas.h>
#include <wx/utils.h>

#include <algorithm>

namespace {
// Starting place and size of the skin canvas in the main window; SetVideoPreviewControl can change
// them later.
constexpr int kSkinCanvasX = 412;
constexpr int kSkinCanvasY = 66;
constexpr int kSkinCanvasWidth = 266;
constexpr int kSkinCanvasHeight = 150;
// The button is centred under the picture: (400 - 192) / 2 = 104. It covers rows 229 to 252,
// between the 225 rows of video and the client height of 263.
constexpr int kButtonX = 104;
constexpr int kButtonY = 229;
constexpr int kButtonWidth = 192;
constexpr int kButtonHeight = 24;
constexpr int kClientHeight = 263;
constexpr int kRealisePollMs = 10;
constexpr int kStackPollMs = 250;

// Ends with 0, as the toolkit reads the list up to it; the depth size is followed by its value, 16
// bits. Both canvases are made from this list, so they ask for the same pixel format.
const int kCanvasAttributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, 0};
}  // namespace

// Both timers send their events to this window, so each handler is bound to its own timer's id;
// without the ids the two ticks could not be told apart.
ZUVideoPreviewFrame::ZUVideoPreviewFrame() : realiseTimer(this), stackTimer(this) {
    Bind(wxEVT_TIMER, &ZUVideoPreviewFrame::OnRealiseTimer, this, realiseTimer.GetId());
    Bind(wxEVT_TIMER, &ZUVideoPreviewFrame::OnStackTimer, this, stackTimer.GetId());
}

ZUVideoPreviewFrame* ZUVideoPreviewFrame::Create(wxWindow* mainWindow, ZURenderEngineType engine) {
    auto* frame = new ZUVideoPreviewFrame();
    frame->wxFrame::Create(nullptr, wxID_ANY, getTextName(txt_video).toWx(), wxPoint(kDefaultX, kDefaultY),
                           wxSize(kDefaultOuterWidth, kDefaultOuterHeight),
                           wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP | wxCLIP_CHILDREN | wxSYSTEM_MENU);
    frame->mainWindow = mainWindow;
    frame->renderEngine = engine;
    frame->fullScreenButton = new wxButton(frame, kFullScreenButtonId, "Fullscreen", wxPoint(kButtonX, kButtonY),
                                           wxSize(kButtonWidth, kButtonHeight));
    frame->videoCanvas =
        new ZUGLCanvas(frame, wxID_ANY, kCanvasAttributes, wxPoint(0, 0), wxSize(kVideoWidth, kVideoHeight), 0);
    // The parent is the main window, not this frame, so the canvas lies over the main window and
    // is destroyed with it.
    frame->guiCanvas = new ZUVideoPreviewControl_GL(
        frame->videoCanvas, mainWindow, wxID_ANY, kCanvasAttributes, wxPoint(kSkinCanvasX, kSkinCanvasY),
        wxSize(kSkinCanvasWidth, kSkinCanvasHeight), 0, "ZUVideoPreviewControl");
    // Stays hidden until SetVideoPreviewControl shows it. OnRealiseTimer asks for it to be on
    // screen, so the loop is not told before then.
    frame->guiCanvas->Hide();
    // The skin canvas's own helper serves: a second one would outlive the canvas when the main
    // window goes first.
    frame->scaleChangeWatcher = frame->guiCanvas->getScaleChangeWatcher();
    frame->SetClientSize(kVideoWidth, kClientHeight);
    // The video canvas's X window is made now, unmapped: the render thread draws through its
    // context from the start, and the window shows only once the user asks for it.
    if (GtkWidget* drawing = frame->videoCanvas->m_wxwindow) gtk_widget_realize(drawing);
    frame->realiseTimer.Start(kRealisePollMs);
    frame->stackTimer.Start(kStackPollMs);
    return frame;
}

ZUVideoPreviewFrame::~ZUVideoPreviewFrame() {
    realiseTimer.Stop();
    stackTimer.Stop();
    // The window can go without a regular close (toolkit shut-down): the loop must not outlive
    // the canvases.
    if (ZURenderLoop* loop = renderLoop.exchange(nullptr)) loop->stop();
}

void ZUVideoPreviewFrame::OnRealiseTimer(wxTimerEvent&) {
    // GLX needs the canvases' X windows: the video canvas's exists once realised (shown or not),
    // the skin canvas's once the main window has put it on screen.
    const bool videoRealised =
        videoCanvas && videoCanvas->m_wxwindow && gtk_widget_get_realized(videoCanvas->m_wxwindow);
    // Both X window ids are asked for as well, since a canvas can be shown a moment before it has
    // one; until all holds, the next tick tries again.
    if (videoRealised && guiCanvas && guiCanvas->IsShownOnScreen() && videoCanvas->GetXWindow() &&
        guiCanvas->GetXWindow()) {
        // Stopped here so that the loop is told once. The flag is set even without a loop, and
        // attachRenderLoop reads it when one comes later.
        realiseTimer.Stop();
        canvasesRealised = true;
        if (ZURenderLoop* loop = renderLoop.load()) loop->canvasesOnScreen();
    }
}

// Tells a new loop whether the window is shown before it hears of the canvases, so it knows that
// state when it may start to draw. Null only clears the pointer and does not stop the old loop.
void ZUVideoPreviewFrame::attachRenderLoop(ZURenderLoop* loop) {
    renderLoop = loop;
    if (loop) loop->setVideoWindowShown(IsShown());
    if (loop && canvasesRealised) loop->canvasesOnScreen();
}

bool ZUVideoPreviewFrame::isRenderThreadRunning() const {
    // Read once into a local, so the null test and the call use the same pointer even if another
    // thread's view of it changes in between.
    ZURenderLoop* loop = renderLoop.load();
    return loop && loop->isRunning();
}

long ZUVideoPreviewFrame::getPassCount() const {
    ZURenderLoop* loop = renderLoop.load();
    return loop ? loop->getPassCount() : 0;
}

// Negative coordinates leave the canvas where it is, and a width or height of 0 or less leaves its
// size. Under a parent other than the main window, keepAbove does nothing.
void ZUVideoPreviewFrame::SetVideoPreviewControl(int show, int x, int y, int width, int height, wxWindow* parent) {
    if (!parent || !guiCanvas) return;
    if (guiCanvas->GetParent() != parent) guiCanvas->Reparent(parent);
    if (x >= 0 && y >= 0) guiCanvas->Move(x, y);
    if (width > 0 && height > 0) guiCanvas->SetSize(width, height);
    guiCanvas->Show(show != 0);
}

bool ZUVideoPreviewFrame::Show(bool show) {
    // Comes before keepAbove, which returns at once for a hidden window. The loop is told even
    // when the state did not change.
    const bool changed = wxFrame::Show(show);
    if (ZURenderLoop* loop = renderLoop.load()) loop->setVideoWindowShown(show);
    if (show) keepAbove();
    return changed;
}

namespace {

// The root's child that holds an X window: the frame a window manager adds, or the window
// itself without one. 0 when the window is gone.
Window topLevelOf(Display* display, Window window) {
    const Window screenRoot = DefaultRootWindow(display);
    // Climbs one parent at a time. For root > frame > window > canvas, starting at the canvas, it
    // returns the frame, which is what the root's stacking order lists.
    while (window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
        // Xlib allocates the child list even though only the parent is wanted here, so it is freed
        // on each step up.
        if (children) XFree(children);
        if (!parent || parent == screenRoot) return window;
        window = parent;
    }
    return 0;
}

}  // namespace

void ZUVideoPreviewFrame::keepAbove() {
    Display* display = wxGetX11Display();
    // Stacking has a meaning only while the window is shown and the skin canvas still sits in the
    // main window, because that canvas is used to find the main window's X window.
    if (!display || !IsShown() || !videoCanvas || !guiCanvas || guiCanvas->GetParent() != mainWindow) return;
    const Window own = topLevelOf(display, static_cast<Window>(videoCanvas->GetXWindow()));
    const Window main = topLevelOf(display, static_cast<Window>(guiCanvas->GetXWindow()));
    if (!own || !main || own == main) return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
    // The root's children run from the bottom of the stack to its top.
    int ownAt = -1, mainAt = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == own) ownAt = static_cast<int>(i);
        if (children[i] == main) mainAt = static_cast<int>(i);
    }
    if (children) XFree(children);
    // With own at 0 and main at 2 the window lies below and is moved; with main at 0 and own at 1
    // nothing is sent. A main window not found stays -1, below any valid ownAt, and ends here too.
    if (ownAt < 0 || mainAt < ownAt) return;
    XWindowChanges above{};
    // With a sibling, Above means directly over that window and not the top of the stack, so other
    // windows that lie over the main window stay there.
    above.sibling = main;
    above.stack_mode = Above;
    XConfigureWindow(display, own, CWSibling | CWStackMode, &above);
    // Sends the request now; otherwise it could sit in Xlib's buffer until something else flushes
    // it.
    XFlush(display);
}

void ZUVideoPreviewFrame::OnStackTimer(wxTimerEvent&) {
    keepAbove();
}

void ZUVideoPreviewFrame::captureMouse() {
    if (guiCanvas) guiCanvas->CaptureMouse();
}

void ZUVideoPreviewFrame::releaseMouse() {
    // The toolkit asserts when a window releases a capture it does not hold, so a release without
    // a capture is ignored.
    if (guiCanvas && guiCanvas->HasCapture()) guiCanvas->ReleaseMouse();
}

// Works as a toggle on isFullScreen. Going back restores the button, the canvas size and the
// cursor that going full screen changed.
void ZUVideoPreviewFrame::OnButtonFullScreen(wxCommandEvent&) {
    if (!videoCanvas) return;
    if (isFullScreen) {
        fullScreenButton->Show();
        videoCanvas->SetSize(0, 0, kVideoWidth, kVideoHeight);
        videoCanvas->SetCursor(wxNullCursor);
        ShowFullScreen(false, wxFULLSCREEN_ALL);
        isFullScreen = false;
        return;
    }
    fullScreenButton->Hide();
    isFullScreen = true;
    const int index = wxDisplay::GetFromWindow(this);
    // A window that lies on no display falls back to the first one.
    const wxRect screen = wxDisplay(index == wxNOT_FOUND ? 0 : index).GetGeometry();
    ShowFullScreen(true, wxFULLSCREEN_ALL);
    // The toolkit's own full screen expects a window manager to move the window onto the screen.
    if (GetRect() != screen) SetSize(screen);
    wxSize client = GetClientSize();
    // Takes the larger of the screen and the client area, which may not have caught up yet: 1920 x
    // 1080 against 400 x 263 gives the canvas the screen's size. The products are computed as long
    // to keep them from overflowing int.
    if (static_cast<long>(screen.width) * screen.height > static_cast<long>(client.x) * client.y)
        videoCanvas->SetSize(0, 0, screen.width, screen.height);
    else
        videoCanvas->SetSize(0, 0, client.x, client.y);
    videoCanvas->SetCursor(wxCursor(wxCURSOR_BLANK));
}

void ZUVideoPreviewFrame::OnClose(wxCloseEvent& event) {
    // A close that cannot be vetoed is final: the loop is stopped before Destroy, while the
    // canvases still exist.
    if (event.CanVeto()) {
        // The close box only hides the window; rendering and the skin go on.
        event.Veto();
        if (mainWindow) mainWindow->SetFocus();
        Hide();
        videoFrameFunctions().videoWindowHidden();
        return;
    }
    if (ZURenderLoop* loop = renderLoop.exchange(nullptr)) loop->stop();
    Destroy();
}

void ZUVideoPreviewFrame::OnGUIRefreshRequest(wxCommandEvent&) {
    // Only the OpenGL engine draws; the others log an error and repaint nothing.
    if (renderEngine != ZURenderEngineOpenGL) {
        ZULOG(renderEngine == ZURenderEngineNone ? "error: unknown render engine"
                                                 : "error: not implemented render engine");
        return;
    }
    if (GetEnableRenderingForVideoPreviewControl() && guiCanvas) guiCanvas->Refresh();
    if (videoCanvas) videoCanvas->Refresh();
}

void ZUVideoPreviewFrame::getPlace(int& x, int& y, int& width, int& height, int& fullScreen) const {
    const wxPoint position = GetPosition();
    const wxSize size = GetSize();
    x = position.x;
    y = position.y;
    width = size.x;
    height = size.y;
    fullScreen = isFullScreen ? 1 : 0;
}

void ZUVideoPreviewFrame::setPlace(int x, int y, int fullScreen) {
    const wxSize size = GetSize();
    // The window's centre picks the display, so one that hangs over an edge belongs to the screen
    // holding its middle.
    const int display = wxDisplay::GetFromPoint(wxPoint(x + size.x / 2, y + size.y / 2));
    if (x >= 0 && y >= 0 && display != wxNOT_FOUND) {
        const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
        // With a work area from 0 to 1920 and a width of 400, x = 1700 becomes 1520. The max is
        // applied last, so a window wider than the area starts at its left edge.
        Move(std::max(area.x, std::min(x, area.x + area.width - size.x)),
             std::max(area.y, std::min(y, area.y + area.height - size.y)));
    }
    if (fullScreen) {
        wxCommandEvent command(wxEVT_MENU);
        // The handler toggles and does not look at the event, so this expects the window not to be
        // full screen yet.
        OnButtonFullScreen(command);
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(ZUVideoPreviewFrame, wxFrame)
    EVT_CLOSE(ZUVideoPreviewFrame::OnClose)
    EVT_BUTTON(ZUVideoPreviewFrame::kFullScreenButtonId, ZUVideoPreviewFrame::OnButtonFullScreen)
    EVT_MENU(ZUVideoPreviewFrame::kGuiRefreshCommandId, ZUVideoPreviewFrame::OnGUIRefreshRequest)
wxEND_EVENT_TABLE()
    // clang-format on
