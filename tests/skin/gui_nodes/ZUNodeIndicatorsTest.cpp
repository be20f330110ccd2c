// The progress ring, beat lamps and sequencer cells: click positions, fill angles, lamps and
// cells drawn from the skin image, and what they do while hidden.

#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUNodeIndicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using dravik::test::Attributes;
using dravik::test::NodeTest;
using dravik::test::RecordedDraw;

// In the ring test releases are stored negated, so one list shows which handler ran as well as its
// value.
std::vector<int> values;

// Attributes go through refreshCoordinates, so values derived from them, such as elementWidth, are
// ready when the node is returned.
template <typename Node>
std::unique_ptr<Node> make(std::initializer_list<std::pair<const char*, const char*>> attrs) {
    auto node = std::make_unique<Node>(dravik::test::sheets(), nullptr, 1.0f, 1, 0, -1);
    Attributes list(attrs);
    node->refreshCoordinates(&list);
    return node;
}

// Enters by executeAction, which turns away the press on a hidden ring. x and y can be left out
// where the position does not matter.
bool event(ZUDrawNode& node, int type, int button, float x = 0, float y = 0) {
    return node.executeAction(type, 0, x, y, button, -1, 0, 0, 0, -1, 0, 0);
}

class IndicatorTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        values.clear();
    }
};

TEST_F(IndicatorTest, RingClicksAreThousandthsOfATurnFromTwelve) {
    auto ring = make<ZUNodeRoundedProgress>({{"width", "100"}, {"height", "100"}});
    ring->pressHandler = [](int v, int, int, ZUDrawNode*) { values.push_back(v); };
    ring->releaseHandler = [](int v, int, int, ZUDrawNode*) { values.push_back(-v); };
    const struct {
        float x, y;
        int expected;
    } clicks[] = {{90, 50, 250}, {50, 90, 500}, {10, 50, 750}, {50, 10, 1000}, {51, 10, 4}, {85, 15, 125}};
    for (const auto& c : clicks) {
        EXPECT_EQ(ring->positionFromPoint(c.x, c.y), c.expected) << c.x << "," << c.y;
    }
    EXPECT_TRUE(event(*ring, kEventPress, 0, 90, 50));
    EXPECT_TRUE(event(*ring, kEventPress, 1, 10, 50)) << "other buttons: handled, nothing called";
    // The release carries the point 0,0 yet reports 250, the position of the left press; the press
    // with button 1 at 10,50 has not replaced it with 750.
    EXPECT_TRUE(event(*ring, kEventRelease, 0));
    EXPECT_TRUE(event(*ring, kEventMove, 0));
    EXPECT_FALSE(event(*ring, kEventKey, 0));
    EXPECT_EQ(values, (std::vector<int>{250, -250}));
    ring->show(0, false);
    EXPECT_FALSE(event(*ring, kEventPress, 0, 90, 50)) << "hidden";
}

TEST_F(IndicatorTest, RingFillAngle) {
    const struct {
        const char* positions;
        const char* offset;
        float progress, expected;
    } cases[] = {{"-1", "0", 0.3f, 108},
                 {"8", "0", 0.3f, 90},
                 {"8", "-90", 0.3f, 0},
                 {"-1", "-90", 0.1f, 306},
                 {"-1", "90", 0.9f, 54}};
    for (const auto& c : cases) {
        auto ring = make<ZUNodeRoundedProgress>(
            {{"width", "40"}, {"height", "40"}, {"positions", c.positions}, {"offsetangle", c.offset}});
        ring->updatePos(c.progress);
        EXPECT_NEAR(ring->fillAngle(), c.expected, 1e-3) << c.positions << " " << c.offset << " " << c.progress;
    }
}

TEST_F(IndicatorTest, BeatLampLightsOneElement) {
    auto beats = make<ZUNodeBeatPos>({{"posx", "10"},
                                      {"posy", "5"},
                                      {"width", "80"},
                                      {"height", "10"},
                                      {"upx", "0"},
                                      {"upy", "50"},
                                      {"onx", "0"},
                                      {"ony", "60"}});
    EXPECT_EQ(beats->elementWidth, 20) << "a quarter of the long side";
    // Beats 0 to 3 add the lit element as a second draw over the strip, while 4 and -1 leave it
    // dark. Beat 2 reads its source at x 40 and puts it at 10 + 40 = 50.
    const struct {
        int beat;
        bool lit;
        float offset;
    } cases[] = {{0, true, 0}, {2, true, 40}, {3, true, 60}, {4, false, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        dravik::test::RecordingTexture::calls().clear();
        beats->updatePos(c.beat);
        beats->render(0);
        std::vector<RecordedDraw> draws = spriteDraws();
        ASSERT_EQ(draws.size(), c.lit ? 2u : 1u) << "beat " << c.beat;
        if (!c.lit) continue;
        EXPECT_EQ(draws[1].srcX, c.offset);
        EXPECT_EQ(draws[1].srcY, 60);
        EXPECT_EQ(draws[1].dstX, 10 + c.offset);
        EXPECT_EQ(draws[1].srcW, 20);
    }
    beats->pressHandler = [](int v, int, int, ZUDrawNode*) { values.push_back(v); };
    EXPECT_TRUE(event(*beats, kEventPress, 0));
    EXPECT_EQ(values, (std::vector<int>{-1}));
}

// Without totalcells the width splits into 16 cells of 10, so x 35 is cell 3 and 159 is cell 15,
// while 160 falls outside and calls nothing. The handler gets the cell number for switching on and
// off alike.
TEST_F(IndicatorTest, SequencerCellsFlipAndDraw) {
    auto seq = make<ZUNodeSequencerPos>({{"posx", "0"},
                                         {"posy", "0"},
                                         {"width", "160"},
                                         {"height", "10"},
                                         {"cellcursorx", "0"},
                                         {"cellcursory", "80"},
                                         {"cellselectedx", "20"},
                                         {"cellselectedy", "80"}});
    seq->cellHandler = [](int v, int, int, ZUDrawNode*) { values.push_back(v); };
    event(*seq, kEventPress, 0, 35, 5);
    EXPECT_TRUE(seq->cellStates[3]);
    event(*seq, kEventPress, 0, 35, 5);
    EXPECT_FALSE(seq->cellStates[3]) << "flipped back";
    event(*seq, kEventPress, 0, 159, 5);
    event(*seq, kEventPress, 0, 160, 5);  // past the last cell
    EXPECT_EQ(values, (std::vector<int>{3, 3, 15}));

    dravik::test::RecordingTexture::calls().clear();
    // Cell 3 was flipped back, so only cell 15 draws as selected, at 15 * 10; the cursor is drawn
    // last and so lies on top.
    seq->currentCell = 2;
    seq->render(0);
    std::vector<RecordedDraw> draws = spriteDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].dstX, 150) << "the selected last cell";
    EXPECT_EQ(draws[0].srcX, 20);
    EXPECT_EQ(draws[1].dstX, 20) << "the cursor on cell 2";
    EXPECT_EQ(draws[1].srcX, 0);
}

TEST_F(IndicatorTest, SequencerCellCountIsClamped) {
    for (const char* total : {"0", "-5", "33", "1000"}) {
        auto seq = make<ZUNodeSequencerPos>({{"width", "330"}, {"height", "10"}, {"totalcells", total}});
        EXPECT_GE(seq->totalCells, 1);
        EXPECT_LE(seq->totalCells, ZUNodeSequencerPos::kMaxCells);
        for (float x = 0; x < 330; x += 3)
            event(*seq, kEventPress, 0, x, 5);
        // currentCell is a plain field and can hold 40 whatever totalCells is, so render has to
        // cope with it. Nothing is compared afterwards: the clicks and the render only have to
        // finish.
        seq->currentCell = 40;
        seq->render(0);
    }
}

}  // namespace
