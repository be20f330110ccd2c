// A track table in the new format with a real cover in the library.

#include "CoverArtFixture.h"
#include "LibraryFixture.h"
#include "NodeTestSupport.h"
#include "TempDir.h"
#include "TestWait.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <string>
#include <vector>

namespace {

using dravik::test::TempDir;

// A track table in the new format asks for the covers of the rows it shows, withdraws the
// requests of rows that scroll away, and draws a cover when it arrives.
class TableArtworkTest : public dravik::test::NodeTest {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }
    void scrollTo(double offset) {
        ZUTableView* view = table.getTableView();
        view->actionScrollV(static_cast<float>(offset - view->getVerticalOffset()));
        for (int i = 0; i < 200; ++i)
            table.render(0.016);
    }

    TempDir dir;
    ZUArtworkCache cache{false};
    ZUNodePlaylist table{dravik::test::sheets(), nullptr, 1, 703, -1, -1};
};

TEST_F(TableArtworkTest, RowsAskForCoversWithdrawWhenTheyLeaveAndDrawWhatArrives) {
    const std::string path = dir.file("covered.mp3");
    ASSERT_TRUE(dravik::test::makeMp3WithCover(path, true));
    TZUDatabaseTrack covered = dravik::test::makeTrack({{TagTitle, "Covered"}});
    covered.tags[TagFileName] = ZUString(path.c_str());
    std::vector<int> ids{library_.addOrUpdate(&covered)};
    for (int i = 1; i < 40; ++i)
        ids.push_back(dravik::test::addTrack(&library_, {{TagTitle, "Plain"}}));
    dravik::test::ListPtr list = dravik::test::makeList(&library_, ids);
    dravik::test::Attributes attributes({{"posx", "0"}, {"posy", "0"}, {"width", "300"}, {"height", "200"}});
    table.refreshCoordinates(&attributes);
    table.show(1, false);
    table.setArtworkCache(&cache);
    table.changeList(list.get());
    table.render(0.016);
    cache.processLockFreeRequests();
    EXPECT_EQ(cache.pendingCount(), 5u) << "rows 0 to 4 of 42 pixels";
    EXPECT_EQ(table.getTableView()->findUsedRow(0)->artworkState, ZUTableViewRow::kArtworkRequested);

    scrollTo(20 * 42);
    scrollTo(0);
    cache.processLockFreeRequests();
    // One request for each cached row: those of rows that left were withdrawn.
    EXPECT_EQ(cache.pendingCount(), table.getTableView()->getUsedRows().size());
    EXPECT_EQ(table.getTableView()->getUsedRows().front()->row, 0);

    cache.asyncThreadTimerArtwork();
    ASSERT_TRUE(dravik::test::waitFor([&] { return cache.readsUnderWay() == 0; })) << "the covers read aside";
    dravik::test::RecordingTexture::calls().clear();
    table.render(0.016);
    ZUTableViewRow* row = table.getTableView()->findUsedRow(0);
    EXPECT_EQ(row->artworkState, ZUTableViewRow::kArtworkReady);
    EXPECT_EQ(table.getTableView()->findUsedRow(1)->artworkState, ZUTableViewRow::kArtworkRequested);
    std::vector<dravik::test::RecordedCall> covers = dravik::test::RecordingTexture::callsOf("drawRectInRect");
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0].dstY, 0);
    EXPECT_EQ(covers[0].dstW, 42);
    EXPECT_EQ(covers[0].dstH, 42);

    // Drawn again, the row takes the stored picture at once.
    table.getTableView()->refreshWholeDisplay();
    table.render(0.016);
    EXPECT_EQ(table.getTableView()->findUsedRow(0)->artworkState, ZUTableViewRow::kArtworkReady);
    table.changeList(nullptr);
    table.render(0.016);
}

}  // namespace
