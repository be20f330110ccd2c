/*
 * Exercises ZUTableView without a skin, through a fake delegate and a 300 x 100 view. Rows are 20
 * pixels high by default, so five fill the view exactly. Tests send pointer and scroll events,
 * then call render with a fixed time step to let the movement play out, and compare the offset,
 * the delegate's records and the texture draws. The view and the delegate are shared by the steps
 * of a test, so records are cleared wherever a step needs a fresh count.
 */
#include "LogCapture.h"
#include "NodeTestSupport.h"
#include "skin/gui_nodes/ZUTableView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dravik::test::RecordedDraw;
using dravik::test::RecordingTexture;

// Rows of one height (or the heights given), recording what the view asks of it.
class FakeDelegate : public ZUTableViewDelegate {
public:
    int numberOfRows(ZUTableView*) override { return rows; }
    // Filling the heights is what switches the view to rows of different heights. The list then
    // needs an entry for each row, since rowHeight indexes it without a check.
    bool hasFixedRowHeight(ZUTableView*) override { return heights.empty(); }
    int rowHeight(int row, ZUTableView*) override {
        return heights.empty() ? height : heights[static_cast<size_t>(row)];
    }
    void drawRow(ZUTableViewRow* row, ZUTableView*) override { drawn.push_back(row->row); }
    void rowClicked(int row, float x, float y, int button, ZUTableView*) override {
        clicks.push_back({row, x, y, button});
    }
    void rowSwiped(int row, ZUTableView*) override { swipes.push_back(row); }
    void beforeRender(ZUTableView*) override { ++frames; }
    void rowFreed(ZUTableViewRow* row, ZUTableView*) override { freed.push_back(row->row); }

    struct Click {
        int row;
        float x, y;
        int button;
    };
    int rows = 1000;
    int height = 20;
    std::vector<int> heights;
    // Kept in the order of the calls, so a test can tell which rows were drawn and not just how
    // many.
    std::vector<int> drawn, freed, swipes;
    std::vector<Click> clicks;
    int frames = 0;
};

class TableViewTest : public dravik::test::NodeTest {
protected:
    // Movement depends on the time passed, so a count of frames stands for a duration: 100 frames
    // at 16 ms are 1.6 seconds, meant to be long enough to come to rest.
    void frames(int n, float dt = 0.016f) {
        for (int i = 0; i < n; ++i)
            view.render(0, 0, dt);
    }
    // The row texture draws of one frame.
    std::vector<RecordedDraw> frameDraws() {
        RecordingTexture::calls().clear();
        view.render(0, 0, 0.016f);
        std::vector<RecordedDraw> rows;
        // Row textures are as wide as the view, so a source width of 300 picks them out from
        // narrower draws.
        for (const RecordedDraw& draw : canvasDraws())
            if (draw.op == "drawRect" && draw.srcW == 300) rows.push_back(draw);
        return rows;
    }
    // Splits the way into equal steps with a 5 ms frame after each, which fixes the speed of the
    // drag. The pointer stays down, so the caller chooses whether and where to release.
    void drag(float x0, float y0, float x1, float y1, int steps) {
        view.actionPress(x0, y0, 0);
        for (int i = 1; i <= steps; ++i) {
            view.actionMove(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
            view.render(0, 0, 0.005f);
        }
    }

    // Declared before the view, which holds its address, and so destroyed after it.
    FakeDelegate rows;
    ZUTableView view{300, 100, &rows, 1};
};

TEST_F(TableViewTest, DrawsOnlyTheRowsInViewAndRecyclesTheOthers) {
    frames(1);
    // 100 pixels / 20 per row = 5 rows, with none drawn ahead.
    EXPECT_EQ(rows.drawn, (std::vector<int>{0, 1, 2, 3, 4}));
    frames(3);
    EXPECT_EQ(rows.drawn.size(), 5u) << "cached rows are not drawn again";

    // Ten pixels down: row 5 comes into view at the bottom and nothing leaves.
    view.actionScrollV(10);
    frames(60);
    EXPECT_EQ(view.getVerticalOffset(), 10);
    EXPECT_EQ(rows.drawn, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(rows.freed.empty());

    // Far down: the new interval has nothing in common with the cache, which is rebuilt from
    // records of the same size (no new ones).
    rows.drawn.clear();
    // Used and free records are added up because scrolling moves them between the two. An
    // unchanged sum means the cache was rebuilt without making new ones.
    const size_t records = view.getUsedRows().size() + view.getFreeRowCount();
    view.actionScrollV(1000);
    frames(200);
    EXPECT_EQ(view.getVerticalOffset(), 1010);
    // At 1010 the top edge falls in row 50 (1000 to 1020) and the bottom edge, at 1110, in row 55
    // (1100 to 1120).
    EXPECT_EQ(rows.drawn.back(), 55);
    EXPECT_EQ(view.getUsedRows().front()->row, 50);
    EXPECT_EQ(view.getUsedRows().size() + view.getFreeRowCount(), records);
    for (int row = 0; row <= 5; ++row)
        EXPECT_NE(std::find(rows.freed.begin(), rows.freed.end(), row), rows.freed.end()) << row;
}

TEST_F(TableViewTest, PartRowsAreCutAtTheTopAndTheBottom) {
    view.actionScrollV(30);  // row 1 half hidden above
    frames(100);
    std::vector<RecordedDraw> draws = frameDraws();
    // Six draws cover five rows' worth of space: 10 pixels of row 1, four whole rows of 20 and 10
    // pixels of row 6 make 100.
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0].srcY, 10);  // row 1 from its middle
    EXPECT_EQ(draws[0].srcH, 10);
    EXPECT_EQ(draws[0].dstY, 0);
    EXPECT_EQ(draws[1].dstY, 10);
    EXPECT_EQ(draws[5].dstY, 90);  // row 6 cut at the bottom edge
    EXPECT_EQ(draws[5].srcH, 10);
}

TEST_F(TableViewTest, DirtyRowsAreRedrawnOnceAndOnlyWhenCached) {
    frames(1);
    rows.drawn.clear();
    view.markRowAsDirty(2);
    view.markRowAsDirty(700);  // not cached: ignored
    frames(3);
    EXPECT_EQ(rows.drawn, std::vector<int>{2});
    view.refreshWholeDisplay();
    frames(1);
    // Five rows redrawn by the refresh, plus the single redraw of row 2 recorded before it.
    EXPECT_EQ(rows.drawn.size(), 6u);
}

TEST_F(TableViewTest, ClicksAndSwipesFollowTheTravelThresholds) {
    struct Case {
        const char* what;
        float dx, dy;
        bool click, swipe;
    };
    // The cases sit on either side of each limit: 1 + 1 pixels still clicks and 2 + 1 does not, 65
    // sideways swipes and 64 does not, and 8 down spoils a swipe that would otherwise count. A
    // press never gives both.
    const Case cases[] = {
        {"still", 0, 0, true, false},
        {"two pixels", 1, 1, true, false},
        {"three pixels", 2, 1, false, false},
        {"sideways 65", 65, 0, false, true},
        {"sideways 65 with 8 down", 65, 8, false, false},
        {"sideways 64", 64, 0, false, false},
    };
    for (const Case& c : cases) {
        rows.clicks.clear();
        rows.swipes.clear();
        view.actionPress(100, 45, 0);
        view.actionMove(100 + c.dx, 45 + c.dy);
        view.actionRelease(100 + c.dx, 45 + c.dy, 0);
        // A move can leave the list off its place, and the next case needs it back at the start.
        frames(100);  // back to rest
        EXPECT_EQ(rows.clicks.size(), c.click ? 1u : 0u) << c.what;
        EXPECT_EQ(rows.swipes.size(), c.swipe ? 1u : 0u) << c.what;
    }
    // A click names the row under the release point and the point within that row.
    rows.clicks.clear();
    view.actionPress(120, 45, 1);
    view.actionRelease(120, 45, 1);
    ASSERT_EQ(rows.clicks.size(), 1u);
    // Row 2 covers 40 to 60, so a release at 45 lies 5 pixels into it.
    EXPECT_EQ(rows.clicks[0].row, 2);
    EXPECT_EQ(rows.clicks[0].y, 5);
    EXPECT_EQ(rows.clicks[0].button, 1);
}

TEST_F(TableViewTest, DraggingPastAnEndMovesAtHalfSpeedAndEasesBack) {
    frames(1);
    drag(100, 50, 100, 90, 4);  // 40 pixels down at the top
    // Four steps of 10: the first counts in full and takes the list to -10, the other three count
    // half and add 15, which makes -25.
    EXPECT_EQ(view.getVerticalOffset(), -10 - 5 - 5 - 5) << "the first step reaches past the top, later ones halve";
    view.actionRelease(100, 90, 0);
    frames(200);
    EXPECT_EQ(view.getVerticalOffset(), 0);
    EXPECT_TRUE(rows.clicks.empty());

    // A short list drags at half speed everywhere.
    rows.rows = 2;
    view.refreshWholeData(1);
    frames(1);
    drag(100, 50, 100, 30, 2);
    EXPECT_EQ(view.getVerticalOffset(), 10);
    view.actionRelease(100, 30, 0);
    frames(200);
    EXPECT_EQ(view.getVerticalOffset(), 0);
}

TEST_F(TableViewTest, AFlickKeepsGlidingAndOvershootsTheEndBeforeEasingBack) {
    frames(1);
    drag(100, 90, 100, 10, 8);  // 10 pixels every 5 ms
    const double released = view.getVerticalOffset();
    view.actionRelease(100, 10, 0);
    // A last step of 10 pixels over the 0.04 seconds of the drag puts the target 250 pixels beyond
    // the point of release.
    EXPECT_NEAR(view.getTargetOffset(), released + 10 / (8 * 0.005), 0.001);
    frames(200);
    EXPECT_NEAR(view.getVerticalOffset(), released + 250, 1);

    // Flicked up towards the top from near it: past 0, then back to 0.
    view.actionScrollV(static_cast<float>(100 - view.getVerticalOffset()));
    frames(200);
    ASSERT_NEAR(view.getVerticalOffset(), 100, 1);
    // Dragging 80 pixels down from 100 leaves about 20 above the list's start, far less than the
    // glide that follows, so it has to run past 0.
    drag(100, 10, 100, 90, 8);
    view.actionRelease(100, 90, 0);
    // The lowest offset is tracked frame by frame because the final 0 alone would not show the
    // overshoot.
    double lowest = 0;
    for (int i = 0; i < 300; ++i) {
        view.render(0, 0, 0.016f);
        lowest = std::min(lowest, view.getVerticalOffset());
    }
    EXPECT_LT(lowest, 0);
    EXPECT_EQ(view.getVerticalOffset(), 0);
    EXPECT_TRUE(rows.clicks.empty());
}

TEST_F(TableViewTest, AGrabbedSliderMovesOnlyItselfAndNeverClicks) {
    view.actionEnter();
    frames(2);
    // A list without rows has a slider size of -1, so this makes sure there is something to grab.
    ASSERT_GT(view.getVerticalSliderSize(), 0);
    const float slider = view.getVerticalSliderPosition();
    // 292 lies within the last 8 pixels of the width, over the vertical slider, and 5 pixels below
    // its top. The slider later moves by exactly the 40 pixels of the pointer, so the grip stays
    // where it was.
    view.actionPress(292, slider + 5, 0);
    ASSERT_TRUE(view.isVerticalSliderGrabbed());
    view.actionMove(292, slider + 45);
    frames(1);
    EXPECT_NEAR(view.getVerticalSliderPosition(), slider + 40, 0.01);
    EXPECT_GT(view.getVerticalOffset(), 0);
    view.actionRelease(292, slider + 45, 0);
    EXPECT_FALSE(view.isSliderGrabbed());
    EXPECT_TRUE(rows.clicks.empty());
    const double offset = view.getVerticalOffset();
    frames(50);
    EXPECT_EQ(view.getVerticalOffset(), offset) << "the slider's place is where the list stays";
}

TEST_F(TableViewTest, MakeRowVisibleScrollsJustFarEnough) {
    view.actionScrollV(30);
    frames(100);
    view.makeRowVisible(1);  // the partly hidden top row
    // Row 1 starts at 20. The offset is right without a frame in between, so the call moves the
    // list directly instead of gliding.
    EXPECT_EQ(view.getVerticalOffset(), 20);
    view.makeRowVisible(3);  // in view: nothing
    EXPECT_EQ(view.getVerticalOffset(), 20);
    view.makeRowVisible(10);  // below: at the bottom
    // The bottom of row 10 is at 220. Less the view's 100 that is 120, and one pixel more gives
    // 121.
    EXPECT_EQ(view.getVerticalOffset(), 10 * 20 + 20 - 100 + 1);
    // Rows run from 0 to 999, so 1000 is the first number outside, and the offset stays.
    view.makeRowVisible(1000);  // outside the rows
    EXPECT_EQ(view.getVerticalOffset(), 121);
}

TEST_F(TableViewTest, ScrollbarsHideWithoutRowsAndFadeWithThePointer) {
    rows.rows = 0;
    view.refreshWholeData(1);
    view.actionEnter();
    RecordingTexture::calls().clear();
    frames(10);
    EXPECT_TRUE(canvasDraws().empty());
    EXPECT_EQ(view.getVerticalSliderSize(), -1);
    EXPECT_EQ(view.getHorizontalSliderSize(), -1);

    rows.rows = 1000;
    view.refreshWholeData(0);
    view.actionLeave();
    frames(1);
    view.actionEnter();
    float previous = view.getFadeValue();
    // The limit of 20 steps, one second in all, ends the loop even if the fade never finished.
    for (int i = 0; i < 20 && view.getFadeRate() != 0; ++i) {
        view.render(0, 0, 0.05f);
        // The fade may pause but must not step back on its way to 1.
        EXPECT_GE(view.getFadeValue(), previous);
        previous = view.getFadeValue();
    }
    EXPECT_EQ(view.getFadeValue(), 1);
    EXPECT_EQ(view.getFadeRate(), 0);
    view.actionLeave();
    frames(20, 0.05f);
    EXPECT_EQ(view.getFadeValue(), 0);
    EXPECT_EQ(view.getFadeRate(), 0);
}

TEST_F(TableViewTest, RowsOfDifferentHeightsAreFoundByPixel) {
    rows.rows = 4;
    rows.heights = {10, 0, 30, 5};
    view.refreshWholeData(1);
    // The rows start at 0, 10, 10 and 40 and end at 45.
    EXPECT_EQ(view.getAllDataDisplayHeight(), 45);
    struct Case {
        int pixel, row, offset;
    };
    // The offset is the row's top minus the pixel: 39 lies in row 2, so 10 - 39 = -29. Pixel 10
    // goes to row 2 because row 1 has no height. Pixel 50 is past the end and yields the last row,
    // with the 5 pixels beyond 45 as the offset.
    for (Case c : {Case{-3, -1, 3}, Case{0, 0, 0}, Case{9, 0, -9}, Case{10, 2, 0}, Case{39, 2, -29}, Case{44, 3, -4},
                   Case{50, 3, 5}}) {
        int row = 0, offset = 0;
        view.getRowAtPixelFromAllData(c.pixel, row, offset, 1);
        EXPECT_EQ(row, c.row) << c.pixel;
        EXPECT_EQ(offset, c.offset) << c.pixel;
    }
    int row = 0, offset = 0;
    // With 0 as the last argument a pixel past the end finds no row, where 1 settled for the last
    // one.
    view.getRowAtPixelFromAllData(50, row, offset, 0);
    EXPECT_EQ(row, -1);
}

TEST_F(TableViewTest, ArtworkGoesOnlyToTheRowThatAskedAndIsDrawnOverIt) {
    frames(1);
    ZUTableViewRow* row = view.findUsedRow(1);
    ASSERT_NE(row, nullptr);
    row->artworkKey = ZUString("/music/a.mp3");
    ZUString other("/music/b.mp3"), key("/music/a.mp3");
    // Both calls must be ignored: the first brings another key than the row asked for, as a late
    // answer to a reused row would, and the second names a row that is not in the cache.
    view.updateArtworkForRow(1, other, new unsigned char[64 * 64 * 4](), 64, 64, true);
    view.updateArtworkForRow(40, key, new unsigned char[64 * 64 * 4](), 64, 64, true);
    EXPECT_EQ(row->artworkState, 0);
    // Three bytes per pixel go with false and four with true, so the flag has to match the size of
    // the buffer.
    view.updateArtworkForRow(1, key, new unsigned char[64 * 64 * 3](), 64, 64, false);
    EXPECT_EQ(row->artworkState, ZUTableViewRow::kArtworkReady);
    RecordingTexture::calls().clear();
    frames(1);
    std::vector<RecordedDraw> art = RecordingTexture::callsOf("drawRectInRect");
    ASSERT_EQ(art.size(), 1u);
    // Row 1 starts at 20, and the 64-pixel picture is shrunk to a width of 20, the height of the
    // row.
    EXPECT_EQ(art[0].dstY, 20);
    EXPECT_EQ(art[0].dstW, 20);
    EXPECT_EQ(art[0].srcW, 64);
}

TEST_F(TableViewTest, AMissingRowIsLoggedAndLeftBlank) {
    dravik::test::LogCapture log;
    frames(1);
    view.freeAllUsedRows();  // behind the view's back
    RecordingTexture::calls().clear();
    // Called directly because a whole frame would first fill the cache again, and the row would no
    // longer be missing.
    view.renderRowsInterval(0, 0, 0, 0, 0, 1);
    EXPECT_NE(log.text().find("can not find row 0 in cache"), std::string::npos);
    EXPECT_TRUE(canvasDraws().empty());
}

TEST_F(TableViewTest, DestroyingTheTexturesFreesEveryRowThroughTheDelegate) {
    frames(1);
    view.destroyTextures();
    EXPECT_EQ(rows.freed.size(), 5u);
    // The records are gone altogether and not merely moved to the free list, unlike when rows
    // scroll out of view.
    EXPECT_EQ(view.getFreeRowCount(), 0u);
    frames(1);  // usable again
    EXPECT_EQ(view.getUsedRows().size(), 5u);
}

}  // namespace
