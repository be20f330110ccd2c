#include "skin/gui/ZUMainFrame.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "drawing/gl/ZUFrameSignature.h"
#include "skin/gui/ZURenderLoop.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewControl_GL.h"
#include "skin/gui/ZUVideoPreviewFrame.h"

#include <GL/glew.h>
#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

namespace {
ZUMainFrame* publishedMainFrame = nullptr;

constexpr int kLastMenuItemId = ZUMainFrame::kFirstMenuItemId + ZUMainFrame::kMaxMenuItems - 1;
// How often a size other than the one it had is answered after leaving full screen: a window
// manager's own answer comes once; a user who resizes at once wins after that.
constexpr int kRestoreAttempts = 3;
// Mouse event types that exist only between the window and the router.
constexpr int kMouseEnter = -101;
constexpr int kMouseLeave = -102;
constexpr int kMouseCaptureLost = -103;
constexpr int kMousePress = 0;
constexpr int kMouseRelease = 1;
constexpr int kMouseMove = 5;
constexpr int kMouseWheelVertical = 6;
constexpr int kMouseWheelHorizontal = 7;
constexpr float kVerticalWheelFactor = -25.0f;
constexpr float kHorizontalWheelFactor = 2.5f;

// Modifier bits of the node engine: Ctrl stands for both command bits, Meta (Super) for Cmd.
constexpr int kModCommand = 1 | 16;
constexpr int kModAlt = 2;
constexpr int kModShift = 4;
constexpr int kModMeta = 8;

int modifiersOf(const wxKeyboardState& state) {
    return (state.ControlDown() ? kModCommand : 0) | (state.AltDown() ? kModAlt : 0) |
           (state.ShiftDown() ? kModShift : 0) | (state.MetaDown() ? kModMeta : 0);
}

constexpr int kCloseAgainMs = 50;

// The modal dialogs that run now, innermost last. Each runs its own event loop inside a
// handler further down the main thread's stack, and most live in that handler's frame.
class ModalDialogs : public wxModalDialogHook {
public:
    std::vector<wxDialog*> running;

protected:
    int Enter(wxDialog* dialog) override {
        running.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        running.erase(std::remove(running.begin(), running.end(), dialog), running.end());
    }
};

ModalDialogs& modalDialogs() {
    static ModalDialogs* hook = [] {
        auto* made = new ModalDialogs;
        made->Register();
        return made;
    }();
    return *hook;
}

// Cursor kinds of the node manager, in order: default, no entry, cross, text, west-east, north-south.
const wxStockCursor kCursors[] = {wxCURSOR_NONE,  wxCURSOR_NO_ENTRY, wxCURSOR_CROSS,
                                  wxCURSOR_IBEAM, wxCURSOR_SIZEWE,   wxCURSOR_SIZENS};
}  // namespace

void setMainFrame(ZUMainFrame* frame) {
    publishedMainFrame = frame;
}
ZUMainFrame* getMainFrame() {
    return publishedMainFrame;
}

// ---- drop target

wxDragResult ZUFileDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) {
    return enterCallback ? enterCallback(x, y, suggested, window) : suggested;
}

wxDragResult ZUFileDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) {
    return dragOverCallback ? dragOverCallback(x, y, suggested, window) : suggested;
}

void ZUFileDropTarget::OnLeave() {
    if (leaveCallback) leaveCallback(-1, -1, window);
}

bool ZUFileDropTarget::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) {
    ZULOG_DEBUG("MyFileDropTarget::OnDropFiles");
    // The source application learns whether anything took the files.
    return dropCallback ? dropCallback(x, y, files, window) : false;
}

// ---- main window

void ZUMainFrame::installLinks(const Links& links) {
    aboutHandler = links.about;
    preferencesHandler = links.preferences;
    skinLoadedCallback = links.skinLoaded;
    dropTarget->dropCallback = links.drop;
    dropTarget->dragOverCallback = links.dragOver;
    dropTarget->enterCallback = links.enter;
    getNodeManager()->keyboardFallbackHandler = links.keyboardFallback;
    passCallback = links.pass;
}

ZUMainFrame::ZUMainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool useOpenGL,
                         ZUNodeClasses nodeClasses, LifeCallback startup, LifeCallback shutdown)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE | wxWANTS_CHARS, "frame"),
      useOpenGL(useOpenGL),
      shutdownCallback(shutdown) {
    SetBackgroundColour(*wxBLACK);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    auto* help = new wxMenu;
    help->Append(wxID_ABOUT, "&About...", "");
    help->Append(wxID_PREFERENCES, "&Preferences...", "");
    auto* bar = new wxMenuBar;
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    // Here the bar would sit inside the window, a strip over the skin that takes its height
    // from the skin's own: the skin has its own controls, and the items stay the frame's.
    bar->Hide();

    dropTarget = new ZUFileDropTarget(this);
    SetDropTarget(dropTarget);
    modalDialogs();
    closeAgain.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { Close(closeAgainForced); }, closeAgain.GetId());

    // Before the render thread exists: skin loading asks the device how to decode the image.
    ZUTexture::setDefaultRenderDevice(renderEngine(), nullptr, nullptr);
    nodeManager = new ZUNodeManager(this, std::move(nodeClasses));
    if (startup) startup(this);
}

ZUMainFrame::~ZUMainFrame() {
    // Deleted without a close (the toolkit's shut-down): the render thread must not outlive us.
    stopRenderingSystem();
    delete nodeManager;
    nodeManager = nullptr;
    ZULOG("manager object destroyed ok");
    if (publishedMainFrame == this) publishedMainFrame = nullptr;
}

void ZUMainFrame::fitSkinCanvas() {
    if (videoWindow && videoWindow->getGuiCanvas())
        videoWindow->getGuiCanvas()->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
}

bool ZUMainFrame::loadSkin(const ZUString& file, const ZUString& imageFile, int width, int height) {
    ZULOG("* * * ZUMainFrame::loadSkin * * *");
    ZULOG("* pos1 is x=%d, y=%d", GetPosition().x, GetPosition().y);
    if (!nodeManager->loadSkin(file.toStdString().c_str(), imageFile.toStdString().c_str(), width, height))
        return false;
    skinFile = file;
    skinImageFile = imageFile;
    skinWidth = width;
    skinHeight = height;
    // A new skin comes at its own size, not at the one the last skin had.
    windowedClient = wxSize();
    ZULOG("skinWidth=%d, skinHeight=%d", nodeManager->skinWidth, nodeManager->skinHeight);
    if (GetClientSize() != wxSize(nodeManager->skinWidth, nodeManager->skinHeight)) {
        SetClientSize(nodeManager->skinWidth, nodeManager->skinHeight);
        ZULOG("* setting new size for main window w=%d, h=%d", nodeManager->skinWidth, nodeManager->skinHeight);
    }
    fitSkinCanvas();
    ZULOG("* pos2 is x=%d, y=%d", GetPosition().x, GetPosition().y);
    if (IsFullScreen())
        leaveFullScreen();
    else
        restoreAttempts = 0;  // the new skin's size is the one to keep
    placeOnScreen();
    ZULOG("* pos3 is x=%d, y=%d", GetPosition().x, GetPosition().y);
    if (skinLoadedCallback) skinLoadedCallback(this);
    return true;
}

void ZUMainFrame::showFullScreen(bool on) {
    if (on) {
        restoreAttempts = 0;
        ShowFullScreen(true, wxFULLSCREEN_ALL);
    } else {
        leaveFullScreen();
    }
    placeOnScreen();
}

void ZUMainFrame::leaveFullScreen() {
    // Armed first: the sizes the toolkit passes through while it leaves are not the window's own.
    restoringClient = wxSize();
    restoreAttempts = kRestoreAttempts;
    ShowFullScreen(false, wxFULLSCREEN_ALL);
}

void ZUMainFrame::restoreWindowedSize(const wxSize& client) {
    if (resizing || restoringClient == wxSize() || IsFullScreen() || IsMaximized() || IsIconized()) return;
    if (client == restoringClient) {
        restoreAttempts = 0;
        return;
    }
    restoreAttempts--;
    ZULOG("main window restored to client %dx%d from %dx%d", restoringClient.x, restoringClient.y, client.x, client.y);
    // Not from inside the size event that brought the window manager's size.
    CallAfter([this] { placeOnScreen(); });
}

void ZUMainFrame::placeOnScreen() {
    // Leaving full screen, the toolkit shows the menu bar again.
    if (wxMenuBar* bar = GetMenuBar(); bar && bar->IsShown()) bar->Hide();
    // The screen the window is on; one it has left entirely counts as the first.
    int index = wxDisplay::GetFromWindow(this);
    if (index == wxNOT_FOUND) index = 0;
    const wxDisplay display(static_cast<unsigned>(index));
    if (IsFullScreen()) {
        // The toolkit's own full screen expects a window manager to frame and move the window.
        const wxRect screen = display.GetGeometry();
        if (GetRect() != screen) SetSize(screen);
        ZULOG("main window placed full screen at x=%d, y=%d, w=%d, h=%d (client %dx%d)", screen.x, screen.y,
              screen.width, screen.height, GetClientSize().x, GetClientSize().y);
        return;
    }
    const wxRect area = display.GetClientArea();
    const wxSize frame = GetSize(), client = GetClientSize();
    // Minimised (a late call after the window went to the task bar): the empty client would
    // count the whole frame as decoration and ask for twice the window. The restore places it.
    if (IsIconized() || client.x <= 0 || client.y <= 0) return;
    const wxSize decoration(std::max(0, frame.x - client.x), std::max(0, frame.y - client.y));
    const bool hadSize = windowedClient.x > 0 && windowedClient.y > 0;
    const int skinW = hadSize ? windowedClient.x : nodeManager->skinWidth > 0 ? nodeManager->skinWidth : client.x;
    const int skinH = hadSize ? windowedClient.y : nodeManager->skinHeight > 0 ? nodeManager->skinHeight : client.y;
    const int roomW = area.width - decoration.x, roomH = area.height - decoration.y;
    wxSize wanted(skinW, skinH);
    if (skinW > 0 && skinH > 0 && roomW > 0 && roomH > 0 && (skinW > roomW || skinH > roomH)) {
        const double factor = std::min(static_cast<double>(roomW) / skinW, static_cast<double>(roomH) / skinH);
        wanted = wxSize(std::max(1, static_cast<int>(skinW * factor)), std::max(1, static_cast<int>(skinH * factor)));
    }
    if (restoreAttempts > 0) restoringClient = wanted;
    if (wanted != client) {
        // The toolkit reports the size asked for at once; the window manager's answer comes later.
        resizing = true;
        SetClientSize(wanted);
        resizing = false;
    }
    const wxSize outer = GetSize();
    wxPoint at = GetPosition();
    at.x = std::max(area.x, std::min(at.x, area.x + area.width - outer.x));
    at.y = std::max(area.y, std::min(at.y, area.y + area.height - outer.y));
    if (at != GetPosition()) Move(at);
    ZULOG("main window placed at x=%d, y=%d, w=%d, h=%d (client %dx%d) in the work area %d,%d %dx%d", at.x, at.y,
          outer.x, outer.y, GetClientSize().x, GetClientSize().y, area.x, area.y, area.width, area.height);
}

void ZUMainFrame::createAndStartRenderingSystem() {
    if (videoWindow) return;
    videoWindow = ZUVideoPreviewFrame::Create(this, renderEngine());
    renderLoop = new ZURenderLoop(renderEngine(), videoWindow->getVideoCanvas(), videoWindow->getGuiCanvas());
    videoWindow->attachRenderLoop(renderLoop);
    videoWindow->SetVideoPreviewControl(1, 0, 0, nodeManager->skinWidth, nodeManager->skinHeight, this);
    if (videoWindow->getGuiCanvas())
        videoWindow->getGuiCanvas()->setScaleChangedCallback(&ZUMainFrame::scaleChangedCallback_MainFrame, this);
    Show();
    if (nodeManager->skinWidth <= 0 || nodeManager->skinHeight <= 0) fitSkinCanvas();
}

void ZUMainFrame::setFocusToManager() {
    if (videoWindow && videoWindow->getGuiCanvas()) videoWindow->getGuiCanvas()->SetFocus();
}

bool ZUMainFrame::testIfRenderingSystemNeedsToExit(void* device, void* context) {
    // The device was set before the thread started; only a real one (another engine) changes it,
    // so the main thread's skin loading never reads it while this thread writes it.
    if (device || context) ZUTexture::setDefaultRenderDevice(renderEngine(), device, context);
    if (renderExitState == 1) {
        // The last moment the render thread holds the context the textures belong to.
        nodeManager->destroyAllGraphicsResources();
        keptFrame.release();
        renderExitState = 2;
        return true;
    }
    return renderExitState > 0;
}

void ZUMainFrame::renderSkinPass(double dt) {
    skinPassDrew = false;
    if (testIfRenderingSystemNeedsToExit(nullptr, nullptr)) return;
    // While the main thread loads a skin this pass draws nothing and shows the last picture
    // again: nothing on this thread waits for the load.
    if (PassCallback pass = passCallback.load())
        if (!nodeManager->runTick(pass, static_cast<float>(dt))) return;
    // The tree runs once with the time step (animations advance, canvases and textures are
    // brought up to date); what it would draw becomes the signature.
    ZUFrameSignature::begin();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    ZUFrameSignature::add(viewport, sizeof viewport);
    const bool rendered = nodeManager->render(dt);
    const uint64_t signature = ZUFrameSignature::end();
    if (!rendered) return;
    const auto now = std::chrono::steady_clock::now();
    const bool forced = redrawRequested.exchange(false);
    const bool quietTooLong = now - lastFrameDrawn >= std::chrono::milliseconds(kQuietFrameRedrawMs);
    if (!forced && signature == lastFrameSignature && !quietTooLong) return;
    lastFrameSignature = signature;
    lastFrameDrawn = now;
    const std::vector<ZUFrameItem>& items = ZUFrameSignature::items();
    const ZUFrameRect whole{viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
    if (!keptFrame.bind(viewport[2], viewport[3])) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!nodeManager->render(0)) {
            redrawRequested = true;
            return;
        }
        lastFrameItems.clear();
        skinPassArea = {whole};
        lastWholeShown = now;
        skinPassDrew = true;
        return;
    }
    // Only what changed is drawn again into the kept picture; a lost or new picture, and now
    // and then a quiet one, are drawn whole.
    std::vector<ZUFrameRect> area;
    if (keptFrame.fresh() || forced || quietTooLong)
        area = {whole};
    else
        area = changedArea(lastFrameItems, items, whole, kMostRedrawAreas);
    lastFrameItems = items;
    // No time passes between the two runs: nothing advances twice.
    bool redrawn = true;
    keptFrame.redraw(area, [this, &redrawn] { redrawn = nodeManager->render(0) && redrawn; });
    if (!redrawn) {
        // The skin lock was taken between the two runs (a skin load, a hint shown): the kept
        // picture is drawn whole by a later pass, and the window is this pass's target again.
        keptFrame.unbind();
        lastFrameItems.clear();
        redrawRequested = true;
        return;
    }
    // A picture shown only where it changes is still shown whole now and then: what the X
    // server lost without a word (it keeps no copy of a window) comes back by itself.
    if (presentsChangedAreaOnly && now - lastWholeShown < std::chrono::milliseconds(kQuietFrameRedrawMs)) {
        keptFrame.present(area);
        skinPassArea = area;
    } else {
        keptFrame.present();
        skinPassArea = {whole};
        lastWholeShown = now;
    }
    skinPassDrew = true;
}

void ZUMainFrame::internalOnClose() {
    inputStopped = true;
    stopRenderingSystem();
    if (shutdownCallback) shutdownCallback(this);
}

void ZUMainFrame::stopRenderingSystem() {
    if (videoWindow) {
        videoWindow->Show(false);
        renderExitState = 1;
        int waited = 0;
        while (renderExitState != 2 && waited < kExitHandshakeTimeoutMs) {
            ZUThread::sleep_ms(kExitHandshakePollMs);
            waited += kExitHandshakePollMs;
        }
        if (renderExitState != 2)
            ZULOG("render thread did not release the node graphics within %d ms; closing anyway",
                  kExitHandshakeTimeoutMs);
        videoWindow->attachRenderLoop(nullptr);
    }
    // The render thread ends before its canvases go (a video window the toolkit destroyed
    // first stopped it already).
    delete renderLoop;
    renderLoop = nullptr;
    if (videoWindow) {
        videoWindow->Close(true);
        videoWindow = nullptr;
    }
}

int ZUMainFrame::addMenuItem(ZUMenuItemOwner* menu, int index) {
    if (!menu) return -1;
    int key;
    if (!freeMenuKeys.empty()) {
        key = *freeMenuKeys.begin();
        freeMenuKeys.erase(freeMenuKeys.begin());
    } else if (menuItemCount < kMaxMenuItems) {
        key = ++menuItemCount;
    } else {
        return -1;
    }
    menuItems[key] = {menu, index};
    return key + kFirstMenuItemId - 1;
}

void ZUMainFrame::releaseMenuItem(int id) {
    const int key = id - kFirstMenuItemId + 1;
    if (menuItems.erase(key)) freeMenuKeys.insert(key);
}

void ZUMainFrame::popupMenu(wxMenu* menu, int x, int y) {
    // The choice comes back as a menu event of this window (OnMenuSelected).
    if (!menu) return;
    wxMenu* outer = shownPopupMenu;
    shownPopupMenu = menu;
    PopupMenu(menu, x, y);
    shownPopupMenu = outer;
}

void ZUMainFrame::captureMouse() {
    if (mouseCaptured) {
        ZULOG("ERROR: mouse already captured");
        return;
    }
    mouseCaptured = 1;
    if (videoWindow) videoWindow->captureMouse();
}

void ZUMainFrame::releaseMouse() {
    if (!mouseCaptured) {
        ZULOG("ERROR: mouse is NOT captured");
        return;
    }
    if (videoWindow) videoWindow->releaseMouse();
    mouseCaptured = 0;
}

void ZUMainFrame::scaleChangedCallback_MainFrame(float scale, void* context) {
    auto* self = static_cast<ZUMainFrame*>(context);
    if (!self) return;
    ZULOG("** CHANGED ** ZUMainFrame::scaleChangedCallback scale=%.1f", scale);
    // The skin canvas calls this on the render thread; the reload runs on the main thread, where
    // input routing uses the nodes a load replaces.
    self->CallAfter([self, scale] { self->reloadSkinForScale(scale); });
}

void ZUMainFrame::reloadSkinForScale(float scale) {
    nodeManager->retinaDisplay = scale > 1.0f;
    const bool ok = nodeManager->loadSkin(skinFile.toStdString().c_str(), skinImageFile.toStdString().c_str(),
                                          skinWidth, skinHeight);
    if (ok && skinLoadedCallback) skinLoadedCallback(this);
    ZULOG(ok ? "reloading skin OK" : "error reloading skin");
}

void ZUMainFrame::setCursorKind(int kind) {
    wxWindow* target = this;
    if (videoWindow && videoWindow->getGuiCanvas()) target = videoWindow->getGuiCanvas();
    if (kind <= 0 || kind >= static_cast<int>(std::size(kCursors)))
        target->SetCursor(wxNullCursor);
    else
        target->SetCursor(wxCursor(kCursors[kind]));
}

// ---- events

bool ZUMainFrame::endModalDialogs() {
    const std::vector<wxDialog*> running = modalDialogs().running;
    for (auto it = running.rbegin(); it != running.rend(); ++it)
        if ((*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
    return !running.empty();
}

bool ZUMainFrame::endPopupMenu() {
    if (!shownPopupMenu) return false;
    // As Escape does: the menu hides, and its loop in popupMenu returns.
    gtk_menu_shell_cancel(GTK_MENU_SHELL(shownPopupMenu->m_menu));
    return true;
}

void ZUMainFrame::OnClose(wxCloseEvent& event) {
    // Destroying the window under a modal dialog would delete the dialog inside its own event
    // loop (and the start-up's add dialog lives on the stack of the handler that shows it); a
    // pop-up menu's loop would go on for ever, the menu never taken down: the dialogs and the
    // menu end first, and the window closes once their loops have returned.
    const bool dialogsEnded = endModalDialogs();
    if (endPopupMenu() || dialogsEnded) {
        ZULOG("closing after the open dialogs");
        closeAgainForced = !event.CanVeto();
        if (event.CanVeto()) event.Veto();
        closeAgain.StartOnce(kCloseAgainMs);
        return;
    }
    if (event.CanVeto() && !showConfirmationDialog(getTextName(txt_confirm_exit), "")) {
        event.Veto();
        return;
    }
    internalOnClose();
    Destroy();
}

void ZUMainFrame::OnSize(wxSizeEvent& event) {
    // Maximizing means full screen, unless the node manager is leaving full screen itself.
    if (IsMaximized() && !leavingFullScreen) {
        ZULOG_DEBUG("ZUMainFrame::OnSize -- ShowFullScreen(true)");
        restoreAttempts = 0;
        ShowFullScreen(true, wxFULLSCREEN_ALL);
        placeOnScreen();
    }
    wxSize client = GetClientSize();
    if (!nodeManager) {
        // A size event from inside the frame's own construction.
        event.Skip();
        return;
    }
    if (restoreAttempts > 0) restoreWindowedSize(client);
    // Also the size a leave of full screen just settled at: no later size event may come to tell it,
    // and a minimise from full screen would then bring the window back at the screen's size.
    if (restoreAttempts == 0 && !IsFullScreen() && !IsMaximized() && !IsIconized() && nodeManager->skinWidth > 0 &&
        client.x > 0 && client.y > 0)
        windowedClient = client;
    nodeManager->setNewWindowSize(client.x, client.y);
    ZULOG_DEBUG("* * * ZUMainFrame::OnSize scale=%.1f, w=%d, h=%d, currentRatioWidth=%f, currentRatioWidth=%f",
                GetContentScaleFactor(), client.x, client.y, nodeManager->ratioHorizontal, nodeManager->ratioVertical);
    fitSkinCanvas();
    leavingFullScreen = false;
    event.Skip();
}

void ZUMainFrame::routeMouse(int type, float x, float y, int button, float wheel, int modifiers) {
    nodeManager->actionRouteMouse(type, x, y, button, mouseCaptured, wheel, modifiers);
}

void ZUMainFrame::OnMouseEvent(wxMouseEvent& event) {
    if (inputStopped) {
        event.Skip();
        return;
    }
    const float x = event.GetX() * nodeManager->ratioHorizontal;
    const float y = event.GetY() * nodeManager->ratioVertical;
    int button = -1;
    if (event.GetButton() == wxMOUSE_BTN_LEFT)
        button = 0;
    else if (event.GetButton() == wxMOUSE_BTN_RIGHT)
        button = 1;
    else if (event.GetButton() == wxMOUSE_BTN_MIDDLE)
        button = 2;
    const int modifiers = modifiersOf(event);

    int type = kMousePress;
    float wheel = 0;
    const wxEventType kind = event.GetEventType();
    if (kind == wxEVT_MOUSEWHEEL) {
        const float delta = static_cast<float>(event.GetLinesPerAction() * event.GetWheelRotation()) /
                            static_cast<float>(event.GetWheelDelta() ? event.GetWheelDelta() : 1);
        if (event.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL) {
            type = kMouseWheelVertical;
            wheel = delta * kVerticalWheelFactor;
        } else {
            type = kMouseWheelHorizontal;
            wheel = delta * kHorizontalWheelFactor;
        }
    } else if (kind == wxEVT_ENTER_WINDOW || kind == wxEVT_LEAVE_WINDOW) {
        if (!mouseCaptured)
            routeMouse(kind == wxEVT_ENTER_WINDOW ? kMouseEnter : kMouseLeave, x, y, button, 0, modifiers);
        return;
    } else if (kind == wxEVT_MOTION) {
        type = kMouseMove;
    } else if (event.LeftDown() || event.MiddleDown() || event.RightDown()) {
        if (event.LeftDown()) captureMouse();
    } else if (event.LeftUp() || event.MiddleUp() || event.RightUp()) {
        type = kMouseRelease;
        if (event.LeftUp()) releaseMouse();
    } else if (event.LeftDClick() || event.MiddleDClick() || event.RightDClick()) {
        routeMouse(kMousePress, x, y, button, 0, modifiers);
        type = kMouseRelease;
    }
    routeMouse(type, x, y, button, wheel, modifiers);
}

void ZUMainFrame::OnMouseWheel(wxMouseEvent&) {
    ZULOG_DEBUG("mouse wheel 2");
}

void ZUMainFrame::OnMouseCaptureLost(wxMouseCaptureLostEvent&) {
    ZULOG("*** mouse capture LOST ***");
    releaseMouse();
    mouseCaptured = 0;
    routeMouse(kMouseCaptureLost, -1.0f, -1.0f, -1, 0, 0);
}

void ZUMainFrame::OnMenuAbout(wxCommandEvent&) {
    if (aboutHandler) aboutHandler(-1, -1, -1, nullptr);
}

void ZUMainFrame::OnMenuCfg(wxCommandEvent&) {
    if (preferencesHandler) preferencesHandler(-1, -1, -1, nullptr);
}

void ZUMainFrame::OnMenuExit(wxCommandEvent&) {
    Close(false);
}

void ZUMainFrame::OnChar(wxKeyEvent& event) {
    if (inputStopped) {
        event.Skip();
        return;
    }
    int key = static_cast<int>(event.GetUnicodeKey());
    // Delete (character 127 here) deletes forwards: this keyboard has a Backspace key of its own.
    if (key == 0 || key == WXK_BACK || key == WXK_TAB || key == WXK_RETURN || key == WXK_ESCAPE || key == WXK_DELETE)
        key = ZUNodeManager::kbTranslateWxSpecialKey(event.GetKeyCode());
    nodeManager->actionRouteKeyboard(key, modifiersOf(event));
}

void ZUMainFrame::OnMenuSelected(wxCommandEvent& event) {
    const int key = event.GetId() - kFirstMenuItemId + 1;
    auto it = menuItems.find(key);
    if (it == menuItems.end()) {
        ZULOG("OnMenuSelected NOT_FOUND id=%d", key);
        return;
    }
    it->second.menu->internalCallback(it->second.index);
}

// clang-format off
wxBEGIN_EVENT_TABLE(ZUMainFrame, wxFrame)
    EVT_CLOSE(ZUMainFrame::OnClose)
    EVT_SIZE(ZUMainFrame::OnSize)
    EVT_ERASE_BACKGROUND(ZUMainFrame::OnEraseBackground)
    EVT_MOUSE_EVENTS(ZUMainFrame::OnMouseEvent)
    EVT_MAGNIFY(ZUMainFrame::OnMouseEvent)
    EVT_MOUSEWHEEL(ZUMainFrame::OnMouseWheel)
    EVT_MOUSE_CAPTURE_LOST(ZUMainFrame::OnMouseCaptureLost)
    EVT_MENU(wxID_ABOUT, ZUMainFrame::OnMenuAbout)
    EVT_MENU(wxID_PREFERENCES, ZUMainFrame::OnMenuCfg)
    EVT_MENU(wxID_EXIT, ZUMainFrame::OnMenuExit)
    EVT_CHAR(ZUMainFrame::OnChar)
    EVT_MENU_RANGE(ZUMainFrame::kFirstMenuItemId, kLastMenuItemId, ZUMainFrame::OnMenuSelected)
wxEND_EVENT_TABLE()
    // clang-format on
