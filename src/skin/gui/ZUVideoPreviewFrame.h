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

// The video window setting: 0 once the user has hidden the window. Main thread writes, the
// render loop reads.
extern std::atomic<int> cfg_enable_video_mixing_window;
// The video crossfader position, 0 to 1, read by the video mixer on the render thread.
extern std::atomic<double> alpha_video_crossfader;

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

// The video window (null before Create).
extern ZUVideoPreviewFrame* MainFrame1;

void GetVideoWindowPos(int& x, int& y, int& width, int& height, int& fullScreen);
void SetVideoWindowPos(int x, int y, int width, int height, int fullScreen);
void SetVideoFader(double value);
