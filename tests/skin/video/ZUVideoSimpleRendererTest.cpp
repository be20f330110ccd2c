// The clip player of overlay items: the decoder's passes and render passes run by the test in
// turn (the worker thread off), pictures caught by a texture that keeps each upload's brightness.

#include "TempDir.h"
#include "VideoFixtures.h"
#include "VideoTestSupport.h"
#include "base/common/ZUThread.h"
#include "skin/video/overlays/ZUVideoSimpleRenderer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace dravik::test;

// About 21 passes a second over a 10 frames a second clip; no pass falls exactly on a frame's time.
constexpr double kPass = 0.047;

class ClipPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_TRUE(makeCountingVideo(dir->file("second.mkv"), 32, 18, "10", 1.0, {"-c:v", "mjpeg", "-q:v", "1"}));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ZUTexture::setTextureFactory(&CapturingTexture::make);
        ZUOverlayClipDecoder::setWorkerThreadEnabled(false);
        CapturingTexture::uploads.clear();
        clip = std::make_unique<ZUVideoSimpleRenderer>();
    }
    void TearDown() override {
        clip.reset();
        ZUTexture::setTextureFactory(nullptr);
        ZUOverlayClipDecoder::setWorkerThreadEnabled(true);
    }
    // One decoding pass and one video pass; the frame uploaded by it, -1 when none was.
    int pass(int hidden = 0) {
        clip->decoder().workerTimerThreadFunction();
        const size_t before = CapturingTexture::uploads.size();
        clip->updateFromRenderThread(kPass, 1, nullptr, nullptr, 1280, 720, 0, hidden);
        if (CapturingTexture::uploads.size() == before) return -1;
        return countedFrame(static_cast<uint8_t>(CapturingTexture::uploads.back()));
    }

    static inline TempDir* dir = nullptr;
    std::unique_ptr<ZUVideoSimpleRenderer> clip;
};

TEST_F(ClipPlayer, UploadsEachFrameOnceInOrder) {
    clip->decoder().openFile(dir->file("second.mkv").c_str(), -1, 1);
    for (int i = 0; i < static_cast<int>(2.0 / kPass); i++)
        pass();
    ASSERT_EQ(CapturingTexture::uploads.size(), 10u);
    for (size_t i = 0; i < CapturingTexture::uploads.size(); i++)
        EXPECT_EQ(countedFrame(static_cast<uint8_t>(CapturingTexture::uploads[i])), static_cast<int>(i));
}

TEST_F(ClipPlayer, HiddenClipsKeepTheirTimeButUploadNothing) {
    clip->decoder().openFile(dir->file("second.mkv").c_str(), 10, 1);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(pass(1), -1);
    EXPECT_NEAR(clip->decoder().getPlayTime(), 6 * kPass, 1e-9);
    int frame = -1;
    for (int i = 0; i < 4 && frame < 0; i++)
        frame = pass();
    EXPECT_GE(frame, 2) << "the clip went on while hidden";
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
        clip.decoder().openFile(dir.file("clip.avi").c_str(), 100, 1);
    }
    {
        ZUVideoSimpleRenderer clip;
        clip.decoder().openFile(dir.file("clip.avi").c_str(), 100, 1);
        for (int i = 0; i < 200 && !clip.decoder().isOpen(); i++)
            ZUThread::sleep_ms(5);
        ASSERT_TRUE(clip.decoder().isOpen());
        clip.updateFromRenderThread(kPass, 1, nullptr, nullptr, 1280, 720, 0, 0);
        clip.freeAllGraphicsResourcesInUse();
    }
    EXPECT_EQ(ZUVideoSimpleRenderer::getLiveCount(), before);
    ZUTexture::setTextureFactory(nullptr);
}

}  // namespace
