#pragma once
// The one top-level window and the host of the skin. It owns the node manager, starts the rendering system (video
// window, canvases, render thread) and lays the skin canvas over itself, turns mouse, wheel and character events into
// node-manager events, hands out the ids of native pop-up menu items, accepts dropped files, and stops the render
// thread with a handshake before the shut-down callback tears the application down.
//
// Thread: main thread, except the render pass
// functions renderSkinPass and testIfRenderingSystemNeedsToExit (render thread).

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"
#include "drawing/gl/ZUKeptFrame.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUMenuHost.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUVideoPreviewFrame.h"

#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class ZUMainFrame;
class ZURenderLoop;
class ZUVideoPreviewFrame;

// A menu item's place: the menu that is called back and the item's index in it.
struct TZUMenuItemData {
    ZUMenuItemOwner* menu = nullptr;
    int index = 0;
};

// Drag results as the toolkit knows them.
using ZUDropCallback = bool (*)(int x, int y, const wxArrayString& files, ZUMainFrame* window);
using ZUDragCallback = wxDragResult (*)(int x, int y, wxDragResult suggested, ZUMainFrame* window);
using ZUDragLeaveCallback = void (*)(int x, int y, ZUMainFrame* window);

class ZUFileDropTarget : public wxFileDropTarget {
public:
    explicit ZUFileDropTarget(ZUMainFrame* window) : window(window) {}
    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    void OnLeave() override;
    // What the drop callback answered; false without one.
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

    ZUDropCallback dropCallback = nullptr;
    ZUDragCallback dragOverCallback = nullptr;
    ZUDragCallback enterCallback = nullptr;
    ZUDragLeaveCallback leaveCallback = nullptr;

private:
    ZUMainFrame* window;
};

class ZUMainFrame : public wxFrame, public ZUNodeManagerWindow, public ZUMenuHost {
public:
    using LifeCallback = void (*)(ZUMainFrame*);
    using PassCallback = void (*)(float seconds);
    // A skin action's handler (value, param, deck, node); the menu calls it with -1s and no node.
    using MenuHandler = void (*)(int, int, int, ZUDrawNode*);

    // What the main window calls above it, its one set of links: start-up installs it whole
    // on the window (installLinks); tests may set the fields below one by one instead.
    struct Links {
        ZULink<MenuHandler> about;
        ZULink<MenuHandler> preferences;
        // What the program sets up on a fresh skin (skinLoadedCallback).
        ZULink<LifeCallback> skinLoaded;
        // Files dragged over and dropped on the window (the drop target's callbacks).
        ZULink<ZUDropCallback> drop;
        ZULink<ZUDragCallback> dragOver;
        ZULink<ZUDragCallback> enter;
        // Keys no node took (the node manager's keyboardFallbackHandler).
        ZULink<ZUKeyboardFallbackHandler> keyboardFallback;
        // What the program does on the render thread before each skin pass (passCallback).
        ZULink<PassCallback> pass;
    };
    // Main thread, before the window is shown.
    void installLinks(const Links& links);

    static constexpr int kFirstMenuItemId = 6000;
    static constexpr int kMaxMenuItems = 4096;
    // How long closing waits for the render thread to give the node graphics back.
    static constexpr int kExitHandshakeTimeoutMs = 2000;
    static constexpr int kExitHandshakePollMs = 5;
    static constexpr int kNonOpenGLEngine = 2;
    static constexpr int kQuietFrameRedrawMs = 2000;
    // Each area redrawn is a pass over the tree: more changed places are drawn as fewer areas.
    static constexpr size_t kMostRedrawAreas = 3;

    // The node manager is made over nodeClasses before startup runs.
    ZUMainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool useOpenGL,
                ZUNodeClasses nodeClasses, LifeCallback startup, LifeCallback shutdown);
    ~ZUMainFrame() override;

    bool loadSkin(const ZUString& skinFile, const ZUString& imageFile, int skinWidth, int skinHeight);
    void createAndStartRenderingSystem();
    void setFocusToManager();
    // Render thread, at the start of every pass: true while the window closes (draw nothing).
    bool testIfRenderingSystemNeedsToExit(void* device, void* context);
    // Render thread: the skin canvas's frame (handshake, passCallback, node tree), drawn over
    // the canvas's whole viewport. A pass that finds a skin load holding the skin lock draws
    // nothing and shows the last frame again, so the render thread never waits for the main
    // thread. The tree is drawn only when what it
    // would show differs from the last frame drawn (ZUFrameSignature), on a redraw request, and
    // at least every kQuietFrameRedrawMs; only the area that changed is drawn again, into the
    // kept picture, which is then shown whole or, when the canvas can, only where it changed
    // (and whole at least every kQuietFrameRedrawMs).
    void renderSkinPass(double dt);
    // Render thread: whether the last skin pass drew a frame (one to swap onto the screen),
    // and the window area it changed (window pixels, origin bottom left).
    bool skinFrameDrawn() const { return skinPassDrew; }
    const std::vector<ZUFrameRect>& skinFrameArea() const { return skinPassArea; }
    // Render thread: the canvas shows only the changed area of its back buffer (in place of a
    // swap, which leaves the back buffer undefined), so only that is copied into it.
    void setPresentsChangedAreaOnly(bool only) { presentsChangedAreaOnly = only; }
    // Any thread: the next skin pass draws whatever it shows (the canvas's picture was lost).
    void requestRedraw() { redrawRequested = true; }
    void internalOnClose();

    // ZUMenuHost. Ids run from 6000 to 10095; one given back is handed out again before a new
    // one, so menus rebuilt on every opening never run out. -1 when every id is in use.
    int addMenuItem(ZUMenuItemOwner* menu, int index) override;
    void releaseMenuItem(int id) override;
    void popupMenu(wxMenu* menu, int x, int y) override;
    int getMenuItemCount() const { return static_cast<int>(menuItems.size()); }

    void captureMouse();
    void releaseMouse();
    // Any thread (the skin canvas calls it on the render thread): the skin is reloaded for the
    // new backing scale on the main thread, with the double-resolution image above 1.
    static void scaleChangedCallback_MainFrame(float scale, void* context);

    // ZUNodeManagerWindow
    bool isMaximized() override { return IsMaximized(); }
    bool isFullScreen() override { return IsFullScreen(); }
    void setLeavingFullScreen() override { leavingFullScreen = true; }
    void showFullScreen(bool on) override;
    // Keeps the whole window on a current screen: full screen covers the screen it is on;
    // otherwise the window fits that screen's work area (the skin shrunk as a whole when it is
    // larger, so that it keeps its aspect) and is moved inside it, at the size it had before
    // full screen or, when it never had one, at the skin's own. Without a window manager
    // nothing else places the window.
    void placeOnScreen();
    void setCursorKind(int kind) override;

    ZUNodeManager* getNodeManager() const { return nodeManager; }
    ZUVideoPreviewFrame* getVideoWindow() const { return videoWindow; }
    // The render thread's loop over the video window's canvases (null before it started).
    ZURenderLoop* getRenderLoop() const { return renderLoop; }
    ZUFileDropTarget* getDropTarget() const { return dropTarget; }
    // The popup menu showing now (its own event loop runs), null when none is.
    wxMenu* getShownPopupMenu() const { return shownPopupMenu; }
    bool isInputStopped() const { return inputStopped; }
    int getRenderExitState() const { return renderExitState; }
    // OpenGL, or engine 2 (not implemented here: nothing is drawn) when made without it.
    ZURenderEngineType renderEngine() const {
        return useOpenGL ? ZURenderEngineOpenGL : static_cast<ZURenderEngineType>(kNonOpenGLEngine);
    }

    // Render thread, each skin pass before the tree is drawn, with the tree held still (the
    // skin lock shared, skipped while a load holds it): the program's share of the pass.
    std::atomic<PassCallback> passCallback{nullptr};
    MenuHandler aboutHandler = nullptr;
    MenuHandler preferencesHandler = nullptr;
    // After every skin load that succeeded, the settings' and the reload for a new backing
    // scale alike: what the program sets up on a fresh skin.
    LifeCallback skinLoadedCallback = nullptr;

private:
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}
    void OnMouseEvent(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void OnMenuAbout(wxCommandEvent& event);
    void OnMenuCfg(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnMenuSelected(wxCommandEvent& event);
    void fitSkinCanvas();
    // Hides the video window, waits for the render thread's hand-back and closes the window.
    void stopRenderingSystem();
    void routeMouse(int type, float x, float y, int button, float wheel, int modifiers);
    void reloadSkinForScale(float scale);
    // Ends the modal dialogs that run now; false when none runs.
    bool endModalDialogs();
    // Takes down the pop-up menu that shows now; false when none does.
    bool endPopupMenu();

    ZUNodeManager* nodeManager = nullptr;
    // Closes the window again once the modal dialogs or the menu a close ended have returned.
    wxTimer closeAgain;
    bool closeAgainForced = false;
    bool leavingFullScreen = false;
    // The client size the window last had outside full screen, maximized and minimized states
    // with a skin loaded; empty when it never had one (or a new skin came since).
    wxSize windowedClient;
    // After leaving full screen, the size the window must come back at, and how many more
    // times it is asked for: a window manager answers the leave later, with the size it kept
    // from the window's first showing.
    wxSize restoringClient;
    int restoreAttempts = 0;
    // Inside placeOnScreen's own resize.
    bool resizing = false;
    void leaveFullScreen();
    void restoreWindowedSize(const wxSize& client);
    ZUFileDropTarget* dropTarget = nullptr;
    std::map<int, TZUMenuItemData> menuItems;
    // Keys given back, used again before new ones.
    std::set<int> freeMenuKeys;
    int menuItemCount = 0;
    wxMenu* shownPopupMenu = nullptr;
    int mouseCaptured = 0;
    bool useOpenGL;
    bool inputStopped = false;
    ZUString skinFile;
    ZUString skinImageFile;
    int skinWidth = 0;
    int skinHeight = 0;
    // Null again once the toolkit destroyed it (it may go first at the toolkit's shut-down).
    wxWeakRef<ZUVideoPreviewFrame> videoWindow;
    ZURenderLoop* renderLoop = nullptr;
    std::atomic<int> renderExitState{0};
    // Render thread: the signature of the last frame drawn and when it was drawn.
    std::atomic<bool> redrawRequested{true};
    bool skinPassDrew = false;
    std::vector<ZUFrameRect> skinPassArea;
    bool presentsChangedAreaOnly = false;
    uint64_t lastFrameSignature = 0;
    ZUKeptFrame keptFrame;
    std::vector<ZUFrameItem> lastFrameItems;
    std::chrono::steady_clock::time_point lastFrameDrawn{};
    std::chrono::steady_clock::time_point lastWholeShown{};
    LifeCallback shutdownCallback;

    wxDECLARE_EVENT_TABLE();
};

// The process-wide main window, published by the start-up callback.
void setMainFrame(ZUMainFrame* frame);
ZUMainFrame* getMainFrame();
