// A capture card's picture over the video output, on a real context.

#include "GLTestContext.h"
#include "VideoTestSupport.h"
#include "ZUCaptureFake.h"
#include "skin/video/ZULiveVideoTexture.h"
#include "skin/video/ZUVideoOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dravik::test;

// Sends colour bars from a fake capture card through the capture, live texture and output links,
// renders them into an offscreen target and compares sampled pixels. The fixture holds the fakes
// and installs the links once the context is up; the test then takes one card through arrival,
// delivery and removal, once per converter setting. Bar 0 is white, so black there means that no
// live picture is showing.
constexpr int kWidth = 320, kHeight = 180;

class Decks : public ZUVideoDecks {
public:
    ZUAudioSignalSource* deckSource(int deck) override { return &decks[deck]; }
    bool isDeckPlaying(int) override { return false; }
    FakeDeck decks[2];
};

class LiveVideoOutput : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure only leaves the base SetUp, so it has to be checked here before
        // anything is installed.
        if (IsSkipped() || HasFatalFailure()) return;
        ZUVideoSourceDecoder::setDecodingThreadEnabled(false);
        installCaptureLinks({.backend = &backend, .sound = &sound});
        installVideoLinks(
            {.overlays = &noOverlays, .liveVideo = &makeLiveVideoTexture, .overlaysFolder = [] { return ZUString(); }});
        installVideoOutput({.decks = &decks, .recorder = kNoVideoRecorder});
    }
    void TearDown() override {
        // The test ends each round with this call too; here it covers an ASSERT that left the body
        // early. The links are then removed in the reverse order of their installation.
        DeinitVideoSourceRenderers(1);
        releaseVideoOutputGraphics();
        uninstallVideoOutput();
        uninstallVideoLinks();
        uninstallCaptureLinks();
        ZUVideoSourceDecoder::setDecodingThreadEnabled(true);
    }
    // One loop of the render thread into a target of the output's size.
    std::vector<Rgba> pass(const std::string& png) {
        RenderInitial(0.02, 1, kWidth, kHeight, 0, nullptr, nullptr, nullptr, nullptr);
        OffscreenTarget target(kWidth, kHeight);
        RenderMain(0.02, 1, kWidth, kHeight, 1, nullptr, nullptr, nullptr, nullptr);
        target.savePng(png);
        // The middle of each bar, a third of the way down.
        std::vector<Rgba> bars;
        // A bar is 40 pixels wide, so the samples fall at x = 20, 60 and so on up to 300, all at y
        // = 60.
        for (int bar = 0; bar < 8; bar++)
            bars.push_back(target.at((2 * bar + 1) * kWidth / 16, kHeight / 3));
        return bars;
    }

    // Nothing is drawn over the live picture here.
    struct NoOverlays : ZUVideoOverlayPass {
        void drawIntoMix(double, int, void*, void*, int, int) override {}
    } noOverlays;
    Decks decks;
    ZUCaptureSound sound;
    ZUFakeCaptureBackend backend;
};

// A channel may be off by 4, so 251 still passes for 255. Alpha is not compared.
void expectColour(const Rgba& got, int r, int g, int b, const std::string& what) {
    EXPECT_NEAR(got.r, r, 4) << what;
    EXPECT_NEAR(got.g, g, 4) << what;
    EXPECT_NEAR(got.b, b, 4) << what;
}

TEST_F(LiveVideoOutput, ColourBarsCoverTheMixUntilTheirCardGoes) {
    static const int expected[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    ZUFakeCapturePicture* bars = makeColourBarPicture(kWidth, kHeight, 0);
    for (bool converter : {false, true}) {
        const std::string name = converter ? "live_video_bars_converted" : "live_video_bars";
        // Set before the card is added and the renderers start, so that the whole round runs with
        // it.
        backend.withConverter = converter;
        auto* card = new ZUFakeCaptureCard(
            "Card", {{"1080i59.94", fourCC("Hi59"), 1920, 1080, 1001, 30000, kCaptureUpperFieldFirst, false}});
        backend.addCard(card);
        InitVideoSourceRenderers(1);
        ASSERT_NE(getLiveVideo(), nullptr);
        // Without a picture the mix (black: no deck has video) shows.
        expectColour(pass(name + "_none")[0], 0, 0, 0, "before the first picture");
        ASSERT_TRUE(card->deliver(bars, nullptr));
        const std::vector<Rgba> shown = pass(name);
        for (int bar = 0; bar < 8; bar++)
            expectColour(shown[bar], expected[bar][0], expected[bar][1], expected[bar][2],
                         name + " bar " + std::to_string(bar));
        // The renderers are still running here, so the next pass itself has to stop showing the
        // delivered picture.
        backend.removeCard(card);
        expectColour(pass(name + "_removed")[0], 0, 0, 0, "card removed");
        DeinitVideoSourceRenderers(1);
        // Counted after the renderers have gone: the one reference left is the test's own, given
        // up on the next line.
        EXPECT_EQ(card->refCount(), 1u);
        card->Release();
    }
    bars->Release();
}

}  // namespace
