// Many threads change the database and the lists at once, as decks, tables, the
// worker and the streaming service do. Run under ThreadSanitizer: any data race or
// lock-order inversion fails it, and a deadlock makes it time out.

#include "LibraryFixture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using dravik::test::makeList;

namespace {

constexpr int kRounds = 300;

TZUListTrack rowOf(int id) {
    TZUListTrack row;
    row.trackId = id;
    return row;
}

ZUString pathOf(int n) {
    // Mostly entries that need no file; every fifth is a missing file that removeDeadFiles drops.
    std::string path = "/stress/" + std::to_string(n) + (n % 5 == 0 ? ".mp3" : ".cda$");
    return ZUString(path.c_str());
}

TEST(LibraryStress, DatabaseAndListsFromManyThreads) {
    ZUDatabase library_;
    ZUDatabase* db = &library_;
    std::vector<int> ids;
    for (int i = 0; i < 100; i++) {
        TZUDatabaseTrack t;
        t.tags[TagFileName] = pathOf(i);
        t.tags[TagTitle] = ZUString(("title " + std::to_string(i % 17)).c_str());
        t.tags[TagYear] = ZUString(std::to_string(1980 + i % 40).c_str());
        ids.push_back(db->addOrUpdate(&t));
    }
    auto a = makeList(&library_, ids);
    auto b = makeList(&library_, ids);
    auto history = makeList(&library_);
    db->setHistoryList(history.get());
    static std::atomic<int> callbacks{0};
    // Callbacks read their own list back, as a table refresh does.
    auto reenter = [](ZUList* list) {
        callbacks++;
        TZUListTrack row;
        list->getRowData(list->getCount() / 2, &row);
        list->getFirstInsertedLine();
    };
    a->listChangedCallback = reenter;
    b->listChangedCallback = reenter;
    history->listChangedCallback = reenter;

    std::vector<std::thread> threads;
    // Analysis and decks: record updates by path and by id.
    threads.emplace_back([&] {
        std::mt19937 random(1);
        for (int r = 0; r < kRounds; r++) {
            int n = static_cast<int>(random() % 100);
            db->updateTrack(pathOf(n), 120.0f + n % 10, 1000 * n + 1, r % 7 == 0, r % 3 ? "Am" : nullptr, true, -1);
            TZUDatabaseTrack t;
            if (db->getTrackIdData(ids[n], &t)) {
                t.tempo = 99;
                db->updateTrackMerge(&t);
            }
            db->setHighlight(ids[n], r % 4);
            db->updateTrackOfflineStatus(pathOf(n), r % 3, true, true);
        }
    });
    // The worker adds new tracks and appends them.
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; r++) {
            TZUDatabaseTrack t;
            t.tags[TagFileName] = pathOf(1000 + r);
            int id = db->addOrUpdate(&t);
            a->addLine(rowOf(id), -1, false, true);
            if (r % 50 == 0) db->removeDeadFiles();
        }
    });
    // Tables: cursor moves, selection, drags, sorts and filters on both lists.
    for (ZUList* list : {a.get(), b.get()}) {
        threads.emplace_back([list, &ids] {
            std::mt19937 random(static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)));
            const int genres[] = {-1};
            for (int r = 0; r < kRounds; r++) {
                int n = list->getCount();
                list->setMainCursor(n ? static_cast<int>(random() % n) : -1, true, true);
                list->setNextCursor(n ? static_cast<int>(random() % n) : -1, true);
                switch (r % 10) {
                    case 0:
                        list->sort(TagTitle, r % 20 == 0);
                        break;
                    case 1:
                        list->dragUp();
                        list->dragBottom();
                        break;
                    case 2:
                        list->insert(-1, -1);
                        list->remove(-1, 0, true);
                        break;
                    case 3:
                        list->filter(genres, -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
                        break;
                    case 4:
                        list->endFiltering(false);
                        break;
                    case 5:
                        list->moveTo(0, n / 2);
                        break;
                    case 6:
                        list->addLine(rowOf(ids[r % ids.size()]), 1, true, true);
                        break;
                    case 7:
                        list->shuffle();
                        list->resetSortOrder();
                        break;
                    case 8:
                        list->setSingerName(-1, ZUString("singer"));
                        list->setHighlight(2, -1);
                        break;
                    default:
                        list->dragTop();
                        list->dragDown();
                        break;
                }
            }
        });
    }
    // Copies between the two lists in both directions at once.
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds / 10; r++) {
            a->addAllLinesToList(b.get(), true);
            b->addAllLinesToList(a.get(), true);
            while (b->getCount() > 200)
                b->remove(b->getCount() - 1, 0, true);
            while (a->getCount() > 200)
                a->remove(a->getCount() - 1, 0, true);
        }
    });
    // Browser: lists come and go, all lists are filtered, the library is searched.
    threads.emplace_back([&] {
        const int genres[] = {-1};
        for (int r = 0; r < kRounds / 5; r++) {
            auto temp = makeList(&library_, {ids[r % 10]});
            db->searchAdvanced(ZUString("title 1"), temp.get());
            db->lists().filterAll(genres, -1, 0, 2000, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
            db->lists().endFilteringForAll(false);
            db->lists().markRowsAsDirty(ids[r % ids.size()]);
        }
    });
    // Readers: the track table and deck loading.
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds * 3; r++) {
            TZUListTrack row;
            TZUDatabaseTrack rec;
            a->getRowDataFull(r % 50, &row, &rec);
            db->findTrackId(-1, pathOf(r % 100));
            b->startEnumeration(false);
            int walked = 0;
            while (b->getNextEnumerationElementFull(&row, &rec) && walked++ < 20) {
            }
            b->stopEnumeration();
            b->needsRefresh();
            a->getMainCursor();
            a->getTotalInserted();
        }
    });
    for (auto& t : threads)
        t.join();
    db->setHistoryList(nullptr);

    EXPECT_GT(callbacks.load(), 0);
    // Every row still names a track or was dropped with it.
    for (ZUList* list : {a.get(), b.get(), history.get()}) {
        list->endFiltering(true);
        EXPECT_LE(list->getMainCursor(), list->getCount());
        EXPECT_EQ(list->getTotalInserted(), [list] {
            int selected = 0;
            TZUListTrack row;
            for (int i = 0; list->getRowData(i, &row); i++)
                selected += row.selected;
            return selected;
        }());
    }
}

}  // namespace

// Each thread walks with its own cursor: two walks of one list at once both see every row
// in order (with one shared cursor they skipped each other's rows).
TEST(LibraryStress, ThreadsWalkingOneListEachSeeEveryRow) {
    ZUDatabase library_;
    constexpr int kRows = 20000;
    std::vector<int> ids(kRows);
    for (int i = 0; i < kRows; i++)
        ids[i] = 100 + i;
    auto list = makeList(&library_, ids);
    list->insert(1, 1);  // one selected row
    auto walk = [&](bool selectedOnly, std::vector<int>& seen) {
        for (int round = 0; round < 5; round++) {
            list->startEnumeration(selectedOnly);
            TZUListTrack row;
            while (list->getNextEnumerationElement(&row))
                seen.push_back(row.trackId);
            list->stopEnumeration();
        }
    };
    std::vector<int> a, b, selected;
    std::thread other([&] { walk(false, b); });
    std::thread third([&] { walk(true, selected); });
    walk(false, a);
    other.join();
    third.join();
    std::vector<int> expected;
    for (int round = 0; round < 5; round++)
        expected.insert(expected.end(), ids.begin(), ids.end());
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    EXPECT_EQ(selected, std::vector<int>(5, 101));
    TZUListTrack row;
    EXPECT_FALSE(list->getNextEnumerationElement(&row));  // no walk on this thread
}
