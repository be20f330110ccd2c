/*
 * Checks the track database from the outside: how records get their ids, how they are found by id
 * or by path, how analysis results are merged in, and how changed or removed records reach the
 * lists that show them. The tests add records through addOrUpdate, which returns the id that later
 * lookups use, and read the outcome back into a record of their own with getTrackIdData. Lists
 * built on the same database make the side effects visible: history rows, refresh flags, lost
 * cursors and forgotten sort orders. Calls placed between an explicit lock and unlock use the
 * forms for a caller that already holds the database.
 */
#include "LibraryFixture.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using dravik::test::addTrack;
using dravik::test::idsOf;
using dravik::test::makeList;
using dravik::test::makeTrack;

namespace {

TEST(ZUDatabase, IdsAreHandedOutAndRecordsReplaced) {
    ZUDatabase db;
    TZUDatabaseTrack a = makeTrack({{TagTitle, "A"}});
    // The first id is 0, so 0 is a real id and only a negative result such as the -1 for a null
    // record means failure.
    EXPECT_EQ(db.addOrUpdate(&a), 0);
    EXPECT_EQ(a.id, 0);  // written back into the caller's record
    TZUDatabaseTrack b = makeTrack({{TagTitle, "B"}});
    EXPECT_EQ(db.addOrUpdate(&b), 1);
    EXPECT_EQ(db.addOrUpdate(nullptr), -1);

    // Same id, new path: the record is replaced, both paths lead to it.
    ZUString oldPath = a.tags[TagFileName];
    a.tags[TagFileName] = "/nowhere/moved.mp3";
    a.tags[TagTitle] = "A2";
    // The id 0 written back by the first call is still in the record, which makes this a
    // replacement and not an insert. The count therefore stays at 2, for A and B.
    EXPECT_EQ(db.addOrUpdate(&a), 0);
    EXPECT_EQ(db.getTrackCount(), 2);
    EXPECT_EQ(db.findTrackId(-1, ZUString("/nowhere/moved.mp3")), 0);
    EXPECT_EQ(db.findTrackId(-1, oldPath), 0);
    TZUDatabaseTrack out;
    ASSERT_TRUE(db.getTrackIdData(0, &out));
    EXPECT_EQ(out.tags[TagTitle], ZUString("A2"));

    // An id given from outside is never handed out again.
    TZUDatabaseTrack c = makeTrack({});
    // The last id is 1 at this point. Storing a record that brings id 40 raises it to 40, so the
    // next record without an id gets 41 and not 2.
    c.id = 40;
    db.addOrUpdate(&c);
    TZUDatabaseTrack d = makeTrack({});
    EXPECT_EQ(db.addOrUpdate(&d), 41);

    // The loader's form leaves the last id alone: it renumbers and raises it itself.
    db.lockDatabaseForWriting();
    TZUDatabaseTrack e = makeTrack({});
    // Id 60 is stored as given although the last id is 41, and getLastId still says 41 afterwards.
    // The write lock is taken here by the caller, around the call.
    e.id = 60;
    EXPECT_EQ(db.addOrUpdateInternal(&e), 60);
    db.unlockDatabaseForWriting();
    EXPECT_EQ(db.getLastId(), 41);
}

// An id of -1 asks for a search by path. Another id is looked up by itself, and the path is not
// used as a second try when that id is unknown.
TEST(ZUDatabase, LookupsByIdOrPath) {
    ZUDatabase db;
    TZUDatabaseTrack a = makeTrack({});
    int id = db.addOrUpdate(&a);
    const ZUString& path = a.tags[TagFileName];
    EXPECT_EQ(db.findTrackId(id, ZUString("/other")), id);  // a valid id ignores the path
    EXPECT_EQ(db.findTrackId(-1, path), id);
    // The path belongs to a stored track, yet the answer is -1 because 99 was given as the id and
    // no record has it.
    EXPECT_EQ(db.findTrackId(99, path), -1);
    EXPECT_EQ(db.findTrackId(-1, ZUString("/unknown")), -1);
    // With a null target this is a plain test for existence. getTrackIdOnlyIfFound below differs:
    // without a target it reports false even for a path that is stored.
    EXPECT_TRUE(db.getTrackIdData(id, nullptr));
    EXPECT_FALSE(db.getTrackIdData(99, nullptr));
    TZUDatabaseTrack out;
    EXPECT_TRUE(db.getTrackIdOnlyIfFound(-1, path, &out));
    EXPECT_EQ(out.id, id);
    EXPECT_FALSE(db.getTrackIdOnlyIfFound(-1, path, nullptr));
    EXPECT_FALSE(db.getTrackIdOnlyIfFound(-1, ZUString("/unknown"), &out));
    db.lockDatabaseForReading();
    EXPECT_EQ(db.getTrackIdDataUnsafe(99, true), nullptr);  // never creates
    db.unlockDatabaseForReading();
    // Still the one record added at the start, so none of the failed lookups above left an empty
    // record behind.
    EXPECT_EQ(db.getTrackCount(), 1);
}

// Four spellings that a language-aware comparison may treat as one: é as a single character, e
// followed by a combining accent, capitals, and a zero-width space in the middle. Paths must be
// compared exactly, or one file would take over the record of another.
TEST(ZUDatabase, PathsThatOnlyCollateEqualAreDifferentTracks) {
    ZUDatabase db;
    TZUDatabaseTrack composed = makeTrack({});
    composed.tags[TagFileName] = ZUString(std::u16string(u"/music/caf\u00e9.mp3"));
    TZUDatabaseTrack decomposed = makeTrack({});
    decomposed.tags[TagFileName] = ZUString(std::u16string(u"/music/cafe\u0301.mp3"));
    TZUDatabaseTrack upper = makeTrack({});
    upper.tags[TagFileName] = ZUString(std::u16string(u"/music/CAF\u00c9.mp3"));
    TZUDatabaseTrack hidden = makeTrack({});  // a zero-width space collates as nothing
    hidden.tags[TagFileName] = ZUString(std::u16string(u"/music/caf\u200b\u00e9.mp3"));
    int a = db.addOrUpdate(&composed);
    int b = db.addOrUpdate(&decomposed);
    int c = db.addOrUpdate(&upper);
    int d = db.addOrUpdate(&hidden);
    // Each spelling has to lead back to its own id. A lookup that folded case or accents would
    // return the same id for several of these paths.
    EXPECT_EQ(db.findTrackId(-1, composed.tags[TagFileName]), a);
    EXPECT_EQ(db.findTrackId(-1, decomposed.tags[TagFileName]), b);
    EXPECT_EQ(db.findTrackId(-1, upper.tags[TagFileName]), c);
    EXPECT_EQ(db.findTrackId(-1, hidden.tags[TagFileName]), d);
    EXPECT_EQ(db.getTrackCount(), 4);
}

// One merge rule as a row of a table: stored prepares the record that goes into the database,
// incoming fills the copy that is merged over it, and expect checks the record read back
// afterwards. Fields that incoming does not touch reach the merge with their default values, and
// several cases depend on that.
struct MergeCase {
    const char* name;
    std::function<void(TZUDatabaseTrack&)> stored;    // the record before the merge
    std::function<void(TZUDatabaseTrack&)> incoming;  // the analysis copy merged in
    std::function<void(const TZUDatabaseTrack&)> expect;
};

TEST(ZUDatabase, UpdateTrackMergeRules) {
    ZUDatabase library_;
    const MergeCase cases[] = {
        {"tempo taken with its text", [](auto&) {}, [](auto& t) { t.tempo = 125; },
         [](const auto& s) {
             // The number and its text are written together: 125 gives "125.0", with one decimal.
             EXPECT_EQ(s.tempo, 125);
             EXPECT_EQ(s.tags[TagTempo], ZUString("125.0"));
         }},
        {"tempo 0 leaves tempo",
         [](auto& s) {
             // Number and text are both set here so the case can show that an incoming 0 changes
             // neither of them.
             s.tempo = 99;
             s.tags[TagTempo] = "99.0";
         },
         [](auto& t) { t.tempo = 0; },
         [](const auto& s) {
             EXPECT_EQ(s.tempo, 99);
             EXPECT_EQ(s.tags[TagTempo], ZUString("99.0"));
         }},
        {"suggested tempo always taken", [](auto& s) { s.suggestedTempo = 120; },
         [](auto& t) { t.suggestedTempo = -1; }, [](const auto& s) { EXPECT_EQ(s.suggestedTempo, -1); }},
        {"new length taken with its text", [](auto& s) { s.lengthMs = 1000; }, [](auto& t) { t.lengthMs = 205500; },
         [](const auto& s) {
             // 205500 ms is 205.5 s. The half second is dropped, leaving 205 s, or 3 minutes 25,
             // where rounding up would show "03:26".
             EXPECT_EQ(s.lengthMs, 205500);
             EXPECT_EQ(s.tags[TagTime], ZUString("03:25"));
         }},
        {"length 0 ignored", [](auto& s) { s.lengthMs = 1000; }, [](auto& t) { t.lengthMs = 0; },
         [](const auto& s) { EXPECT_EQ(s.lengthMs, 1000); }},
        {"equaliser at -100 ignored, above taken",
         [](auto& s) { s.equaliser[0] = s.equaliser[1] = s.equaliser[2] = 1; },
         [](auto& t) {
             // The three bands are judged one by one. -100 is the refused limit, so band 0 keeps
             // its 1, while 0 is an ordinary value here and is taken, unlike a tempo or length of
             // 0.
             t.equaliser[0] = -100;
             t.equaliser[1] = -50;
             t.equaliser[2] = 0;
         },
         [](const auto& s) {
             EXPECT_EQ(s.equaliser[0], 1);
             EXPECT_EQ(s.equaliser[1], -50);
             EXPECT_EQ(s.equaliser[2], 0);
         }},
        {"valid gain taken", [](auto&) {},
         [](auto& t) {
             t.gainValid = true;
             t.gain = -3;
         },
         [](const auto& s) {
             EXPECT_TRUE(s.gainValid);
             EXPECT_EQ(s.gain, -3);
         }},
        {"gain at -100 or invalid ignored", [](auto& s) { s.gain = 2; },
         [](auto& t) {
             // The flag alone is not enough: a gain of -100 is refused even when marked valid, and
             // then the flag is not taken over either.
             t.gainValid = true;
             t.gain = -100;
         },
         [](const auto& s) {
             EXPECT_FALSE(s.gainValid);
             EXPECT_EQ(s.gain, 2);
         }},
        {"key 1..24 taken with text", [](auto&) {}, [](auto& t) { t.keyIndex = 13; },
         [](const auto& s) {
             // Index 13 writes the tag in the notation of the library, number first and key name
             // second.
             EXPECT_EQ(s.keyIndex, 13);
             EXPECT_EQ(s.tags[TagKey], ZUString("08m/Am"));
         }},
        {"key 0 stored, text kept",
         [](auto& s) {
             // Index 0 replaces the stored 4 but has no text of its own, so the tag "08/C" stays
             // beside a number that no longer names that key.
             s.keyIndex = 4;
             s.tags[TagKey] = "08/C";
         },
         [](auto& t) { t.keyIndex = 0; },
         [](const auto& s) {
             EXPECT_EQ(s.keyIndex, 0);
             EXPECT_EQ(s.tags[TagKey], ZUString("08/C"));
         }},
        {"key 30 ignored",
         [](auto& s) {
             // 30 lies outside 0 to 24, so unlike 0 it is not stored at all, and number and text
             // stay as a pair.
             s.keyIndex = 4;
             s.tags[TagKey] = "08/C";
         },
         [](auto& t) { t.keyIndex = 30; },
         [](const auto& s) {
             EXPECT_EQ(s.keyIndex, 4);
             EXPECT_EQ(s.tags[TagKey], ZUString("08/C"));
         }},
        {"cues and loops copied as they are, unset ones included",
         [](auto& s) {
             // These values exist only in the stored record. The merge overwrites them with the
             // unset entries of the copy, which is how a deleted cue or loop gets cleared, so a
             // caller must pass the full set of cues and loops and not just the new ones.
             s.cuePoints[3] = 500;
             s.savedLoops[2][0] = 10;
         },
         [](auto& t) {
             t.cuePoints[0] = 42;
             t.savedLoops[0][0] = 1;
             t.savedLoops[0][1] = 2;
         },
         [](const auto& s) {
             EXPECT_EQ(s.cuePoints[0], 42);
             EXPECT_EQ(s.cuePoints[3], TZUDatabaseTrack::kNoCue);
             EXPECT_EQ(s.savedLoops[0][1], 2);
             EXPECT_EQ(s.savedLoops[2][0], -1);
         }},
        {"cue-out -1 and cue-in 0 keep stored, user flags copied",
         [](auto& s) {
             // Cue-in and cue-out sit in the same array as the other cues but follow their own
             // rule: the copy leaves them unset, and the stored 100 and 9000 survive.
             s.cuePoints[TZUDatabaseTrack::kCueIn] = 100;
             s.cuePoints[TZUDatabaseTrack::kCueOut] = 9000;
             s.cueInSetByUser = true;
         },
         [](auto& t) { t.cueOutSetByUser = true; },
         [](const auto& s) {
             EXPECT_EQ(s.cuePoints[TZUDatabaseTrack::kCueIn], 100);
             EXPECT_EQ(s.cuePoints[TZUDatabaseTrack::kCueOut], 9000);
             // The flags do not follow the positions. The copy carries false for cue-in, which
             // replaces the stored true although the position 100 itself is kept.
             EXPECT_FALSE(s.cueInSetByUser);
             EXPECT_TRUE(s.cueOutSetByUser);
         }},
        {"cue-in and cue-out above 0 taken", [](auto&) {},
         [](auto& t) {
             t.cuePoints[TZUDatabaseTrack::kCueIn] = 7;
             t.cuePoints[TZUDatabaseTrack::kCueOut] = 8;
         },
         [](const auto& s) {
             EXPECT_EQ(s.cuePoints[TZUDatabaseTrack::kCueIn], 7);
             EXPECT_EQ(s.cuePoints[TZUDatabaseTrack::kCueOut], 8);
         }},
        {"current cue 16 becomes 0", [](auto& s) { s.currentCue = 3; }, [](auto& t) { t.currentCue = 16; },
         [](const auto& s) { EXPECT_EQ(s.currentCue, 0); }},
        {"current cue 15 taken", [](auto&) {}, [](auto& t) { t.currentCue = 15; },
         [](const auto& s) { EXPECT_EQ(s.currentCue, 15); }},
        {"empty stripe name keeps stored", [](auto& s) { s.stripeName = "0a-00000001"; }, [](auto&) {},
         [](const auto& s) { EXPECT_EQ(s.stripeName, ZUString("0a-00000001")); }},
        {"stripe name taken", [](auto&) {}, [](auto& t) { t.stripeName = "0b-00000002"; },
         [](const auto& s) { EXPECT_EQ(s.stripeName, ZUString("0b-00000002")); }},
    };
    ZUDatabase* db = &library_;
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a record of its own to the shared database. The preparation has to run
        // before addOrUpdate, since the merge works on what the database holds and not on this
        // local variable.
        TZUDatabaseTrack stored = makeTrack({});
        c.stored(stored);
        int id = db->addOrUpdate(&stored);
        // Built from defaults and not copied from stored, so it carries just the id and what the
        // case sets. Starting from a copy would hide whether a default value overwrites or leaves
        // a field.
        TZUDatabaseTrack incoming;
        incoming.id = id;
        c.incoming(incoming);
        db->updateTrackMerge(&incoming);
        TZUDatabaseTrack after;
        ASSERT_TRUE(db->getTrackIdData(id, &after));
        c.expect(after);
    }
}

TEST(ZUDatabase, UpdateTrackMergeOfUnknownIdCreatesNothing) {
    ZUDatabase library_;
    ZUDatabase* db = &library_;
    int count = db->getTrackCount();
    TZUDatabaseTrack t;
    // An id 100 past the last one belongs to no record. The merge must skip it without adding a
    // record, and must accept a null pointer just as quietly.
    t.id = db->getLastId() + 100;
    t.tempo = 120;
    db->updateTrackMerge(&t);
    db->updateTrackMerge(nullptr);
    EXPECT_EQ(db->getTrackCount(), count);
    EXPECT_FALSE(db->getTrackIdData(t.id, nullptr));
}

// updateTrack finds the record by its path and takes tempo, length in ms, whether it was played,
// key name, whether the gain is valid, and the gain. A call marked as played also raises the play
// count and appends a row to the history list.
TEST(ZUDatabase, UpdateTrackStoresAnalysisAndAppendsPlaysToHistory) {
    ZUDatabase library_;
    ZUDatabase* db = &library_;
    auto history = makeList(&library_);
    auto shown = makeList(&library_);
    db->setHistoryList(history.get());
    TZUDatabaseTrack t = makeTrack({{TagKey, "old"}});
    int id = db->addOrUpdate(&t);
    TZUListTrack row;
    row.trackId = id;
    shown->addLine(row, -1, false, true);
    // Called for its side effect: reading the flag clears it. Without this the mark left by
    // addLine would satisfy the check below even if updateTrack marked nothing.
    shown->needsRefresh();

    db->updateTrack(t.tags[TagFileName], 128, 205000, true, "Am", true, -2.5f);
    TZUDatabaseTrack s;
    ASSERT_TRUE(db->getTrackIdData(id, &s));
    EXPECT_EQ(s.tempo, 128);
    EXPECT_EQ(s.tags[TagTempo], ZUString("128.0"));
    EXPECT_EQ(s.tags[TagTime], ZUString("03:25"));
    EXPECT_EQ(s.keyIndex, 13);
    EXPECT_EQ(s.tags[TagKey], ZUString("08m/Am"));
    EXPECT_TRUE(s.playedSinceStartup);
    EXPECT_EQ(s.playCount, 1);
    EXPECT_GT(s.timePlayed, 0);
    EXPECT_TRUE(s.gainValid);
    EXPECT_EQ(s.gain, -2.5f);
    EXPECT_TRUE(shown->needsRefresh());
    EXPECT_EQ(idsOf(history.get()), std::vector<int>{id});

    // A load marks the track played without a tempo or length: the stored ones stay, and the
    // line logged says what the record holds.
    {
        dravik::test::LogCapture log;
        // -1 for tempo and length and a null key name mean that nothing is known about them, so
        // only the play is recorded: the count goes from 1 to 2.
        db->updateTrack(t.tags[TagFileName], -1, -1, true, nullptr, false, 0);
        ASSERT_TRUE(db->getTrackIdData(id, &s));
        EXPECT_EQ(s.tempo, 128);
        EXPECT_EQ(s.lengthMs, 205000);
        EXPECT_EQ(s.tags[TagTime], ZUString("03:25"));
        EXPECT_EQ(s.playCount, 2);
        // The logged figures come from the record and not from the arguments: the stored 128 with
        // two decimals, and 205000 ms as 205 s.
        EXPECT_TRUE(log.contains(": BPM=128.00, time=205s, playedInThisSession=1")) << log.text();
        EXPECT_FALSE(log.contains("BPM=-1")) << log.text();
    }
    // The history keeps one row per play, so the same track appears twice in a row.
    EXPECT_EQ(idsOf(history.get()), (std::vector<int>{id, id}));

    // A null or empty key name leaves the key; nothing else set leaves the record.
    db->updateTrack(t.tags[TagFileName], 0, 0, false, nullptr, false, 0);
    db->updateTrack(t.tags[TagFileName], 0, 0, false, "", false, 0);
    ASSERT_TRUE(db->getTrackIdData(id, &s));
    EXPECT_EQ(s.keyIndex, 13);
    EXPECT_EQ(s.playCount, 2);
    // A key name that names no key stores 0 and keeps the text.
    db->updateTrack(t.tags[TagFileName], 0, 0, false, "H", false, 0);
    ASSERT_TRUE(db->getTrackIdData(id, &s));
    // The number drops from 13 to 0 while the text stays, the same outcome as merging in a key
    // index of 0.
    EXPECT_EQ(s.keyIndex, 0);
    EXPECT_EQ(s.tags[TagKey], ZUString("08m/Am"));

    // An unknown path does nothing, not even a history row.
    db->updateTrack(ZUString("/nowhere/unknown.mp3"), 120, 1000, true, "C", true, 0);
    EXPECT_EQ(history->getCount(), 2);
    // The history list is declared after the database and so is destroyed before it. Detaching it
    // first keeps the database from holding a pointer to a list that is gone.
    db->setHistoryList(nullptr);
}

// Tables and panels show every key in the notation the decks show: a key known by its number
// or named by its tag in another notation alike; a text that names no key as it stands.
TEST(ZUDatabase, KeysAreShownInOneNotation) {
    // A usable index wins over the text: 13 with "Em" shows Am. With 0, -1 or 30 the text decides,
    // so "9A" becomes "09m/Em", "no key" is shown unchanged and an empty text stays empty.
    struct Case {
        int keyIndex;
        const char* tagged;
        const char* shown;
    } cases[] = {
        {13, "", "08m/Am"},  {0, "Em", "09m/Em"},     {-1, "Am", "08m/Am"}, {13, "Em", "08m/Am"},
        {0, "9A", "09m/Em"}, {0, "no key", "no key"}, {0, "", ""},          {30, "", ""},
    };
    for (const Case& c : cases) {
        TZUDatabaseTrack t = makeTrack({{TagKey, c.tagged}});
        t.keyIndex = c.keyIndex;
        EXPECT_EQ(ZUDatabase::shownKey(t), ZUString(c.shown)) << c.keyIndex << " '" << c.tagged << "'";
    }
}

TEST(ZUDatabase, OfflineStatusAndHighlightMarkRows) {
    ZUDatabase library_;
    ZUDatabase* db = &library_;
    TZUDatabaseTrack t = makeTrack({});
    int id = db->addOrUpdate(&t);
    const ZUString& path = t.tags[TagFileName];
    auto list = makeList(&library_, {id});
    EXPECT_EQ(db->getTrackOfflineStatus(ZUString("/nowhere/unknown"), true), 0);

    db->updateTrackOfflineStatus(path, 3, true, true);
    EXPECT_EQ(db->getTrackOfflineStatus(path, true), 3);
    // Reading the flag also clears it, so the check after the second, identical update sees only
    // what that update did.
    EXPECT_TRUE(list->needsRefresh());
    db->updateTrackOfflineStatus(path, 3, true, true);  // unchanged: no redraw
    EXPECT_FALSE(list->needsRefresh());

    // Under the caller's own exclusive hold the rows are marked once it lets go.
    db->lockDatabaseForWriting();
    // Inside the hold both calls pass false as their last argument, where the calls outside it
    // pass true.
    db->updateTrackOfflineStatus(path, 1, true, false);
    EXPECT_EQ(db->getTrackOfflineStatus(path, false), 1);
    db->unlockDatabaseForWriting();
    EXPECT_TRUE(list->needsRefresh());

    db->setHighlight(id, 4);
    TZUDatabaseTrack s;
    ASSERT_TRUE(db->getTrackIdData(id, &s));
    EXPECT_EQ(s.highlightId, 4);
    EXPECT_TRUE(list->needsRefresh());
    db->setHighlight(db->getLastId() + 50, 4);  // unknown id: nothing
    EXPECT_FALSE(list->needsRefresh());
}

// Two lists share the database: one loses rows, the other does not. The first must drop its
// cursor, selection and sort state and report the change once, and the second must come through
// untouched.
TEST(ZUDatabase, RemoveDeadFilesKeepsFilesEntriesWithoutFilesAndStreamedSongs) {
    dravik::test::TempDir dir;
    std::ofstream(dir.file("here.mp3")) << "x";
    ZUDatabase db;
    auto add = [&db](const std::string& path) {
        TZUDatabaseTrack t;
        t.tags[TagFileName] = ZUString(path.c_str());
        return db.addOrUpdate(&t);
    };
    int here = add(dir.file("here.mp3"));
    int gone = add(dir.file("gone.mp3"));
    // No file of this name is created, nor can one exist for the streamed entry below. Both must
    // survive on account of their paths.
    int cd = add(dir.file("track01.cda$"));
    int streamed = add("pulselocker://song/12345");
    // A gone track that was stored under an earlier path too.
    TZUDatabaseTrack moved;
    // The first call writes the id back into moved, so the second replaces the same record under a
    // new path. One record is then reachable by two paths, and removal has to clear both.
    moved.tags[TagFileName] = ZUString(dir.file("old.mp3").c_str());
    int movedId = db.addOrUpdate(&moved);
    moved.tags[TagFileName] = ZUString(dir.file("new.mp3").c_str());
    db.addOrUpdate(&moved);

    auto losing = makeList(&db, {here, gone, cd, movedId, streamed});
    // Row 3 is the moved track and row 1, selected next, is the gone one. Cursor and selection
    // thus both sit on rows that are about to disappear.
    losing->setMainCursor(3, false, true);
    losing->insert(1, 1);
    auto keeping = makeList(&db, {streamed, here});
    keeping->setMainCursor(1, false, true);
    int callbacks = 0;
    // The callbacks capture nothing, so they reach the local count through a static pointer.
    static int* counter;
    counter = &callbacks;
    keeping->listChangedCallback = [](ZUList*) { (*counter)++; };
    losing->listChangedCallback = [](ZUList*) { (*counter)++; };
    // The order saved by sort is what removeDeadFiles must forget on a list that lost rows.
    losing->sort(TagTitle, true);
    // The tracks have no titles, so they compare equal and the rows stay where they are. The sort
    // is there to set the sort field and the saved order.
    keeping->sort(TagTitle, true);
    // The sorts may have called back already. Only calls made by removeDeadFiles are to be
    // counted.
    callbacks = 0;

    // Counts records and not paths: three paths stop working, but old.mp3 and new.mp3 belong to
    // one track.
    EXPECT_EQ(db.removeDeadFiles(), 2);
    EXPECT_TRUE(db.getTrackIdData(here, nullptr));
    EXPECT_TRUE(db.getTrackIdData(cd, nullptr));
    EXPECT_TRUE(db.getTrackIdData(streamed, nullptr));
    EXPECT_FALSE(db.getTrackIdData(gone, nullptr));
    EXPECT_EQ(db.findTrackId(-1, ZUString(dir.file("old.mp3").c_str())), -1);
    EXPECT_EQ(db.findTrackId(-1, ZUString(dir.file("new.mp3").c_str())), -1);

    EXPECT_EQ(idsOf(losing.get()), (std::vector<int>{here, cd, streamed}));
    EXPECT_EQ(losing->getMainCursor(), -1);
    EXPECT_EQ(losing->getTotalInserted(), 0);
    EXPECT_EQ(losing->getSortField(), 0);
    EXPECT_FALSE(losing->canResetSortOrder());
    EXPECT_EQ(keeping->getMainCursor(), 1);
    EXPECT_EQ(keeping->getSortField(), TagTitle);
    EXPECT_TRUE(keeping->canResetSortOrder());
    // One call, from the list that lost two rows. It comes once per changed list, not once per
    // row.
    EXPECT_EQ(callbacks, 1);
}

}  // namespace
