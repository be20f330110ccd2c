// Window, information and display handlers: zoom steps, stars, the about text, the window
// buttons and the track information panel over a real library list.

#include "TempDir.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "media/tags/ZUTag.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUWindowHandlers.h"
#include "skin/gui/ZUDrawNode.h"

#include <gtest/gtest.h>

#include <fstream>

using handlertest::ContextScope;
using handlertest::FakeControls;

namespace {

// The helpers checked here work on plain values, so this case needs no ContextScope, unlike the
// two after it.
TEST(WindowRules, ZoomStepsStarsAndAboutText) {
    std::vector<int> out, in;
    // Each result is fed back in: 1 doubles to 2, 4, 8, 16 and 32, and the sixth step must stay at
    // 32, which pins the upper limit.
    for (int z = 1, i = 0; i < 6; i++)
        out.push_back(z = zoomLess(z));
    EXPECT_EQ(out, (std::vector<int>{2, 4, 8, 16, 32, 32}));
    for (int z = 32, i = 0; i < 6; i++)
        in.push_back(z = zoomMore(z));
    EXPECT_EQ(in, (std::vector<int>{16, 8, 4, 2, 1, 1}));
    // Values between the steps are accepted too: 20 doubled is 40, which is held at 32.
    EXPECT_EQ(zoomLess(20), 32);
    // The 1 fits integer halving, 3 / 2, and not a move to the next lower step, which would give
    // 2.
    EXPECT_EQ(zoomMore(3), 1);

    // 2.6 must round to three stars where truncation would give two, and -1 must draw as zero.
    struct Row {
        float rating;
        const char* stars;
    } rows[] = {{3.0f, "★★★☆☆"}, {0.0f, "☆☆☆☆☆"}, {5.0f, "★★★★★"}, {2.6f, "★★★☆☆"}, {-1.0f, "☆☆☆☆☆"}};
    for (const Row& r : rows)
        EXPECT_EQ(ratingStars(r.rating), r.stars) << r.rating;

    EXPECT_EQ(aboutText(false), "DRAVIK 3 LE - v3.8.0.0");
    EXPECT_EQ(aboutText(true), "DRAVIK 3 LE - v3.8.0.0 (IDE)");
}

TEST(WindowHandlers, ButtonsActOnTheWindowAndTheDisplays) {
    ContextScope scope;
    FakeControls& c = scope.controls;
    // Starting in full screen makes the minimise handler leave it first, so the log checks the
    // order of the two steps.
    c.fullScreen = true;
    FMinimizeApp(-1, 0, -1, nullptr);
    EXPECT_EQ(c.windowLog, (std::vector<std::string>{"windowed", "minimised"}));
    FMaximizeApp(-1, 0, -1, nullptr);
    EXPECT_TRUE(c.fullScreen);
    FCloseApp(-1, 0, -1, nullptr);
    EXPECT_EQ(c.windowLog.back(), "close asked");
    c.mainWindow = false;
    // Dropping the earlier entries lets the empty log below prove that neither handler reached for
    // a window that is not there.
    c.windowLog.clear();
    FMinimizeApp(-1, 0, -1, nullptr);
    FCloseApp(-1, 0, -1, nullptr);
    EXPECT_TRUE(c.windowLog.empty());

    handlerContext().runFromIDE = true;
    FAboutApp(-1, 0, -1, nullptr);
    EXPECT_EQ(scope.dialogs.messages, (std::vector<std::string>{"DRAVIK 3 LE - v3.8.0.0 (IDE)"}));

    // Zoom acts on the deck's own display, and only where the skin has one.
    c.present[FakeControls::key("sd_deck", 1)] = true;
    // From 8, one step less gives 16, then two steps more give 8 and 4.
    c.zooms[FakeControls::key("sd_deck", 1)] = 8;
    FDeck_SoundDisplayZoomLess(-1, 0, 1, nullptr);
    EXPECT_EQ(c.zooms[FakeControls::key("sd_deck", 1)], 16);
    FDeck_SoundDisplayZoomMore(-1, 0, 1, nullptr);
    FDeck_SoundDisplayZoomMore(-1, 0, 1, nullptr);
    EXPECT_EQ(c.zooms[FakeControls::key("sd_deck", 1)], 4);
    FDeck_SoundDisplayZoomLess(-1, 0, 0, nullptr);
    // Deck 0 was never marked present. The check uses count because indexing the map would itself
    // create the entry.
    EXPECT_EQ(c.zooms.count(FakeControls::key("sd_deck", 0)), 0u);
}

TEST(WindowHandlers, TheInformationPanelFollowsTheFocusedListsCursor) {
    // Locals are destroyed in reverse order, so the library outlives the scope, whose engine is
    // given a pointer to it below.
    ZUDatabase library_;
    ContextScope scope;
    dravik::test::TempDir dir;
    ZUDatabase& library = library_;
    ZUHandlerContext& ctx = handlerContext();
    ctx.engine->library = &library;
    ZUList* main = ZUList::create(&library_, ZUString("main"), false, 9, 0);
    ZUList* side = ZUList::create(&library_, ZUString("side"), false, 3, 0);
    ctx.mainList = main;
    ctx.sideList = side;
    ZUDrawNode playlist(nullptr, nullptr, 1.0f, GetActionIndex("playlist"), -1, -1);
    ZUDrawNode sidelist(nullptr, nullptr, 1.0f, GetActionIndex("sidelist"), -1, -1);
    ctx.sideListNode = &sidelist;

    int ids[2];
    for (int i = 0; i < 2; i++) {
        const std::string path = dir.file("t" + std::to_string(i) + ".wav");
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // it is added. Its single byte is no audio, hence the tags set by hand further down.
        std::ofstream(path) << "x";
        library.addFileNow(ZUString(path.c_str()), nullptr);
        ids[i] = library.findTrackId(-1, ZUString(path.c_str()));
        TZUListTrack row;
        row.trackId = ids[i];
        main->addLine(row, -1, false, true);
    }
    // This points at the library's own record, so the fields set through it are what the panel
    // later shows.
    TZUDatabaseTrack* played = library.getTrackIdDataUnsafe(ids[1]);
    played->tags[TagArtist] = "Someone";
    played->tags[TagTitle] = "Song";
    played->rating = 3.0f;
    played->playCount = 4;
    played->timePlayed = 1700000000;
    played->timeAdded = 1600000000;
    library.getTrackIdDataUnsafe(ids[0])->timePlayed = 0;

    // Indexing adds an empty text for an action not yet written, so calling this before a check
    // that texts is empty would make that check fail.
    auto text = [&](const char* action) { return scope.controls.texts[FakeControls::key(action, -1)]; };
    updateTrackInfoGraphics();  // no focused list yet: the panel stays as the skin drew it
    EXPECT_TRUE(scope.controls.texts.empty());

    OnKBFocusPlaylistOrSideList(1, 0, -1, &playlist);
    EXPECT_EQ(ctx.lastFocusedList.load(), main);
    EXPECT_TRUE(ctx.playlistHasFocus.load());
    main->setMainCursor(1, false, true);
    updateTrackInfoGraphics();
    EXPECT_EQ(text("track_info_artist"), "Someone");
    EXPECT_EQ(text("track_info_title"), "Song");
    EXPECT_EQ(text("track_info_rating"), "★★★☆☆");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // the 4 is the play count set above, and the date is left unchecked.
    EXPECT_EQ(text("track_info_lastplayed").rfind("4 time(s), last on ", 0), 0u) << text("track_info_lastplayed");
    EXPECT_NE(text("track_info_added"), "-");
    EXPECT_EQ(scope.controls.artwork[FakeControls::key("track_info_image", -1)], dir.file("t1.wav"));

    // The same row again: nothing is redrawn.
    scope.controls.texts.clear();
    updateTrackInfoGraphics();
    EXPECT_TRUE(scope.controls.texts.empty());

    main->setMainCursor(0, false, true);
    updateTrackInfoGraphics();
    EXPECT_EQ(text("track_info_lastplayed"), "-");  // never played
    // A track without a rating shows five hollow stars, while no track at all shows a dash, as
    // checked below for the empty side list.
    EXPECT_EQ(text("track_info_rating"), "☆☆☆☆☆");

    // Focus lost changes nothing; the side list's focus moves the panel to its cursor (none).
    OnKBFocusPlaylistOrSideList(0, 0, -1, &sidelist);
    EXPECT_EQ(ctx.lastFocusedList.load(), main);
    OnKBFocusPlaylistOrSideList(1, 0, -1, &sidelist);
    EXPECT_EQ(ctx.lastFocusedList.load(), side);
    EXPECT_FALSE(ctx.playlistHasFocus.load());
    updateTrackInfoGraphics();
    EXPECT_EQ(text("track_info_title"), "Title");
    EXPECT_EQ(text("track_info_time"), "00:00");
    EXPECT_EQ(text("track_info_rating"), "-");
    EXPECT_EQ(scope.controls.artwork[FakeControls::key("track_info_image", -1)], "");

    // Shuffle keeps the rows of the focused list.
    OnKBFocusPlaylistOrSideList(1, 0, -1, &playlist);
    FShuffle(-1, 0, -1, nullptr);
    // Only the number of rows is checked, not their new order.
    EXPECT_EQ(main->getCount(), 2);

    // The context must let go of both lists, and the panel must be refreshed without them, before
    // they are deleted. The test owns them: removeList does not free a list, so each still needs
    // its delete.
    ctx.mainList = nullptr;
    ctx.sideList = nullptr;
    ctx.lastFocusedList = nullptr;
    updateTrackInfoGraphics();  // forget the lists before they go
    ZUList::removeList(main);
    ZUList::removeList(side);
    delete main;
    delete side;
}

}  // namespace
