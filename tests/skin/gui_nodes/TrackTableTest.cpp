// Track tables over real library lists: columns and header, row drawing, font steps, list
// hand-over, mouse, keys, drops and menus. Textures are recording fakes; menus are real toolkit
// menus (skipped without a display).

#include "LibraryFixture.h"
#include "LogCapture.h"
#include "NodeArtifacts.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "ToolkitSuite.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "drawing/gl/ZUDrawContext.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui/ZUMenuHost.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::test::addTrack;
using dravik::test::Attributes;
using dravik::test::idsOf;
using dravik::test::ListPtr;
using dravik::test::makeList;
using dravik::test::RecordingTexture;

// Drives a ZUNodePlaylist over a library list of 30 tracks with synthetic events and checks the
// outcome in the list, the table and the recorded textures. Events go straight to the node, at
// positions worked out from kHeader and kRow, and a new list or column width takes effect when the
// next frame is rendered. ScriptedDialogs answers the questions and PopupHost takes the menus, so
// nothing waits for a user. Both are installed before the table is made and removed after it is
// destroyed. Derived fixtures add a second table for drops and a lookup of menu items by their
// param.
constexpr int kShift = 4;
// Modifiers are single bits, passed in the same argument as kShift.
constexpr int kCommand = 16;
constexpr int kRow = 18;     // list-format rows: lrintf(40 x 0.45)
constexpr int kHeader = 18;  // the header is as tall

// Answers at once with the preset values and keeps the texts in the order they came, so a test can
// check both what was asked and how often.
class ScriptedDialogs : public ZUDialogProvider {
public:
    bool confirm(const ZUString& message, const ZUString&) override {
        questions.push_back(message.toStdString());
        return answer;
    }
    void message(const ZUString& message, const ZUString&) override { messages.push_back(message.toStdString()); }
    ZUString getText(const ZUString& message, const ZUString& caption, const ZUString&) override {
        // Message and caption are joined with a bar, so that one comparison covers both.
        prompts.push_back(message.toStdString() + "|" + caption.toStdString());
        return ZUString(typed.c_str());
    }
    // Stays in force until a test changes it, for as many questions as come.
    bool answer = true;
    std::string typed;
    std::vector<std::string> questions, messages, prompts;
};

// Hands out rising ids and never uses one again, as releasing does nothing. A popup is recorded by
// its position and not opened.
class PopupHost : public ZUMenuHost {
public:
    int addMenuItem(ZUMenuItemOwner*, int) override { return next++; }
    void releaseMenuItem(int) override {}
    void popupMenu(wxMenu*, int x, int y) override { popups.push_back({x, y}); }
    int next = 21000;
    std::vector<std::pair<int, int>> popups;
};

class TrackTableTest : public dravik::test::ToolkitSuite<dravik::test::NodeTest> {
protected:
    ZUDatabase library_;
    ZUArtworkCache covers_{false};
    void SetUp() override {
        NodeTest::SetUp();
        manager->setMainTexture(mainTexture);
        // The fixture's still clock: presses that a loaded machine spaces 100 to 500 ms apart
        // must not turn into double clicks.
        manager->clockMs = dravik::test::FakeClock::read;
        // Menus and the drag cursor are the toolkit's.
        if (!toolkitStarted) GTEST_SKIP() << "needs a display";
        // Set up after the check for a display: a skipped test has no table, and TearDown copes
        // with that because resetting an empty pointer does nothing.
        setDialogProvider(&dialogs);
        installGuiNodesLinks({.menuHost = &host, .artwork = &covers_});
        for (int i = 0; i < 30; ++i) {
            // Numbers from 100 to 129 have three digits each, so the order by title is the order
            // of ids. Sorting upwards leaves the rows in place, and only sorting downwards shows a
            // difference.
            const std::string title = "Title " + std::to_string(100 + i);
            ids.push_back(addTrack(&library_, {{TagArtist, "IIII"}, {TagTitle, title.c_str()}}));
        }
        list = makeList(&library_, ids);
        table = makeTable(ZUNodePlaylist::kDisplayListFormat);
        // The list is merely noted here; the table takes it over when the following frame is
        // rendered.
        table->changeList(list.get());
        frame();
    }
    void TearDown() override {
        // The table goes first, while the menu host, the artwork cache and the dialogs it may use
        // are still linked.
        table.reset();
        uninstallGuiNodesLinks();
        // The dialogs are a member of this fixture, so the global pointer must not outlive it.
        setDialogProvider(nullptr);
        NodeTest::TearDown();
    }

    // In list format the height of 198 is the header of 18 and exactly ten rows of 18, the page
    // that the paging keys move by. Both line colours are black, so that showsColour sees text and
    // no background.
    std::unique_ptr<ZUNodePlaylist> makeTable(int mode, int nodeId = 703) {
        auto node = std::make_unique<ZUNodePlaylist>(manager.get(), nullptr, 1.0f, nodeId, -1, 7);
        Attributes attributes({{"posx", "0"},
                               {"posy", "0"},
                               {"width", "400"},
                               {"height", "198"},
                               {"linesize", "40"},
                               {"fontsize", "14"},
                               {"fontcolor", "#ffffff"},
                               {"fontcolorsort", "#00ff00"},
                               {"linecolor1", "#000000"},
                               {"linecolor2", "#000000"}});
        node->refreshCoordinates(&attributes);
        node->show(1, false);
        node->setDisplayMode(mode);
        // The first frame puts the requested mode into effect before a test looks at the table.
        node->render(0.016);
        return node;
    }
    void frame(int n = 1) {
        for (int i = 0; i < n; ++i)
            table->render(0.016);
    }
    // Calls the node directly, so the manager does not see the event. Mouse events carry the key
    // -1.
    bool send(int type, float x, float y, int button = 0, int modifiers = 0, int key = -1, int value = 0) {
        return table->executeActionInternal(type, value, x, y, button, key, modifiers, 0, 0, 0, L' ', -1);
    }
    // Press and release fall on the same point, so a click can start neither a row drag nor a
    // column resize.
    void click(float x, float y, int button = 0, int modifiers = 0) {
        send(kEventPress, x, y, button, modifiers);
        send(kEventRelease, x, y, button, modifiers);
    }
    // The middle of a row as long as the table is not scrolled: row 2 is at 18 + 36 + 9 = 63.
    // Tests that scroll go back to the top before they rely on it.
    static float rowY(int row) { return kHeader + row * kRow + kRow / 2.0f; }
    bool key(int code, int modifiers = 0) { return send(kEventKey, 0, 0, -1, modifiers, code); }
    // Reads the list, not the drawn rows, so rows out of view count too. The first index without
    // data ends the loop.
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        TZUListTrack row;
        for (int i = 0; list->getRowData(i, &row); ++i)
            if (row.selected) rows.push_back(i);
        return rows;
    }

    // Declared before the table, whose nodes hold its address, and so destroyed after it.
    std::unique_ptr<ZUNodeManager> manager = std::make_unique<ZUNodeManager>(nullptr, ZUNodeClasses{});
    ScriptedDialogs dialogs;
    PopupHost host;
    std::vector<int> ids;
    ListPtr list;
    std::unique_ptr<ZUNodePlaylist> table;
};

// ---- columns and drawing ----------------------------------------------------------------------

TEST_F(TrackTableTest, DefaultColumnsAndTheirHeader) {
    EXPECT_EQ(table->getTotalWidth(), 1021);
    EXPECT_EQ(table->getTableView()->getDataWidth(), 1021);
    // 1021 - 200 = 821. The table's own sum changes at once, while its view is told during
    // rendering.
    table->setVisibleColumn(11, false);  // the file name, 200 wide
    EXPECT_EQ(table->getTotalWidth(), 821);
    EXPECT_EQ(table->getTableView()->getDataWidth(), 1021) << "the view follows at the next frame";
    frame();
    EXPECT_EQ(table->getTableView()->getDataWidth(), 821);
    table->setVisibleColumn(11, false);
    EXPECT_EQ(table->getTotalWidth(), 821) << "no change, no second subtraction";

    // Columns narrower than the table leave the rows alone from frame to frame.
    for (int column = 3; column < 11; ++column)
        table->setVisibleColumn(column, false);
    frame();
    // The number, artist and title columns remain: 60 + 110 + 150 = 320, less than the table's
    // 400. Later tests take their x positions from these widths: 0 to 60, 60 to 170 and 170 to
    // 320.
    EXPECT_EQ(table->getTotalWidth(), 320);
    RecordingTexture::calls().clear();
    frame(3);
    EXPECT_TRUE(RecordingTexture::callsOf("initWithOrRefreshData").empty());
    table->setVisibleColumn(5, true);
    frame();

    // True moves a column to the left, false to the right, so the first and the last column have
    // nowhere to go and the call reports false.
    EXPECT_FALSE(table->moveColumn(0, true));
    EXPECT_FALSE(table->moveColumn(11, false));
    EXPECT_TRUE(table->moveColumn(2, true));
    std::vector<TZUColumn> columns = table->getColumns();
    EXPECT_EQ(columns[1].field, TagTitle);
    EXPECT_EQ(columns[2].field, TagArtist);
}

// Whether text of the colour shows between x0 and x1 on the black rows: a pixel that is the
// colour at a coverage of at least 0.6.
bool showsColour(ZUDrawContext* dc, int x0, int x1, int r, int g, int b) {
    const unsigned char* px = dc->getDataAlwaysInRGBA(true);
    const int top = std::max(r, std::max(g, b));
    for (int y = 0; y < dc->pixelHeight; ++y)
        for (int x = x0; x < x1 && x < dc->pixelWidth; ++x) {
            const unsigned char* p = px + (static_cast<size_t>(y) * dc->pixelWidth + x) * 4;
            // Smoothed text on black scales all three channels alike, so the brightest one gives
            // the coverage. For 255, 150, 0 a pixel of 204, 120, 0 has 204/255 = 0.8, and the
            // others must match at that same factor. The colour asked for must not be black, as
            // top is the divisor.
            const double k = std::max(p[0], std::max(p[1], p[2])) / static_cast<double>(top);
            // The limits keep the greys apart: the played grey of 112 is just 0.44 of white and
            // does not pass for it, and white is 2.28 times that grey.
            if (k < 0.6 || k > 1.02) continue;
            if (std::abs(p[0] - r * k) < 10 && std::abs(p[1] - g * k) < 10 && std::abs(p[2] - b * k) < 10) return true;
        }
    return false;
}

TEST_F(TrackTableTest, RowColoursFollowSortPlayedAndHighlight) {
    ZUDatabase* db = &library_;
    db->setHighlight(ids[1], 1);
    TZUDatabaseTrack played;
    // The whole record is read, changed in one field and stored again, so the artist and title
    // survive the update.
    ASSERT_TRUE(db->getTrackIdData(ids[2], &played));
    played.playedSinceStartup = true;
    db->addOrUpdate(&played);
    // Rows keep their drawn picture, so a change made in the library needs a redraw request to
    // show.
    table->getTableView()->refreshWholeDisplay();
    frame();
    // Looks the row up again on every call instead of keeping a context from before a redraw.
    auto row = [&](int index) { return table->getTableView()->findUsedRow(index)->drawContext; };
    // Unsorted: the number column takes the sort colour, the others the text colour.
    EXPECT_TRUE(showsColour(row(0), 0, 60, 0, 255, 0));
    EXPECT_TRUE(showsColour(row(0), 60, 170, 255, 255, 255));
    EXPECT_FALSE(showsColour(row(0), 60, 170, 0, 255, 0));
    // Highlight id 1 takes the second colour of the table, but not in the sorted column.
    EXPECT_TRUE(showsColour(row(1), 60, 170, 255, 150, 0));
    EXPECT_TRUE(showsColour(row(1), 0, 60, 0, 255, 0));
    // A played track is grey throughout.
    EXPECT_TRUE(showsColour(row(2), 0, 320, 0x70, 0x70, 0x70));
    EXPECT_FALSE(showsColour(row(2), 0, 320, 0, 255, 0));
    EXPECT_FALSE(showsColour(row(2), 0, 320, 255, 255, 255));

    // Sorted by title: the title column turns green, the number column white.
    list->sort(TagTitle, true);
    frame();
    EXPECT_TRUE(showsColour(row(0), 170, 320, 0, 255, 0));
    EXPECT_TRUE(showsColour(row(0), 0, 60, 255, 255, 255));
}

TEST_F(TrackTableTest, FontStepsScaleRowsAndClamp) {
    // A step is a tenth: 5 steps make 40 x 1.5 = 60 for the row and 14 x 1.5 = 21 for the font,
    // and the header follows with 60 x 0.45 = 27.
    table->adjustFont(5, false);
    EXPECT_EQ(table->getRowHeight(), 60);
    EXPECT_FLOAT_EQ(table->getFontSize(), 21);
    EXPECT_EQ(table->getHeaderHeight(), 27);
    // Three more steps stay at the limit of 5, and -20 stops at -5, where the row is 40 x 0.5 =
    // 20. An argument of 0 goes back to step 0.
    table->adjustFont(3, true);
    EXPECT_EQ(table->getFontStep(), 5);
    table->adjustFont(-20, false);
    EXPECT_EQ(table->getFontStep(), -5);
    EXPECT_EQ(table->getRowHeight(), 20);
    table->adjustFont(0, true);
    EXPECT_EQ(table->getFontStep(), 0);
    EXPECT_EQ(table->getRowHeight(), 40);

    // A line size of 8 is raised to the least row height, 10. The header is then 10 x 0.45 = 4.5,
    // which lrintf rounds to the even 4.
    Attributes small({{"width", "300"}, {"height", "100"}, {"linesize", "8"}});
    ZUNodePlaylist other(manager.get(), nullptr, 1, 703, -1, 7);
    other.refreshCoordinates(&small);
    EXPECT_EQ(other.getRowHeight(), 10);
    EXPECT_EQ(other.getHeaderHeight(), 4);
}

TEST_F(TrackTableTest, AListGivenWhileHiddenWaitsAndStartsAtTheTop) {
    table->getTableView()->actionScrollV(200);
    // Scrolling glides over several frames; a hundred let it come to rest before the offset is
    // read.
    frame(100);
    ASSERT_GT(table->getTableView()->getVerticalOffset(), 0);
    ListPtr other = makeList(&library_, {ids[0], ids[1]});
    table->show(0, false);
    table->changeList(other.get());
    frame();
    EXPECT_EQ(table->getList(), list.get()) << "hidden tables do not render";
    // Takes the waiting list over without a frame. The offset starts again at 0, so the new list
    // of two rows is not shown from somewhere below its end.
    table->forceInitWhenNotVisible();
    EXPECT_EQ(table->getList(), other.get());
    EXPECT_EQ(table->getTableView()->getVerticalOffset(), 0);
    table->changeList(nullptr);
}

// ---- mouse --------------------------------------------------------------------------------------

TEST_F(TrackTableTest, HeaderClicksSortAndTheNumberColumnRestores) {
    // x = 240 lies in the title column, and y = 5 in the header. Each further click on the same
    // column turns the direction round.
    click(240, 5);  // title
    EXPECT_EQ(list->getSortField(), TagTitle);
    EXPECT_EQ(list->getSortDirection(), 1);
    click(240, 5);
    EXPECT_EQ(list->getSortDirection(), -1);
    click(240, 5);
    EXPECT_EQ(list->getSortDirection(), 1);
    click(240, 5);  // descending
    // Makes sure that the order really differs first; otherwise the comparison after the restoring
    // click would prove nothing.
    ASSERT_NE(idsOf(list.get()), ids);
    click(30, 5);
    EXPECT_EQ(idsOf(list.get()), ids);
    EXPECT_FALSE(list->canResetSortOrder());

    // With the lock on, a header click leaves the order as it is.
    table->setSortLocked(true);
    click(240, 5);
    EXPECT_EQ(idsOf(list.get()), ids);
    table->setSortLocked(false);

    // Right of the last column: the unsorted order too.
    for (int column = 3; column < 12; ++column)
        table->setVisibleColumn(column, false);
    frame();
    click(240, 5);
    ASSERT_TRUE(list->canResetSortOrder());
    click(380, 5);
    EXPECT_FALSE(list->canResetSortOrder());
}

TEST_F(TrackTableTest, ABorderPressResizesWithinTheColumnLimits) {
    send(kEventPress, 168, 5);  // 2 pixels left of the artist column's right edge
    EXPECT_EQ(table->getResizingColumn(), 1);
    EXPECT_EQ(list->getSortField(), 0) << "a resize does not sort";
    struct Step {
        float x;
        int width;
    };
    // The width is 110 plus the distance from the press at 168: 198 gives 140. 1000 would give 942
    // and is held at 300; 0 would give -58 and is held at 30.
    for (Step step : {Step{198, 140}, Step{1000, 300}, Step{0, 30}}) {
        send(kEventMove, step.x, 5);
        EXPECT_EQ(table->getColumns()[1].width, step.width) << step.x;
    }
    send(kEventRelease, 0, 5);
    EXPECT_EQ(table->getResizingColumn(), -1);
    EXPECT_EQ(table->getTotalWidth(), 1021 - 110 + 30);

    table->setResizeLocked(true);
    // The artist column now ends at 60 + 30 = 90, so this press is again 2 pixels from a border
    // and would resize without the lock.
    send(kEventPress, 88, 5);
    EXPECT_EQ(table->getResizingColumn(), -1);
    send(kEventRelease, 88, 5);
}

TEST_F(TrackTableTest, ClicksSelectWithTheModifiers) {
    click(50, rowY(2));
    EXPECT_EQ(list->getMainCursor(), 2);
    EXPECT_TRUE(selectedRows().empty());
    // Shift selects from the cursor left by the previous click, row 2, to the clicked row, both
    // included. These clicks build on each other, so their order matters.
    click(50, rowY(5), 0, kShift);
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 3, 4, 5}));
    click(50, rowY(7), 0, kCommand);
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 3, 4, 5, 7}));
    // Command turns a single row over: row 7 was added, and row 3, already selected, is taken out.
    click(50, rowY(3), 0, kCommand);
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 4, 5, 7}));
    click(50, rowY(0));
    EXPECT_TRUE(selectedRows().empty());
    // Command with nothing selected takes the old cursor's row too.
    click(50, rowY(6), 0, kCommand);
    EXPECT_EQ(selectedRows(), (std::vector<int>{0, 6}));
    // A right click makes the row the cursor.
    click(50, rowY(7), 1);
    EXPECT_EQ(list->getMainCursor(), 7);
}

TEST_F(TrackTableTest, DraggingScrollsOnTheRightAndDragsRowsOnTheLeft) {
    // A press at the right of the table, x = 350, pulls the content: 50 pixels up with the mouse
    // are 50 pixels of offset. A press at the left, x = 50, takes hold of a row.
    send(kEventPress, 350, 150);
    send(kEventMove, 350, 100);
    EXPECT_FALSE(table->isRowDragInProgress());
    EXPECT_EQ(table->getTableView()->getVerticalOffset(), 50);
    send(kEventRelease, 350, 100);
    // Back to offset 0 and at rest, because rowY holds only for an unscrolled table.
    table->getTableView()->actionScrollV(-50);
    frame(100);

    send(kEventPress, 50, rowY(2));
    send(kEventMove, 51, rowY(2) + 1);
    EXPECT_FALSE(table->isRowDragInProgress()) << "within 2 pixels";
    send(kEventMove, 50, rowY(2) + 5);
    ASSERT_TRUE(table->isRowDragInProgress());
    EXPECT_TRUE(manager->isDragging());
    EXPECT_STREQ(manager->getDragPayload().kind, "trackid");
    EXPECT_EQ(manager->getDragPayload().value, ids[2]);
    EXPECT_EQ(manager->getDragPayload().source, table.get());
    // Dropped in the upper part of row 6: before the row that is then at 6.
    send(kEventRelease, 50, kHeader + 6 * kRow + 3);
    std::vector<int> expected = ids;
    // The expected order is built in the same two steps: row 2 is taken out first, which moves the
    // later rows up, and then put in at 6. The dragged track thus ends up in the row under the
    // mouse.
    expected.erase(expected.begin() + 2);
    expected.insert(expected.begin() + 6, ids[2]);
    EXPECT_EQ(idsOf(list.get()), expected);
    EXPECT_EQ(list->getMainCursor(), 6);
    EXPECT_FALSE(table->isRowDragInProgress());
}

// A quick hand: the first motion the table hears is already over another row (or outside the
// table); the drag still carries the row that was pressed.
TEST_F(TrackTableTest, ARowDragCarriesThePressedRowWhereverTheFirstMotionLands) {
    struct Case {
        float pressY, firstMoveY;
        const char* what;
    };
    // 18 + 72 + 16 = 106, two pixels above the lower edge of row 4. One row height up or down
    // lands in row 3 or 5, so the first motion never falls within the pressed row.
    const float lowerHalf = kHeader + 4 * kRow + kRow - 2;
    for (const Case& c : {Case{lowerHalf, lowerHalf - kRow, "a row up"},
                          Case{lowerHalf, lowerHalf + kRow, "a row down"}, Case{lowerHalf, -40, "above the table"}}) {
        SCOPED_TRACE(c.what);
        send(kEventPress, 50, c.pressY);
        send(kEventMove, 50, c.firstMoveY);
        ASSERT_TRUE(table->isRowDragInProgress());
        EXPECT_EQ(manager->getDragPayload().value, ids[4]);
        EXPECT_EQ(list->getMainCursor(), 4);
        send(kEventRelease, 500, c.firstMoveY);  // outside: no reorder
        // Events bypass the manager, so its drag is ended by hand here and the next case starts
        // without one.
        manager->stopDragging();
        EXPECT_EQ(idsOf(list.get()), ids);
    }
}

TEST_F(TrackTableTest, ARowDragScrollsNearTheEdgesButNotAtTheTop) {
    // Repeats the press and the first motion, 5 pixels down, that begin a row drag. The ASSERT
    // inside leaves the lambda only.
    auto startDrag = [&] {
        send(kEventPress, 50, rowY(1));
        send(kEventMove, 50, rowY(1) + 5);
        ASSERT_TRUE(table->isRowDragInProgress());
    };
    startDrag();
    send(kEventMove, 50, 190);  // near the bottom, but the list is at its very top
    EXPECT_EQ(table->getTableView()->getTargetOffset(), 0);
    send(kEventRelease, 500, 190);  // outside: no reorder
    manager->stopDragging();
    EXPECT_EQ(idsOf(list.get()), ids);

    // Moves away from the top so that dragging near an edge is allowed to scroll.
    table->getTableView()->actionScrollV(40);
    frame(100);
    startDrag();
    send(kEventMove, 50, 190);
    // The scrolling zone is 64 pixels deep at each edge. The lower one starts at 198 - 64 = 134,
    // and 190 is 56 past it, so the target is 40 + 56 = 96.
    EXPECT_EQ(table->getTableView()->getTargetOffset(), 40 + 190 - (198 - 64));
    send(kEventMove, 50, 10);
    // No frame ran since the last motion, so the offset is still 40 and the target is counted from
    // there, not from 96: 40 + 10 - 64 = -14.
    EXPECT_EQ(table->getTableView()->getTargetOffset(), 40 + 10 - 64);
    send(kEventRelease, 500, 10);
}

// ---- keys ---------------------------------------------------------------------------------------

TEST_F(TrackTableTest, CursorKeysMoveSelectAndDrag) {
    // Each case starts at row 5 of 30. A page is ten rows: down leads to 15, and up would lead to
    // -5 and stops at 0. Insert selects and steps on like shift with down.
    struct Case {
        const char* what;
        int key, modifiers;
        int cursor;
        std::vector<int> selected;
    };
    const Case cases[] = {
        {"up", 7171, 0, 4, {}},
        {"down", 7172, 0, 6, {}},
        {"shift down", 7172, kShift, 6, {5, 6}},
        {"shift up", 7171, kShift, 4, {4, 5}},
        {"page down", 7174, 0, 15, {}},
        {"page up", 7173, 0, 0, {}},
        {"home", 7175, 0, 0, {}},
        {"end", 7176, 0, 29, {}},
        {"insert", 7182, 0, 6, {5, 6}},
    };
    for (const Case& c : cases) {
        // Drops the selection that the case before left behind, so that each expected selection
        // stands on its own.
        list->insertAll(true);
        list->setMainCursor(5, false, true);
        EXPECT_TRUE(key(c.key, c.modifiers)) << c.what;
        EXPECT_EQ(list->getMainCursor(), c.cursor) << c.what;
        EXPECT_EQ(selectedRows(), c.selected) << c.what;
    }
    // The ends stop the cursor.
    list->setMainCursor(29, false, true);
    // Tried with shift too: at the last row there is nothing to extend to, and the cursor must
    // stay within the list.
    key(7172, kShift);
    EXPECT_EQ(list->getMainCursor(), 29);
    list->setMainCursor(0, false, true);
    key(7171);
    EXPECT_EQ(list->getMainCursor(), 0);

    // Command moves rows: page down by one place only.
    list->insertAll(true);
    list->setMainCursor(3, false, true);
    key(7174, kCommand);
    // The row goes from 3 to 4 and the cursor goes with it, which is why the next key moves the
    // same track to the top.
    EXPECT_EQ(idsOf(list.get())[4], ids[3]);
    key(7175, kCommand);
    EXPECT_EQ(idsOf(list.get())[0], ids[3]);

    // Command with A selects everything, then nothing.
    key(65, kCommand);
    EXPECT_EQ(selectedRows().size(), 30u);
    key(65, kCommand);
    EXPECT_TRUE(selectedRows().empty());
}

TEST_F(TrackTableTest, DeleteAsksAboutASelectionAndRemovesWhatItAskedAbout) {
    list->setMainCursor(4, false, true);
    // With command, delete works on a selection alone; without it the cursor row is removed when
    // nothing is selected.
    key(7181, kCommand);
    EXPECT_EQ(list->getCount(), 30) << "command without a selection removes nothing";
    key(7181);
    EXPECT_EQ(list->getCount(), 29) << "the cursor row goes at once";
    EXPECT_TRUE(dialogs.questions.empty());

    // Each round selects rows 0 and 1, refuses once and agrees once. The count stays at 29 and
    // falls to 27 without command, then stays at 27 and falls to 25 with it.
    for (int modifiers : {0, kCommand}) {
        list->insertLines(0, 1, 1);
        dialogs.answer = false;
        key(7181, modifiers);
        EXPECT_EQ(list->getCount(), modifiers ? 27 : 29);
        dialogs.answer = true;
        key(7181, modifiers);
        EXPECT_EQ(list->getCount(), modifiers ? 25 : 27);
    }
    // Two presses in each of two rounds: every press with a selection asks again, also after a
    // refusal.
    EXPECT_EQ(dialogs.questions.size(), 4u);
}

TEST_F(TrackTableTest, OtherKeysGoToTheKeyHandler) {
    // Static, so that the handler can reach it without a capture; it is cleared because it keeps
    // its content when the test runs again in the same process.
    static std::vector<int> seen;
    seen.clear();
    // The handler's answer becomes the result of the key event: 13 is taken, 66 and 65 are not.
    table->keyHandler = [](int code, int, ZUDrawNode*) {
        seen.push_back(code);
        return code == 13;
    };
    EXPECT_TRUE(key(13));
    EXPECT_FALSE(key(66));
    EXPECT_FALSE(key(65)) << "A without the command key";
    EXPECT_EQ(seen, (std::vector<int>{13, 66, 65}));
    // The table lets go of the list in the next frame. Row keys then report false, while keys for
    // the handler still get through.
    table->changeList(nullptr);
    frame();
    EXPECT_FALSE(key(7171)) << "row keys without a list";
    EXPECT_TRUE(key(13));
}

TEST_F(TrackTableTest, RemovalsAskFirstAndTheCountTextIsAFormatOnlyWhenItFits) {
    dravik::test::TempDir dir;
    const std::string language = dir.file("language.xml");
    // Writes a language file with this single text and loads it, so each call replaces the wording
    // of the message.
    auto useText = [&](const char* text) {
        dravik::test::writeTextFile(language, std::string("<languagestrings language=\"x\" locale=\"x\" "
                                                          "targetversion=\"100\"><string "
                                                          "action=\"txt_deadfiles_removed\" value=\"") +
                                                  text + "\"/></languagestrings>");
        ASSERT_TRUE(LoadLanguage(ZUString(language.c_str())));
    };
    // A refusal must leave the list alone and show no result message, for either kind of removal.
    dialogs.answer = false;
    EXPECT_EQ(table->removeDeadFiles(), 0);
    table->physicallyRemoveFiles();
    EXPECT_EQ(list->getCount(), 30);
    EXPECT_TRUE(dialogs.messages.empty());

    // The tracks' files do not exist: every one of them goes.
    dialogs.answer = true;
    // Used as a printf format, this text would read arguments that are not there. It is shown as
    // it stands with the number after it.
    useText("%s gone %n");
    const int removed = table->removeDeadFiles();
    EXPECT_GE(removed, 30);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], "%s gone %n " + std::to_string(removed)) << "not used as a format";
    EXPECT_EQ(list->getCount(), 0);

    // A single %d fits the one number, so it is put in its place.
    useText("%d removed.");
    // This track is in the library but not in the list, and it is still counted: dead files are
    // looked for beyond the rows shown.
    ids.push_back(addTrack(&library_, {{TagTitle, "Another"}}));
    EXPECT_EQ(table->removeDeadFiles(), 1);
    EXPECT_EQ(dialogs.messages.back(), "1 removed.");

    // Removing from the list only: the selection, else the cursor row.
    for (int i = 0; i < 4; ++i) {
        TZUListTrack row;
        row.trackId = addTrack(&library_, {{TagTitle, "Kept"}});
        list->addLine(row, -1, false, true);
    }
    // Without a selection the cursor row goes, from 4 rows to 3; then the two selected rows go,
    // which leaves 1.
    list->setMainCursor(3, false, true);
    table->physicallyRemoveFiles();
    EXPECT_EQ(list->getCount(), 3);
    list->insertLines(0, 1, 1);
    table->physicallyRemoveFiles();
    EXPECT_EQ(list->getCount(), 1);
}

// ---- drops --------------------------------------------------------------------------------------

class DropTest : public TrackTableTest {
protected:
    void SetUp() override {
        TrackTableTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it must be checked here
        // before a second table is made.
        if (IsSkipped()) return;
        side = makeTable(ZUNodePlaylist::kDisplayNewFormat, 705);
        sideList = makeList(&library_);
        side->changeList(sideList.get());
        // A table takes dropped tracks only after this call; the main table is left without it.
        side->setAcceptsTracksDrop(true);
        side->render(0.016);
    }
    void TearDown() override {
        // sideList is declared after side and would be destroyed before it. Releasing the table
        // here, ahead of the base TearDown, keeps both the list and the links alive for as long as
        // the table exists.
        side.reset();
        TrackTableTest::TearDown();
    }
    TZUDragDropData payload(int trackId, ZUDrawNode* source) {
        TZUDragDropData data;
        std::strcpy(data.kind, "trackid");
        data.value = trackId;
        data.source = source;
        return data;
    }
    std::unique_ptr<ZUNodePlaylist> side;
    ListPtr sideList;
};

TEST_F(DropTest, TracksDropOnTheSideListOnly) {
    TZUDragDropData one = payload(ids[3], table.get());
    // The last argument makes the call a question: the answer is the same as for a real drop, but
    // the list is not touched.
    EXPECT_TRUE(side->dropCallback(&one, 5, 5, true));
    EXPECT_EQ(sideList->getCount(), 0) << "a query adds nothing";
    EXPECT_TRUE(side->dropCallback(&one, 5, 5, false));
    EXPECT_EQ(idsOf(sideList.get()), std::vector<int>{ids[3]});

    // When the source table has a selection, it is dropped as a whole: the payload still names
    // ids[3], yet rows 7 to 9 are added.
    list->insertLines(7, 9, 1);
    EXPECT_TRUE(side->dropCallback(&one, 5, 5, false));
    EXPECT_EQ(idsOf(sideList.get()), (std::vector<int>{ids[3], ids[7], ids[8], ids[9]}));

    TZUDragDropData own = payload(ids[3], side.get());
    TZUDragDropData other = payload(ids[3], table.get());
    std::strcpy(other.kind, "file");
    TZUDragDropData unknown = payload(999999, table.get());
    // Clears the selection, so that the three refusals rest on the payload itself: its own table
    // as source, another kind, and an id the library does not have.
    list->insertAll(true);
    EXPECT_FALSE(side->dropCallback(&own, 5, 5, false));
    EXPECT_FALSE(side->dropCallback(&other, 5, 5, false));
    EXPECT_FALSE(side->dropCallback(&unknown, 5, 5, false));
    EXPECT_FALSE(table->dropCallback(&one, 5, 5, true)) << "the main table takes no drops";
    EXPECT_EQ(sideList->getCount(), 4);
}

TEST_F(DropTest, AKaraokeTrackAsksForTheSinger) {
    TZUDatabaseTrack karaoke = dravik::test::makeTrack({{TagTitle, "Song"}});
    // Set before the track is stored, because the drop looks the track up in the library by its
    // id. It need not be in the source list.
    karaoke.mediaType = ZUNodePlaylist::kKaraokeMediaType;
    const int id = library_.addOrUpdate(&karaoke);
    dialogs.typed = "Ann";
    TZUDragDropData data = payload(id, table.get());
    EXPECT_TRUE(side->dropCallback(&data, 5, 5, false));
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_EQ(dialogs.prompts[0], "Please enter the singer's name|Singer's name");
    EXPECT_EQ(sideList->getSingerName(0).toStdString(), "Ann");
    data = payload(ids[0], table.get());
    side->dropCallback(&data, 5, 5, false);
    EXPECT_EQ(dialogs.prompts.size(), 1u) << "other tracks are not asked about";
}

TEST_F(DropTest, ADropOnATableWithoutAListIsRefused) {
    side->changeList(nullptr);
    // A frame is needed for the table to give up its list; until then the drop would still find
    // one.
    side->render(0.016);
    dravik::test::LogCapture log;
    TZUDragDropData data = payload(ids[0], table.get());
    // Rows are selected, so there is something to drop and the refusal can come only from the
    // missing list.
    list->insertLines(0, 2, 1);
    EXPECT_FALSE(side->dropCallback(&data, 5, 5, true));
    EXPECT_FALSE(side->dropCallback(&data, 5, 5, false));
    EXPECT_NE(log.text().find("theList is NOT set"), std::string::npos);
}

// ---- menus --------------------------------------------------------------------------------------

class MenuTableTest : public TrackTableTest {
protected:
    void SetUp() override {
        TrackTableTest::SetUp();
        if (IsSkipped()) return;
    }
    // Items carry their number as a pointer; going through intptr_t keeps the value when the sizes
    // differ. The tests treat a negative index as not found.
    int indexOf(ZUMenu* menu, int param) {
        return menu->getItemIndexFromParam(reinterpret_cast<void*>(static_cast<intptr_t>(param)));
    }
};

TEST_F(MenuTableTest, TheContextMenuOffersWhatTheRowAllows) {
    ZUDatabase* db = &library_;
    TZUDatabaseTrack track;
    ASSERT_TRUE(db->getTrackIdData(ids[1], &track));
    track.offlineStatus = 2;
    db->addOrUpdate(&track);
    // Read again before the change, or the data of row 1 would be stored for row 2 as well.
    ASSERT_TRUE(db->getTrackIdData(ids[2], &track));
    track.offlineStatus = 4;
    db->addOrUpdate(&track);

    struct Case {
        int row;
        const char* text;
        int param;
        bool enabled;
    };
    // The offline status picks the item: 2 offers removal and 4 a download, while a track without
    // a status gets the toggle, greyed out.
    for (Case c : {Case{1, "Remove from Offline tracks", 252, true}, Case{2, "Download to Offline tracks", 251, true},
                   Case{3, "Toggle offline/streaming", 250, false}}) {
        click(50, rowY(c.row), 1);
        EXPECT_EQ(list->getMainCursor(), c.row);
        ZUMenu* menu = table->getContextMenu();
        ASSERT_NE(menu, nullptr);
        const int index = indexOf(menu, c.param);
        ASSERT_GE(index, 0) << c.text;
        EXPECT_EQ(menu->getItem(index).toStdString(), c.text);
        EXPECT_EQ(menu->getItemEnabled(index), c.enabled) << c.text;
    }
    ZUMenu* menu = table->getContextMenu();
    EXPECT_FALSE(menu->getItemEnabled(indexOf(menu, 125))) << "history filter outside the history";
    ASSERT_FALSE(host.popups.empty());

    // The view toggle is the table's own; other items go to the handler.
    static std::vector<int> commands;
    commands.clear();
    table->contextMenuHandler = [](ZUDrawNode*, int, int param) { commands.push_back(param); };
    // Item 600 is handled by the table and never reaches the handler, which is why only 200 is in
    // the commands at the end. The static callback ignores a null node.
    table->menuItemCallback(indexOf(menu, 600), 600);
    EXPECT_EQ(table->getRequestedDisplayMode(), ZUNodePlaylist::kDisplayNewFormat);
    ZUNodePlaylist::menuCallbackFunctionForPlaylist(table.get(), indexOf(menu, 200),
                                                    reinterpret_cast<void*>(static_cast<intptr_t>(200)));
    ZUNodePlaylist::menuCallbackFunctionForPlaylist(nullptr, 0, nullptr);
    EXPECT_EQ(commands, std::vector<int>{200});
}

TEST_F(MenuTableTest, TheHeaderMenuShowsAndChangesColumnsAndLocks) {
    click(100, 5, 1);
    ZUMenu* menu = table->getHeaderMenu();
    ASSERT_NE(menu, nullptr);
    // Four items of the table's own and one for each of the 12 columns, whose param is 200 plus
    // the column number: 201 artist, 205 genre.
    EXPECT_EQ(menu->getCount(), 4 + 12);
    const int artist = indexOf(menu, 201), genre = indexOf(menu, 205);
    EXPECT_FALSE(menu->getItemEnabled(artist)) << "the artist column cannot hide";
    EXPECT_TRUE(menu->getItemChecked(genre));
    // Does the toolkit's part first: the check mark is already changed when the callback runs, and
    // the callback takes the new state from it.
    menu->setItemChecked(genre, false);
    table->menuItemCallbackHeader(genre, 205);
    EXPECT_FALSE(table->getColumns()[5].visible);
    EXPECT_EQ(table->getTotalWidth(), 1021 - 73);

    const int lock = indexOf(menu, 110);
    menu->setItemChecked(lock, true);
    table->menuItemCallbackHeader(lock, 110);
    EXPECT_TRUE(table->getSortLocked());
    // Opened again, the menu must show the state that the callbacks left in the table.
    click(100, 5, 1);
    EXPECT_TRUE(table->getHeaderMenu()->getItemChecked(indexOf(table->getHeaderMenu(), 110)));
    EXPECT_FALSE(table->getHeaderMenu()->getItemChecked(indexOf(table->getHeaderMenu(), 205)));
}

TEST_F(MenuTableTest, TheSortMenuSortsAndResets) {
    table->showSortMenu(10, 10);
    ZUMenu* menu = table->getSortMenu();
    ASSERT_NE(menu, nullptr);
    // The 12 columns, numbered from 500, and item 490, which restores the unsorted order and is
    // enabled only while a sort is in force.
    EXPECT_EQ(menu->getCount(), 13);
    EXPECT_FALSE(menu->getItemEnabled(indexOf(menu, 490)));
    table->menuItemCallbackSort(indexOf(menu, 502), 502);
    EXPECT_EQ(list->getSortField(), TagTitle);
    table->showSortMenu(10, 10);
    // The pointer is the one from the first call, so the second showSortMenu has to update the
    // menu it already has.
    EXPECT_TRUE(menu->getItemEnabled(indexOf(menu, 490)));
    table->menuItemCallbackSort(indexOf(menu, 490), 490);
    EXPECT_EQ(idsOf(list.get()), ids);
}

// ---- the picture --------------------------------------------------------------------------------

// The header and the rows in view as the textures received them, for a look.
TEST_F(TrackTableTest, SavesPicturesOfBothFormats) {
    // Without the variable the pictures simply show the built-in texts; nothing below depends on
    // the language.
    if (const char* source = std::getenv("DRAVIK_SOURCE_DIR"))
        LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str()));
    ZUDatabase* db = &library_;
    db->setHighlight(ids[6], 3);
    TZUDatabaseTrack track;
    ASSERT_TRUE(db->getTrackIdData(ids[7], &track));
    track.playedSinceStartup = true;
    track.tags[TagAlbum] = ZUString("Album");
    track.tags[TagYear] = ZUString("1999");
    track.tags[TagKey] = ZUString("Am");
    track.tags[TagTempo] = ZUString("124.0");
    track.tags[TagTime] = ZUString("05:12");
    track.offlineStatus = 2;
    db->addOrUpdate(&track);
    // A song that does not play and one that plays in part: each row says so.
    ASSERT_TRUE(db->getTrackIdData(ids[1], &track));
    track.unreadable = ZUString(ZUDatabase::kNothingDecoded);
    db->addOrUpdate(&track);
    ASSERT_TRUE(db->getTrackIdData(ids[3], &track));
    track.lostMs = 44300;
    track.tags[TagTime] = ZUString("00:47");
    db->addOrUpdate(&track);
    list->sort(TagTitle, true);
    list->setMainCursor(2, false, true);
    list->insertLines(4, 5, 1);
    for (int mode : {ZUNodePlaylist::kDisplayListFormat, ZUNodePlaylist::kDisplayNewFormat}) {
        auto node = std::make_unique<ZUNodePlaylist>(manager.get(), nullptr, 1.0f, 703, -1, 7);
        Attributes attributes({{"posx", "0"},
                               {"posy", "0"},
                               {"width", "400"},
                               {"height", "198"},
                               {"linesize", "40"},
                               {"fontcolor", "#e0e0e0"},
                               {"fontcolorsort", "#40ff80"},
                               {"cursorcolor", "#ffa020"},
                               {"linecolor1", "#202020"},
                               {"linecolor2", "#2c2c2c"}});
        node->refreshCoordinates(&attributes);
        node->show(1, false);
        node->setDisplayMode(mode);
        ZUArtworkCache artwork(false);
        node->setArtworkCache(&artwork);
        node->changeList(list.get());
        // The header is searched among the recorded draws below, so those of other tables have to
        // be gone first.
        RecordingTexture::calls().clear();
        node->render(0.016);
        node->render(0.016);
        const bool listFormat = mode == ZUNodePlaylist::kDisplayListFormat;
        const int w = 400, h = 198, top0 = listFormat ? node->getHeaderHeight() : 0;
        std::vector<unsigned char> picture(static_cast<size_t>(w) * h * 4);
        // Copies one texture into the picture at the given height. What reaches past the right or
        // lower edge is cut off, as a row can be wider than the table or only partly in view.
        auto blit = [&](const std::vector<unsigned char>& bgra, int srcW, int srcH, int top) {
            for (int y = 0; y < srcH && top + y < h; ++y)
                for (int x = 0; x < std::min(srcW, w); ++x)
                    for (int c = 0; c < 4; ++c)
                        picture[(static_cast<size_t>(top + y) * w + x) * 4 + c] =
                            bgra[(static_cast<size_t>(y) * srcW + x) * 4 + c];
        };
        int top = top0;
        // The rows in use are stacked by their own heights, starting below the header in list
        // format and at the top otherwise.
        for (ZUTableViewRow* row : node->getTableView()->getUsedRows()) {
            auto* texture = static_cast<RecordingTexture*>(row->texture);
            ASSERT_FALSE(texture->lastPixels.empty());
            blit(texture->lastPixels, texture->width, texture->height, top);
            top += row->height;
        }
        if (listFormat) {
            const RecordingTexture* header = nullptr;
            // The header texture is known by its place at the top and its height; if it was drawn
            // more than once, the last draw is taken.
            for (const auto& call : RecordingTexture::callsOf("drawRect"))
                if (call.dstY == 0 && call.srcH == node->getHeaderHeight())
                    header = static_cast<const RecordingTexture*>(call.texture);
            ASSERT_NE(header, nullptr);
            blit(header->lastPixels, header->width, header->height, 0);
        }
        dravik::test::saveUploadAsPng(listFormat ? "track_table_list_format" : "track_table_new_format", picture, w, h);
        // The fixture's list is taken from the node, with a frame to make it effective, before the
        // node is destroyed.
        node->changeList(nullptr);
        node->render(0.016);
    }
}

}  // namespace
