// The store as the streaming client library uses it: records routed by type
// name, media streams indexed, pruned and removed, and batches of saves.
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/zu_pl/StorageStrategy.h"

#include "ErrorCapture.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using dravik::test::raised;
using pl::JSONNode;
using Permanence = pl::StorageStrategy::Permanence;

namespace {
// A song with its label and release nested inside. The release_id 7 occurs only in the nested
// release, yet songs are looked up by it, so saving has to carry it into the song's own record.
const std::string kSong =
    R"({"__pl_type__":"song","song_id":11,"song_title":"t","updated_on":"","duration":1,"track":1,"disk":1,)"
    R"("bpm":120,"song_key":"","parental_advisory":false,)"
    R"("label":{"label_id":4,"label_name":"L","updated_on":"","images":{}},)"
    R"("release":{"release_id":7,"release_title":"R","updated_on":"","release_date":"","album_art":{}},"artists":[]})";

// look is a second connection to the files store works on, so its checks see only what store has
// committed. folder comes first because both others are built from it, and it is destroyed last.
struct Store : ::testing::Test {
    dravik::test::StoreFolder folder;
    zu_pl::StorageStrategy store{folder.dir.path()};
    dravik::test::StoreConnection look{folder};

    std::string mediaFile(const std::string& name, bool temporary = true) {
        // The two kinds of stream have separate folders, so one name can exist in both at once.
        return folder.file(std::string(temporary ? "tmp/" : "locker/") + name);
    }
    int indexed(bool temporary = true) {
        return look.db.get<int>(std::string("SELECT count(*) FROM storage.files WHERE is_temp = ") +
                                (temporary ? "1" : "0") + ";");
    }
    // count temporary files named f0, f1, ... on disk and in the index, f0 used longest ago.
    void oldTempFiles(int count) {
        // Files and index rows are written directly, not through _createStream, so nothing is
        // pruned while they build up. Use times are a minute apart: f0 gets 00:00, f1 00:01 and
        // f59 00:59 of the same day in 2020.
        for (int i = 0; i < count; ++i) {
            std::string name = "f" + std::to_string(i);
            std::ofstream(mediaFile(name)) << name;
            look.db.execute(
                "INSERT INTO storage.files (file_name, is_temp, last_accessed_date, created_date) VALUES ('" + name +
                "', 1, datetime('2020-01-01', '+" + std::to_string(i) + " minutes'), '2020-01-01 00:00:00');");
        }
    }
    std::vector<std::string> tempNamesOnDisk() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("tmp")))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};
}  // namespace

// For each type name, one save must bring its table to one row and one remove must bring it back
// to none, so a name tied to the wrong table shows up as a wrong count.
TEST_F(Store, EveryTypeNameReachesItsTable) {
    struct Case {
        const char* type;
        std::string object;
        const char* table;
    };
    const std::vector<Case> cases = {
        {"artist", R"({"artist_id":1,"artist_name":"a","updated_on":"","images":{}})", "content.artists"},
        {"label", R"({"label_id":1,"label_name":"l","updated_on":"","images":{}})", "content.labels"},
        {"lockerSong", R"({"user_id":1,"song_id":2})", "locker_songs"},
        {"playEvent",
         R"({"event_id":1,"user_id":1,"song_id":2,"play_guid":"g","play_source":"s","play_action":"a","play_from":0,)"
         R"("play_to":1,"play_when":2})",
         "play_events"},
        {"playlist", R"({"playlist_id":1,"playlist_name":"p","last_updated_date":""})", "playlists"},
        {"playlistSong", R"({"playlist_id":1,"song_id":2,"rank":1})", "playlist_songs"},
        {"release", R"({"release_id":1,"release_title":"r","updated_on":"","release_date":"","album_art":{}})",
         "content.releases"},
        {"user",
         R"({"user_id":1,"refresh_token":"t","first_name":"","last_name":"","country_code":"","authenticated":""})",
         "users"},
        {"userArtist", R"({"user_id":1,"artist_id":2})", "user_artists"},
        {"userLabel", R"({"user_id":1,"label_id":2})", "user_labels"},
        {"userPlaylist", R"({"user_id":1,"playlist_id":2,"rank":1})", "user_playlists"},
        {"userRelease", R"({"user_id":1,"release_id":2})", "user_releases"},
        {"userSong", R"({"user_id":1,"song_id":2})", "user_songs"},
    };
    for (const Case& c : cases) {
        JSONNode object = JSONNode::parse(c.object);
        // _save finds the table by this key inside the object, whereas _remove is told the type
        // and uses the object to find the row.
        object.set("__pl_type__", c.type);
        store._save(object);
        EXPECT_EQ(look.count(c.table), 1) << c.type;
        store._remove(c.type, object);
        EXPECT_EQ(look.count(c.table), 0) << c.type;
    }
    store._save(JSONNode::parse(kSong));
    EXPECT_EQ(store._fetch("song", 11).textAt("song_title"), "t");
    // The stored title is a small t, so this match shows that titles are compared without regard
    // to case.
    EXPECT_EQ(store._fetch("song", "song_title", std::string("T")).size(), 1u);
    EXPECT_EQ(store._fetch("song", "release_id", 7LL).size(), 1u);
    store._remove("song", 11);
    EXPECT_EQ(look.count("content.songs"), 0);

    // Type names, unlike titles, are case-sensitive. Saving, both kinds of fetch and removing must
    // all refuse an unknown one with the same error, not act as if nothing was found.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] {
                 std::string wrongCase = kSong;
                 // Swaps the first quoted song, 6 characters with its quotes, which is the type's
                 // value. Keys such as song_id do not match, as no quote follows the word there.
                 wrongCase.replace(wrongCase.find("\"song\""), 6, "\"Song\"");
                 store._save(JSONNode::parse(wrongCase));
             },
             [&] { store._fetch("Song", 11); },
             [&] { store._fetch("Song", "song_id", 11LL); },
             [&] { store._remove("Song", 11); },
         }) {
        auto e = raised<pl::storage::StorageError>(call);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 1);
        EXPECT_EQ(e->message(), "Unknown content type 'Song'");
    }
    // Without the type key there is nothing to route by, so the error is the JSON reader's and not
    // a StorageError.
    auto missing = raised<pl::json::AccessError>([&] { store._save(JSONNode::parse(R"({"song_id":1})")); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "Key does not exist: \"__pl_type__\".");
}

// Leaving the scope without commit() undoes the batch, so the first count is 0. In the second
// batch the good save outlives the failed one after it and is counted once commit() has run.
TEST_F(Store, BatchCommitsOnceOrUndoesEverything) {
    {
        zu_pl::StorageStrategy::Batch batch(store);
        store._save(JSONNode::parse(kSong));
    }
    EXPECT_EQ(look.count("content.songs"), 0);
    {
        zu_pl::StorageStrategy::Batch batch(store);
        store._save(JSONNode::parse(kSong));
        // A failed save inside the batch undoes only itself.
        EXPECT_TRUE(raised<pl::json::AccessError>([&] { store._save(JSONNode::parse(R"({"__pl_type__":"song"})")); }));
        batch.commit();
    }
    EXPECT_EQ(look.count("content.songs"), 1);
}

TEST_F(Store, StreamsAreWrittenIndexedAndReadBack) {
    // The passes write data0, data1 and data7 under one name. The first has a file and row of its
    // own; 1 and 7 meet in locker, where the later replaces the earlier, so a read with the value
    // 3 gives data7.
    for (Permanence permanence : {Permanence::Temporary, Permanence::Permanent, Permanence(7)}) {
        auto out = store._createStream("song-1", permanence);
        *out << "data" << int(permanence);
        out->flush();
    }
    EXPECT_EQ(indexed(true), 1);
    EXPECT_EQ(indexed(false), 1);  // permanence 1 and 7 are the same stream in "locker"
    auto in = store._openStream("song-1", Permanence(3));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), {}), "data7");
    in = store._openStream("song-1", Permanence::Temporary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), {}), "data0");

    // This file has no index row. _streamExists goes by the disk and says yes, while _openStream
    // needs the row and refuses with code 2, so a yes from the one is no promise for the other.
    std::ofstream(mediaFile("unindexed")) << "x";
    EXPECT_TRUE(store._streamExists("unindexed", Permanence::Temporary));
    EXPECT_FALSE(store._streamExists("unindexed", Permanence::Permanent));
    auto e = raised<pl::storage::NotFoundError>([&] { store._openStream("unindexed", Permanence::Temporary); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 2);
    EXPECT_EQ(e->message(), "No file found named 'unindexed'.");

    // Removal takes the file and row of one permanence; the temporary stream of the same name
    // stays.
    store._removeStream("song-1", Permanence::Permanent);
    EXPECT_FALSE(std::filesystem::exists(mediaFile("song-1", false)));
    EXPECT_TRUE(std::filesystem::exists(mediaFile("song-1")));
    EXPECT_EQ(indexed(false), 0);
}

TEST_F(Store, AVanishedFileIsForgottenOnOpen) {
    store._createStream("gone", Permanence::Permanent);
    std::filesystem::remove(mediaFile("gone", false));
    // Code 3 means that the row was there but its file was not. This open also drops the row, so
    // the second one gets code 2, as for a name that was not indexed.
    auto first = raised<pl::storage::NotFoundError>([&] { store._openStream("gone", Permanence::Permanent); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code(), 3);
    EXPECT_EQ(first->message(), "File named 'gone' was removed.");
    auto second = raised<pl::storage::NotFoundError>([&] { store._openStream("gone", Permanence::Permanent); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code(), 2);
}

TEST_F(Store, StreamsThatCannotBeFilesAreRefused) {
    // As root, modes do not stop a write; a file where the folder should be does.
    std::filesystem::remove_all(folder.file("locker"));
    std::ofstream(folder.file("locker")) << "not a folder";
    // Nothing can be created below a plain file. The refused call must leave no row behind, or the
    // index would list a stream without a file.
    auto e = raised<pl::storage::StorageError>([&] { store._createStream("song", Permanence::Permanent); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 5);
    EXPECT_EQ(indexed(false), 0);

    // Stream names become file names, so empty names, slashes and leading dots are refused.
    // Opening gives code 4 and not the 2 of an unknown name, so the name is judged before the
    // index is searched. _streamExists answers false and does not throw.
    for (const char* name : {"", "../user.db", "a/b", ".hidden", "..", "/etc/passwd"}) {
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { store._createStream(name, Permanence::Temporary); },
                 [&] { store._openStream(name, Permanence::Temporary); },
                 [&] { store._removeStream(name, Permanence::Temporary); },
             }) {
            auto refused = raised<pl::storage::StorageError>(call);
            ASSERT_TRUE(refused) << name;
            EXPECT_EQ(refused->code(), 4) << name;
        }
        EXPECT_FALSE(store._streamExists(name, Permanence::Temporary)) << name;
    }
    // Seen from tmp, ../user.db is the store's own database, which _removeStream must not have
    // deleted.
    EXPECT_TRUE(std::filesystem::exists(folder.file("user.db")));
    EXPECT_EQ(indexed(true), 0);
}

// With f0 to f49 and new there are 51 streams, so f0, used longest ago, goes. Opening f1 gives it
// a current use time, and the next creation takes f2 in its place.
TEST_F(Store, TemporaryMediaArePrunedToTheFiftyMostRecentlyUsed) {
    oldTempFiles(50);
    store._createStream("new", Permanence::Temporary);
    EXPECT_EQ(indexed(), 50);
    EXPECT_FALSE(std::filesystem::exists(mediaFile("f0")));
    EXPECT_TRUE(std::filesystem::exists(mediaFile("f1")));
    EXPECT_TRUE(std::filesystem::exists(mediaFile("new")));

    // Opening a file makes it recent: f1 outlives f2, f3, ... which are newer but unused.
    store._openStream("f1", Permanence::Temporary);
    store._createStream("newer", Permanence::Temporary);
    EXPECT_TRUE(std::filesystem::exists(mediaFile("f1")));
    EXPECT_FALSE(std::filesystem::exists(mediaFile("f2")));
    EXPECT_EQ(indexed(), 50);

    // Permanent media are never pruned.
    for (int i = 0; i < 3; ++i)
        store._createStream("keep" + std::to_string(i), Permanence::Permanent);
    EXPECT_EQ(indexed(false), 3);
}

// The first creation makes 61 rows: new and f59 to f11 are the fifty to keep, f10 to f1 are
// removed, and f0 is left over, which gives 51. The second makes 52: newer, new and f59 to f12
// stay, f11 and f0 go, which gives 50.
TEST_F(Store, PruningRemovesAtMostTenPerCreatedStream) {
    oldTempFiles(60);
    store._createStream("new", Permanence::Temporary);
    EXPECT_EQ(indexed(), 51);
    std::vector<std::string> onDisk = tempNamesOnDisk();
    EXPECT_EQ(onDisk.size(), 51u);
    // The ten after the fifty newest go; the very oldest waits for the next round.
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(std::filesystem::exists(mediaFile("f" + std::to_string(i)))) << i;
    EXPECT_TRUE(std::filesystem::exists(mediaFile("f0")));
    store._createStream("newer", Permanence::Temporary);
    EXPECT_EQ(indexed(), 50);
    EXPECT_EQ(tempNamesOnDisk().size(), 50u);
    EXPECT_FALSE(std::filesystem::exists(mediaFile("f0")));
}

// Streams with equal use times need some other order to decide which is oldest, and the new one
// must not lose. Names run down from n99 to n40, so a tie settled by name could pick the newcomer.
// Pruning begins with the 51st stream, n49.
TEST_F(Store, ABurstOfNewStreamsNeverPrunesTheOneJustCreated) {
    // Created within the same second, each new name sorting before the others.
    for (int i = 99; i >= 40; --i) {
        std::string name = "n" + std::to_string(i);
        auto out = store._createStream(name, Permanence::Temporary);
        ASSERT_TRUE(std::filesystem::exists(mediaFile(name))) << name;
        // Opening needs the index row as well as the file, so this fails if pruning took either.
        ASSERT_TRUE(store._openStream(name, Permanence::Temporary)) << name;
    }
    EXPECT_EQ(indexed(), 50);
}

TEST(StoreModes, FolderAndUserFileArePrivateOnEveryOpen) {
    dravik::test::StoreFolder folder;
    ::chmod(folder.file("").c_str(), 0755);
    ::chmod(folder.file("user.db").c_str(), 0644);
    // The modes were widened just before, so the private ones found below can only come from
    // opening the store.
    zu_pl::StorageStrategy store(folder.dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder.file("user.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

namespace {
// Rows of the table that SQLite still reads from the file, one after another: the reference
// the salvage is held to.
int readableRows(const std::string& path, const std::string& table) {
    pl::ref::sql::Database db(path);
    int rows = 0;
    // Damage ends the count but not the test: rows read before the error still count, and a table
    // that cannot be queried at all gives 0.
    try {
        // With this on, SQLite treats the schema as loaded even if part of it cannot be read, so
        // tables it did find can still be queried.
        db.execute("PRAGMA writable_schema = ON");
        auto statement = db.prepare("SELECT * FROM " + table);
        while (statement->step())
            ++rows;
    } catch (const pl::Error&) {
    }
    return rows;
}
}  // namespace

// A user.db cut short is moved aside (kept) and a new store takes over every row that can
// still be read of it; a whole store is left alone.
TEST(StoreRecovery, ADamagedUserStoreIsSetAsideAndItsReadableRowsKept) {
    dravik::test::StoreFolder folder;
    {
        // The block closes this store before its file is checked, locked and cut.
        zu_pl::StorageStrategy store(folder.dir.path());
        EXPECT_TRUE(store._userStoreReadsWhole());
        store._save(
            JSONNode::parse(R"({"__pl_type__":"user","user_id":1,"refresh_token":"t","first_name":"","last_name":"",)"
                            R"("country_code":"","authenticated":"true"})"));
        for (int id = 1; id <= 200; ++id) {
            JSONNode event = JSONNode::parse(
                R"({"__pl_type__":"playEvent","user_id":1,"song_id":2,"play_guid":"g","play_source":"deck",)"
                R"("play_action":"play","play_from":0,"play_to":0,"play_when":2})");
            event.set("event_id", id);
            store._save(event);
        }
    }
    EXPECT_TRUE(pl::ref::setAsideDamagedStoreFiles(folder.dir.path(), true).empty()) << "a whole store stays";
    const std::string userDb = folder.file("user.db");
    {
        // Another connection writing it: a check that cannot read it finds no damage.
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(userDb.c_str(), &writer), SQLITE_OK);
        // The exclusive lock keeps other connections from reading the file. The check must take
        // that for a busy store and not a damaged one, or a sound file would be moved away while
        // in use.
        ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_TRUE(pl::ref::setAsideDamagedStoreFiles(folder.dir.path(), true).empty()) << "a busy store stays";
        EXPECT_TRUE(std::filesystem::exists(userDb));
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
    }
    // Keeps the first two thirds, rounded down: 40960 bytes would become 27306. The file header at
    // the start survives, and the pages at the end are lost.
    std::filesystem::resize_file(userDb, std::filesystem::file_size(userDb) * 2 / 3);
    // Counted before the file is moved, as nothing is at this path afterwards. How many rows
    // survive depends on where the cut falls, so the salvage is compared with these counts and not
    // with 1 and 200.
    const int users = readableRows(userDb, "users");
    const int events = readableRows(userDb, "play_events");

    const std::vector<pl::ref::DamagedStoreFile> damaged = pl::ref::setAsideDamagedStoreFiles(folder.dir.path(), false);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].schema, "main");
    EXPECT_FALSE(std::filesystem::exists(userDb));
    ASSERT_TRUE(std::filesystem::exists(damaged[0].movedTo));
    struct stat info {};
    ASSERT_EQ(::stat(damaged[0].movedTo.c_str(), &info), 0);
    // The mask picks the bits of group and others, who must have no access at all.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "it still holds the sign-in";

    zu_pl::StorageStrategy fresh(folder.dir.path());
    EXPECT_TRUE(fresh._userStoreReadsWhole());
    // Only users and play_events were filled, so their readable rows are all there is to carry
    // over. The fetches below then show that the rows are in the new store and not merely counted.
    EXPECT_EQ(fresh._salvage(damaged[0]), users + events);
    EXPECT_EQ(static_cast<int>(fresh._fetch("user", "authenticated", "true").size()), users);
    EXPECT_EQ(static_cast<int>(fresh._fetch("playEvent", "user_id", 1).size()), events);
    // If both counts were 0, the comparisons above would hold with nothing salvaged.
    EXPECT_GT(users + events, 0) << "a cut of a third leaves something to read";
}
