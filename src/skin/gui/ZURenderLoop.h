#pragma once
// The render loop: the thread "renderingInfinite" that makes every OpenGL call of the program.
// It draws the video output canvas on every pass and the skin canvas on every second pass, 60
// passes a second at most. A skin pass first runs the main window's pass callback (the video
// mixer's share of the program's work, which needs this thread); the tick itself runs on the
// "controllers" thread (ZUTickClock), never here.
//
// It touches OpenGL only once both canvases are on screen (the main thread says so through
// canvasesOnScreen), and releases the context before it ends, so that the main thread may then
// destroy the canvases. The main window makes it over the video window's canvases, stops it
// through its exit handshake, and stop ends and joins the thread; the video window stops it
// too when it goes without a regular close, since its canvas goes with it.
//
// Thread: made, told and stopped on the main thread; the loop on "renderingInfinite";
// getPassCount from any thread.

#include "drawing/gl/ZUTexture.h"

#include <atomic>
#include <cstdint>

class ZUGLCanvas;
class ZUThread;
class ZUVideoPreviewControl_GL;

// The skin canvas's switch (always on).
bool GetEnableRenderingForVideoPreviewControl();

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

class ZURenderLoop {
public:
    static constexpr int kThreadLevel = 5;

    // Starts the thread at once; it waits, without touching OpenGL, for canvasesOnScreen.
    // videoCanvas may be null (the skin alone is drawn).
    ZURenderLoop(ZURenderEngineType engine, ZUGLCanvas* videoCanvas, ZUVideoPreviewControl_GL* skinCanvas);
    ~ZURenderLoop();
    ZURenderLoop(const ZURenderLoop&) = delete;
    ZURenderLoop& operator=(const ZURenderLoop&) = delete;

    // Both canvases have their X windows on screen: drawing may start.
    void canvasesOnScreen() { canvasesRealised = true; }
    // Ends the loop and joins the thread; the canvases may go afterwards. Again does nothing.
    void stop();
    bool isRunning() const { return thread != nullptr; }
    // Render passes so far.
    long getPassCount() const { return passCount; }
    // Main thread: the video window shows or hides (an engine other than OpenGL then idles).
    void setVideoWindowShown(bool shown) { videoWindowShown = shown; }
    // Test runs, any thread: no pass runs for ms from now (nothing drawn, nothing swapped), as
    // when the render thread stalls; stop still ends the loop at once.
    void holdPasses(int ms);

private:
    static bool run(void* self);
    void run();
    void renderCanvas(bool skin, double dt);

    ZURenderEngineType engine;
    ZUGLCanvas* videoCanvas;
    ZUVideoPreviewControl_GL* skinCanvas;
    ZUThread* thread = nullptr;
    std::atomic<int> stopRendering{0};
    std::atomic<bool> canvasesRealised{false};
    std::atomic<long> passCount{0};
    std::atomic<bool> videoWindowShown{true};
    // Steady-clock microseconds until which passes are held (0: none).
    std::atomic<int64_t> heldUntilUs{0};
};
