// One skin render pass on the render thread: clear, tick and the node tree of an empty skin
// (its 1920 x 1080 image loaded, no controls) drawn into a 1920 x 1080 skin canvas, timed up to
// the end of the GPU's work. Starts itself under Xvfb when there is no display.

#include "BenchTool.h"
#include "ZUMainFrame.h"
#include "ZUThread.h"
#include "ZUVideoFrameFunctions.h"
#include "ZUVideoPreviewFrame.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <wx/app.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUpPasses = 20;
constexpr int kTimedPasses = 300;

class EmptySkin : public ZUSkinHostServices {
public:
    bool loadSkin(ZUNodeManager& manager, ZUSkinRenderer& renderer, const ZUString&, const ZUString&, int w,
                  int h) override {
        ZUExclusiveLock lock(manager.getSkinLock());
        manager.skinWidth = w;
        manager.skinHeight = h;
        manager.getRootNode()->show(1, false);
        unsigned char* frames[1] = {new unsigned char[static_cast<size_t>(w) * h * 4]()};
        renderer.setSkinImage(frames, 1, w, h, true);
        return true;
    }
    void actionRouteMouse(ZUNodeManager&, int, float, float, int, int, float, int) override {}
    void actionRouteKeyboard(ZUNodeManager&, int, int) override {}
};

class TimedPasses : public ZUVideoFrameFunctions {
public:
    void renderMain(double dt, int index, int width, int height) override {
        if (index != 0) {
            ZUVideoFrameFunctions::renderMain(dt, index, width, height);
            return;
        }
        const auto start = bench::Clock::now();
        ZUVideoFrameFunctions::renderMain(dt, index, width, height);
        glFinish();
        const double us = bench::secondsSince(start) * 1e6;
        std::lock_guard<std::mutex> hold(lock);
        if (++passes > kWarmUpPasses && times.size() < kTimedPasses) times.push_back(us);
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return times.size();
    }
    double median() {
        std::lock_guard<std::mutex> hold(lock);
        std::sort(times.begin(), times.end());
        return times.empty() ? 0 : times[times.size() / 2];
    }

private:
    std::mutex lock;
    std::vector<double> times;
    int passes = 0;
};

EmptySkin skinHost;
TimedPasses timed;

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        // GL needs an X server: run again under a private Xvfb with GLX.
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24 +extension GLX")};
        args.push_back(argv[0]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_skin: no display and no xvfb-run\n");
        return 1;
    }
    XInitThreads();
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "bench_skin: the toolkit did not start\n");
        return 1;
    }
    setVideoFrameFunctions(&timed);
    auto* frame = new ZUMainFrame(
        "bench", wxPoint(0, 0), wxSize(kWidth, kHeight), true,
        [](ZUMainFrame* f) {
            setMainFrame(f);
            f->setSkinHostServices(&skinHost);
            f->createAndStartRenderingSystem();
        },
        nullptr);
    frame->loadSkin("empty.xml", "empty.png", kWidth, kHeight);
    const auto deadline = bench::Clock::now() + std::chrono::seconds(120);
    while (timed.count() < kTimedPasses && bench::Clock::now() < deadline) {
        wxTheApp->Yield(true);
        ZUThread::sleep_ms(5);
    }
    const bool complete = timed.count() >= kTimedPasses;
    std::printf("skin frame empty skin: %.0f us\n", timed.median());
    frame->Close(true);
    wxTheApp->Yield(true);
    setVideoFrameFunctions(nullptr);
    wxEntryCleanup();
    return complete ? 0 : 1;
}
