// One skin render pass on the render thread: clear, the tick's render share (the tick itself
// runs on the controllers thread) and the node tree of an empty skin
// (its 1920 x 1080 image loaded, no controls) drawn into a 1920 x 1080 skin canvas, timed up to
// the end of the GPU's work. Starts itself under Xvfb when there is no display.

#include "BenchTool.h"
#include "base/common/ZUThread.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewFrame.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/image.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUpPasses = 20;
constexpr int kTimedPasses = 300;

// An empty skin: a full-HD sprite sheet and a description file without controls, in a
// private temporary folder removed afterwards.
struct EmptySkin {
    EmptySkin() {
        char pattern[] = "/tmp/bench-skin-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        wxImage sheet(kWidth, kHeight);
        sheet.InitAlpha();
        if (!sheet.SaveFile(image(), wxBITMAP_TYPE_PNG)) return;
        FILE* out = std::fopen(xml().c_str(), "w");
        if (!out) return;
        std::fprintf(out, "<skin screenwidth=\"%d\" screenheight=\"%d\"><window action=\"main\"/></skin>\n", kWidth,
                     kHeight);
        ok = std::fclose(out) == 0;
    }
    ~EmptySkin() {
        std::remove(xml().c_str());
        std::remove(image().c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
    std::string xml() const { return folder + "/empty.xml"; }
    std::string image() const { return folder + "/empty.png"; }
    std::string folder;
    bool ok = false;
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
    wxInitAllImageHandlers();
    EmptySkin skin;
    if (!skin.ok) {
        std::fprintf(stderr, "bench_skin: the empty skin could not be written\n");
        return 1;
    }
    setVideoFrameFunctions(&timed);
    auto* frame = new ZUMainFrame(
        "bench", wxPoint(0, 0), wxSize(kWidth, kHeight), true, ZUNodeClasses{},
        [](ZUMainFrame* f) {
            setMainFrame(f);
            f->createAndStartRenderingSystem();
        },
        nullptr);
    if (!frame->loadSkin(skin.xml().c_str(), skin.image().c_str(), kWidth, kHeight)) {
        std::fprintf(stderr, "bench_skin: the empty skin did not load\n");
        frame->Close(true);
        wxEntryCleanup();
        return 1;
    }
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
