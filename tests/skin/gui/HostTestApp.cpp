/*
 * Brings up wxWidgets on X11 on first demand, pumps its events for tests that wait, and writes the
 * fixture skins those tests load. The outcome of the single start attempt is kept in two flags,
 * which later calls and the teardown at the end of the run both read. The toolkit must be started
 * before pumpUntil, which works through wxTheApp.
 */
#include "HostTestApp.h"

#include "base/common/ZUThread.h"

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace dravik::test {
namespace {
// tried stays true after a failed start, so the toolkit is never started twice; started alone
// tells whether there is something to clean up.
bool tried = false;
bool started = false;

class ToolkitEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // A run that skipped its window tests for want of a display has no application object to
        // clean up.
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
        // GTK reads this when it initialises, so it has to be set before wxEntryStart.
        setenv("GDK_BACKEND", "x11", 1);
        // Static, because the toolkit may keep using the argument array after this function
        // returns.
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
    // The condition is tested before any event runs and once more after the loop, so done() must
    // bear repeated calls, and a timeout of 0 merely tests it.
    while (!done() && std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        ZUThread::sleep_ms(2);
    }
    return done();
}

}  // namespace dravik::test

namespace dravik::test {

void writeSpriteSheet(const std::string& path) {
    constexpr int kSkinW = 480, kSkinH = 270, kSpriteW = 64, kSpriteH = 32;
    wxImage sheet(kSheetWidth, kSheetHeight);
    sheet.InitAlpha();
    for (int y = 0; y < kSheetHeight; ++y) {
        for (int x = 0; x < kSheetWidth; ++x) {
            // Sprite column within the sprite row, else -1: x = 130, y = 280 gives 130 / 64 = 2,
            // the blue one. Columns 3 and up fall through to transparent.
            const int sprite = y >= kSpriteRow && y < kSpriteRow + kSpriteH ? x / kSpriteW : -1;
            if (x < kSkinW && y < kSkinH) {
                sheet.SetRGB(x, y, kBackground[0], kBackground[1], kBackground[2]);
                sheet.SetAlpha(x, y, 255);
            } else if (sprite >= 0 && sprite < 3) {
                sheet.SetRGB(x, y, sprite == 0 ? 255 : 0, sprite == 1 ? 255 : 0, sprite == 2 ? 255 : 0);
                sheet.SetAlpha(x, y, 255);
            } else {
                sheet.SetRGB(x, y, 0, 0, 0);
                sheet.SetAlpha(x, y, 0);
            }
        }
    }
    ASSERT_TRUE(sheet.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
}

void writeSkinFile(const std::string& path, const std::string& rootAttributes, const std::string& controls,
                   const std::string& otherChildren) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<skin " << rootAttributes << ">\n"
        << otherChildren << "\n<window action=\"main\">\n"
        << controls << "\n</window>\n</skin>\n";
    ASSERT_TRUE(out.good()) << path;
}

}  // namespace dravik::test
