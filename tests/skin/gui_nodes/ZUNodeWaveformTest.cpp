// The overview graph node and the position slider's graph: events, and values drawn across
// the node's canvas until they are taken away.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordingTexture;

// Filled by handlers without captures. The event test compares the whole list, so it must be empty
// when that test starts.
std::vector<std::string> calls;

// A track whose first half is loud and second half quiet.
std::vector<float> halfLoud(int count) {
    // The loud samples alternate between 0.9 and -0.9, so a column that covers several of them
    // reaches both ways from the middle. The quiet half is a constant 0.05.
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = i < count / 2 ? 0.9f * ((i % 2) ? 1.0f : -1.0f) : 0.05f;
    return values;
}

// Opaque-ish pixels in a column of the canvas a node drew (B, G, R, A bytes).
int inkInColumn(const RecordingTexture* canvas, int width, int height, int x) {
    // Counts pixels whose alpha is above 40, which leaves out faint edges. Width must be the
    // canvas's real row length, or the wrong column is read.
    int ink = 0;
    for (int y = 0; y < height; ++y)
        ink += canvas->lastPixels[(y * width + x) * 4 + 3] > 40;
    return ink;
}

class WaveformTest : public NodeTest {};

// Goes through executeAction, which also looks at whether the node is shown. A hidden node turns
// down the same press it handled before.
TEST_F(WaveformTest, EventsReachTheHandlers) {
    ZUNodeWaveform node(dravik::test::sheets(), nullptr, 1, 1, 0, 6);
    Attributes list({{"width", "100"}, {"height", "20"}});
    node.refreshCoordinates(&list);
    node.leftPressHandler = [](int v, int, int, ZUDrawNode*) { calls.push_back("press" + std::to_string(v)); };
    node.rightReleaseHandler = [](int, int, int, ZUDrawNode*) { calls.push_back("rrelease"); };
    // The position arrives as whole numbers, cut and not rounded: 12.7 becomes 12. The 6 is the
    // last constructor argument.
    node.moveHandler = [](int, int x, int y, int button, int param, int, ZUDrawNode*) {
        calls.push_back("move" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(button) + "," +
                        std::to_string(param));
    };
    auto event = [&node](int type, int button, float x = 0, float y = 0) {
        return node.executeAction(type, 0, x, y, button, -1, 0, 0, 0, -1, 0, 0);
    };
    EXPECT_TRUE(event(kEventPress, 0));
    // A press of a third button is handled but calls no handler, so it leaves no entry in the
    // list.
    EXPECT_TRUE(event(kEventPress, 2));
    EXPECT_TRUE(event(kEventRelease, 1));
    EXPECT_TRUE(event(kEventMove, 1, 12.7f, 4.2f));
    EXPECT_TRUE(event(kEventEnter, 0));
    EXPECT_FALSE(event(kEventWheelVertical, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"press-1", "rrelease", "move12,4,1,6"}));
    node.show(0, false);
    EXPECT_FALSE(event(kEventPress, 0)) << "hidden";
}

// The values are the node's own once handed over: the caller (a thread beside the drawing) may
// change or free them before the render thread draws.
TEST_F(WaveformTest, OverviewValuesAcrossTheCanvas) {
    ZUNodeWaveform node(dravik::test::sheets(), nullptr, 1, 1, 0, -1);
    Attributes list({{"posx", "0"}, {"posy", "0"}, {"width", "100"}, {"height", "20"}, {"datacolor", "#FFFFFF"}});
    node.refreshCoordinates(&list);
    {
        std::vector<float> values = halfLoud(4000);
        node.updateData(values.data(), static_cast<int>(values.size()), 1);
        // Overwrites the values before the block frees them. A node that had kept the pointer
        // would draw silence or read freed memory, and the loud column below would fail.
        std::fill(values.begin(), values.end(), 0.0f);
    }
    node.render(0);
    auto* canvas = static_cast<RecordingTexture*>(node.texture);
    ASSERT_NE(canvas, nullptr);
    // With 4000 values on 100 pixels a column covers 40 of them. Column 20 lies in the loud half,
    // where 0.9 fills most of the 20 rows, and column 80 in the quiet half, where 0.05 fills about
    // one.
    EXPECT_GT(inkInColumn(canvas, 100, 20, 20), 10) << "loud first half";
    EXPECT_LT(inkInColumn(canvas, 100, 20, 80), 4) << "quiet second half";
    node.render(0);
    EXPECT_EQ(canvas->uploads, 1) << "drawn once until new values come";
    // A null pointer with count 0 takes the values away. The upload count shows that the canvas
    // isn't drawn again for that.
    node.updateData(nullptr, 0, 1);
    node.render(0);
    EXPECT_EQ(canvas->uploads, 1) << "nothing drawn without values";
}

// The slider takes values through the same updateData call as the graph node and draws them to its
// own texture.
TEST_F(WaveformTest, PositionSliderDrawsItsGraphOnlyWhileItHasValues) {
    std::vector<float> values = halfLoud(4000);
    ZUNodeSliderKnob slider(dravik::test::sheets(), nullptr, 1, 1, 0, -1);
    Attributes list({{"posx", "0"}, {"posy", "0"}, {"width", "100"}, {"height", "20"}, {"datacolor", "#FFFFFF"}});
    slider.refreshCoordinates(&list);
    slider.updateData(values.data(), static_cast<int>(values.size()), 1);
    slider.render(0);
    auto* canvas = static_cast<RecordingTexture*>(slider.texture);
    ASSERT_NE(canvas, nullptr);
    EXPECT_GT(inkInColumn(canvas, 100, 20, 20), 10);
    slider.updateData(nullptr, 0, 1);
    // Drops the first render's calls, which did draw the graph, so the loop sees the second render
    // alone.
    RecordingTexture::calls().clear();
    slider.render(0);
    // Looks at the texture of each call and not at their number, since the slider may still draw
    // its other parts.
    for (const auto& call : RecordingTexture::calls())
        EXPECT_NE(call.texture, slider.texture) << "no graph without values";
}

}  // namespace
