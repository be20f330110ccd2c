/*
 * Runs the drawing thread and works out its timing. The constructor starts the thread, which
 * enters the member run through the static one, waits for the canvases, draws one video frame and
 * then repeats passes until told to stop. Each pass measures the time since the last, has
 * ZURenderPacing smooth it, draws the skin when due and then the video, and sleeps out the rest of
 * its period. The other threads reach the loop through atomics alone.
 */
#include "skin/gui/ZURenderLoop.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "skin/gui/ZUGLCanvas.h"
#include "skin/gui/ZUVideoPreviewControl_GL.h"
#include "skin/gui/ZUVideoPreviewFrame.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {
constexpr int kRealisePollMs = 10;
constexpr double kFirstStep = 1.0 / 60.0;
// 60 passes a second: the video output at 60 frames a second, the skin (every second pass) at 30.
constexpr int kPassPeriodUs = 1000000 / 60;
constexpr int kHeldPollMs = 5;

int64_t steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

bool GetEnableRenderingForVideoPreviewControl() {
    return true;
}

// The step starts at 0 and climbs towards the measured time. With OpenGL and measured times of 0,
// 10 and 10 ms the steps are 0, 1 and 1.9 ms; the skin draws on the first and third passes, with 0
// and 1 + 1.9 = 2.9 ms.
double ZURenderPacing::advance(double measured) {
    if (engine == ZURenderEngineOpenGL)
        step = 0.9 * step + 0.1 * measured;
    else
        step = 0.5 * step + 0.5 * measured;
    isSkinPass = pass % 2 == 0 && GetEnableRenderingForVideoPreviewControl();
    if (isSkinPass) {
        lastSkinDt = skinAccumulated + step;
        skinAccumulated = 0;
    } else {
        skinAccumulated += step;
    }
    ++pass;
    return step;
}

ZURenderLoop::ZURenderLoop(ZURenderEngineType engine, ZUGLCanvas* videoCanvas, ZUVideoPreviewControl_GL* skinCanvas)
    : engine(engine), videoCanvas(videoCanvas), skinCanvas(skinCanvas) {
    // The thread may be running before this assignment is done, so run must not read the thread
    // field.
    thread = new ZUThread(&ZURenderLoop::run, this, kThreadLevel, -1, "renderingInfinite");
}

ZURenderLoop::~ZURenderLoop() {
    stop();
}

// A later call replaces the deadline, even with an earlier one; 0 ms ends a hold.
void ZURenderLoop::holdPasses(int ms) {
    heldUntilUs.store(steadyMicroseconds() + static_cast<int64_t>(ms) * 1000);
}

void ZURenderLoop::stop() {
    // Set before canvasesRealised, so a thread let out of its wait by stop sees the request and
    // returns without drawing.
    stopRendering = 1;
    canvasesRealised = true;
    delete thread;
    thread = nullptr;
}

bool ZURenderLoop::run(void* self) {
    static_cast<ZURenderLoop*>(self)->run();
    return false;
}

void ZURenderLoop::renderCanvas(bool skin, double dt) {
    if (engine == ZURenderEngineNone) {
        ZULOG("error: unknown render engine");
        return;
    }
    if (engine != ZURenderEngineOpenGL) {
        ZULOG("error: not implemented render engine");
        return;
    }
    if (skin)
        skinCanvas->Render(dt);
    else
        videoCanvas->Render(dt);
}

void ZURenderLoop::run() {
    while (!canvasesRealised && !stopRendering)
        ZUThread::sleep_ms(kRealisePollMs);
    if (stopRendering) return;
    using Clock = std::chrono::steady_clock;
    if (videoCanvas) renderCanvas(false, kFirstStep);
    ZURenderPacing pacing(engine);
    Clock::time_point last{};
    bool first = true;
    while (!stopRendering) {
        if (!videoWindowShown && engine != ZURenderEngineOpenGL) ZUThread::sleep_ms(10);
        // A held turn leaves last alone, so the next pass measures the whole stall: after 500 ms
        // an OpenGL step grows by about 50 ms.
        if (steadyMicroseconds() < heldUntilUs.load()) {
            ZUThread::sleep_ms(kHeldPollMs);
            continue;
        }
        Clock::time_point now = Clock::now();
        double measured = first ? 0.0 : std::chrono::duration<double>(now - last).count();
        first = false;
        last = now;
        double step = pacing.advance(measured);
        if (pacing.skinPass()) renderCanvas(true, pacing.skinDt());
        // Without a video canvas the 100 ms sleep outlasts the period, giving at most ten passes a
        // second.
        if (videoCanvas)
            renderCanvas(false, step);
        else
            ZUThread::sleep_ms(100);
        ++passCount;
        // Swapping does not wait for the screen here (software OpenGL, no vertical sync):
        // passes are paced, so that a frame that draws nothing costs next to nothing.
        const auto next = now + std::chrono::microseconds(kPassPeriodUs);
        // The deadline counts from this pass's start, so a late pass is followed at once by the
        // next and no backlog builds up.
        if (Clock::now() < next && !stopRendering) std::this_thread::sleep_until(next);
    }
    if (engine == ZURenderEngineOpenGL) {
        skinCanvas->DeinitGL();
        if (videoCanvas) videoCanvas->DeinitGL();
        // The main thread may destroy the canvases now.
        if (Display* display = glXGetCurrentDisplay()) glXMakeCurrent(display, None, nullptr);
    }
}
