// The clip player of overlay items: decoding passes and render passes run by the test in turn
// (the worker thread off), pictures caught by a texture that keeps each upload's brightness.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "VideoFixtures.h"
#include "VideoTestSupport.h"
#include "base/common/ZUThread.h"
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dravik::test;

// About 21 passes a second over a 10 frames a second clip; no pass falls exactly on a frame's time.
constexpr double kPass = 0.047;

class ClipPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_TRUE(makeCountingVideo(dir->file("second.mkv"), 32, 18, "10", 1.0, {"-c:v", "mjpeg", "-q:v", "1"}));
        // The transport stream muxer starts every stream at 1.4 s.
        ASSERT_TRUE(makeCountingVideo(dir->file("late.ts"), 32, 18, "10", 1.0,
                                      {"-c:v", "mpeg2video", "-q:v", "1", "-c:a", "mp2"}));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ZUTexture::setTextureFactory(&CapturingTexture::make);
        ZUVideoSimpleRenderer::setWorkerThreadEnabled(false);
        CapturingTexture::uploads.clear();
        clip = std::make_unique<ZUVideoSimpleRenderer>();
    }
    void TearDown() override {
        clip.reset();
        ZUTexture::setTextureFactory(nullptr);
        ZUVideoSimpleRenderer::setWorkerThreadEnabled(true);
    }
    // One decoding pass and one video pass; the frame shown by it, -1 when none was.
    int pass(int hidden = 0) {
        clip->workerTimerThreadFunction();
        const size_t before = CapturingTexture::uploads.size();
        clip->updateFromRenderThread(kPass, 1, nullptr, nullptr, 1280, 720, 0, hidden);
        if (CapturingTexture::uploads.size() == before) return -1;
        return countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back()));
    }
    struct Shown {
        int frame;
        double time;
    };
    std::vector<Shown> play(double seconds) {
        std::vector<Shown> shown;
        for (int i = 0; i < static_cast<int>(seconds / kPass); i++) {
            const int frame = pass();
            if (frame >= 0) shown.push_back({frame, clip->getLastShownTime()});
        }
        return shown;
    }

    static inline TempDir* dir = nullptr;
    std::unique_ptr<ZUVideoSimpleRenderer> clip;
};

TEST_F(ClipPlayer, AClipAskedForLongerThanItsFileLoopsWithRisingTimes) {
    clip->openFile(dir->file("second.mkv").c_str(), 3.5, 1);
    const auto shown = play(5.0);
    // Frames 0 to 34 begin before 3.5 s.
    ASSERT_EQ(shown.size(), 35u);
    for (size_t i = 0; i < shown.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].frame, static_cast<int>(i % 10)) << "every frame in order, then again from the first";
        // The container rounds the file's length to milliseconds: each loop may add one.
        EXPECT_NEAR(shown[i].time, i * 0.1, 0.0035 * (i / 10 + 1));
        if (i > 0) {
            EXPECT_GT(shown[i].time, shown[i - 1].time);
        }
    }
    EXPECT_FALSE(clip->isPlaying()) << "stopped at the requested length";
}

TEST_F(ClipPlayer, AClipAskedForItsLengthStopsOnItsLastFrame) {
    clip->openFile(dir->file("second.mkv").c_str(), -1, 1);
    const auto shown = play(2.0);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.back().frame, 9);
    EXPECT_FALSE(clip->isPlaying());
    // The length is the sound's, which the encoder makes a little longer than the pictures:
    // the decoder's own wrap to the first picture is not shown.
    EXPECT_GE(clip->getLength(), 1.0);
}

TEST_F(ClipPlayer, AStreamStartingLateShowsItsFirstFrameAtOnce) {
    clip->openFile(dir->file("late.ts").c_str(), 10, 1);
    EXPECT_EQ(pass(), 0);
    EXPECT_NEAR(clip->getLastShownTime(), 0, 1e-6);
    const auto shown = play(0.5);
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().time, shown.back().frame * 0.1, 1e-6);
}

TEST_F(ClipPlayer, HiddenClipsKeepTheirTimeButUploadNothing) {
    clip->openFile(dir->file("second.mkv").c_str(), 10, 1);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(pass(1), -1);
    EXPECT_NEAR(clip->getPlayTime(), 6 * kPass, 1e-9);
    int frame = -1;
    for (int i = 0; i < 4 && frame < 0; i++)
        frame = pass();
    EXPECT_GE(frame, 2) << "the clip went on while hidden";
}

TEST_F(ClipPlayer, AnUnreadableFileIsLoggedAndShowsNothing) {
    writeTextFile(dir->file("broken.avi"), "not a video");
    LogCapture log;
    clip->openFile(dir->file("broken.avi").c_str(), -1, 1);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(pass(), -1);
    EXPECT_FALSE(clip->isOpen());
    EXPECT_TRUE(log.contains("*** error: ZUVideoSimpleRenderer can not open video file"));
}

// The decoding thread runs here: destruction stops it whatever it was doing.
TEST(ClipPlayerThread, IsDestroyedCleanlyBeforeAndAfterItsFileOpened) {
    TempDir dir;
    ASSERT_TRUE(makeCountingVideo(dir.file("clip.avi"), 32, 18, "10", 1.0, {"-c:v", "mjpeg"}));
    ZUTexture::setTextureFactory(&CapturingTexture::make);
    const int before = ZUVideoSimpleRenderer::getLiveCount();
    delete new ZUVideoSimpleRenderer;
    {
        ZUVideoSimpleRenderer clip;
        clip.openFile(dir.file("clip.avi").c_str(), 100, 1);
    }
    {
        ZUVideoSimpleRenderer clip;
        clip.openFile(dir.file("clip.avi").c_str(), 100, 1);
        for (int i = 0; i < 200 && !clip.isOpen(); i++)
            ZUThread::sleep_ms(5);
        ASSERT_TRUE(clip.isOpen());
        clip.updateFromRenderThread(kPass, 1, nullptr, nullptr, 1280, 720, 0, 0);
        clip.freeAllGraphicsResourcesInUse();
    }
    EXPECT_EQ(ZUVideoSimpleRenderer::getLiveCount(), before);
    ZUTexture::setTextureFactory(nullptr);
}

}  // namespace
