// The rendering system under Xvfb: a fixture skin chosen from the catalogue is loaded, drawn by
// the render thread into the skin canvas and read back; input reaches its nodes; the skin is
// switched while the thread draws; the thread keeps going while the video window is hidden and
// stops through the exit handshake.

#include "GLTestContext.h"
#include "HostTestApp.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "base/common/CZUParameterList.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZURenderLoop.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewControl_GL.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeClasses.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <wx/display.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A video window still there (the toolkit deletes a closed one later).
bool anyVideoWindow() {
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<ZUVideoPreviewFrame*>(window)) return true;
    return false;
}

TEST(RenderPacing, StepIsSmoothedAndTheSkinGetsTheTimeOfBothPasses) {
    ZURenderPacing pacing(ZURenderEngineOpenGL);
    // The first pass measures nothing, so the first steps are small.
    EXPECT_DOUBLE_EQ(pacing.advance(0.0), 0.0);
    EXPECT_TRUE(pacing.skinPass());
    EXPECT_DOUBLE_EQ(pacing.advance(0.010), 0.001);
    EXPECT_FALSE(pacing.skinPass());
    EXPECT_NEAR(pacing.advance(0.010), 0.0019, 1e-12);
    EXPECT_TRUE(pacing.skinPass());
    EXPECT_NEAR(pacing.skinDt(), 0.001 + 0.0019, 1e-12);
    for (int i = 0; i < 200; ++i)
        pacing.advance(0.010);
    EXPECT_NEAR(pacing.advance(0.010), 0.010, 1e-6);
    pacing.advance(0.010);
    ASSERT_TRUE(pacing.skinPass());
    EXPECT_NEAR(pacing.skinDt(), 0.020, 1e-6);

    ZURenderPacing other(ZURenderEngineNone);
    other.advance(0.0);
    EXPECT_DOUBLE_EQ(other.advance(0.010), 0.005);
}

constexpr int kSkinW = 480;
constexpr int kSkinH = 270;

struct Scene {
    std::atomic<int> ticks{0};
    std::atomic<int> shutdowns{0};
    int exitStateAtShutdown = -1;
    std::vector<std::string> presses;
    std::vector<int> keys;
};
Scene* scene = nullptr;

// The frame functions with a read-back of the skin canvas after a pass has drawn it.
class ReadBack : public ZUVideoFrameFunctions {
public:
    void renderMain(double dt, int index, int width, int height) override {
        ZUVideoFrameFunctions::renderMain(dt, index, width, height);
        if (index != 0 || !wanted || done) return;
        // A pass that finds nothing changed draws nothing.
        if (ZUMainFrame* frame = getMainFrame(); frame && !frame->skinFrameDrawn()) return;
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        std::lock_guard<std::mutex> hold(lock);
        w = viewport[2];
        h = viewport[3];
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        done = true;
    }
    // Top-down RGBA at (x, y).
    const unsigned char* at(int x, int y) const { return &pixels[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; }
    // Waits for the next skin pass to be read back, and saves it as a PNG.
    bool take(const std::string& artifact) {
        done = false;
        wanted = true;
        if (!dravik::test::pumpUntil([&] { return done.load(); }, 10000)) return false;
        wanted = false;
        std::lock_guard<std::mutex> hold(lock);
        std::vector<unsigned char> topDown(pixels.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(at(0, y), static_cast<size_t>(w) * 4, &topDown[static_cast<size_t>(y) * w * 4]);
        dravik::test::saveRgbaPng(artifact, topDown.data(), w, h);
        return true;
    }

    std::atomic<bool> wanted{false};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<unsigned char> pixels;
    int w = 0, h = 0;
};

bool isColour(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
}

bool isBackground(const unsigned char* p) {
    using dravik::test::kBackground;
    return isColour(p, kBackground[0], kBackground[1], kBackground[2]);
}

// Fixture skins: "Small" fits the display and is chosen; "Huge" fits none. A second skin for
// the switch, and a broken one.
struct SkinFiles {
    SkinFiles() {
        dravik::test::writeSpriteSheet(dir.file("sheet.png"));
        const std::string header =
            R"(targetversion="3" screenwidth="480" screenheight="270" highlightallcontrols="1" skinname=)";
        const std::string ratios = R"(<aspectratios_supported><aspectratio_supported name="16:9" aspectratio="1.778">
<image name="sheet.png" resolutionx="480" resolutiony="270"/></aspectratio_supported></aspectratios_supported>)";
        writeSkin(
            "small.xml", header + "\"Small\"",
            R"(<button action="deck_play_pause" deck="0" posx="40" posy="40" width="64" height="32" upx="0" upy="272" hint="Play deck one"/>
<button action="deck_play_pause" deck="1" posx="200" posy="100" width="64" height="32" upx="64" upy="272"/>
<button action="_hidden" posx="300" posy="180" width="64" height="32" upx="128" upy="272" hidden="true"/>
<button action="_blue" posx="300" posy="200" width="64" height="32" upx="128" upy="272"/>)",
            ratios);
        writeSkin("huge.xml", R"(targetversion="3" screenwidth="4000" screenheight="3000" skinname="Huge")", "",
                  ratios);
        writeSkin(
            "switched.xml", R"(screenwidth="480" screenheight="270")",
            R"(<button action="deck_play_pause" deck="1" posx="40" posy="40" width="64" height="32" upx="128" upy="272"/>)",
            "");
        writeSkin("broken.xml", "", "<button", "");
    }
    void writeSkin(const std::string& name, const std::string& root, const std::string& controls,
                   const std::string& tail) {
        dravik::test::writeSkinFile(dir.file(name), root, controls, tail);
    }
    dravik::test::TempDir dir;
};

void press(int value, int, int deck, ZUDrawNode* node) {
    scene->presses.push_back("press " + std::to_string(deck) + " " + std::to_string(value));
}
void release(int value, int, int deck, ZUDrawNode* node) {
    scene->presses.push_back("release " + std::to_string(deck));
}

void sendToCanvas(wxWindow* canvas, wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.SetEventObject(canvas);
    event.m_x = x;
    event.m_y = y;
    event.m_leftDown = type == wxEVT_LEFT_DOWN;
    canvas->GetEventHandler()->ProcessEvent(event);
}

TEST(RenderingSystem, DrawsTheChosenSkinTakesInputSwitchesSkinsAndStopsWithTheHandshake) {
    ZUDatabase library_;
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    int x, y, w, h, fullScreen;
    Scene local;
    scene = &local;
    SkinFiles files;
    ReadBack readBack;
    setVideoFrameFunctions(&readBack);

    // The skin for this display, from the catalogue.
    ZUSkinManager catalogue;
    catalogue.addSkinsFromFolder(ZUString(files.dir.path().c_str()), nullptr);
    ASSERT_EQ(catalogue.getTotalSkins(), 2);
    const wxSize display = wxGetDisplaySize();
    ASSERT_GE(display.x, kSkinW);
    char key[ZUSkinManager::kKeySize];
    ASSERT_EQ(catalogue.getBestSkinForResolution(nullptr, display.x, display.y, key), 1);
    EXPECT_STREQ(key, "Small");
    ZUString xmlPath, imagePath;
    int imageW = 0, imageH = 0;
    ASSERT_TRUE(catalogue.getBestSkinDetailsForResolution(key, kSkinW, kSkinH, xmlPath, imagePath, imageW, imageH));

    auto startup = [](ZUMainFrame* f) {
        setMainFrame(f);
        f->passCallback = [](float) { ++scene->ticks; };
        f->getNodeManager()->keyboardFallbackHandler = [](int key, int, int) {
            scene->keys.push_back(key);
            return true;
        };
        for (int deck = 0; deck <= 1; ++deck) {
            auto* play = static_cast<ZUNodeButton*>(
                f->getNodeManager()->getNodeForAction(GetActionIndex("deck_play_pause"), deck));
            play->pressHandler = press;
            play->releaseHandler = release;
        }
        f->createAndStartRenderingSystem();
    };
    auto shutdown = [](ZUMainFrame* f) {
        ++scene->shutdowns;
        scene->exitStateAtShutdown = f->getRenderExitState();
    };
    auto* frame =
        new ZUMainFrame("Render", wxPoint(0, 0), wxSize(320, 200), true, makeNodeClasses(&library_), startup, shutdown);
    ZUVideoPreviewFrame* video = frame->getVideoWindow();
    ASSERT_NE(video, nullptr);
    frame->createAndStartRenderingSystem();
    EXPECT_EQ(frame->getVideoWindow(), video) << "a second start does nothing";
    ASSERT_TRUE(frame->loadSkin(xmlPath, imagePath, kSkinW, kSkinH));
    ASSERT_EQ(frame->GetClientSize(), wxSize(kSkinW, kSkinH));
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= 20; }, 30000))
        << "the render thread runs";
    EXPECT_GT(scene->ticks.load(), 0) << "the skin pass runs its callback";

    // The skin canvas lies over the main window and hands its input on to it, and on to the nodes.
    wxWindow* canvas = video->getGuiCanvas();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetParent(), frame);
    EXPECT_EQ(canvas->GetSize(), wxSize(kSkinW, kSkinH));
    sendToCanvas(canvas, wxEVT_LEFT_DOWN, 232, 116);
    sendToCanvas(canvas, wxEVT_LEFT_UP, 232, 116);
    wxKeyEvent keyEvent(wxEVT_CHAR);
    keyEvent.SetEventObject(canvas);
    keyEvent.m_uniChar = 'k';
    keyEvent.m_keyCode = 'K';
    canvas->GetEventHandler()->ProcessEvent(keyEvent);
    EXPECT_EQ(scene->presses, (std::vector<std::string>{"press 1 0", "release 1"}));
    EXPECT_EQ(scene->keys, (std::vector<int>{'k'}));
    // Over the first button: its hint shows below the pointer.
    sendToCanvas(canvas, wxEVT_MOTION, 45, 70);
    // The render pass shows it, applying what the main thread posted: the skin is drawn every
    // second pass, and the pass under way may have applied the updates before the post, so four
    // passes hold a whole skin pass begun after it.
    const long beforeHint = video->getPassCount();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= beforeHint + 4; }, 10000));
    ZUNodeHint* hint = frame->getNodeManager()->getHintNode();
    ASSERT_TRUE(hint->shown);
    const int hintX = static_cast<int>(hint->posX), hintY = static_cast<int>(hint->posY);
    EXPECT_EQ(hintY, 78);

    ASSERT_TRUE(readBack.take("host_skin_frame"));
    {
        std::lock_guard<std::mutex> hold(readBack.lock);
        ASSERT_EQ(readBack.w, kSkinW);
        ASSERT_EQ(readBack.h, kSkinH);
        EXPECT_TRUE(isColour(readBack.at(72, 50), 255, 0, 0)) << "first button's sprite";
        EXPECT_TRUE(isColour(readBack.at(232, 116), 0, 255, 0)) << "second button's sprite";
        EXPECT_TRUE(isColour(readBack.at(332, 216), 0, 0, 255)) << "fourth button's sprite";
        EXPECT_TRUE(isBackground(readBack.at(332, 190))) << "a hidden button draws nothing";
        EXPECT_TRUE(isBackground(readBack.at(150, 20))) << "the skin's background";
        int outline = 0;
        for (int y = 98; y <= 102; ++y)
            for (int x = 210; x < 250; ++x)
                outline += isColour(readBack.at(x, y), 84, 84, 255);
        EXPECT_GE(outline, 30) << "highlighted controls get a blue outline";
        EXPECT_TRUE(isColour(readBack.at(hintX, hintY + 5), 89, 89, 89)) << "the hint box's border";
    }

    // A skin switch while the render thread draws; a failed one leaves the skin in place.
    ASSERT_TRUE(frame->loadSkin(files.dir.file("switched.xml").c_str(), imagePath, kSkinW, kSkinH));
    EXPECT_FALSE(frame->loadSkin(files.dir.file("broken.xml").c_str(), imagePath, kSkinW, kSkinH));
    EXPECT_FALSE(
        frame->loadSkin(files.dir.file("switched.xml").c_str(), files.dir.file("none.png").c_str(), kSkinW, kSkinH));
    ASSERT_TRUE(readBack.take("host_skin_switched"));
    {
        std::lock_guard<std::mutex> hold(readBack.lock);
        EXPECT_TRUE(isColour(readBack.at(72, 50), 0, 0, 255)) << "the new skin's button";
        EXPECT_TRUE(isBackground(readBack.at(232, 116))) << "the old skin's button is gone";
        EXPECT_TRUE(isColour(readBack.at(101, 40), 0, 0, 255)) << "no outline without highlighting";
    }

    video->getPlace(x, y, w, h, fullScreen);
    video->setPlace(-1, 50, 0);
    int x2, y2;
    video->getPlace(x2, y2, w, h, fullScreen);
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y) << "a negative coordinate does not move the window";
    // A place on a screen that is gone is not taken; one partly off this screen comes inside.
    video->setPlace(100000, 50, 0);
    video->getPlace(x2, y2, w, h, fullScreen);
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y);
    const wxRect area = wxDisplay(0u).GetClientArea();
    video->setPlace(area.GetRight() - 2 * w / 3, area.y + 10, 0);
    dravik::test::pumpUntil(
        [&] {
            video->getPlace(x2, y2, w, h, fullScreen);
            return x2 + w <= area.GetRight() + 1;
        },
        5000);
    EXPECT_LE(x2 + w, area.GetRight() + 1) << "moved inside the screen";
    EXPECT_EQ(fullScreen, 0);

    // The video window's close box only hides it; the render thread keeps drawing.
    video->Close(false);
    EXPECT_FALSE(video->IsShown());
    EXPECT_EQ(frame->getVideoWindow(), video);
    const long passes = video->getPassCount();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= passes + 10; }, 10000));
    EXPECT_TRUE(video->isRenderThreadRunning());

    // Closing the main window: the render thread gives the node graphics back, then ends.
    frame->Close(true);
    EXPECT_EQ(scene->shutdowns.load(), 1);
    EXPECT_EQ(scene->exitStateAtShutdown, 2);
    EXPECT_EQ(frame->getNodeManager()->mainTexture(), nullptr);
    dravik::test::pumpUntil([] { return !anyVideoWindow() && getMainFrame() == nullptr; }, 5000);
    EXPECT_FALSE(anyVideoWindow());
    setVideoFrameFunctions(nullptr);
    scene = nullptr;
}

}  // namespace

namespace {

// Frame functions of a video module that never lets the main window apply its stop request.
class NoHandshake : public ZUVideoFrameFunctions {
public:
    void renderMain(double, int, int, int) override { ++passes; }
    std::atomic<int> passes{0};
};

TEST(RenderingSystem, ClosingGoesOnWhenTheRenderThreadNeverAnswers) {
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    NoHandshake frozen;
    setVideoFrameFunctions(&frozen);
    static int shutdowns = 0;
    auto* frame = new ZUMainFrame(
        "Frozen", wxPoint(0, 0), wxSize(320, 200), true, ZUNodeClasses{},
        [](ZUMainFrame* f) {
            setMainFrame(f);
            f->createAndStartRenderingSystem();
        },
        [](ZUMainFrame*) { ++shutdowns; });
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return frozen.passes >= 4; }, 30000));
    dravik::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    frame->Close(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_GE(seconds, ZUMainFrame::kExitHandshakeTimeoutMs / 1000.0);
    EXPECT_LT(seconds, 20.0);
    EXPECT_NE(log.text().find("render thread did not release the node graphics"), std::string::npos);
    dravik::test::pumpUntil([] { return !anyVideoWindow(); }, 5000);
    setVideoFrameFunctions(nullptr);
}

}  // namespace

namespace {

std::atomic<ZUDrawNode*> blinking{nullptr};

// The window's pixels as the X server holds them, what a user sees: top-down RGBA.
std::vector<unsigned char> onScreen(unsigned long window, int width, int height) {
    std::vector<unsigned char> rgba;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return rgba;
    if (XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap)) {
        rgba.reserve(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                rgba.insert(rgba.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                         static_cast<unsigned char>(p), 255});
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgba;
}

// A frame that changes only part of the picture copies only that part to the screen. A window
// that grows while such frames go on shows its whole new picture, and a part of it the X server
// lost comes back by itself.
TEST(RenderingSystem, AGrownWindowShowsItsWholePictureWhilePartsOfItChange) {
    ZUDatabase library_;
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    SkinFiles files;
    ZUVideoFrameFunctions plain;
    setVideoFrameFunctions(&plain);
    auto startup = [](ZUMainFrame* f) {
        setMainFrame(f);
        // Every skin pass changes one button, as a blinking marker does.
        f->passCallback = [](float) {
            if (ZUDrawNode* node = blinking.load()) node->show(!node->shown, false);
        };
        f->createAndStartRenderingSystem();
    };
    auto* frame = new ZUMainFrame("Grow", wxPoint(0, 0), wxSize(320, 200), true, makeNodeClasses(&library_), startup,
                                  [](ZUMainFrame*) {});
    ZUVideoPreviewFrame* video = frame->getVideoWindow();
    ASSERT_NE(video, nullptr);
    const std::string skin = files.dir.file("small.xml"), sheet = files.dir.file("sheet.png");
    ASSERT_TRUE(frame->loadSkin(skin.c_str(), sheet.c_str(), kSkinW, kSkinH));
    // Without the outlines around every control, the blinking button alone changes.
    frame->getNodeManager()->highlightAllControls = false;
    blinking = frame->getNodeManager()->getNodeForAction(GetActionIndex("deck_play_pause"), 0);
    ASSERT_NE(blinking.load(), nullptr);
    ZUVideoPreviewControl_GL* canvas = video->getGuiCanvas();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= 40; }, 30000));

    const wxSize grown(2 * kSkinW, 2 * kSkinH);
    {
        // The render thread waits at the skin while the window grows and the server's news of
        // it arrives, so that one pass finds the new size and the lost picture together.
        ZUExclusiveLock hold(frame->getNodeManager()->getSkinLock());
        frame->SetClientSize(grown);
        ASSERT_TRUE(dravik::test::pumpUntil([&] { return canvas->GetSize() == grown; }, 10000));
        dravik::test::pumpUntil([] { return false; }, 300);
    }
    const long passes = video->getPassCount();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= passes + 12; }, 30000));
    const std::vector<unsigned char> shown =
        onScreen(static_cast<unsigned long>(canvas->GetXWindow()), grown.x, grown.y);
    ASSERT_EQ(shown.size(), static_cast<size_t>(grown.x) * grown.y * 4);
    dravik::test::saveRgbaPng("host_skin_grown", shown.data(), grown.x, grown.y);
    // The skin is drawn over the whole window: its background at the far corner, beyond the
    // old size, and its blue button scaled with it.
    auto at = [&](int x, int y) { return &shown[(static_cast<size_t>(y) * grown.x + x) * 4]; };
    EXPECT_TRUE(isBackground(at(grown.x - 10, grown.y - 10))) << "the lower right corner";
    EXPECT_TRUE(isBackground(at(grown.x - 10, 10))) << "the upper right corner";
    EXPECT_TRUE(isColour(at(2 * 332, 2 * 216), 0, 0, 255)) << "the fourth button's sprite";

    // The server loses the right half of the picture without a word (as it may: it keeps no copy
    // of a window): it comes back by itself while the button goes on blinking.
    const unsigned long window = static_cast<unsigned long>(canvas->GetXWindow());
    if (Display* display = XOpenDisplay(nullptr)) {
        GC gc = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
        XFillRectangle(display, window, gc, grown.x / 2, 0, grown.x / 2, grown.y);
        XFreeGC(display, gc);
        XSync(display, False);
        XCloseDisplay(display);
    }
    // Past the longest a picture goes without being shown whole, and then a few passes more.
    const auto lost = std::chrono::steady_clock::now();
    dravik::test::pumpUntil(
        [&] {
            return std::chrono::steady_clock::now() - lost >
                   std::chrono::milliseconds(ZUMainFrame::kQuietFrameRedrawMs + 200);
        },
        60000);
    const long passesThen = video->getPassCount();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= passesThen + 6; }, 30000));
    const std::vector<unsigned char> healed = onScreen(window, grown.x, grown.y);
    ASSERT_EQ(healed.size(), shown.size());
    dravik::test::saveRgbaPng("host_skin_lost_half_healed", healed.data(), grown.x, grown.y);
    auto healedAt = [&](int x, int y) { return &healed[(static_cast<size_t>(y) * grown.x + x) * 4]; };
    EXPECT_TRUE(isBackground(healedAt(grown.x - 10, grown.y - 10)));
    EXPECT_TRUE(isColour(healedAt(2 * 332, 2 * 216), 0, 0, 255)) << "the fourth button's sprite";

    blinking = nullptr;
    frame->Close(true);
    dravik::test::pumpUntil([] { return !anyVideoWindow() && getMainFrame() == nullptr; }, 5000);
    setVideoFrameFunctions(nullptr);
}

// A soak of the skin pass while the main thread shows and hides hints and another thread takes
// the skin lock now and then, as a user's pointer and a skin load do: a pass that drew its
// signature but found the lock taken for the redraw gives it up, and the picture on screen goes
// on changing with the skin (a control that moves on every pass, as a playing deck's display).
TEST(RenderingSystem, ThePictureKeepsChangingWhileHintsAndTheSkinLockContendWithThePasses) {
    ZUDatabase library_;
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    SkinFiles files;
    ZUVideoFrameFunctions plain;
    setVideoFrameFunctions(&plain);
    static std::atomic<ZUDrawNode*> moving{nullptr};
    static std::atomic<int> step{0};
    auto startup = [](ZUMainFrame* f) {
        setMainFrame(f);
        f->passCallback = [](float) {
            if (ZUDrawNode* node = moving.load()) node->posX = 40.0f + static_cast<float>(step++ % 97);
        };
        f->createAndStartRenderingSystem();
    };
    auto* frame = new ZUMainFrame("Soak", wxPoint(0, 0), wxSize(kSkinW, kSkinH), true, makeNodeClasses(&library_),
                                  startup, [](ZUMainFrame*) {});
    ZUVideoPreviewFrame* video = frame->getVideoWindow();
    ASSERT_NE(video, nullptr);
    const std::string skin = files.dir.file("small.xml"), sheet = files.dir.file("sheet.png");
    ASSERT_TRUE(frame->loadSkin(skin.c_str(), sheet.c_str(), kSkinW, kSkinH));
    ZUNodeManager* manager = frame->getNodeManager();
    manager->highlightAllControls = false;
    // The first button, above the video window, moves and has a hint.
    ZUDrawNode* hinted = manager->getNodeForAction(GetActionIndex("deck_play_pause"), 0);
    ASSERT_NE(hinted, nullptr);
    moving = hinted;
    ZUVideoPreviewControl_GL* canvas = video->getGuiCanvas();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= 40; }, 30000));
    const unsigned long window = static_cast<unsigned long>(canvas->GetXWindow());
    const wxSize size = canvas->GetSize();

    std::atomic<bool> soaking{true};
    std::thread loader([&] {
        while (soaking) {
            {
                ZUExclusiveLock hold(manager->getSkinLock());
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    using Clock = std::chrono::steady_clock;
    constexpr auto kSoak = std::chrono::seconds(8);
    const auto start = Clock::now();
    auto lastChange = start;
    Clock::duration longestStill{};
    std::vector<unsigned char> last = onScreen(window, size.x, size.y), shown = last;
    bool hintShown = false;
    while (Clock::now() - start < kSoak) {
        hintShown = !hintShown;
        if (hintShown)
            manager->showHint(hinted, 40, 80);
        else
            manager->hideHint();
        dravik::test::pumpUntil([] { return false; }, 50);
        shown = onScreen(window, size.x, size.y);
        const auto now = Clock::now();
        if (shown != last) {
            last = shown;
            lastChange = now;
        }
        longestStill = std::max(longestStill, now - lastChange);
    }
    soaking = false;
    loader.join();
    dravik::test::saveRgbaPng("host_skin_soaked", shown.data(), size.x, size.y);
    // A whole picture is shown at least every kQuietFrameRedrawMs in any case.
    EXPECT_LT(std::chrono::duration<double>(longestStill).count(), 2.0 * ZUMainFrame::kQuietFrameRedrawMs / 1000.0)
        << "the picture stood still while the control moved on every pass";

    moving = nullptr;
    frame->Close(true);
    dravik::test::pumpUntil([] { return !anyVideoWindow() && getMainFrame() == nullptr; }, 5000);
    setVideoFrameFunctions(nullptr);
}

}  // namespace
