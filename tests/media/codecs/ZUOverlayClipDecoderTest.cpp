// The overlay clip decoder: decoding passes and showing passes run by the test in turn (the
// worker thread off), each frame handed on read by its centre pixel.

#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "VideoFixtures.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUOverlayClipDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dravik::test;

// About 21 passes a second over a 10 frames a second clip; no pass falls exactly on a frame's time.
constexpr double kPass = 0.047;

// The frame number a counting clip's frame shows (the centre pixel's blue value; they are grey).
int frameNumber(const ZUOverlayClipDecoder::Frame& frame) {
    const size_t centre = (static_cast<size_t>(frame.height / 2) * frame.width + frame.width / 2) * 4;
    return countedFrame(frame.pixels[centre]);
}

class ClipDecoder : public ::testing::Test {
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
        ZUOverlayClipDecoder::setWorkerThreadEnabled(false);
        clip = std::make_unique<ZUOverlayClipDecoder>();
    }
    void TearDown() override {
        clip.reset();
        ZUOverlayClipDecoder::setWorkerThreadEnabled(true);
    }
    // One decoding pass and one showing pass; the frame handed on, -1 when none was.
    int pass() {
        clip->workerTimerThreadFunction();
        ZUOverlayClipDecoder::Frame* frame = clip->takeDueFrame(kPass);
        if (!frame) return -1;
        const int number = frameNumber(*frame);
        clip->releaseFrame(frame);
        return number;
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
    std::unique_ptr<ZUOverlayClipDecoder> clip;
};

TEST_F(ClipDecoder, AClipAskedForLongerThanItsFileLoopsWithRisingTimes) {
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

TEST_F(ClipDecoder, AClipAskedForItsLengthStopsOnItsLastFrame) {
    clip->openFile(dir->file("second.mkv").c_str(), -1, 1);
    const auto shown = play(2.0);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.back().frame, 9);
    EXPECT_FALSE(clip->isPlaying());
    // The length is the sound's, which the encoder makes a little longer than the pictures:
    // the decoder's own wrap to the first picture is not shown.
    EXPECT_GE(clip->getLength(), 1.0);
}

TEST_F(ClipDecoder, AStreamStartingLateShowsItsFirstFrameAtOnce) {
    clip->openFile(dir->file("late.ts").c_str(), 10, 1);
    EXPECT_EQ(pass(), 0);
    EXPECT_NEAR(clip->getLastShownTime(), 0, 1e-6);
    const auto shown = play(0.5);
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().time, shown.back().frame * 0.1, 1e-6);
}

TEST_F(ClipDecoder, AnUnreadableFileIsLoggedAndHandsNothingOn) {
    writeTextFile(dir->file("broken.avi"), "not a video");
    LogCapture log;
    clip->openFile(dir->file("broken.avi").c_str(), -1, 1);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(pass(), -1);
    EXPECT_FALSE(clip->isOpen());
    EXPECT_TRUE(log.contains("*** error: ZUVideoSimpleRenderer can not open video file"));
}

// The decoding thread runs here: destruction stops it whatever it was doing, and frees the
// frames it queued and those handed back.
TEST(ClipDecoderThread, IsDestroyedCleanlyBeforeAndAfterItsFileOpened) {
    TempDir dir;
    ASSERT_TRUE(makeCountingVideo(dir.file("clip.avi"), 32, 18, "10", 1.0, {"-c:v", "mjpeg"}));
    delete new ZUOverlayClipDecoder;
    {
        ZUOverlayClipDecoder clip;
        clip.openFile(dir.file("clip.avi").c_str(), 100, 1);
    }
    {
        ZUOverlayClipDecoder clip;
        clip.openFile(dir.file("clip.avi").c_str(), 100, 1);
        for (int i = 0; i < 200 && !clip.isOpen(); i++)
            ZUThread::sleep_ms(5);
        ASSERT_TRUE(clip.isOpen());
        ZUOverlayClipDecoder::Frame* frame = nullptr;
        for (int i = 0; i < 200 && !frame; i++) {
            frame = clip.takeDueFrame(kPass);
            if (!frame) ZUThread::sleep_ms(5);
        }
        ASSERT_NE(frame, nullptr);
        clip.releaseFrame(frame);
    }
}

}  // namespace
