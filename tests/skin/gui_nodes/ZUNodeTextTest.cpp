/*
 * Runs text nodes frame by frame with chosen time steps and checks what they draw through
 * recording textures. Each test builds a node from skin attributes and renders it, then reads the
 * source and target rectangles of the node's own canvas, where the source x is the scroll offset.
 * Box widths for the scrolling tests come from measuring the caption, so the overflow is known
 * whatever the installed font. The canvas appears with the first render, so its texture is read
 * after a frame.
 */
#include "NodeArtifacts.h"
#include "NodeTestSupport.h"
#include "drawing/gl/ZUDrawContext.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;
using dravik::test::send;

// Has to stay longer than the boxes it is put in, the fixed widths of 60 and 120 included.
const char* const kLongCaption = "Artist name - A rather long title that scrolls";

// Measures at scale 1 and rounds up to whole points. Font, size and style have to match what the
// node uses when the attributes name none, or the 30-point overflow in the scroll tests would be
// wrong.
float captionWidth(const char* text) {
    float w = 0, h = 0;
    ZUDrawContext::measureTextStatic(ZUString(text), ZUString("Arial"), 12, textStylePlain, w, h, 1);
    return std::ceil(w);
}

class TextTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
    }
    // The node gets a plain pointer to the fixture's manager. Nodes are locals of the test body,
    // so they are gone before the manager is. The final arguments 0 and 9 come back in the
    // handlers as deck and param.
    std::unique_ptr<ZUNodeText> makeText(std::initializer_list<std::pair<const char*, const char*>> attrs) {
        auto node = std::make_unique<ZUNodeText>(manager.get(), nullptr, 1.0f, 3, 0, 9);
        Attributes list(attrs);
        node->refreshCoordinates(&list);
        return node;
    }

    // The last draw of the node's own texture in one frame.
    RecordedDraw frame(ZUNodeText& node, double dt) {
        // The recording is emptied first, so the draw returned belongs to this frame. If nothing
        // was drawn, the expectation fails and an empty draw is returned, which lets the test go
        // on without reading an empty vector.
        RecordingTexture::calls().clear();
        node.render(dt);
        std::vector<RecordedDraw> own = canvasDraws();
        EXPECT_EQ(own.size(), 1u);
        return own.empty() ? RecordedDraw{} : own.back();
    }

    std::unique_ptr<ZUNodeManager> manager = std::make_unique<ZUNodeManager>(nullptr, ZUNodeClasses{});
};

// With 30 points to cover at 50 a second, one way takes 0.6 s. A cycle is out until 0.6, rest
// until 1.7, back until 2.3 and rest until 3.4. The second return ends at about 3.4 + 2.3 = 5.7 s,
// which is why the checks for standing still begin at 6.
TEST_F(TextTest, OverLongLineScrollsTwiceThenWaitsForAClick) {
    // The caption is 30 points wider than the node.
    const std::string width = std::to_string(static_cast<int>(captionWidth(kLongCaption)) - 30);
    auto node = makeText(
        {{"posx", "10"}, {"posy", "5"}, {"width", width.c_str()}, {"height", "20"}, {"caption", kLongCaption}});
    const double dt = 0.01;
    std::vector<float> offsets;
    for (int step = 0; step < 1000; ++step)
        offsets.push_back(frame(*node, dt).srcX);
    // Still 1 although the text has come to rest by now: it marks a caption that may scroll, not
    // one in motion.
    EXPECT_EQ(node->scrolling, 1);

    // Entry n - 1 holds the frame after n steps, so 0.3 s is step 30 at index 29. Rounding avoids
    // losing a step to inexact division. Time 0 has no entry.
    auto at = [&](double seconds) { return offsets[static_cast<size_t>(std::lround(seconds / dt)) - 1]; };
    EXPECT_NEAR(at(0.3), 15, 0.6) << "50 points a second";
    EXPECT_NEAR(at(0.61), 30, 0.01);
    EXPECT_NEAR(at(1.65), 30, 0.01) << "rests 1.1 s at the far end";
    EXPECT_LT(at(1.8), 30);
    EXPECT_NEAR(at(2.35), 0, 0.6);
    EXPECT_EQ(at(3.3), 0) << "rests 1.1 s at the start";
    EXPECT_GT(at(3.6), 0) << "second cycle";
    // Counts the frames where the offset arrives at 0 from a positive value, so the rests at the
    // start are not counted again.
    int returns = 0;
    for (size_t i = 1; i < offsets.size(); ++i)
        returns += offsets[i] == 0 && offsets[i - 1] > 0;
    EXPECT_EQ(returns, 2);
    for (double t = 6.0; t <= 10.0; t += 0.5)
        EXPECT_EQ(at(t), 0) << "stopped at the start after two cycles, t=" << t;

    // A click grants one more cycle, at once.
    EXPECT_TRUE(send(node.get(), kEventPress));
    // In 0.1 s the text moves about 5 points, so the click starts it without another rest.
    EXPECT_GT(frame(*node, 0.1).srcX, 0);
    // Four seconds are longer than the 2.3 s of one cycle's movement, so the text is back at the
    // start, and the cycle counter is at its limit again.
    for (int step = 0; step < 400; ++step)
        frame(*node, dt);
    EXPECT_EQ(frame(*node, dt).srcX, 0);
    EXPECT_EQ(node->scrollCycles, node->maxScrollCycles);

    // The visible part is cut to the node: scrolling draws at the node's x.
    const RecordedDraw d = frame(*node, dt);
    EXPECT_EQ(d.srcW, node->width);
    EXPECT_EQ(d.dstX, 10);
}

TEST_F(TextTest, SameCaptionKeepsTheScrollANewOneRestartsIt) {
    const std::string width = std::to_string(static_cast<int>(captionWidth(kLongCaption)) - 30);
    auto node = makeText({{"width", width.c_str()}, {"height", "20"}, {"caption", kLongCaption}});
    frame(*node, 0.01);
    // A step of 0.2 s adds about 10 points, enough to tell a scroll that goes on from one that was
    // restarted.
    const float moving = frame(*node, 0.2).srcX;
    EXPECT_GT(moving, 5);
    auto* texture = static_cast<RecordingTexture*>(node->texture);
    // Setting the same text must neither restart the scroll nor draw the canvas again: the offset
    // still grows and the upload count stays at 1.
    node->setCaption(ZUString(kLongCaption));
    EXPECT_GT(frame(*node, 0.01).srcX, moving);
    EXPECT_EQ(texture->uploads, 1);

    node->setCaption(ZUString("Other title that is also far too long for the box, surely"));
    // Rendered with no time passed, so a restarted scroll shows exactly 0. The second upload goes
    // to the texture object fetched above, which is used again.
    EXPECT_EQ(frame(*node, 0).srcX, 0);
    EXPECT_EQ(texture->uploads, 2);
}

TEST_F(TextTest, PlacementCutsAndSizes) {
    // An empty caption measures 0 wide and still gets a canvas, 4 points wide.
    auto empty = makeText({{"width", "50"}, {"height", "20"}});
    frame(*empty, 0);
    ASSERT_NE(empty->texture, nullptr);
    EXPECT_EQ(empty->texture->width, 4);
    EXPECT_GE(empty->texture->height, 4);

    // A short caption aligned right sits at the right edge on whole points.
    auto right = makeText({{"posx", "100"},
                           {"posy", "0"},
                           {"width", "200"},
                           {"height", "20"},
                           {"caption", "Hi"},
                           {"fontalign", "right"}});
    RecordedDraw d = frame(*right, 0);
    // The box ends at 100 + 200 = 300, and the text starts its own width before that.
    EXPECT_EQ(d.dstX, std::round(300 - right->textWidth));
    EXPECT_EQ(d.srcW, right->textWidth);

    // Scrolling not allowed: an over-long caption is cut at the node's width from its left edge.
    auto cut = std::make_unique<ZUNodeText>(manager.get(), nullptr, 1.0f, 3, 0, 9);
    // Built by hand because scrolling has to be switched off before the attributes are applied,
    // and the helper applies them at once.
    cut->setAllowScrolling(0);
    Attributes attrs{
        {"posx", "100"}, {"width", "60"}, {"height", "20"}, {"caption", kLongCaption}, {"fontalign", "right"}};
    cut->refreshCoordinates(&attrs);
    d = frame(*cut, 0);
    EXPECT_EQ(cut->scrolling, 0);
    // The right alignment gives way here: a caption wider than the box starts at the box's left
    // edge, so its beginning stays readable.
    EXPECT_EQ(d.dstX, 100);
    EXPECT_EQ(d.srcW, 60);
    EXPECT_EQ(frame(*cut, 1.0).srcX, 0);

    // Several lines wrap inside the box and never scroll.
    auto lines = makeText({{"posx", "2"},
                           {"posy", "2"},
                           {"width", "120"},
                           {"height", "60"},
                           {"multiline", "yes"},
                           {"caption", kLongCaption},
                           {"backcolor", "#102040"},
                           {"fontcolor", "#FFFFFF"}});
    d = frame(*lines, 0.5);
    EXPECT_EQ(lines->scrolling, 0);
    EXPECT_EQ((std::vector<float>{d.srcX, d.srcW, d.srcH, d.dstX}), (std::vector<float>{0, 120, 60, 2}));
    auto* canvas = static_cast<RecordingTexture*>(lines->texture);
    dravik::test::saveUploadAsPng("text_multiline", canvas->lastPixels, 120, 60);
    // Counts rows that contain text. Byte 1 of a pixel is green, 0x20 in the background and 0xFF
    // in the font colour, so 0x80 separates the two.
    int inkRows = 0;
    for (int y = 0; y < 60; ++y) {
        bool ink = false;
        for (int x = 0; x < 120; ++x)
            ink = ink || canvas->lastPixels[(y * 120 + x) * 4 + 1] > 0x80;
        inkRows += ink;
    }
    EXPECT_GT(inkRows, 14) << "more than one line of text";
}

// The disabled attribute does not stop a text node from handling the mouse.
TEST_F(TextTest, HandlersRunEvenWhenDisabled) {
    // Static so that the lambdas can use it without captures, and therefore emptied in case the
    // test runs again in the same process.
    static std::vector<int> seen;
    seen.clear();
    auto node = makeText({{"disabled", "yes"}});
    node->pressHandler = [](int state, int param, int deck, ZUDrawNode*) {
        seen.push_back(1000 + state * 100 + param);
    };
    node->rightReleaseHandler = [](int state, int param, int deck, ZUDrawNode*) { seen.push_back(2000 + deck); };
    EXPECT_TRUE(send(node.get(), kEventPress, 0));
    EXPECT_TRUE(send(node.get(), kEventRelease, 1));
    // A third button and a move count as handled although no handler is called for them, while
    // MIDI is turned down.
    EXPECT_TRUE(send(node.get(), kEventPress, 2));
    EXPECT_TRUE(send(node.get(), kEventMove));
    EXPECT_FALSE(send(node.get(), kEventMidi));
    // The press reports state -1 and param 9, so the entry is 1000 - 100 + 9 = 909. The release
    // adds deck 0 to 2000.
    EXPECT_EQ(seen, (std::vector<int>{1000 - 100 + 9, 2000}));
}

TEST_F(TextTest, DesignerSampleDrawsEveryAlignment) {
    auto node = makeText({{"testalign", "yes"}, {"posx", "1"}, {"posy", "1"}});
    const RecordedDraw d = frame(*node, 0);
    auto* canvas = static_cast<RecordingTexture*>(node->texture);
    ASSERT_NE(canvas, nullptr);
    // No width is given, so the sample decides its own canvas size, and the draw covers all of it.
    EXPECT_EQ(d.srcW, node->canvasWidth);
    EXPECT_GT(node->canvasWidth, 4 * 100);
    dravik::test::saveUploadAsPng("text_designer_sample", canvas->lastPixels, canvas->width, canvas->height);
}

}  // namespace
