// Store construction: the folder, the three files and their schema from new, and
// the upgrade of files written by earlier versions of the store.
#include "media/pulselocker/pl-ref/StorageStrategy.h"
#include "media/pulselocker/pl-ref/sql/Database.h"

#include "ErrorCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using dravik::test::raised;
using dravik::test::TempDir;
using pl::ref::sql::Database;

namespace {
using Names = std::vector<std::string>;

// Files as earlier store versions left them, written independently of the store's scripts.
const char* const kContentV1 =
    "CREATE TABLE artists ( artist_id INTEGER NOT NULL PRIMARY KEY, artist_name VARCHAR(127) NOT NULL );"
    "CREATE TABLE artist_images ( artist_id INTEGER NOT NULL, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL,"
    "  UNIQUE(artist_id, size) ON CONFLICT REPLACE );"
    "CREATE TABLE labels ( label_id INTEGER NOT NULL PRIMARY KEY, label_name VARCHAR(127) NOT NULL );"
    "CREATE TABLE releases ( release_id INTEGER NOT NULL PRIMARY KEY, release_title VARCHAR(127) NOT NULL,"
    "  parental_advisory BOOLEAN, release_date DATE, label_id INTEGER );"
    "CREATE TABLE release_images ( release_id INTEGER NOT NULL, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL,"
    "  UNIQUE(release_id, size) ON CONFLICT REPLACE );"
    "CREATE TABLE songs ( song_id INTEGER NOT NULL PRIMARY KEY, song_title VARCHAR(127) NOT NULL, duration INTEGER,"
    "  track INTEGER, parental_advisory BOOLEAN, release_id INTEGER );"
    "CREATE TABLE song_territories ( song_id INTEGER NOT NULL, territory CHAR(2) NOT NULL );"
    "CREATE TABLE song_artists ( song_id INTEGER NOT NULL, artist_id INTEGER NOT NULL );"
    "CREATE VIEW artist_view AS SELECT artist_id, artist_name FROM artists;"
    "CREATE VIEW release_view AS SELECT release_id, release_title FROM releases;"
    "INSERT INTO artists VALUES (1, 'kept');"
    "INSERT INTO labels VALUES (2, 'dropped at 1 to 2');"
    "INSERT INTO songs VALUES (3, 'dropped at 1 to 2', 0, 0, 0, 0);"
    "PRAGMA user_version = 1;";
// Runs on top of kContentV1 to make a version 2 file. Unlike the store's own step from 1 to 2, it
// keeps the label and song rows, so a file that starts at 2 still has them to lose.
const char* const kContentV1ToV2 =
    "CREATE TABLE label_images ( label_id INTEGER NOT NULL, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL );"
    "CREATE VIEW label_view AS SELECT label_id, label_name, NULL AS images FROM labels;"
    "DROP VIEW artist_view; CREATE VIEW artist_view AS SELECT artist_id, artist_name, NULL AS images FROM artists;"
    "ALTER TABLE songs ADD COLUMN disk INTEGER; ALTER TABLE songs ADD COLUMN bpm REAL;"
    "ALTER TABLE songs ADD COLUMN song_key VARCHAR(10); ALTER TABLE songs ADD COLUMN label_id INTEGER;"
    "PRAGMA user_version = 2;";
// Runs after the two scripts above. The DEFAULT '' is needed because SQLite refuses to add a NOT
// NULL column without a non-null default. The two views name their columns one by one, so they are
// made anew to show updated_on.
const char* const kContentV2ToV3 =
    "ALTER TABLE artists ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';"
    "ALTER TABLE labels ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';"
    "ALTER TABLE releases ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';"
    "ALTER TABLE songs ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';"
    "DROP VIEW artist_view; DROP VIEW label_view;"
    "CREATE VIEW artist_view AS SELECT artist_id, artist_name, updated_on, NULL AS images FROM artists;"
    "CREATE VIEW label_view AS SELECT label_id, label_name, updated_on, NULL AS images FROM labels;"
    "PRAGMA user_version = 3;";

// One playlist, one locker song and two play events with differing values go in, so that the
// upgrade test can tell which rows were kept and whether the events came through unchanged.
const char* const kUserV1 =
    "CREATE TABLE users ( user_id INTEGER NOT NULL PRIMARY KEY, refresh_token VARCHAR(700) NOT NULL UNIQUE,"
    "  country_code CHAR(2), authenticated VARCHAR(5) );"
    "CREATE TABLE playlists ( playlist_id INTEGER NOT NULL PRIMARY KEY, playlist_name VARCHAR(127) NOT NULL,"
    "  last_updated_date DATETIME, created_date DATETIME );"
    "CREATE TABLE locker_songs ( song_id INTEGER NOT NULL, user_id INTEGER NOT NULL );"
    "CREATE TABLE play_events ( event_id INTEGER PRIMARY KEY, user_id INTEGER, song_id INTEGER, play_guid CHAR(37),"
    "  play_source VARCHAR(31), play_action VARCHAR(31), play_from INTEGER, play_to INTEGER, play_when INTEGER );"
    "INSERT INTO users VALUES (7, 'token', 'US', 'true');"
    "INSERT INTO playlists VALUES (8, 'p', '', '');"
    "INSERT INTO locker_songs VALUES (9, 7);"
    "INSERT INTO play_events VALUES (1, 7, 9, 'g1', 'locker', 'play', 0, 10, 100);"
    "INSERT INTO play_events VALUES (2, 7, 9, 'g2', 'locker', 'pause', 10, 20, 200);"
    "PRAGMA user_version = 1;";
// Here version 2 differs from version 1 in its number alone; the tables and rows stay those of
// kUserV1.
const char* const kUserV1ToV2 = "PRAGMA user_version = 2;";

// Paths of one store inside its own temporary folder. The Pulselocker folder does not exist until
// write() or a store makes it, so a test can choose which files the store finds.
struct StoreFiles {
    TempDir dir;
    std::string folder() const { return dir.path() + "/Pulselocker"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }

    // Makes the folder first, because this runs before any store has. The connection is a
    // temporary that ends with the statement, so it is gone before the store opens the file.
    void write(const std::string& name, const std::string& sql) {
        std::filesystem::create_directories(folder());
        Database(file(name)).execute(sql);
    }
};

// The three files of a store as one connection, the way the store sees them.
struct Inspect {
    Database db;
    // The file opened first is SQLite's "main" schema, so user.db answers to "main" and to
    // unqualified names such as playlists, while the other two need their prefix. Build this after
    // the files have been made.
    explicit Inspect(const StoreFiles& files) : db(files.file("user.db")) {
        db.execute("ATTACH DATABASE '" + files.file("content.db") + "' AS content;");
        db.execute("ATTACH DATABASE '" + files.file("storage.db") + "' AS storage;");
    }
    // Each attached file carries its own user_version, so the schema name decides which file's
    // number is read.
    int version(const std::string& schema) { return db.get<int>("PRAGMA " + schema + ".user_version"); }
    // Column names in declared order, for views as well as tables: table_info gives one row per
    // column, with the name in its second field. A table that does not exist gives an empty list.
    Names columns(const std::string& schema, const std::string& table) {
        Names names;
        for (const auto& row : db.execute("PRAGMA " + schema + ".table_info(" + table + ");"))
            names.push_back(row[1]);
        return names;
    }
    // Sorted by name, so that a result can be compared with a fixed list. For "index" it also
    // returns the automatic indexes SQLite makes for UNIQUE constraints.
    Names objects(const std::string& schema, const std::string& type) {
        Names names;
        for (const auto& row :
             db.execute("SELECT name FROM " + schema + ".sqlite_master WHERE type = '" + type + "' ORDER BY name;"))
            names.push_back(row[0]);
        return names;
    }
    int count(const std::string& table) { return db.get<int>("SELECT count(*) FROM " + table + ";"); }
};

// Order and extra names do not matter: {"a", "b", "c"} has all of {"c", "a"}. An empty wanted list
// gives true.
bool hasAll(const Names& have, const Names& wanted) {
    for (const auto& name : wanted)
        if (std::find(have.begin(), have.end(), name) == have.end()) return false;
    return true;
}
}  // namespace

// The store lives in a block of its own, so it is destroyed before its files are inspected.
TEST(StoreSchema, NewStoreMakesFoldersFilesAndCurrentSchema) {
    StoreFiles files;
    { pl::ref::StorageStrategy store(files.dir.path()); }
    for (const char* name : {"tmp", "locker"})
        EXPECT_TRUE(std::filesystem::is_directory(files.file(name))) << name;
    struct stat info {};
    // An assertion that stops the test, since info holds nothing useful if stat fails. The mask
    // 0777 below drops the file type bits and leaves the permissions: the owner's alone, 0700 for
    // the folder and 0600 for user.db.
    ASSERT_EQ(::stat(files.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(files.file("user.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Inspect inspect(files);
    // New files get 5, 1 and 5, whereas upgraded ones stop at 4 for content and 3 for user, so the
    // numbers also tell which way a file was made.
    EXPECT_EQ(inspect.version("content"), 5);
    EXPECT_EQ(inspect.version("storage"), 1);
    EXPECT_EQ(inspect.version("main"), 5);
    EXPECT_EQ(inspect.objects("content", "table"),
              (Names{"artist_images", "artists", "label_images", "labels", "release_images", "releases", "song_artists",
                     "song_territories", "songs"}));
    EXPECT_EQ(inspect.objects("content", "view"),
              (Names{"artist_view", "label_view", "release_view", "song_artist_view"}));
    // Checked as a subset, because SQLite may add automatic indexes of its own to the list.
    EXPECT_TRUE(hasAll(inspect.objects("content", "index"), {"artists_artist_name_idx", "labels_label_name_idx",
                                                             "releases_release_title_idx", "songs_song_title_idx"}));
    EXPECT_EQ(inspect.objects("main", "table"),
              (Names{"locker_songs", "play_events", "playlist_songs", "playlists", "user_artists", "user_charts",
                     "user_labels", "user_playlists", "user_releases", "user_songs", "users"}));
    EXPECT_EQ(inspect.columns("storage", "files"),
              (Names{"file_id", "file_name", "is_temp", "last_accessed_date", "created_date"}));
    // In a new file album_art comes before release_type; in an upgraded one the two are the other
    // way round.
    EXPECT_EQ(inspect.columns("content", "release_view"),
              (Names{"release_id", "release_title", "updated_on", "parental_advisory", "release_date", "label_id",
                     "album_art", "release_type"}));
}

TEST(StoreSchema, ViewsKeepReleasesWithoutImagesAndEscapeImageTexts) {
    StoreFiles files;
    { pl::ref::StorageStrategy store(files.dir.path()); }
    Inspect inspect(files);
    // Release 1 gets no image row at all, and artist 2 gets two, the second with a double quote in
    // its url: u"2.
    inspect.db.execute(
        "INSERT INTO content.releases (release_id, release_title) VALUES (1, 'bare');"
        "INSERT INTO content.artists (artist_id, artist_name) VALUES (2, 'a');"
        "INSERT INTO content.artist_images VALUES (2, 's1', 'u1'), (2, 's2', 'u\"2');");
    // A view that joined the images strictly would lose release 1; it must stay, with an empty
    // JSON object. Values are compared as texts, so the id is "1".
    EXPECT_EQ(inspect.db.execute("SELECT release_id, album_art FROM content.release_view;"),
              (Database::Rows{{"1", "{}"}}));
    // Both images are gathered into one object keyed by size. The raw string holds a real
    // backslash: the quote in u"2 must come out escaped for the result to be valid JSON.
    EXPECT_EQ(inspect.db.execute("SELECT images FROM content.artist_view;"),
              (Database::Rows{{R"({"s1":"u1","s2":"u\"2"})"}}));
}

TEST(StoreSchema, OlderFilesAreUpgradedStepByStep) {
    // Where the files start. The two numbers are set apart from each other, because the store must
    // cope with files at different versions.
    struct Case {
        int contentFrom;
        int userFrom;  // 0: no user file yet
    };
    for (const Case c : {Case{1, 1}, Case{1, 0}, Case{2, 2}, Case{3, 1}}) {
        SCOPED_TRACE("content " + std::to_string(c.contentFrom) + ", user " + std::to_string(c.userFrom));
        StoreFiles files;
        // The scripts are joined, each needing the tables of the one before: from 3, the file runs
        // through versions 1, 2 and 3 and keeps the last number.
        std::string content = kContentV1;
        if (c.contentFrom >= 2) content += kContentV1ToV2;
        if (c.contentFrom >= 3) content += kContentV2ToV3;
        files.write("content.db", content);
        if (c.userFrom >= 1) files.write("user.db", std::string(kUserV1) + (c.userFrom >= 2 ? kUserV1ToV2 : ""));

        { pl::ref::StorageStrategy store(files.dir.path()); }

        Inspect inspect(files);
        EXPECT_EQ(inspect.version("content"), 4);
        EXPECT_EQ(inspect.version("storage"), 1);
        // A user file that was there ends at 3. With userFrom 0 the store makes a new one, which
        // gets 5 even though the content beside it is upgraded.
        EXPECT_EQ(inspect.version("main"), c.userFrom ? 3 : 5);
        EXPECT_TRUE(hasAll(inspect.objects("content", "table"), {"label_images"}));
        for (const char* table : {"artists", "labels", "releases", "songs"})
            EXPECT_TRUE(hasAll(inspect.columns("content", table), {"updated_on"})) << table;
        EXPECT_TRUE(hasAll(inspect.columns("content", "songs"), {"disk", "bpm", "song_key", "label_id"}));
        EXPECT_TRUE(hasAll(inspect.columns("content", "releases"), {"release_type"}));
        // The exact order matters here: release_type stands before album_art, unlike in a new
        // file.
        EXPECT_EQ(inspect.columns("content", "release_view"),
                  (Names{"release_id", "release_title", "updated_on", "parental_advisory", "release_date", "label_id",
                         "release_type", "album_art"}));
        EXPECT_EQ(inspect.columns("content", "artist_view"),
                  (Names{"artist_id", "artist_name", "updated_on", "images"}));
        EXPECT_EQ(inspect.columns("content", "label_view"), (Names{"label_id", "label_name", "updated_on", "images"}));
        // The artist row survives from each starting version, while labels and songs are lost when
        // content starts at 1.
        EXPECT_EQ(inspect.count("content.artists"), 1);
        EXPECT_EQ(inspect.count("content.songs"), c.contentFrom == 1 ? 0 : 1);
        EXPECT_EQ(inspect.count("content.labels"), c.contentFrom == 1 ? 0 : 1);
        if (c.userFrom) {
            // What happens to these user rows follows the content file's version, not the user
            // file's: cases {1, 1} and {3, 1} both start with user version 1, yet the first ends
            // with no rows and the second keeps its one.
            EXPECT_EQ(inspect.count("playlists"), c.contentFrom == 1 ? 0 : 1);
            EXPECT_EQ(inspect.count("locker_songs"), c.contentFrom == 1 ? 0 : 1);
            EXPECT_TRUE(hasAll(inspect.columns("main", "users"), {"first_name", "last_name"}));
            Names tables = inspect.objects("main", "table");
            EXPECT_TRUE(hasAll(tables, {"user_artists", "user_labels", "user_releases", "user_songs"}));
            // A new user file has user_charts, but an upgraded one does not. With a single wanted
            // name, a false result means that the table is absent.
            EXPECT_FALSE(hasAll(tables, {"user_charts"}));
            // Both events must keep their ids, actions and times in each case with a user file,
            // including those where the playlists are emptied.
            EXPECT_EQ(inspect.db.execute("SELECT event_id, play_action, play_when FROM play_events ORDER BY event_id;"),
                      (Database::Rows{{"1", "play", "100"}, {"2", "pause", "200"}}));
        }
    }
}

TEST(StoreSchema, CurrentFilesRunNoScript) {
    StoreFiles files;
    { pl::ref::StorageStrategy store(files.dir.path()); }
    {
        Inspect inspect(files);
        inspect.db.execute(
            "INSERT INTO content.labels (label_id, label_name) VALUES (1, 'l');"
            "PRAGMA content.user_version = 4; PRAGMA user_version = 3;");
    }
    { pl::ref::StorageStrategy store(files.dir.path()); }
    Inspect inspect(files);
    // Unchanged numbers after a second opening show that 4 and 3 count as current and are not
    // raised to 5.
    EXPECT_EQ(inspect.version("content"), 4);
    EXPECT_EQ(inspect.version("main"), 3);
    // The marker label would be gone if a script had made the table anew.
    EXPECT_EQ(inspect.count("content.labels"), 1);
}

TEST(StoreSchema, FailingScriptLeavesEveryVersionUnchanged) {
    StoreFiles files;
    // A version-1 play events table whose rows cannot be copied into the rebuilt table.
    files.write("user.db",
                "CREATE TABLE users ( user_id INTEGER PRIMARY KEY, refresh_token TEXT, country_code TEXT,"
                " authenticated TEXT ); CREATE TABLE play_events ( event_id INTEGER PRIMARY KEY, song_id INTEGER );"
                "PRAGMA user_version = 1;");
    auto e = raised<pl::ref::sql::ExecutionError>([&] { pl::ref::StorageStrategy store(files.dir.path()); });
    // Stops here if nothing was raised, because e is dereferenced next.
    ASSERT_TRUE(e);
    EXPECT_NE(e->message().find("Failed to execute '"), std::string::npos);
    Inspect inspect(files);
    // A file whose version was never set reads 0. Content and storage must be back at that,
    // although the script that fails concerns the user file.
    EXPECT_EQ(inspect.version("content"), 0);
    EXPECT_EQ(inspect.version("storage"), 0);
    EXPECT_EQ(inspect.version("main"), 1);
    // No half-made schema may remain: content has no tables, and play_events below still has its
    // two original columns, so a later start finds the files as this one did.
    EXPECT_TRUE(inspect.objects("content", "table").empty());
    EXPECT_EQ(inspect.columns("main", "play_events"), (Names{"event_id", "song_id"}));
}
