/*
 * Runs ZUList operations on small lists and checks row order, the main and next cursors,
 * selection, enumeration and the change callback. A ZUDatabase comes first in each test and its
 * lists after it, so the lists are destroyed before the library they point to. Row order is
 * compared as track ids through idsOf, and numberedList gives ids that show which row moved where.
 * Later tests cover what ties a list to its library: a list that refuses repeated tracks, the
 * registry, and two libraries kept apart.
 */
#include "LibraryFixture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>

#include <functional>

using dravik::test::addTrack;
using dravik::test::idsOf;
using dravik::test::ListPtr;
using dravik::test::makeList;

namespace {

// Rows 0..n-1 whose track ids are 100 + row (no records needed for row moves).
ListPtr numberedList(ZUDatabase* library, int n) {
    std::vector<int> ids;
    for (int i = 0; i < n; i++)
        ids.push_back(100 + i);
    return makeList(library, ids);
}

TZUListTrack rowOf(int id, bool selected = false) {
    TZUListTrack row;
    row.trackId = id;
    row.selected = selected;
    return row;
}

int nextCursorOf(ZUList* list) {
    return list->getNextCursor();
}

// One table entry: the starting rows and cursors, the operation, and the state it must leave. A
// cursor of -1 means no row.
struct CursorCase {
    const char* name;
    int rows, main, next;
    std::function<void(ZUList*)> op;
    // Offset 0 stands for id 100, so {0, 2, 1} reads as 100, 102, 101, and the inserted id 200 is
    // offset 100. The single entry -100 marks a list that ends up empty, which an empty vector
    // cannot say because it already means unchanged.
    std::vector<int> order;  // ids after, as offsets from 100; empty = unchanged
    int mainAfter, nextAfter;
    // Entries where nothing moves expect 0, so an operation that is refused must stay silent.
    int callbacks;
};

TEST(ZUList, CursorsFollowInsertRemoveAndDrags) {
    ZUDatabase library_;
    // With next at 2, an insert at 2 pushes it to 3, while an insert at 3 leaves it alone.
    // Removing row 4 of 5 leaves main at 4 but pulls next back from 4 to 3. A dragTop from row 3
    // with next at 1 makes next 2, because the moved row now lies above it. The target of moveTo
    // is an index in the finished order, so moveTo(1, 3) puts id 101 at index 3. The append entry
    // passes false as addLine's third argument and expects no callback, unlike the two inserts
    // before it.
    const CursorCase cases[] = {
        {"insert before next cursor",
         5,
         1,
         2,
         [](ZUList* l) { l->addLine(rowOf(200), 2, true, true); },
         {0, 1, 100, 2, 3, 4},
         1,
         3,
         1},
        {"insert after next cursor",
         5,
         1,
         2,
         [](ZUList* l) { l->addLine(rowOf(200), 3, true, true); },
         {0, 1, 2, 100, 3, 4},
         1,
         2,
         1},
        {"insert past the end appends",
         3,
         -1,
         2,
         [](ZUList* l) { l->addLine(rowOf(200), 9, false, true); },
         {0, 1, 2, 100},
         -1,
         2,
         0},
        {"remove main cursor row at the end",
         5,
         4,
         4,
         [](ZUList* l) { l->remove(-1, 0, true); },
         {0, 1, 2, 3},
         4,
         3,
         1},
        {"remove below next cursor", 5, 0, 3, [](ZUList* l) { l->remove(1, 0, true); }, {0, 2, 3, 4}, 0, 2, 1},
        {"remove after next cursor", 5, 0, 0, [](ZUList* l) { l->remove(1, 0, true); }, {0, 2, 3, 4}, 0, 0, 1},
        {"remove next cursor's row in the middle",
         5,
         0,
         2,
         [](ZUList* l) { l->remove(2, 0, true); },
         {0, 1, 3, 4},
         0,
         2,
         1},
        {"remove out of range does nothing", 3, 1, 1, [](ZUList* l) { l->remove(3, 0, true); }, {}, 1, 1, 0},
        {"remove the last row clears cursors", 1, 0, 0, [](ZUList* l) { l->remove(0, 0, true); }, {-100}, -1, -1, 1},
        {"dragUp", 5, 2, 1, [](ZUList* l) { l->dragUp(); }, {0, 2, 1, 3, 4}, 1, 2, 1},
        {"dragUp moves next cursor with row", 5, 2, 2, [](ZUList* l) { l->dragUp(); }, {0, 2, 1, 3, 4}, 1, 1, 1},
        {"dragUp on row 0 does nothing", 5, 0, 1, [](ZUList* l) { l->dragUp(); }, {}, 0, 1, 0},
        {"dragDown", 5, 2, 3, [](ZUList* l) { l->dragDown(); }, {0, 1, 3, 2, 4}, 3, 2, 1},
        {"dragDown on the last row does nothing", 5, 4, 1, [](ZUList* l) { l->dragDown(); }, {}, 4, 1, 0},
        {"dragDown without cursor does nothing", 5, -1, 1, [](ZUList* l) { l->dragDown(); }, {}, -1, 1, 0},
        {"dragTop with next cursor above", 5, 3, 1, [](ZUList* l) { l->dragTop(); }, {3, 0, 1, 2, 4}, 0, 2, 1},
        {"dragTop without next cursor", 5, 3, -1, [](ZUList* l) { l->dragTop(); }, {3, 0, 1, 2, 4}, 0, -1, 1},
        {"dragTop with next cursor on the row", 5, 3, 3, [](ZUList* l) { l->dragTop(); }, {3, 0, 1, 2, 4}, 0, 0, 1},
        {"dragTop with next cursor below", 5, 3, 4, [](ZUList* l) { l->dragTop(); }, {3, 0, 1, 2, 4}, 0, 4, 1},
        {"dragBottom", 5, 1, 3, [](ZUList* l) { l->dragBottom(); }, {0, 2, 3, 4, 1}, 4, 2, 1},
        {"dragBottom with next cursor on the row",
         5,
         1,
         1,
         [](ZUList* l) { l->dragBottom(); },
         {0, 2, 3, 4, 1},
         4,
         4,
         1},
        {"dragBottom with next cursor above", 5, 1, 0, [](ZUList* l) { l->dragBottom(); }, {0, 2, 3, 4, 1}, 4, 0, 1},
        {"moveTo down", 5, 0, 4, [](ZUList* l) { l->moveTo(1, 3); }, {0, 2, 3, 1, 4}, 0, 4, 1},
        {"moveTo up", 6, -1, -1, [](ZUList* l) { l->moveTo(5, 2); }, {0, 1, 5, 2, 3, 4}, -1, -1, 1},
        {"moveTo beyond the end appends", 4, -1, -1, [](ZUList* l) { l->moveTo(0, 9); }, {1, 2, 3, 0}, -1, -1, 1},
        {"moveTo same row does nothing", 4, -1, -1, [](ZUList* l) { l->moveTo(2, 2); }, {}, -1, -1, 0},
    };
    static int callbacks;
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListPtr list = numberedList(&library_, c.rows);
        // Both cursors are placed before the callback is attached, so the count covers the
        // operation alone.
        list->setMainCursor(c.main, false, true);
        list->setNextCursor(c.next, true);
        std::vector<int> before = idsOf(list.get());
        callbacks = 0;
        list->listChangedCallback = [](ZUList*) { callbacks++; };
        c.op(list.get());
        std::vector<int> expected;
        if (c.order.empty()) {
            expected = before;
        } else if (c.order != std::vector<int>{-100}) {
            for (int offset : c.order)
                expected.push_back(100 + offset);
        }
        EXPECT_EQ(idsOf(list.get()), expected);
        EXPECT_EQ(list->getMainCursor(), c.mainAfter);
        EXPECT_EQ(nextCursorOf(list.get()), c.nextAfter);
        EXPECT_EQ(callbacks, c.callbacks);
    }
}

// An index past the end lands on the last row, so 99 becomes 9 in a list of 10. Setting -1 removes
// the cursor, while the call with -7 lands on row 0.
TEST(ZUList, CursorsClampAndRowReadsTakeTheFirstRowForNegatives) {
    ZUDatabase library_;
    ListPtr list = numberedList(&library_, 10);
    list->setMainCursor(99, false, true);
    EXPECT_EQ(list->getMainCursor(), 9);
    list->setMainCursor(-1, false, true);
    EXPECT_EQ(list->getMainCursor(), -1);
    list->setMainCursor(-7, true, true);
    EXPECT_EQ(list->getMainCursor(), 0);
    // The last setMainCursor call passed true as its second argument, which asks for a scroll.
    // Reading the request clears it, so the second read is false.
    EXPECT_TRUE(list->needsScrollToCursor());
    EXPECT_FALSE(list->needsScrollToCursor());
    TZUListTrack row;
    ASSERT_TRUE(list->getRowData(-1, &row));
    EXPECT_EQ(row.trackId, 100);
    EXPECT_FALSE(list->getRowData(10, &row));

    // With no rows the last index is -1, so clamping 99 leaves no cursor, and -1 finds no first
    // row to read.
    ListPtr empty = makeList(&library_);
    empty->setMainCursor(99, false, true);
    EXPECT_EQ(empty->getMainCursor(), -1);
    EXPECT_FALSE(empty->getRowData(-1, &row));
}

TEST(ZUList, SelectionModesAndRemovingSelectedRows) {
    ZUDatabase library_;
    ListPtr list = numberedList(&library_, 8);
    list->setMainCursor(2, false, true);
    // The second argument of insert is the mode: 1 selects, 0 deselects and -1 toggles. Row -1
    // stands for the main cursor's row, here row 2.
    list->insert(-1, 1);
    EXPECT_EQ(list->getTotalInserted(), 1);
    list->insert(-1, 0);  // deselecting the main cursor's row clears the cursor
    EXPECT_EQ(list->getMainCursor(), -1);
    EXPECT_EQ(list->getTotalInserted(), 0);
    list->insert(-1, 1);  // no main cursor: nothing
    EXPECT_EQ(list->getTotalInserted(), 0);
    list->insert(3, -1);
    list->insert(3, 7);  // unknown mode
    list->insert(5, -1);
    EXPECT_EQ(list->getTotalInserted(), 2);
    EXPECT_EQ(list->getFirstInsertedLine(), 3);
    EXPECT_EQ(list->getLastInsertedLine(), 5);
    // A first index of -1 starts at row 0, so rows 0 and 1 join 3 and 5 to make four.
    list->insertLines(-1, 1, 1);
    EXPECT_EQ(list->getTotalInserted(), 4);
    // A last index of -1 runs to the end of the list. Rows 0, 1, 3 and 5 turn off and 2, 4, 6 and
    // 7 turn on, so the total stays 4 and only the first selected row shows the change.
    list->insertLines(0, -1, -1);  // toggles every row
    EXPECT_EQ(list->getTotalInserted(), 4);
    EXPECT_EQ(list->getFirstInsertedLine(), 2);
    list->insertAll(true);
    EXPECT_EQ(list->getTotalInserted(), 0);
    EXPECT_EQ(list->getFirstInsertedLine(), -1);

    // With rows selected, remove takes those rows, not the one named, and clears cursors.
    list->insert(1, 1);
    list->insert(4, 1);
    list->setMainCursor(6, false, true);
    list->setNextCursor(6, true);
    // Rows 1 and 4 go, which are ids 101 and 104, while row 7 stays although it is named. Both
    // cursors stood on row 6, which survives, and are cleared all the same.
    list->remove(7, 0, true);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{100, 102, 103, 105, 106, 107}));
    EXPECT_EQ(list->getMainCursor(), -1);
    EXPECT_EQ(nextCursorOf(list.get()), -1);
    EXPECT_EQ(list->getTotalInserted(), 0);
}

// Row 5 moves up to index 2 and pushes rows 2 to 4 down by one. The selected rows 0 and 6 lie
// outside that span, so they keep both place and flag. Unlike remove, moveTo takes the row it is
// given and not the selected ones.
TEST(ZUList, MoveToKeepsOtherSelectedRows) {
    ZUDatabase library_;
    ListPtr list = numberedList(&library_, 7);
    list->insert(0, 1);
    list->insert(6, 1);
    list->moveTo(5, 2);
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{100, 101, 105, 102, 103, 104, 106}));
    EXPECT_EQ(list->getTotalInserted(), 2);
    EXPECT_EQ(list->getFirstInsertedLine(), 0);
    EXPECT_EQ(list->getLastInsertedLine(), 6);
}

// remove keeps the main cursor's index, so it can point past the last row.
TEST(ZUList, MainCursorPastTheEndIsNoRow) {
    ZUDatabase library_;
    int id = addTrack(&library_, {{TagTitle, "x"}});
    ListPtr list = makeList(&library_, {id, id, id});
    list->setMainCursor(2, false, true);
    list->remove(-1, 0, false);
    ASSERT_EQ(list->getMainCursor(), 2);
    ASSERT_EQ(list->getCount(), 2);

    // There is no row at the cursor, so the name is written nowhere. Row 0 is read as well to show
    // that the call did not fall back to it.
    list->setSingerName(-1, ZUString("Ann"));
    EXPECT_TRUE(list->getSingerName(-1).isEmpty());
    EXPECT_TRUE(list->getSingerName(0).isEmpty());
    list->insert(-1, 1);
    EXPECT_EQ(list->getTotalInserted(), 0);
    list->setHighlight(3, -1);
    list->dragUp();
    list->dragTop();
    list->dragDown();
    list->dragBottom();
    EXPECT_EQ(idsOf(list.get()), (std::vector<int>{id, id}));
    list->remove(-1, 0, true);
    EXPECT_EQ(list->getCount(), 2);
    auto target = makeList(&library_);
    // Nothing is selected, so the call turns to the main cursor's row, and since that does not
    // exist nothing is copied.
    list->addAllLinesToList(target.get(), true);
    EXPECT_EQ(target->getCount(), 0);
    list->sort(TagTitle, true);
    EXPECT_EQ(list->getMainCursor(), -1);
}

TEST(ZUList, SingerNamesAndHighlightOfSelectedRows) {
    ZUDatabase library_;
    int a = addTrack(&library_, {});
    int b = addTrack(&library_, {});
    int c = addTrack(&library_, {});
    ListPtr list = makeList(&library_, {a, b, c});
    list->setMainCursor(1, false, true);
    list->setSingerName(-1, ZUString("Ann"));
    EXPECT_EQ(list->getSingerName(1), ZUString("Ann"));
    EXPECT_EQ(list->getSingerName(-1), ZUString("Ann"));

    // With nothing selected, highlight 5 goes to the track at the main cursor, b. After rows 0 and
    // 2 are selected, 6 goes to a and c, and b keeps 5 though row 1 is named. The highlight is
    // read back from the track records, not from the rows.
    list->setHighlight(5, -1);
    list->insert(0, 1);
    list->insert(2, 1);
    list->setHighlight(6, 1);  // selected rows win over the row named
    TZUDatabaseTrack t;
    ZUDatabase* db = &library_;
    ASSERT_TRUE(db->getTrackIdData(b, &t));
    EXPECT_EQ(t.highlightId, 5);
    ASSERT_TRUE(db->getTrackIdData(a, &t));
    EXPECT_EQ(t.highlightId, 6);
    ASSERT_TRUE(db->getTrackIdData(c, &t));
    EXPECT_EQ(t.highlightId, 6);
}

TEST(ZUList, AddAllLinesToListCopiesRowsEvenBetweenTheSameLists) {
    ZUDatabase library_;
    // The size of b can be followed through the steps: 1 row, plus 2 selected is 3, plus all 4 is
    // 7, plus the cursor's row is 8, and copying itself doubles it to 16.
    ListPtr a = numberedList(&library_, 4);
    ListPtr b = makeList(&library_, {7});
    a->insert(1, 1);
    a->insert(3, 1);
    a->addAllLinesToList(b.get(), true);  // selected rows, unselected in the target
    EXPECT_EQ(idsOf(b.get()), (std::vector<int>{7, 101, 103}));
    EXPECT_EQ(b->getTotalInserted(), 0);
    a->addAllLinesToList(b.get(), false);  // all rows, selection kept
    EXPECT_EQ(b->getCount(), 7);
    EXPECT_EQ(b->getTotalInserted(), 2);
    a->insertAll(true);
    a->setMainCursor(2, false, true);
    a->addAllLinesToList(b.get(), true);  // no selection: the main cursor's row
    EXPECT_EQ(idsOf(b.get()).back(), 102);

    // Into itself: rows doubled, no self-deadlock.
    b->addAllLinesToList(b.get(), false);
    EXPECT_EQ(b->getCount(), 16);
    a->addAllLinesToList(nullptr, false);
}

int libraryListChanges = 0;
void countLibraryListChange(ZUList*) {
    ++libraryListChanges;
}

// The library's own list takes a track it holds no second time, however the row comes in (one
// row, a batch with repeats among its rows, rows copied from another list, while a filter hides
// the held row); a move keeps every row. Any other list takes repeats as asked.
TEST(ZUList, TheLibrarysListHoldsEachTrackOnce) {
    ZUDatabase library_;
    const int y1990 = addTrack(&library_, {{TagYear, "1990"}});
    const int y2010 = addTrack(&library_, {{TagYear, "2010"}});
    const int y2020 = addTrack(&library_, {{TagYear, "2020"}});
    ListPtr all = makeList(&library_);
    all->setHoldsEachTrackOnce();
    all->listChangedCallback = &countLibraryListChange;
    libraryListChanges = 0;

    all->addLine(rowOf(y1990), -1, true, true);
    all->addLine(rowOf(y1990), 0, true, true);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y1990}));
    EXPECT_EQ(libraryListChanges, 1) << "a row left out changes nothing";
    // The return value is the number of rows taken: y2010 and y2020 go in, y1990 is already held,
    // and the second y2010 repeats one from the same batch.
    EXPECT_EQ(all->addLines({rowOf(y2010), rowOf(y1990), rowOf(y2010), rowOf(y2020)}), 2u);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y1990, y2010, y2020}));

    ListPtr user = makeList(&library_, {y2020, y2020, y1990});
    user->addLine(rowOf(y2020), -1, false, true);
    EXPECT_EQ(idsOf(user.get()), (std::vector<int>{y2020, y2020, y1990, y2020})) << "the user's repeats stay";
    user->addAllLinesToList(all.get(), false);
    EXPECT_EQ(all->getCount(), 3);
    all->addAllLinesToList(user.get(), false);
    EXPECT_EQ(user->getCount(), 7);

    // A move takes the row out and puts it back: it stays.
    all->moveTo(0, 2);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y2010, y2020, y1990}));

    // Hidden by a filter, a track is still held.
    std::vector<int> genres = {-1};
    // The lower year limit 2000 hides the 1990 track. The genre list holds the single entry -1,
    // which lets the other two pass although they were given no genre.
    all->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y2010, y2020}));
    all->addLine(rowOf(y1990), -1, false, true);
    EXPECT_EQ(all->addLines({rowOf(y1990), rowOf(y2020)}), 0u);
    all->endFiltering(true);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y2010, y2020, y1990}));

    // Once a row is removed, its track may come back.
    all->remove(0, 0, false);
    all->addLine(rowOf(y2010), -1, false, true);
    EXPECT_EQ(idsOf(all.get()), (std::vector<int>{y2020, y1990, y2010}));
}

// The callback runs with no lock held and may use its own list in every way.
TEST(ZUList, ChangeCallbackMayReenterItsList) {
    ZUDatabase library_;
    int id = addTrack(&library_, {{TagTitle, "t"}, {TagYear, "2001"}});
    ListPtr list = makeList(&library_, {id, id, id});
    static int depth;
    static int calls;
    depth = 0;
    calls = 0;
    list->listChangedCallback = [](ZUList* l) {
        calls++;
        // The addLine at the end of the callback fires it again. The nested call is counted but
        // goes no further, since otherwise each added row would add another without end.
        if (depth > 0) return;
        depth++;
        l->getCount();
        TZUListTrack row;
        l->getRowData(0, &row);
        l->setMainCursor(0, false, true);
        l->insert(0, -1);
        l->insert(0, -1);
        l->canResetSortOrder();
        l->startEnumeration(false);
        while (l->getNextEnumerationElement(&row)) {
        }
        l->stopEnumeration();
        l->library()->lists().markRowsAsDirty(row.trackId);
        l->addLine(row, -1, true, true);
        depth--;
    };
    const int genres[] = {-1};
    list->addLine(rowOf(id), 0, true, true);
    list->remove(0, 0, true);
    list->moveTo(0, 1);
    list->dragDown();
    list->sort(TagTitle, false);
    list->resetSortOrder();
    list->shuffle();
    list->filter(genres, -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    list->endFiltering(false);
    std::vector<TZUListTrack> rows{rowOf(id)};
    list->setContentFrom(&rows);
    library_.lists().filterAll(genres, -1, 0, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    library_.lists().endFilteringForAll(false);
    list->clear();
    // A lower bound, because nested calls are counted as well as those from the operations above.
    EXPECT_GE(calls, 12);
}

TEST(ZUList, EnumerationWalksAllOrSelectedRows) {
    ZUDatabase library_;
    int a = addTrack(&library_, {{TagTitle, "a"}});
    ListPtr list = makeList(&library_, {a, 999999, a});
    list->insert(1, 1);
    list->insert(2, 1);
    TZUListTrack row;
    TZUDatabaseTrack rec;
    list->startEnumeration(true);
    // A null target fails without using up a row: the next call still returns row 1, the first
    // selected one.
    EXPECT_FALSE(list->getNextEnumerationElement(nullptr));
    ASSERT_TRUE(list->getNextEnumerationElement(&row));
    EXPECT_EQ(row.trackId, 999999);
    ASSERT_TRUE(list->getNextEnumerationElement(&row));
    EXPECT_EQ(row.trackId, a);
    EXPECT_FALSE(list->getNextEnumerationElement(&row));
    list->stopEnumeration();

    list->startEnumeration(false);
    // The null record does not advance the walk either, so the four calls after it see row 0, the
    // unknown row 1, row 2 and the end.
    EXPECT_FALSE(list->getNextEnumerationElementFull(&row, nullptr));
    ASSERT_TRUE(list->getNextEnumerationElementFull(&row, &rec));
    EXPECT_EQ(rec.tags[TagTitle], ZUString("a"));
    EXPECT_FALSE(list->getNextEnumerationElementFull(&row, &rec));  // unknown track, walk advanced
    EXPECT_TRUE(list->getNextEnumerationElementFull(&row, &rec));
    EXPECT_FALSE(list->getNextEnumerationElementFull(&row, &rec));
    list->stopEnumeration();

    EXPECT_TRUE(list->getRowDataFull(0, &row, &rec));
    EXPECT_FALSE(list->getRowDataFull(1, &row, &rec));
    EXPECT_FALSE(list->getRowDataFull(0, &row, nullptr));
}

TEST(ZUList, RegistryHoldsListsUntilRemoved) {
    ZUDatabase library_;
    // create hands back a plain pointer and enters the list in the library's registry. removeList
    // takes it out of the registry without freeing it, so the delete below is still needed.
    ZUList* list = ZUList::create(&library_, ZUString("reg"), true, 3, 4);
    EXPECT_EQ(list->getType(), 3);
    EXPECT_EQ(list->getSubtype(), 4);
    EXPECT_TRUE(list->isSavedInDatabase());
    auto registered = [&library_, list] {
        int count = 0;
        library_.lists().forEach([&count, list](ZUList* l) { count += l == list; });
        return count;
    };
    EXPECT_EQ(registered(), 1);
    EXPECT_TRUE(ZUList::removeList(list));
    EXPECT_EQ(registered(), 0);
    EXPECT_FALSE(ZUList::removeList(nullptr));
    static int cleared;
    cleared = 0;
    // Deleting the list runs its callback once, so what the callback uses must outlive the list.
    list->listChangedCallback = [](ZUList*) { cleared++; };
    delete list;
    EXPECT_EQ(cleared, 1);
}

// A library reaches only its own lists: filtering all lists, marking a changed record's rows
// and dropping dead files leave another library's lists as they were.
TEST(ZUList, ALibraryReachesOnlyItsOwnLists) {
    ZUDatabase mine;
    ZUDatabase other;
    const int id = addTrack(&mine, {{TagYear, "1990"}});
    ListPtr own = makeList(&mine, {id});
    // The record exists in mine alone, but foreign holds the same number, so a call that reached
    // across would find a matching row there.
    ListPtr foreign = makeList(&other, {id, 12345});

    const int anyGenre[] = {-1};
    mine.lists().filterAll(anyGenre, -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    EXPECT_TRUE(own->isFiltered());
    EXPECT_FALSE(foreign->isFiltered());
    mine.lists().endFilteringForAll(false);

    // Reading the flag clears it, so these two calls keep what filling and filtering left behind
    // from counting below.
    own->needsRefresh();
    foreign->needsRefresh();
    mine.lists().markRowsAsDirty(id);
    EXPECT_TRUE(own->needsRefresh());
    EXPECT_FALSE(foreign->needsRefresh());

    EXPECT_EQ(mine.removeDeadFiles(), 1) << "the record's file does not exist";
    EXPECT_EQ(own->getCount(), 0);
    EXPECT_EQ(idsOf(foreign.get()), (std::vector<int>{id, 12345}));
}

}  // namespace
