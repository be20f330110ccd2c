#include "HostTestApp.h"

#include "ZUThread.h"

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>

namespace dravik::test {
namespace {
bool tried = false;
bool started = false;

class ToolkitEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (!started) return;
        wxTheApp->ProcessPendingEvents();
        wxEntryCleanup();
    }
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
}  // namespace

bool startHostToolkit(std::string& reason) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        reason = "needs a display";
        return false;
    }
    if (!tried) {
        tried = true;
        // Before the toolkit talks to X: the render thread draws with GLX beside the main thread.
        XInitThreads();
        setenv("GDK_BACKEND", "x11", 1);
        static int argc = 1;
        static char name[] = "host-test";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        started = wxEntryStart(argc, argv);
        if (started) wxInitAllImageHandlers();
    }
    // With a display, a toolkit that does not start is a failure, not a reason to skip.
    // (Fatal, so that neither a fixture's test body nor its own steps run.)
    if (!started) [display] { FAIL() << "the toolkit did not start on display " << display; }();
    reason = started ? "" : "the toolkit did not start";
    return started;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        ZUThread::sleep_ms(2);
    }
    return done();
}

}  // namespace dravik::test
