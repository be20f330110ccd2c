/*
 * Checks how a list orders, shuffles and filters its rows, and above all how each of these is
 * undone. A row holds a track id and a few values of its own, such as the time it was added, while
 * tags are looked up in the database by that id. Sorting saves the earlier order for
 * resetSortOrder, and filtering sets refused rows aside for endFiltering. The tests change the
 * list in between, then compare the track ids row by row to see that cursors, selection and row
 * values end up where they belong.
 */
#include "LibraryFixture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUListCustomSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using dravik::test::addTrack;
using dravik::test::idsOf;
using dravik::test::ListPtr;
using dravik::test::makeList;

namespace {

// A genre list ends at its first negative entry, so a lone -1 is an empty list and puts no
// condition on the genre.
std::vector<int> noGenres() {
    return {-1};
}

TEST(ZUListSort, TempoSortsAsNumbersOtherFieldsIgnoringCase) {
    ZUDatabase library_;
    int t128 = addTrack(&library_, {{TagTempo, "128.0"}, {TagArtist, "Beatles"}});
    int t99 = addTrack(&library_, {{TagTempo, "99.0"}, {TagArtist, "abba"}});
    int tEmpty = addTrack(&library_, {{TagArtist, "ABBA"}});
    int unknown = 987654321;  // no record: sorts as empty texts, creates nothing
    ListPtr list = makeList(&library_, {t128, t99, tEmpty, unknown});
    list->sort(TagTempo, true);
    // As text "128.0" would come before "99.0"; as numbers 99 comes first. The empty tempo and the
    // unknown track rank equal below both and keep their earlier order.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{tEmpty, unknown, t99, t128}));
    list->sort(TagTempo, false);
    // Descending turns the comparison round, not the list: the two equal rows at the end still
    // stand in the order they had before.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{t128, t99, tEmpty, unknown}));
    EXPECT_EQ(list->getSortDirection(), -1);
    list->sort(TagArtist, true);  // equal texts keep their order
    // The unknown track has an empty artist and comes first. "abba" and "ABBA" count as equal, so
    // t99 stays ahead of tEmpty as the tempo sort left them.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{unknown, t99, tEmpty, t128}));
    EXPECT_EQ(list->getSortField(), TagArtist);
    EXPECT_FALSE(library_.getTrackIdData(unknown, nullptr));

    // Sorting twice and resetting restores the order from before the first sort.
    EXPECT_TRUE(list->canResetSortOrder());
    list->resetSortOrder();
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{t128, t99, tEmpty, unknown}));
    // The reset uses up the saved order, so there is nothing left to go back to until the next
    // sort.
    EXPECT_FALSE(list->canResetSortOrder());
}

TEST(ZUListSort, CursorsStayOnTheirTracks) {
    ZUDatabase library_;
    int c = addTrack(&library_, {{TagTitle, "c"}});
    int a = addTrack(&library_, {{TagTitle, "a"}});
    int b = addTrack(&library_, {{TagTitle, "b"}});
    int d = addTrack(&library_, {{TagTitle, "d"}});
    ListPtr list = makeList(&library_, {c, a, d, b});
    // The cursors are set by row but must follow the track: c moves from row 0 to 2 and d from row
    // 2 to 3.
    list->setMainCursor(0, false, true);  // c
    list->setNextCursor(2, true);         // d
    // Static because the callback captures nothing, and so set to 0 by hand before use.
    static int callbacks;
    callbacks = 0;
    list->listChangedCallback = [](ZUList*) { callbacks++; };
    list->sort(TagTitle, true);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{a, b, c, d}));
    EXPECT_EQ(list->getMainCursor(), 2);
    EXPECT_EQ(list->getNextCursor(), 3);
    EXPECT_EQ(callbacks, 1);
    TZUListTrack row;
    for (int i = 0; i < 4; i++) {
        list->getRowData(i, &row);
        // The marks in the rows must be back at 0 after a sort, whatever use was made of them
        // while the rows moved.
        EXPECT_EQ(row.sortMark, 0);
    }
    ListPtr empty = makeList(&library_);
    empty->listChangedCallback = list->listChangedCallback;
    // With no rows nothing changes, so the callback must not run and the count stays at 1.
    empty->sort(TagTitle, true);
    EXPECT_EQ(callbacks, 1);
}

// The sort orders by precomputed keys; it must give exactly what the comparison
// object gives when it compares the records themselves.
TEST(ZUListSort, KeyedSortMatchesTheComparisonObject) {
    ZUDatabase library_;
    // Chosen for hard comparisons: case, accents, ß against ss, digits and an empty title. The
    // tempos add "128.0" and "128", which are equal as numbers, and "abc", which is no number.
    const char* titles[] = {"Zebra", "apple", "Apple", "éclair", "Eclair", "zoo", "10 Years", "9 Lives",
                            "",      "ß",     "ss",    "Ärger",  "arger",  "b",   "B",        "àpple"};
    const char* tempos[] = {"128.0", "99", "", "128", "5.5", "140.25", "0", "abc"};
    std::vector<int> ids;
    // The fixed seed gives the same tracks on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // 200 tracks drawn from 16 titles and 8 tempos must contain many ties, which is what shows
    // whether both sorts leave equal rows in place.
    for (int i = 0; i < 200; i++) {
        ids.push_back(addTrack(&library_, {{TagTitle, titles[random() % std::size(titles)]},
                                           {TagTempo, tempos[random() % std::size(tempos)]}}));
    }
    for (TagFieldTypes field : {TagTitle, TagTempo}) {
        for (bool ascending : {true, false}) {
            // A new list for each pass, so ties are settled by the order of ids and not by the
            // result of the previous sort.
            ListPtr list = makeList(&library_, ids);
            list->sort(field, ascending);
            std::vector<TZUListTrack> expected;
            for (int id : ids) {
                TZUListTrack row;
                row.trackId = id;
                expected.push_back(row);
            }
            ZUDatabase* db = &library_;
            // The comparison object reads the records directly, so the read lock is held by the
            // caller for the whole of the sort.
            db->lockDatabaseForReading();
            // The object is given only the list and the database, so it depends on the sort call
            // above having set field and direction on the list. The sort here must be stable to
            // match how the list treats ties.
            std::stable_sort(expected.begin(), expected.end(), ZUListCustomSort(list.get(), db));
            db->unlockDatabaseForReading();
            std::vector<int> expectedIds;
            for (const TZUListTrack& r : expected)
                expectedIds.push_back(r.trackId);
            EXPECT_EQ(idsOf(list.get()), expectedIds) << "field " << field << " ascending " << ascending;
        }
    }
}

// Going back to the order before the sort changes the order only: a singer's name typed and a
// selection made since the sort stay on their rows.
TEST(ZUListSort, ResetSortOrderKeepsWhatWasDoneToTheRows) {
    ZUDatabase library_;
    int c = addTrack(&library_, {{TagTitle, "c"}});
    int a = addTrack(&library_, {{TagTitle, "a"}});
    int b = addTrack(&library_, {{TagTitle, "b"}});
    ListPtr list = makeList(&library_, {c, a, b});
    // Selects row 0; a second argument of 0, as used below, takes a row out of the selection.
    list->insert(0, 1);  // c
    list->sort(TagTitle, true);
    ASSERT_EQ(idsOf(list.get()), (std::vector<int>{a, b, c}));
    list->setSingerName(0, ZUString("Ann"));  // a
    list->insert(2, 0);                       // c no longer
    list->insert(1, 1);                       // b
    list->resetSortOrder();
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{c, a, b}));
    // The name was typed on row 0 while a stood there. After the reset a is on row 1, and its name
    // must have moved with it.
    EXPECT_EQ(list->getSingerName(1), ZUString("Ann"));
    // First and last selected line are both 2, where b now stands. The selection of c, made before
    // the sort and removed after it, must not return with the old order.
    EXPECT_EQ(list->getFirstInsertedLine(), 2);
    EXPECT_EQ(list->getLastInsertedLine(), 2);
    EXPECT_EQ(list->getTotalInserted(), 1);

    // The same after a shuffle, whose order the reset brings back.
    list->sort(TagTitle, false);  // c b a
    list->shuffle();
    list->setSingerName(0, ZUString("Bo"));
    TZUListTrack first;
    // Which track the shuffle puts first is not known beforehand, so it is noted here and searched
    // for by id after the reset.
    ASSERT_TRUE(list->getRowData(0, &first));
    list->resetSortOrder();
    for (int i = 0; i < 3; i++) {
        TZUListTrack row;
        ASSERT_TRUE(list->getRowData(i, &row));
        if (row.trackId == first.trackId) {
            EXPECT_EQ(row.singerName, ZUString("Bo"));
        }
    }
}

TEST(ZUListSort, ShuffleKeepsRowsAndReplacesSavedOrder) {
    ZUDatabase library_;
    std::vector<int> ids;
    for (int i = 0; i < 50; i++)
        ids.push_back(addTrack(&library_, {{TagTitle, "t"}}));
    ListPtr list = makeList(&library_, ids);
    list->shuffle();
    std::vector<int> shuffled = idsOf(list.get());
    // With 50 rows a shuffle that happens to leave them all in place is too unlikely to matter.
    EXPECT_NE(shuffled, ids);
    std::vector<int> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    // The ids were handed out in rising order, so sorting the shuffled ids must give back the
    // original list. This shows that no row was lost or doubled.
    EXPECT_EQ(sorted, ids);
    EXPECT_FALSE(list->canResetSortOrder());  // no saved order: none made

    list->sort(TagTitle, true);  // equal titles: order unchanged, saved order = shuffled
    list->shuffle();             // saved order becomes the order before this shuffle
    list->resetSortOrder();
    EXPECT_EQ(idsOf(list.get()), shuffled);
}

// One call of filter and the tracks it should leave. The default values put no limit on a field:
// -1 for media type and times, 0 for years and tempos, empty for artist and album, so a case
// differs from them only where it tests something.
struct FilterCase {
    const char* name;
    std::vector<int> genres;
    int mediaType = -1, yearMin = 0, yearMax = 0, tempoMin = 0, tempoMax = 0;
    const char* artist = "";
    const char* album = "";
    bool newOnly = false;
    long addedMin = -1, addedMax = -1;
    std::vector<const char*> kept;  // names of the tracks that stay
};

TEST(ZUListFilter, Criteria) {
    ZUDatabase library_;
    // The time added is kept beside the id because it belongs to the row in a list and not to the
    // track record.
    struct Named {
        const char* name;
        int id;
        int64_t added;
    };
    auto make = [&](const char* name, dravik::test::TagValues tags, std::function<void(TZUDatabaseTrack&)> more,
                    int64_t added) {
        TZUDatabaseTrack t = dravik::test::makeTrack(tags);
        // The extra fields must be set before addOrUpdate, since the database keeps the record as
        // it is at that call.
        more(t);
        return Named{name, library_.addOrUpdate(&t), added};
    };
    auto none = [](TZUDatabaseTrack&) {};
    const std::vector<Named> tracks = {
        make(
            "rock90", {{TagYear, "1990"}, {TagTempo, "125.0"}, {TagArtist, "Queen"}, {TagAlbum, "Hits"}},
            [](auto& t) {
                t.genreIds[0] = 17;
                t.mediaType = 0;
            },
            100),
        make(
            "video05", {{TagYear, "2005"}, {TagTempo, "131.0"}, {TagArtist, "queen"}},
            [](auto& t) {
                // Genre 9 sits in the last of the three places while the track above has 17 in the
                // first, so a filter that looked at one place only would miss one of them.
                t.genreIds[2] = 9;
                t.mediaType = 1;
                t.isNew = true;
            },
            200),
        make("bare", {}, none, -1),
        make(
            "old", {{TagYear, "1975"}, {TagTempo, "99.0"}, {TagAlbum, "hits"}}, [](auto& t) { t.mediaType = 2; }, 300),
    };
    // A minimum with a maximum of 0 is open upwards: from 1990 on keeps 1990 and 2005 and refuses
    // 1975 and the empty year. A year maximum without a minimum refuses nothing. For the time
    // added, 150 to 250 keeps 200 and also -1, which stands for an unknown time.
    const FilterCase cases[] = {
        {"no criteria", {}, -1, 0, 0, 0, 0, "", "", false, -1, -1, {"rock90", "video05", "bare", "old"}},
        {"media type", {}, 1, 0, 0, 0, 0, "", "", false, -1, -1, {"video05"}},
        {"new only", {}, -1, 0, 0, 0, 0, "", "", true, -1, -1, {"video05"}},
        {"year maximum alone lets all through",
         {},
         -1,
         0,
         1980,
         0,
         0,
         "",
         "",
         false,
         -1,
         -1,
         {"rock90", "video05", "bare", "old"}},
        {"year minimum refuses empty year", {}, -1, 1990, 0, 0, 0, "", "", false, -1, -1, {"rock90", "video05"}},
        {"year range", {}, -1, 1980, 2000, 0, 0, "", "", false, -1, -1, {"rock90"}},
        {"tempo range", {}, -1, 0, 0, 120, 130, "", "", false, -1, -1, {"rock90"}},
        {"tempo minimum refuses empty tempo", {}, -1, 0, 0, 100, 0, "", "", false, -1, -1, {"rock90", "video05"}},
        {"artist ignores case", {}, -1, 0, 0, 0, 0, "QUEEN", "", false, -1, -1, {"rock90", "video05"}},
        {"album ignores case", {}, -1, 0, 0, 0, 0, "", "Hits", false, -1, -1, {"rock90", "old"}},
        {"any of the three genres", {9, 17}, -1, 0, 0, 0, 0, "", "", false, -1, -1, {"rock90", "video05"}},
        {"genres end at the first negative", {9, -1, 17}, -1, 0, 0, 0, 0, "", "", false, -1, -1, {"video05"}},
        {"added range; unknown time passes", {}, -1, 0, 0, 0, 0, "", "", false, 150, 250, {"video05", "bare"}},
        {"added minimum only", {}, -1, 0, 0, 0, 0, "", "", false, 250, -1, {"bare", "old"}},
        {"combined", {17, 9}, -1, 1980, 0, 0, 0, "queen", "", true, -1, -1, {"video05"}},
    };
    std::vector<int> unknownIds{123456789};
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, so no filter carries over to the next.
        ListPtr list = makeList(&library_);
        for (const Named& n : tracks) {
            TZUListTrack row;
            row.trackId = n.id;
            row.timeAdded = n.added;
            list->addLine(row, -1, false, true);
        }
        TZUListTrack unknownRow;
        unknownRow.trackId = unknownIds[0];
        list->addLine(unknownRow, -1, false, true);  // unknown tracks never pass a filter
        std::vector<int> genres = c.genres;
        // Adds the end mark the filter needs, which also turns an empty list into no condition. In
        // the case with 9, -1, 17 the reading stops after 9, so the track with genre 17 is
        // refused.
        genres.push_back(-1);
        list->filter(genres.data(), c.mediaType, c.yearMin, c.yearMax, c.tempoMin, c.tempoMax, ZUString(c.artist),
                     ZUString(c.album), c.newOnly, c.addedMin, c.addedMax, false);
        // Built in the order of the tracks, so a case may name its kept tracks in whatever order,
        // and the check also proves that filtering does not reorder rows.
        std::vector<int> expected;
        for (const Named& n : tracks)
            if (std::find_if(c.kept.begin(), c.kept.end(), [&](const char* k) { return std::string(k) == n.name; }) !=
                c.kept.end())
                expected.push_back(n.id);
        EXPECT_EQ(idsOf(list.get()), expected);
        EXPECT_TRUE(list->isFiltered());
        list->endFiltering(false);
        // Four named tracks and the unknown one: a row that passes no filter is set aside, not
        // dropped.
        EXPECT_EQ(list->getCount(), 5);
    }
}

TEST(ZUListFilter, EndFilteringRestoresRowsCursorsAndAddedRows) {
    ZUDatabase library_;
    int y1990 = addTrack(&library_, {{TagYear, "1990"}});
    int y2010 = addTrack(&library_, {{TagYear, "2010"}});
    ListPtr list = makeList(&library_, {y1990, y2010, y1990, y2010, y1990});
    // Row 4 holds a 1990 track, which the filter below hides, so the main cursor becomes -1 for as
    // long as the filter lasts.
    list->setMainCursor(4, false, true);
    list->setNextCursor(3, true);
    list->insert(1, 1);
    std::vector<int> genres = noGenres();
    // The minimum year 2000 leaves rows 1 and 3 of the five.
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{y2010, y2010}));
    EXPECT_EQ(list->getMainCursor(), -1);
    EXPECT_EQ(list->getTotalInserted(), 0);  // filtering clears the selection

    // A row the filter refuses is kept aside; one it accepts is shown as well.
    TZUListTrack row;
    row.trackId = y1990;
    list->addLine(row, -1, false, true);
    row.trackId = y2010;
    list->addLine(row, 0, false, true);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{y2010, y2010, y2010}));

    // Filtering again starts from all rows, not from the shown ones.
    list->filter(genres.data(), -1, 1980, 1995, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    // The three original 1990 rows and the one added while it was refused.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{y1990, y1990, y1990, y1990}));

    // Removing a shown row also removes its kept row.
    list->remove(0, 0, false);
    list->endFiltering(false);
    // The removed row was the first of the whole list, so the rest moved up by one. The track
    // added at place 0 of the shown rows stands last here, as both rows added under the filter
    // went to the end of the full list.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{y2010, y1990, y2010, y1990, y1990, y2010}));
    EXPECT_EQ(list->getMainCursor(), 4);  // restored
    EXPECT_EQ(list->getNextCursor(), 3);
    EXPECT_FALSE(list->isFiltered());

    ListPtr small = makeList(&library_, {y1990, y2010, y2010});
    small->setMainCursor(2, false, true);
    small->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    small->remove(0, 0, false);
    small->remove(0, 0, false);
    small->endFiltering(false);
    EXPECT_EQ(small->getCount(), 1);
    // The cursor was on row 2, but both 2010 rows were removed and one row remains. A restored 2
    // would point past the end, so it becomes 0.
    EXPECT_EQ(small->getMainCursor(), 0);
}

TEST(ZUListFilter, ANewOrderMadeWhileFilteredSurvivesEndingTheFilter) {
    ZUDatabase library_;
    int a = addTrack(&library_, {{TagYear, "1990"}});
    int b = addTrack(&library_, {{TagYear, "2010"}});
    int c = addTrack(&library_, {{TagYear, "1991"}});
    int d = addTrack(&library_, {{TagYear, "2011"}});
    int e = addTrack(&library_, {{TagYear, "2012"}});
    ListPtr list = makeList(&library_, {a, b, c, d, e});
    std::vector<int> genres = noGenres();
    // Shows b, d and e, which hold places 1, 3 and 4 of the full list.
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    list->setMainCursor(2, false, true);
    list->dragTop();     // e b d
    list->moveTo(2, 1);  // e d b
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{e, d, b}));
    // Places 1, 3 and 4 are filled with the shown rows in their new order e, d, b, while a and c
    // keep places 0 and 2.
    list->endFiltering(false);
    // The shown rows keep their new order in the places they held; hidden rows stay put.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{a, e, c, d, b}));

    // The same track twice: each shown row moves as itself.
    TZUListTrack late;
    late.trackId = b;
    // The time added is the only thing that tells this row from the other row of track b, since
    // the ids are the same.
    late.timeAdded = 77;
    list->addLine(late, -1, false, true);  // a e c d b b'
    // Shows e, d, b and b', at places 1, 3, 4 and 5. The cursor is then put on the last of them,
    // b'.
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    list->setMainCursor(3, false, true);
    list->dragTop();  // b' e d b
    list->remove(3, 0, false);
    list->endFiltering(false);
    // Row 3, the older b, was removed, which leaves three places for b', e and d around the hidden
    // a and c.
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{a, b, c, e, d}));
    TZUListTrack row;
    ASSERT_TRUE(list->getRowData(1, &row));
    // 77 proves that the row now at place 1 is b' and not the older row with the same id, which
    // comparing ids alone could not show.
    EXPECT_EQ(row.timeAdded, 77);
}

TEST(ZUListFilter, ForcedFilterAndFilteringNotAllowed) {
    ZUDatabase library_;
    int y1990 = addTrack(&library_, {{TagYear, "1990"}});
    int y2010 = addTrack(&library_, {{TagYear, "2010"}});
    ListPtr list = makeList(&library_, {y1990, y2010});
    std::vector<int> genres = noGenres();
    // The last argument forces the filter. Once forced, it can be replaced or ended only by a call
    // that is forced as well.
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, true);
    list->filter(genres.data(), -1, 1980, 1995, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    EXPECT_EQ(idsOf(list.get()), std::vector<int>{y2010});  // unforced filter ignored
    list->insert(0, 1);
    list->endFiltering(false);
    EXPECT_TRUE(list->isFiltered());
    EXPECT_EQ(list->getTotalInserted(), 0);  // the selection is cleared all the same
    list->endFiltering(true);
    EXPECT_EQ(list->getCount(), 2);

    // With filtering not allowed, even a forced call leaves the list as it is.
    list->setAllowFiltering(false);
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, true);
    EXPECT_FALSE(list->isFiltered());
}

TEST(ZUListFilter, AllListsAndContentFromAFilteredList) {
    ZUDatabase library_;
    int y1990 = addTrack(&library_, {{TagYear, "1990"}});
    int y2010 = addTrack(&library_, {{TagYear, "2010"}});
    ListPtr a = makeList(&library_, {y1990, y2010});
    ListPtr b = makeList(&library_, {y2010, y1990, y2010});
    std::vector<int> genres = noGenres();
    // Reaches both lists through the database they were made with: a keeps one row and b two.
    library_.lists().filterAll(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    EXPECT_EQ(a->getCount(), 1);
    EXPECT_EQ(b->getCount(), 2);

    std::vector<TZUListTrack> rows(3);
    rows[0].trackId = y1990;
    rows[1].trackId = y2010;
    rows[2].trackId = y1990;
    // New content for a filtered list replaces the full set of rows and passes through the active
    // filter at once, so only the 2010 track is shown. The null call after it must leave that
    // content alone.
    a->setContentFrom(&rows);
    a->setContentFrom(nullptr);
    EXPECT_EQ(idsOf(a.get()), std::vector<int>{y2010});
    library_.lists().endFilteringForAll(false);
    // All three new rows appear in the order given, and the two rows the list held at first are
    // gone for good.
    EXPECT_EQ(idsOf(a.get()), (std::vector<int>{y1990, y2010, y1990}));
    EXPECT_EQ(b->getCount(), 3);
}

}  // namespace
