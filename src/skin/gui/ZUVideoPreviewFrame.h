#pragma once
// The small always-on-top video output window and the owner of the rendering system: it makes
// the video output canvas inside itself and the skin canvas over the main window, and runs the
// render thread "renderingInfinite". That one thread draws everything: the video output on
// every pass, the skin on every second pass (whose pass also runs the per-frame tick).
//
// The render thread touches OpenGL only once both canvases are realised on screen (the main
// thread tells it so), and releases the context before it ends, so the main thread may then
// destroy the canvases. The main window stops it through its exit handshake and then closes
// this window without veto, which ends and joins the thread.
//
// Thread: the window, its events and the functions below on the main thread, except where
// said; the render loop on "renderingInfinite".

#include "drawing/gl/ZUTexture.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>

class ZUScaleChangeWatcher;
class ZUGLCanvas;
class ZUThread;
class ZUVideoPreviewControl_GL;

// The skin canvas's switch (always on).
bool GetEnableRenderingForVideoPreviewControl();
// The video window setting: 0 once the user has hidden the window. Main thread writes, the
// render loop reads.
extern std::atomic<int> cfg_enable_video_mixing_window;
// The video crossfader position, 0 to 1, read by the video mixer on the render thread.
extern std::atomic<double> alpha_video_crossfader;

// The render loop's time keeping: a smoothed step per pass, and the skin's share (every second
// pass, with the time of the pass it skipped).
class ZURenderPacing {
public:
    explicit ZURenderPacing(ZURenderEngineType engine) : engine(engine) {}
    // measured: seconds since the previous pass (0 on the first). Returns the video pass's step.
    double advance(double measured);
    // After advance: whether this pass draws the skin, and with which dt.
    bool skinPass() const { return isSkinPass; }
    double skinDt() const { return lastSkinDt; }

private:
    ZURenderEngineType engine;
    double step = 0;
    double skinAccumulated = 0;
    double lastSkinDt = 0;
    long pass = 0;
    bool isSkinPass = false;
};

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
    static constexpr int kRenderThreadLevel = 5;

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
    bool isRenderThreadRunning() const { return renderThread != nullptr; }
    // Render passes so far (any thread).
    long getPassCount() const { return passCount; }

    void OnButtonFullScreen(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnGUIRefreshRequest(wxCommandEvent& event);

    ZURenderEngineType renderEngine = ZURenderEngineOpenGL;
    bool isFullScreen = false;

private:
    ZUVideoPreviewFrame();
    static bool renderLoop(void* self);
    void renderLoop();
    void renderCanvas(bool skin, double dt);
    void OnRealiseTimer(wxTimerEvent& event);
    void OnStackTimer(wxTimerEvent& event);

    ZUGLCanvas* videoCanvas = nullptr;
    ZUVideoPreviewControl_GL* guiCanvas = nullptr;
    wxButton* fullScreenButton = nullptr;
    wxWindow* mainWindow = nullptr;
    ZUScaleChangeWatcher* scaleChangeWatcher = nullptr;  // the skin canvas's, not owned
    ZUThread* renderThread = nullptr;
    std::atomic<int> stopRendering{0};
    // Set by the main thread once both canvases are on screen; before that the render thread
    // waits without touching OpenGL.
    std::atomic<bool> canvasesRealised{false};
    std::atomic<long> passCount{0};
    wxTimer realiseTimer;
    wxTimer stackTimer;

    wxDECLARE_EVENT_TABLE();
};

// The video window (null before Create).
extern ZUVideoPreviewFrame* MainFrame1;

void GetVideoWindowPos(int& x, int& y, int& width, int& height, int& fullScreen);
void SetVideoWindowPos(int x, int y, int width, int height, int fullScreen);
void SetVideoFader(double value);
