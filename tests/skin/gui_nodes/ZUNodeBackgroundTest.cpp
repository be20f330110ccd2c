// The image and solid background nodes: mouse handlers, the cover picture read from a file's
// tags and handed to the render thread, the sprite they fall back to, and the solid fill.

#include "CoverArtFixture.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "skin/gui_nodes/ZUNodeBackImage.h"
#include "skin/gui_nodes/ZUNodeBackSolid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedCall;
using dravik::test::RecordingTexture;
using dravik::test::TempDir;

// The handlers set in make capture nothing, so their log lives at namespace scope. SetUp empties
// it for each test.
std::vector<std::string> calls;

class BackgroundTest : public NodeTest {
protected:
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
    void SetUp() override {
        NodeTest::SetUp();
        // Nodes create textures of their own while rendering, so the default device is set before
        // any node is made.
        ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
        calls.clear();
    }
    // Builds a node on the shared test sheets, applies the attributes and attaches handlers that
    // write to calls. Node must have all the handler members used here. The double click handler
    // is not among them and is set by the test that needs it.
    template <typename Node>
    std::unique_ptr<Node> make(std::initializer_list<std::pair<const char*, const char*>> attrs) {
        auto node = std::make_unique<Node>(dravik::test::sheets(), nullptr, 1.0f, 3, 0, 4);
        Attributes list(attrs);
        node->refreshCoordinates(&list);
        // Records the first argument too, so the expected text for a press is press-1 when that
        // argument is -1.
        node->pressHandler = [](int s, int, int, ZUDrawNode*) { calls.push_back("press" + std::to_string(s)); };
        node->releaseHandler = [](int, int, int, ZUDrawNode*) { calls.push_back("release"); };
        node->rightPressHandler = [](int, int, int, ZUDrawNode*) { calls.push_back("rpress"); };
        node->rightReleaseHandler = [](int, int, int, ZUDrawNode*) { calls.push_back("rrelease"); };
        node->moveHandler = [](int, int x, int y, int b, int, int, ZUDrawNode*) {
            calls.push_back("move" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(b));
        };
        return node;
    }
    // Picks the recorded drawing calls made on one texture. The rfind with position 0 is a test
    // for the prefix "draw", and drawToTexture is left out by name. The result holds copies, so it
    // stays usable after the recording is cleared.
    static std::vector<RecordedCall> drawsOf(const ZUTexture* texture) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : RecordingTexture::calls())
            if (c.texture == texture && c.op.rfind("draw", 0) == 0 && c.op != "drawToTexture") out.push_back(c);
        return out;
    }
    TempDir dir;
};

TEST_F(BackgroundTest, MouseEventsReachTheirHandlers) {
    auto image = make<ZUNodeBackImage>({{"width", "50"}, {"height", "50"}});
    image->doubleClickHandler = [](int, int x, int, int, int, int, ZUDrawNode*) {
        calls.push_back("double" + std::to_string(x));
    };
    auto solid = make<ZUNodeBackSolid>({{"width", "50"}, {"height", "50"}});
    // The casts give both nodes one common type, so the same events can be sent to each in turn.
    // The log is cleared per node because they share it.
    for (ZUDrawNode* node : {static_cast<ZUDrawNode*>(image.get()), static_cast<ZUDrawNode*>(solid.get())}) {
        calls.clear();
        auto event = [node](int type, int button, float x = 0, float y = 0) {
            return node->executeAction(type, 0, x, y, button, -1, 0, 0, 0, -1, 0, 0);
        };
        // Button 1 is the right one, 0 the left and 2 the middle. The return value says whether
        // the node took the event, regardless of whether a handler was called.
        EXPECT_TRUE(event(kEventPress, 1));
        EXPECT_TRUE(event(kEventRelease, 1));
        EXPECT_TRUE(event(kEventPress, 2)) << "middle button: handled, calls nothing";
        EXPECT_TRUE(event(kEventPress, 0));
        EXPECT_TRUE(event(kEventRelease, 0));
        EXPECT_TRUE(event(kEventMove, 0, 7.9f, 3.2f));
        EXPECT_TRUE(event(kEventDoubleClick, 0, 12, 1));
        EXPECT_TRUE(event(kEventEnter, 0));
        // Wheel and key events are refused, which the false result tells the caller.
        EXPECT_FALSE(event(kEventWheelVertical, 0));
        EXPECT_FALSE(event(kEventKey, 0));
        // Move positions reach the handler as whole numbers with the fraction cut off: 7.9 and 3.2
        // become 7 and 3. The middle press and the enter event leave no entry.
        std::vector<std::string> expected = {"rpress", "rrelease", "press-1", "release", "move7,3,0"};
        if (node == image.get()) expected.push_back("double12");
        EXPECT_EQ(calls, expected);
    }
}

// A side of 100 at scale 2 is 200 pixels and becomes 208. At scale 1 even 64, already a multiple
// of 4, goes up to 68, the same as 65. The side of 20 also gives 68, so small nodes get a picture
// larger than themselves.
TEST_F(BackgroundTest, ArtworkSizeIsRaisedToWholeGrains) {
    const struct {
        float side, scale;
        int expected;
    } cases[] = {{100, 2, 208}, {20, 1, 68}, {64, 1, 68}, {65, 1, 68}, {130, 1, 132}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        // The two sizes come back through the last two arguments. The second side is half the
        // first, and only the width is checked.
        ZUNodeBackImage::artworkTargetSize(c.side, c.side / 2, c.scale, w, h);
        EXPECT_EQ(w, c.expected) << c.side << " at scale " << c.scale;
    }
}

TEST_F(BackgroundTest, CoverPictureReplacesTheSpriteUntilCleared) {
    const std::string withCover = dir.file("cover.mp3"), without = dir.file("plain.mp3");
    ASSERT_TRUE(dravik::test::makeMp3WithCover(withCover, true));
    ASSERT_TRUE(dravik::test::makeMp3WithCover(without, false));
    auto image = make<ZUNodeBackImage>(
        {{"posx", "4"}, {"posy", "6"}, {"width", "20"}, {"height", "20"}, {"upx", "30"}, {"upy", "40"}});

    // A file without a picture and a file that does not exist both give false and leave the node
    // drawing its sprite.
    EXPECT_FALSE(image->setArtworkImage(ZUString(without.c_str())));
    EXPECT_FALSE(image->setArtworkImage(ZUString(dir.file("missing.mp3").c_str())));
    image->render(0);
    ASSERT_EQ(drawsOf(mainTexture).size(), 1u) << "the sprite without a cover";
    EXPECT_EQ(drawsOf(mainTexture)[0].srcX, 30);

    ASSERT_TRUE(image->setArtworkImage(ZUString(withCover.c_str())));
    // Emptying the recording first makes the checks below see only the render that follows, not
    // the earlier sprite draw.
    RecordingTexture::calls().clear();
    image->render(0);
    // The picture's texture is looked at only after a render, since that is where the node creates
    // and fills it.
    auto* art = static_cast<RecordingTexture*>(image->artworkTexture);
    ASSERT_NE(art, nullptr);
    EXPECT_TRUE(drawsOf(mainTexture).empty());
    ASSERT_EQ(drawsOf(art).size(), 1u);
    const RecordedCall draw = drawsOf(art)[0];
    // The node is 20 pixels wide, and the picture was raised to 68 as in the size test. All 68
    // columns are drawn into the node's 20.
    EXPECT_EQ(draw.srcW, 68);
    EXPECT_EQ(draw.dstX, 4);
    EXPECT_EQ(draw.dstW, 20) << "stretched into the node";
    EXPECT_EQ(art->uploads, 1);
    ASSERT_EQ(art->lastPixels.size(), 68u * 68 * 3) << "no alpha: three bytes a pixel";
    // Red and blue exchanged for the device: orange (250, 140, 20) arrives as B, G, R.
    EXPECT_EQ(art->lastPixels[0], 20);
    EXPECT_EQ(art->lastPixels[2], 250);
    image->render(0);
    EXPECT_EQ(art->uploads, 1) << "uploaded once";

    // The recording is emptied after this call and still shows one delete afterwards, so the
    // texture is deleted in the next render and not here. That keeps texture work on the thread
    // that draws.
    image->clearArtworkImage();
    RecordingTexture::calls().clear();
    image->render(0);
    EXPECT_EQ(image->artworkTexture, nullptr);
    EXPECT_EQ(RecordingTexture::callsOf("delete").size(), 1u);
    EXPECT_EQ(drawsOf(mainTexture).size(), 1u) << "the sprite again";
    ASSERT_TRUE(image->setArtworkImage(ZUString(withCover.c_str())));
    image->render(0);
    EXPECT_NE(image->artworkTexture, nullptr) << "a new texture";
    // destroyTexture drops the picture as well as the texture, so the node no longer counts as
    // having artwork.
    image->destroyTexture();
    EXPECT_FALSE(image->isArtworkActive());
}

// All three renders draw from the same main texture, so they appear in one list in the order they
// were made: plain, rotated, masked.
TEST_F(BackgroundTest, RotatedAndMaskedSprites) {
    auto image = make<ZUNodeBackImage>({{"width", "20"}, {"height", "20"}, {"upx", "30"}, {"upy", "40"}});
    image->render(0);
    // A rotation other than 0 makes the node use the drawing call that takes an angle.
    image->rotation = 15;
    image->render(0);
    auto masked = make<ZUNodeBackImage>(
        {{"width", "20"}, {"height", "20"}, {"upx", "30"}, {"upy", "40"}, {"maskx", "70"}, {"masky", "80"}});
    masked->render(0);
    const std::vector<RecordedCall> draws = drawsOf(mainTexture);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].op, "drawRectInRect");
    EXPECT_EQ(draws[1].op, "drawRect");
    EXPECT_EQ(draws[1].angle, 15);
    EXPECT_EQ(draws[2].op, "drawRectInRectWithMask");
    EXPECT_EQ(draws[2].maskX, 70);
}

// The application may set a cover from the main thread while the render thread draws: the
// picture is handed over whole, never shared.
TEST_F(BackgroundTest, CoverHandOverWhileRendering) {
    const std::string withCover = dir.file("cover.mp3");
    ASSERT_TRUE(dravik::test::makeMp3WithCover(withCover, true));
    auto image = make<ZUNodeBackImage>({{"width", "40"}, {"height", "40"}});
    // Set only after the last cover was handed over, and atomic because the two threads share it.
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 30; ++i) {
            image->setArtworkImage(ZUString(withCover.c_str()));
            // Clears after every third cover, so the renderer meets new, replaced and removed
            // pictures. Round 29 also ends with a clear, so one more cover is set after the loop
            // for the final checks to find.
            if (i % 3 == 2) image->clearArtworkImage();
        }
        image->setArtworkImage(ZUString(withCover.c_str()));
        done = true;
    });
    // The main thread plays the renderer and draws without pause while the other thread sets and
    // clears covers.
    while (!done)
        image->render(0);
    setter.join();
    // The last cover may have arrived after the loop's final render, so one more is needed, after
    // the join, to upload it. The full 68 x 68 x 3 bytes then show that the picture came over
    // whole.
    image->render(0);
    ASSERT_NE(image->artworkTexture, nullptr);
    EXPECT_EQ(static_cast<RecordingTexture*>(image->artworkTexture)->lastPixels.size(), 68u * 68 * 3);
}

TEST_F(BackgroundTest, SolidFillDrawnOnceSquareOrRounded) {
    // The three radii straddle the limit between the shapes: 1 still gives square corners, while
    // 1.5 already rounds them.
    for (const char* radius : {"1", "1.5", "6"}) {
        SCOPED_TRACE(std::string("radius ") + radius);
        auto solid = make<ZUNodeBackSolid>(
            {{"posx", "2"}, {"width", "30"}, {"height", "20"}, {"color", "#FF0000"}, {"roundrectradius", radius}});
        solid->render(0);
        solid->render(0);
        auto* canvas = static_cast<RecordingTexture*>(solid->texture);
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->uploads, 1) << "drawn once, then reused";
        // Byte 3 is the alpha of the top left pixel.
        const int cornerAlpha = canvas->lastPixels[3];
        // The canvas has four bytes a pixel and rows of 30, so column 15 of row 10 has its alpha
        // at (10 * 30 + 15) * 4 + 3 = 1263, the middle of the 30 x 20 box.
        const int centreAlpha = canvas->lastPixels[(10 * 30 + 15) * 4 + 3];
        EXPECT_EQ(centreAlpha, 255);
        if (std::string(radius) == "1") {
            EXPECT_EQ(cornerAlpha, 255) << "square corners";
        } else {
            // Anything below 255 passes, as a small radius may cover the corner pixel partly.
            EXPECT_LT(cornerAlpha, 255) << "rounded corners";
        }
        // With its texture gone the node has to fill a new one on the next render, although none
        // of its attributes changed.
        solid->destroyTexture();
        solid->render(0);
        EXPECT_NE(solid->texture, nullptr) << "redrawn after graphics were lost";
    }
}

}  // namespace
