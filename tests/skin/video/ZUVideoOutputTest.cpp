// The video pass on a real context: two decks' clips crossfaded into the mix, read back.

#include "GLTestContext.h"
#include "TempDir.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "VideoTestSupport.h"
#include "media/codecs/ZUVideoRecorder.h"
#include "skin/gui/ZUVideoFrameFunctions.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/video/ZUVideoOutput.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace dravik::test;

// A clip of one colour (0xRRGGBB) with a tone beside it.
bool makeColourClip(const std::string& path, const std::string& colour) {
    // Quality 1 and full-resolution chroma keep the decoded colour within the two steps per
    // channel that expectNear allows. Three seconds of clip match the deck length given in SetUp.
    return runProgram({"ffmpeg",
                       "-nostdin",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "color=c=0x" + colour + ":s=64x36:r=10:d=3",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=f=440:r=44100:d=3",
                       "-c:v",
                       "mjpeg",
                       "-q:v",
                       "1",
                       "-pix_fmt",
                       "yuvj444p",
                       "-c:a",
                       "pcm_s16le",
                       path});
}

// Answers the output's questions about the decks from plain fields that a test sets directly. It
// hands out pointers into itself, so it has to outlive the installed output; TearDown uninstalls
// that before the fixture's members go.
class Decks : public ZUVideoDecks {
public:
    ZUAudioSignalSource* deckSource(int deck) override { return &decks[deck]; }
    bool isDeckPlaying(int deck) override { return playing[deck]; }
    FakeDeck decks[2];
    bool playing[2] = {false, false};
};

// The clips are encoded once for the suite, while decoders, renderers and recorder are set up anew
// for each test. No decoding thread runs: pictures advance only when pass() is called, so what a
// pass shows does not depend on timing.
class VideoOutput : public GLTest {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_TRUE(makeColourClip(dir->file("a.avi"), "C83214"));
        ASSERT_TRUE(makeColourClip(dir->file("b.avi"), "1E78DC"));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base only returns to this point, so without the check the
        // graphics set-up below would go on regardless.
        if (IsSkipped() || HasFatalFailure()) return;
        ZUVideoSourceDecoder::setDecodingThreadEnabled(false);
        for (int i = 0; i < 2; i++) {
            decoders[i] = std::make_unique<ZUDecoderVideo>(i);
            decks.decks[i].length = 3 * 44100;
            // Both decks stand still at one second, well inside the three-second clips, so
            // repeated passes ask for the same picture.
            decks.decks[i].setSeconds(1.0);
        }
        installVideoOutput({.decks = &decks, .recorder = &recorder});
        // A slow pass must not count as a quiet picture shown again.
        setVideoOutputQuietRedraw(std::chrono::hours(1));
        InitVideoSourceRenderers(1);
        // pass() uses the renderers of both decks without checking them, so a missing one has to
        // stop the test here.
        ASSERT_NE(getVideoSourceRenderer(1), nullptr);
    }
    // googletest calls this even after a skipped or failed SetUp, so decoders may still be empty;
    // resetting those does nothing. The renderers go before the decoders they draw from. The
    // redraw time, the thread switch and the crossfader are set through free or static functions
    // and would carry over into later tests, hence the values put back here.
    void TearDown() override {
        DeinitVideoSourceRenderers(1);
        releaseVideoOutputGraphics();
        uninstallVideoOutput();
        setVideoOutputQuietRedraw(std::chrono::seconds(1));
        recorder.close();
        for (auto& decoder : decoders)
            decoder.reset();
        ZUVideoSourceDecoder::setDecodingThreadEnabled(true);
        setVideoCrossfader(0.5);
    }
    void open(int deck, const char* file) {
        ZUCodecBase::OpenStruct os = openStructFor(dir->file(file));
        ASSERT_TRUE(decoders[deck]->open(&os));
    }
    // One loop of the render thread: the pre-pass (which takes start requests and uploads),
    // the decoding passes, then the video pass into a target of the output's size.
    Rgba pass(double crossfader, int width = 160, int height = 90, const char* png = nullptr) {
        setVideoCrossfader(crossfader);
        RenderInitial(0.02, 1, width, height, 0, nullptr, nullptr, nullptr, nullptr);
        for (int deck = 0; deck < 2; deck++)
            getVideoSourceRenderer(deck)->decoder().DVThreadFunction();
        // The decoding passes have only just produced pictures; this second pre-pass uploads them,
        // so a single call already shows a newly opened clip.
        RenderInitial(0.02, 1, width, height, 0, nullptr, nullptr, nullptr, nullptr);
        OffscreenTarget target(width, height);
        renderOnNewTarget(width, height);
        if (png) target.savePng(png);
        return target.at(width / 2, height / 2);
    }

    // A new target holds nothing: like the canvas after an expose, say so before drawing to it.
    static void renderOnNewTarget(int width, int height) {
        videoFrameFunctions().pictureLost(1);
        RenderMain(0.02, 1, width, height, 1, nullptr, nullptr, nullptr, nullptr);
    }

    // Shared by all tests of the suite, and valid only between SetUpTestSuite and
    // TearDownTestSuite.
    static inline TempDir* dir = nullptr;
    Decks decks;
    std::unique_ptr<ZUDecoderVideo> decoders[2];
    ZUVideoRecorder recorder;
};

void expectNear(const Rgba& got, double r, double g, double b, const std::string& what) {
    EXPECT_NEAR(got.r, r, 2) << what;
    EXPECT_NEAR(got.g, g, 2) << what;
    EXPECT_NEAR(got.b, b, 2) << what;
}

TEST_F(VideoOutput, CrossfaderBlendsBOverAFadedA) {
    open(0, "a.avi");
    open(1, "b.avi");
    // The two ends are measured first and the mixes are computed from them, so coding losses in
    // the clips do not count against the blend.
    const Rgba a = pass(0.0, 160, 90, "video_mix_a");
    const Rgba b = pass(1.0, 160, 90, "video_mix_b");
    expectNear(a, 0xC8, 0x32, 0x14, "deck A alone");
    expectNear(b, 0x1E, 0x78, 0xDC, "deck B alone");
    for (double x : {0.25, 0.5}) {
        const Rgba mix = pass(x, 160, 90, x == 0.5 ? "video_mix_half" : nullptr);
        // A is faded to 1 - x, then B laid over it with opacity x leaves 1 - x of that. At 0.5 a
        // red of 200 in A and 30 in B gives 200 * 0.25 + 30 * 0.5 = 65; at 0.25 it gives 112.5 +
        // 7.5 = 120.
        const double keepA = (1 - x) * (1 - x);
        expectNear(mix, a.r * keepA + b.r * x, a.g * keepA + b.g * x, a.b * keepA + b.b * x,
                   "crossfader " + std::to_string(x));
    }
    // The whole output is covered, not only its centre.
    OffscreenTarget corner(160, 90);
    renderOnNewTarget(160, 90);
    // The crossfader still stands at 0.5 from the loop's last turn, hence the factors 0.25 and
    // 0.5.
    expectNear(corner.at(1, 1), a.r * 0.25 + b.r * 0.5, a.g * 0.25 + b.g * 0.5, a.b * 0.25 + b.b * 0.5, "corner");
}

TEST_F(VideoOutput, AnUnchangedPictureIsNeitherMixedNorShownAgain) {
    open(0, "a.avi");
    open(1, "b.avi");
    const Rgba shown = pass(0.5);
    ASSERT_NE(getMainVideoRenderTexture(), nullptr);
    const uint64_t mixed = getMainVideoRenderTexture()->contentStamp;
    OffscreenTarget target(160, 90);
    // Pure green is far from the mix of about (65, 72, 115), so the centre pixel tells whether a
    // pass drew anything.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Calls RenderMain directly because pass() and renderOnNewTarget() report the picture as lost,
    // which would force the drawing this test expects not to happen.
    auto render = [] { RenderMain(0.02, 1, 160, 90, 1, nullptr, nullptr, nullptr, nullptr); };
    render();
    EXPECT_FALSE(videoFrameFunctions().pictureDrawn(1));
    EXPECT_EQ(getMainVideoRenderTexture()->contentStamp, mixed) << "the skin's video nodes would redraw";
    expectNear(target.at(80, 45), 0, 0xFF, 0, "left as it was");
    // The canvas lost its picture (exposed, resized): the same picture is shown again, unmixed.
    videoFrameFunctions().pictureLost(1);
    render();
    EXPECT_TRUE(videoFrameFunctions().pictureDrawn(1));
    EXPECT_EQ(getMainVideoRenderTexture()->contentStamp, mixed);
    expectNear(target.at(80, 45), shown.r, shown.g, shown.b, "shown again");
    // Nothing is reported lost this time: the moved crossfader alone must bring a new mix and show
    // it. Red rises from about 65 to about 120.
    setVideoCrossfader(0.25);
    render();
    EXPECT_TRUE(videoFrameFunctions().pictureDrawn(1));
    EXPECT_NE(getMainVideoRenderTexture()->contentStamp, mixed);
    EXPECT_GT(target.at(80, 45).r, shown.r) << "more of A";
}

TEST_F(VideoOutput, ADeckWithoutVideoLeavesBlack) {
    open(0, "a.avi");
    // At 1.0 nothing of A is left, and B has no picture to lay over it.
    expectNear(pass(1.0, 160, 90, "video_mix_no_b"), 0, 0, 0, "B has no video");
    const Rgba a = pass(0.0);
    EXPECT_GT(a.r, 150);
    // Closing the track stops the deck being drawn though its texture keeps the picture.
    decoders[0]->close();
    expectNear(pass(0.0), 0, 0, 0, "A closed");
}

TEST_F(VideoOutput, AResizeRecreatesTheMix) {
    open(0, "a.avi");
    pass(0.0, 160, 90);
    ASSERT_NE(getMainVideoRenderTexture(), nullptr);
    EXPECT_EQ(getMainVideoRenderTexture()->getWidth(), 160);
    EXPECT_EQ(getMainVideoRenderTexture()->tag, kMainVideoTextureTag);
    // The texture is fetched again after this pass, since a pointer taken before the resize may no
    // longer be the current mix.
    const Rgba after = pass(0.0, 96, 54, "video_mix_resized");
    EXPECT_EQ(getMainVideoRenderTexture()->getWidth(), 96);
    EXPECT_EQ(getMainVideoRenderTexture()->getHeight(), 54);
    EXPECT_GT(after.r, 150);
}

TEST_F(VideoOutput, TheMasterSideAtAHalfIsDeckB) {
    open(0, "a.avi");
    open(1, "b.avi");
    pass(0.5);
    decks.playing[0] = true;
    struct Case {
        double x;
        bool bPlays, expected;
    };
    // Only A plays in the first two cases, so the answer turns from false at 0.5 to true at 0.49:
    // B is the master side from the exact middle on. The third case starts B and gets true at 0.5.
    for (const Case& c : {Case{0.5, false, false}, Case{0.49, false, true}, Case{0.5, true, true}}) {
        setVideoCrossfader(c.x);
        decks.playing[1] = c.bPlays;
        EXPECT_EQ(isVideoContentPlayingInMaster(), c.expected) << c.x << " B playing " << c.bPlays;
    }
}

TEST_F(VideoOutput, TheRecorderGetsEverySecondMixAcrossSessions) {
    open(0, "a.avi");
    ASSERT_TRUE(recorder.setFormat(640, 360, 30, 44100, 1000000, 128000, true));
    auto record = [&](const std::string& name) {
        ASSERT_TRUE(recorder.open(ZUString(dir->file(name).c_str())));
        // The session opens some time after open() returns, so the passes wait for it; otherwise
        // the first ones could go uncounted.
        ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    };
    // Returns the numbers of the passes whose picture reached the recorder, run together as
    // digits, which stays readable up to nine passes.
    auto passesTaken = [&](int passes) {
        std::string taken;
        for (int i = 1; i <= passes; i++) {
            const long before = getPicturesHandedToRecorder();
            pass(0.0, 192, 108);
            if (getPicturesHandedToRecorder() != before) taken += std::to_string(i);
        }
        return taken;
    };
    record("one.mp4");
    EXPECT_EQ(passesTaken(9), "13579");
    recorder.close();
    EXPECT_EQ(passesTaken(2), "");
    // The count goes on from the first session.
    record("two.mp4");
    // The first session ended on an odd count of nine, and the two passes between do not change
    // the parity either way. The next pass is therefore a skipped one, and a count begun anew
    // would give "13".
    EXPECT_EQ(passesTaken(4), "24");
    recorder.close();
}

TEST_F(VideoOutput, ARecordingWhoseFileCannotOpenTakesNothing) {
    open(0, "a.avi");
    ASSERT_TRUE(recorder.setFormat(640, 360, 30, 44100, 1000000, 128000, true));
    // The folder does not exist, so the open fails with ENOENT although the format was accepted.
    EXPECT_FALSE(recorder.open(ZUString(dir->file("missing/folder/out.mp4").c_str())));
    EXPECT_EQ(recorder.getOpenError(), ENOENT);
    const long before = getPicturesHandedToRecorder();
    // Six passes would hand over three pictures in a running session, so taking every second one
    // cannot hide a mistake here.
    for (int i = 0; i < 6; i++)
        pass(0.0, 192, 108);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(getPicturesHandedToRecorder(), before);
}

}  // namespace
