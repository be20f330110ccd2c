// The rendering system under Xvfb: the render thread draws a node tree built here into the skin
// canvas, keeps going while the video window is hidden, and stops through the exit handshake.

#include "CZUParameterList.h"
#include "GLTestContext.h"
#include "HostTestApp.h"
#include "LogCapture.h"
#include "ZUDrawNode.h"
#include "ZUMainFrame.h"
#include "ZUVideoFrameFunctions.h"
#include "ZUVideoPreviewControl_GL.h"
#include "ZUVideoPreviewFrame.h"
#include "gui_nodes/ZUNodeButton.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

using dravik::test::RecordingSkinHost;

namespace {

// Checks the pacing arithmetic by itself, then runs the whole rendering system twice: once drawing
// a small scene to the end of a normal close, once with a render thread that never answers the
// close. The scene is built in the skin host's load callback and drawn by the render thread, while
// the main thread pumps events and waits on atomic counters. Pixels come back through a hook that
// copies one drawn frame under a lock. Objects the render thread uses live on the test's stack, so
// the window has to be closed and the hooks reset before the test returns.
TEST(RenderPacing, StepIsSmoothedAndTheSkinGetsTheTimeOfBothPasses) {
    ZURenderPacing pacing(ZURenderEngineOpenGL);
    // The first pass measures nothing, so the first steps are small.
    EXPECT_DOUBLE_EQ(pacing.advance(0.0), 0.0);
    // Skin passes alternate by the number of advance calls, starting with the first; asking does
    // not change the answer.
    EXPECT_TRUE(pacing.skinPass());
    // With this engine a step moves a tenth of the way to the measured time: 0 + 0.1 * 0.010 =
    // 0.001, and next 0.9 * 0.001 + 0.1 * 0.010 = 0.0019.
    EXPECT_DOUBLE_EQ(pacing.advance(0.010), 0.001);
    EXPECT_FALSE(pacing.skinPass());
    EXPECT_NEAR(pacing.advance(0.010), 0.0019, 1e-12);
    EXPECT_TRUE(pacing.skinPass());
    EXPECT_NEAR(pacing.skinDt(), 0.001 + 0.0019, 1e-12);
    // After 200 passes the remaining difference has shrunk by 0.9 to the power of 200, far below
    // the tolerance used next.
    for (int i = 0; i < 200; ++i)
        pacing.advance(0.010);
    EXPECT_NEAR(pacing.advance(0.010), 0.010, 1e-6);
    // One more pass, the 205th, because only odd ones are skin passes; its time is then the sum of
    // the last two steps, 0.010 each.
    pacing.advance(0.010);
    ASSERT_TRUE(pacing.skinPass());
    EXPECT_NEAR(pacing.skinDt(), 0.020, 1e-6);

    ZURenderPacing other(ZURenderEngineNone);
    other.advance(0.0);
    // Without an engine the step moves half of the way: 0.5 * 0.010 = 0.005.
    EXPECT_DOUBLE_EQ(other.advance(0.010), 0.005);
}

constexpr int kSkinW = 480;
constexpr int kSkinH = 270;
constexpr int kSheetW = 128;
constexpr int kSheetH = 64;

// Three 64 x 32 sprites: red at (0, 0), green at (64, 0), blue at (0, 32).
unsigned char* spriteSheet() {
    // Zero-filled, so the code below sets only the one colour byte and the alpha. The pixels are
    // in BGRA order: index 2 is red, 1 green and 0 blue. The array is handed to the caller.
    auto* bgra = new unsigned char[kSheetW * kSheetH * 4]();
    for (int y = 0; y < kSheetH; ++y) {
        for (int x = 0; x < kSheetW; ++x) {
            unsigned char* p = &bgra[(y * kSheetW + x) * 4];
            if (y < 32)
                p[x < 64 ? 2 : 1] = 255;
            else if (x < 64)
                p[0] = 255;
            // The lower right quarter holds no sprite and stays fully transparent.
            p[3] = y < 32 || x < 64 ? 255 : 0;
        }
    }
    return bgra;
}

// What the callbacks share with the test. They capture nothing and reach it through the pointer
// below; the counters are atomic because the tick runs on the render thread while the main thread
// reads them.
struct Scene {
    RecordingSkinHost host;
    std::vector<ZUDrawNode*> nodes;
    std::atomic<int> ticks{0};
    std::atomic<int> shutdowns{0};
    // Stays -1 if the shutdown callback did not run.
    int exitStateAtShutdown = -1;
};
Scene* scene = nullptr;

// Builds a button the size of one sprite; spriteX and spriteY pick its picture on the sheet. The
// node is also kept in the scene, whose shutdown callback deletes it.
ZUNodeButton* button(ZUNodeManager& manager, int x, int y, int spriteX, int spriteY, bool shown) {
    auto* node =
        new ZUNodeButton(&manager, manager.getRootNode(), 1, static_cast<int>(scene->nodes.size()) + 1, -1, -1);
    CZUParameterList list;
    // Named strings, so that the pointers given to the list stay valid until refreshCoordinates
    // has read them.
    const std::string values[] = {std::to_string(x), std::to_string(y), std::to_string(spriteX),
                                  std::to_string(spriteY)};
    list.Add("posx", values[0].c_str());
    list.Add("posy", values[1].c_str());
    list.Add("width", "64");
    list.Add("height", "32");
    list.Add("upx", values[2].c_str());
    list.Add("upy", values[3].c_str());
    node->refreshCoordinates(&list);
    node->show(shown ? 1 : 0, false);
    scene->nodes.push_back(node);
    return node;
}

// The frame functions with a read-back of the skin canvas after a pass has drawn it.
class ReadBack : public ZUVideoFrameFunctions {
public:
    void renderMain(double dt, int index, int width, int height) override {
        ZUVideoFrameFunctions::renderMain(dt, index, width, height);
        // Only index 0 is the skin canvas, and only the first pass after the request is copied;
        // later passes leave the pixels alone while the test reads them.
        if (index != 0 || !wanted || done) return;
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        // Covers the size and the pixels together, so the main thread cannot see one without the
        // other.
        std::lock_guard<std::mutex> hold(lock);
        w = viewport[2];
        h = viewport[3];
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        // Reads the buffer the pass has just drawn into. The rows come bottom-up, as GL delivers
        // them, which is why at() flips y.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Set last: the main thread waits for it before it looks at the pixels.
        done = true;
    }
    // Top-down RGBA at (x, y).
    const unsigned char* at(int x, int y) const { return &pixels[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; }

    std::atomic<bool> wanted{false};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<unsigned char> pixels;
    int w = 0, h = 0;
};

// Allows a difference of up to 7 per channel, so small rounding in drawing does not fail the test;
// alpha is not compared.
bool isColour(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
}

TEST(RenderingSystem, DrawsTheSkinRunsWhileTheVideoWindowIsHiddenAndStopsWithTheHandshake) {
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    int x, y, w, h, fullScreen;
    GetVideoWindowPos(x, y, w, h, fullScreen);
    EXPECT_EQ((std::vector<int>{x, y, w, h, fullScreen}), (std::vector<int>{16, 100, 400, 295, 0}))
        << "before the video window exists";
    Scene local;
    scene = &local;
    ReadBack readBack;
    // Set before the frame is made, because the frame's startup callback already starts the render
    // thread that calls it.
    setVideoFrameFunctions(&readBack);

    scene->host.onLoad = [](ZUNodeManager& manager, ZUSkinRenderer& renderer, int w, int h) {
        // The render thread is already running when a skin is loaded, so the node tree is changed
        // only under the skin lock.
        ZUExclusiveLock lock(manager.getSkinLock());
        manager.skinWidth = w;
        manager.skinHeight = h;
        manager.getRootNode()->show(1, false);
        button(manager, 40, 40, 0, 0, true);
        button(manager, 200, 100, 64, 0, true);
        // Hidden and 20 rows above the visible fourth button, with the same blue sprite, so any
        // blue in the rows that only this one covers would show that it was drawn.
        button(manager, 300, 180, 0, 32, false);
        button(manager, 300, 200, 0, 32, true);
        manager.highlightAllControls = true;
        unsigned char* frames[1] = {spriteSheet()};
        renderer.setSkinImage(frames, 1, kSheetW, kSheetH, true);
        return true;
    };
    // The order matters: the host and the tick callback are in place before the last call starts
    // the render thread.
    auto startup = [](ZUMainFrame* f) {
        setMainFrame(f);
        f->setSkinHostServices(&scene->host);
        f->tickCallback = [](float) { ++scene->ticks; };
        f->createAndStartRenderingSystem();
    };
    // Runs on closing, and notes the exit state at that moment to show that the handshake was
    // finished before the nodes are deleted.
    auto shutdown = [](ZUMainFrame* f) {
        ++scene->shutdowns;
        scene->exitStateAtShutdown = f->getRenderExitState();
        // The render thread has ended: the test's nodes can go.
        for (ZUDrawNode* node : scene->nodes)
            delete node;
        scene->nodes.clear();
    };
    auto* frame = new ZUMainFrame("Render", wxPoint(0, 0), wxSize(kSkinW, kSkinH), true, startup, shutdown);
    ZUVideoPreviewFrame* video = frame->getRenderingSystem();
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video, MainFrame1);
    frame->createAndStartRenderingSystem();
    EXPECT_EQ(frame->getRenderingSystem(), video) << "a second start does nothing";
    ASSERT_TRUE(frame->loadSkin("/skins/test.xml", "/skins/test.png", kSkinW, kSkinH));
    ASSERT_EQ(frame->GetClientSize(), wxSize(kSkinW, kSkinH));

    // The skin canvas lies over the main window and hands its input on to it.
    ASSERT_NE(video->getGuiCanvas(), nullptr);
    EXPECT_EQ(video->getGuiCanvas()->GetParent(), frame);
    EXPECT_EQ(video->getGuiCanvas()->GetSize(), wxSize(kSkinW, kSkinH));
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetEventObject(video->getGuiCanvas());
    // The window is as large as the skin here, so the position arrives unscaled, as (12, 34).
    motion.m_x = 12;
    motion.m_y = 34;
    video->getGuiCanvas()->GetEventHandler()->ProcessEvent(motion);
    wxKeyEvent key(wxEVT_CHAR);
    key.SetEventObject(video->getGuiCanvas());
    key.m_uniChar = 'k';
    key.m_keyCode = 'K';
    video->getGuiCanvas()->GetEventHandler()->ProcessEvent(key);
    ASSERT_EQ(scene->host.events.size(), 2u);
    EXPECT_EQ(scene->host.events[0].type, 5);
    EXPECT_EQ(scene->host.events[0].x, 12);
    EXPECT_EQ(scene->host.events[0].y, 34);
    EXPECT_TRUE(scene->host.events[1].keyboard);
    EXPECT_EQ(scene->host.events[1].type, 'k');

    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= 20; }, 30000))
        << "the render thread runs";
    // Asked for only after the skin is loaded and passes are running, so the copied frame shows
    // the finished scene.
    readBack.wanted = true;
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return readBack.done.load(); }, 10000));
    EXPECT_GT(scene->ticks.load(), 0) << "the skin pass runs the tick";

    {
        std::lock_guard<std::mutex> hold(readBack.lock);
        ASSERT_EQ(readBack.w, kSkinW);
        ASSERT_EQ(readBack.h, kSkinH);
        // The lambda turns the rows top-down for the picture file. Its vector is a temporary that
        // lives until the end of this whole statement, so the data pointer stays valid during the
        // call.
        dravik::test::saveRgbaPng(
            "host_skin_frame",
            [&] {
                std::vector<unsigned char> topDown(readBack.pixels.size());
                for (int y = 0; y < kSkinH; ++y)
                    std::copy_n(readBack.at(0, y), kSkinW * 4, &topDown[static_cast<size_t>(y) * kSkinW * 4]);
                return topDown;
            }()
                .data(),
            kSkinW, kSkinH);
        // The samples are taken at the centres of the 64 x 32 buttons: (40 + 32, 40 + 16) = (72,
        // 56), and likewise for the others.
        EXPECT_TRUE(isColour(readBack.at(72, 56), 255, 0, 0)) << "first button's sprite";
        EXPECT_TRUE(isColour(readBack.at(232, 116), 0, 255, 0)) << "second button's sprite";
        EXPECT_TRUE(isColour(readBack.at(332, 216), 0, 0, 255)) << "fourth button's sprite";
        // Row 190 lies inside the hidden button (180 to 211) but above the visible one, which
        // starts at 200.
        EXPECT_TRUE(isColour(readBack.at(332, 190), 0, 0, 0)) << "a hidden button draws nothing";
        EXPECT_TRUE(isColour(readBack.at(150, 20), 0, 0, 0)) << "background";
        int outline = 0;
        // Searches five rows around the second button's top edge at y = 100 instead of one exact
        // row; 30 matching pixels stand for most of the 40 columns looked at.
        for (int y = 98; y <= 102; ++y)
            for (int x = 210; x < 250; ++x)
                outline += isColour(readBack.at(x, y), 84, 84, 255);
        EXPECT_GE(outline, 30) << "highlighted controls get a blue outline";
    }

    GetVideoWindowPos(x, y, w, h, fullScreen);
    // One negative coordinate is enough to refuse the move: y is a valid 50 here and must not be
    // applied either.
    SetVideoWindowPos(-1, 50, 0, 0, 0);
    int x2, y2;
    GetVideoWindowPos(x2, y2, w, h, fullScreen);
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y) << "a negative coordinate does not move the window";
    EXPECT_EQ(fullScreen, 0);

    // The video window's close box only hides it; the render thread keeps drawing.
    video->Close(false);
    EXPECT_FALSE(video->IsShown());
    EXPECT_EQ(MainFrame1, video);
    EXPECT_EQ(cfg_enable_video_mixing_window.load(), 0);
    // Counted after hiding, so the ten further passes must have been drawn with the window hidden.
    const long passes = video->getPassCount();
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return video->getPassCount() >= passes + 10; }, 10000));
    EXPECT_TRUE(video->isRenderThreadRunning());

    // Closing the main window: the render thread gives the node graphics back, then ends.
    frame->Close(true);
    // Checked without pumping: the handshake and the shutdown callback both run inside Close.
    EXPECT_EQ(scene->shutdowns.load(), 1);
    EXPECT_EQ(scene->exitStateAtShutdown, 2);
    EXPECT_EQ(ZUDrawNode::mainTexture, nullptr);
    // The windows themselves are deleted later by the event loop, which is what clears the two
    // global pointers.
    dravik::test::pumpUntil([] { return MainFrame1 == nullptr && getMainFrame() == nullptr; }, 5000);
    EXPECT_EQ(MainFrame1, nullptr);
    // The functions object and the scene are locals of this test, so the globals that point to
    // them are reset before they go.
    setVideoFrameFunctions(nullptr);
    scene = nullptr;
}

}  // namespace

namespace {

// Frame functions of a video module that never lets the main window apply its stop request.
class NoHandshake : public ZUVideoFrameFunctions {
public:
    // Leaves out the base class's call, so the exit request is never answered from here; it only
    // counts, to show that the thread is running.
    void renderMain(double, int, int, int) override { ++passes; }
    std::atomic<int> passes{0};
};

TEST(RenderingSystem, ClosingGoesOnWhenTheRenderThreadNeverAnswers) {
    std::string reason;
    if (!dravik::test::startHostToolkit(reason)) GTEST_SKIP() << reason;
    NoHandshake frozen;
    setVideoFrameFunctions(&frozen);
    // Static, so that the shutdown lambda can count without a capture.
    static int shutdowns = 0;
    auto* frame = new ZUMainFrame(
        "Frozen", wxPoint(0, 0), wxSize(320, 200), true,
        [](ZUMainFrame* f) {
            setMainFrame(f);
            f->createAndStartRenderingSystem();
        },
        [](ZUMainFrame*) { ++shutdowns; });
    // The thread must be seen running first, otherwise the close below might not have to wait for
    // it.
    ASSERT_TRUE(dravik::test::pumpUntil([&] { return frozen.passes >= 4; }, 30000));
    dravik::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    frame->Close(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(shutdowns, 1);
    // The lower limit proves that Close waited out the whole handshake time, the upper one that it
    // then went on instead of hanging.
    EXPECT_GE(seconds, ZUMainFrame::kExitHandshakeTimeoutMs / 1000.0);
    EXPECT_LT(seconds, 20.0);
    EXPECT_NE(log.text().find("render thread did not release the node graphics"), std::string::npos);
    dravik::test::pumpUntil([] { return MainFrame1 == nullptr; }, 5000);
    setVideoFrameFunctions(nullptr);
}

}  // namespace
