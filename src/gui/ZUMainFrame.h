#pragma once
// The one top-level window and the host of the skin. It owns the node manager and the skin
// render pass, starts the rendering system (video window, canvases, render thread) and lays
// the skin canvas over itself, turns mouse, wheel and character events into node-manager
// events, hands out the ids of native pop-up menu items, accepts dropped files, carries
// integer-coded requests from any thread to the main thread, and stops the render thread with
// a handshake before the shut-down callback tears the application down.
//
// Thread: main thread, except callAsyncInMainThreadFunction (any thread) and the render pass
// functions renderSkinPass and testIfRenderingSystemNeedsToExit (render thread).

#include "ZUNodeManager.h"
#include "ZUSkinRenderer.h"
#include "ZUString.h"
#include "ZUTexture.h"

#include <wx/dnd.h>
#include <wx/frame.h>

#include <atomic>
#include <map>
#include <set>

class ZUMainFrame;
class ZUVideoPreviewFrame;

// What the main window needs of skin loading and input routing, which install it at start-up
// (tests install fakes). Without it a skin load fails and input goes nowhere.
class ZUSkinHostServices {
public:
    virtual ~ZUSkinHostServices() = default;
    // Loads the skin into the manager's tree; takes the skin lock exclusively for the swap and
    // hands the image to the renderer. Main thread, or the render thread on a scale change.
    virtual bool loadSkin(ZUNodeManager& manager, ZUSkinRenderer& renderer, const ZUString& skinFile,
                          const ZUString& imageFile, int skinWidth, int skinHeight) = 0;
    // Mouse types: 0 press, 1 release, 5 move, 6/7 wheel, -101 enter, -102 leave, -103 capture lost.
    virtual void actionRouteMouse(ZUNodeManager& manager, int type, float x, float y, int button, int captured,
                                  float wheel, int modifiers) = 0;
    virtual void actionRouteKeyboard(ZUNodeManager& manager, int key, int modifiers) = 0;
};

// A native pop-up menu as the main window calls it back when one of its items is chosen.
class ZUMenuItemOwner {
public:
    virtual ~ZUMenuItemOwner() = default;
    virtual void internalCallback(int index) = 0;
};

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

class ZUMainFrame : public wxFrame, public ZUNodeManagerWindow {
public:
    using LifeCallback = void (*)(ZUMainFrame*);
    using TickCallback = void (*)(float seconds);
    using AsyncCallback = void (*)(int code, int param);
    using MenuHandler = void (*)(int, int, int, void*);

    static constexpr int kAsyncRequestId = 16;
    static constexpr int kFirstMenuItemId = 6000;
    static constexpr int kMaxMenuItems = 4096;
    // How long closing waits for the render thread to give the node graphics back.
    static constexpr int kExitHandshakeTimeoutMs = 2000;
    static constexpr int kExitHandshakePollMs = 5;

    ZUMainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool useOpenGL,
                LifeCallback startup, LifeCallback shutdown);
    ~ZUMainFrame() override;

    bool loadSkin(const ZUString& skinFile, const ZUString& imageFile, int skinWidth, int skinHeight);
    void createAndStartRenderingSystem();
    void setFocusToManager();
    // Render thread, at the start of every pass: true while the window closes (draw nothing).
    bool testIfRenderingSystemNeedsToExit(void* device, void* context);
    // Render thread: the skin canvas's frame (handshake, clear, tick, node tree), drawn over
    // the canvas's whole viewport.
    void renderSkinPass(double dt);
    void internalOnClose();

    // -1 when every id is in use. A menu gives its ids back with removeMenuItems when it is
    // cleared, rebuilt or deleted.
    int addMenuItem(ZUMenuItemOwner* menu, int index);
    void removeMenuItems(ZUMenuItemOwner* menu);
    int getMenuItemCount() const { return static_cast<int>(menuItems.size()); }

    void callAsyncInMainThreadFunction(int code);
    void captureMouse();
    void releaseMouse();
    static void scaleChangedCallback_MainFrame(float scale, void* context);

    // ZUNodeManagerWindow
    bool isMaximized() override { return IsMaximized(); }
    bool isFullScreen() override { return IsFullScreen(); }
    void setLeavingFullScreen() override { leavingFullScreen = true; }
    void showFullScreen(bool on) override { ShowFullScreen(on, wxFULLSCREEN_ALL); }
    void setCursorKind(int kind) override;

    ZUNodeManager* getNodeManager() const { return nodeManager; }
    ZUSkinRenderer& getSkinRenderer() { return skinRenderer; }
    ZUVideoPreviewFrame* getRenderingSystem() const { return renderingSystem; }
    ZUFileDropTarget* getDropTarget() const { return dropTarget; }
    void setSkinHostServices(ZUSkinHostServices* services) { skinHost = services; }
    bool isInputStopped() const { return inputStopped; }
    int getRenderExitState() const { return renderExitState; }

    std::atomic<TickCallback> tickCallback{nullptr};
    AsyncCallback asyncCallback = nullptr;
    MenuHandler aboutHandler = nullptr;
    MenuHandler preferencesHandler = nullptr;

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
    void OnAsyncFunctionRequest(wxCommandEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnMenuSelected(wxCommandEvent& event);
    void fitSkinCanvas();
    // Hides the video window, waits for the render thread's hand-back and closes the window.
    void stopRenderingSystem();
    void routeMouse(int type, float x, float y, int button, float wheel, int modifiers);

    ZUNodeManager* nodeManager = nullptr;
    ZUSkinRenderer skinRenderer;
    bool leavingFullScreen = false;
    ZUFileDropTarget* dropTarget = nullptr;
    std::map<int, TZUMenuItemData> menuItems;
    // Keys given back, used again before new ones.
    std::set<int> freeMenuKeys;
    int menuItemCount = 0;
    int mouseCaptured = 0;
    bool useOpenGL;
    bool inputStopped = false;
    ZUString skinFile;
    ZUString skinImageFile;
    int skinWidth = 0;
    int skinHeight = 0;
    ZUVideoPreviewFrame* renderingSystem = nullptr;
    std::atomic<int> renderExitState{0};
    LifeCallback shutdownCallback;
    ZUSkinHostServices* skinHost = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// The process-wide main window, published by the start-up callback.
void setMainFrame(ZUMainFrame* frame);
ZUMainFrame* getMainFrame();
