#pragma once
// The small always-on-top video output window: it makes the video output canvas inside itself
// and the skin canvas over the main window; the render loop (ZURenderLoop, which the main window
// makes over these canvases) draws into both. Its close box only hides it.
//
// Thread: the window, its events and the functions below on the main thread; getPassCount
// from any thread.

#include "drawing/gl/ZUTexture.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>

class ZUScaleChangeWatcher;
class ZUGLCanvas;
class ZURenderLoop;
class ZUVideoPreviewControl_GL;

class ZUVideoPreviewFrame : public wxFrame {
public:
    static constexpr int kFullScreenButtonId = 13003;
    static constexpr int kGuiRefreshCommandId = 128;
    static constexpr int kVideoWidth = 400;
    static constexpr int kVideoHeight = 225;
    static constexpr int kDefaultX = 16;
    static constexpr int kDefaultY = 100;
    static constexpr int kDefaultOuterWidth = 400;
    static constexpr int kDefaultOuterHeight = 295;

    static ZUVideoPreviewFrame* Create(wxWindow* mainWindow, ZURenderEngineType engine);
    ~ZUVideoPreviewFrame() override;

    void SetVideoPreviewControl(int show, int x, int y, int width, int height, wxWindow* parent);
    // Showing also puts the window above the main window (see keepAbove).
    bool Show(bool show = true) override;
    // Puts the shown window right above the main window when that lies over it, without taking
    // the keyboard. Without a window manager nothing keeps a window on top: the main window,
    // raised at start-up or when a dialog closes, would hide it. A timer calls it.
    void keepAbove();
    void captureMouse();
    void releaseMouse();
    // The window's place and whether it fills the screen.
    void getPlace(int& x, int& y, int& width, int& height, int& fullScreen) const;
    // A place on a screen that is no longer there is not taken; one partly off its screen is
    // moved inside it.
    void setPlace(int x, int y, int fullScreen);

    ZUGLCanvas* getVideoCanvas() const { return videoCanvas; }
    ZUVideoPreviewControl_GL* getGuiCanvas() const { return guiCanvas; }
    // The loop drawing into the canvases (not owned): told when they are on screen, and stopped
    // when the window goes without a regular close. Null detaches it.
    void attachRenderLoop(ZURenderLoop* loop);
    bool isRenderThreadRunning() const;
    // The render loop's passes so far, 0 without one.
    long getPassCount() const;

    void OnButtonFullScreen(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnGUIRefreshRequest(wxCommandEvent& event);

    ZURenderEngineType renderEngine = ZURenderEngineOpenGL;
    bool isFullScreen = false;

private:
    ZUVideoPreviewFrame();
    void OnRealiseTimer(wxTimerEvent& event);
    void OnStackTimer(wxTimerEvent& event);

    ZUGLCanvas* videoCanvas = nullptr;
    ZUVideoPreviewControl_GL* guiCanvas = nullptr;
    wxButton* fullScreenButton = nullptr;
    wxWindow* mainWindow = nullptr;
    ZUScaleChangeWatcher* scaleChangeWatcher = nullptr;  // the skin canvas's, not owned
    std::atomic<ZURenderLoop*> renderLoop{nullptr};
    // Both canvases have been on screen (a loop attached later is told at once).
    bool canvasesRealised = false;
    wxTimer realiseTimer;
    wxTimer stackTimer;

    wxDECLARE_EVENT_TABLE();
};
