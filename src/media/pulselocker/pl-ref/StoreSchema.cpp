/*
 * Composes the SQL text that creates the store's three databases at their current version and the
 * steps that lift older content and user files. Nothing is executed here: the caller runs the
 * scripts on a connection where content and storage are attached beside main. Creation and upgrade
 * share the helpers for tables, views and the updated_on column, so a change to a helper alters
 * both the new store and the older steps that use it. Each script writes the user_version it leads
 * to, and the steps must run in ascending order because each builds on the columns and views of
 * the one before.
 */
#include "media/pulselocker/pl-ref/StoreSchema.h"

namespace pl::ref::schema {
namespace {
// One image table of the content file: the owner's id, a size name and its URL.
std::string imageTable(const std::string& owner) {
    // "artist" gives content.artist_images with artist_id referencing artists(artist_id), so owner
    // must be a singular whose plural only adds an s. Saving a second URL for the same owner and
    // size replaces the first. REFERENCES takes no schema prefix because a foreign key stays
    // within its own file.
    return "CREATE TABLE content." + owner + "_images ( " + owner + "_id INTEGER NOT NULL REFERENCES " + owner + "s(" +
           owner + "_id) ON DELETE CASCADE, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE(" + owner +
           "_id, size) ON CONFLICT REPLACE );\n";
}

// An owner's images as one JSON object text mapping size to URL, "{}" for none;
// json_group_object escapes what it writes, so a quote or backslash in a URL stays
// inside its text. Read per owner row (alias o) through the image table's unique index.
std::string imagesOf(const std::string& owner) {
    // An aggregate without GROUP BY returns one row even when nothing matches, so an owner without
    // images keeps its row in the view, which a plain join would drop.
    return "( SELECT json_group_object(size, url) FROM " + owner + "_images i WHERE i." + owner + "_id = o." + owner +
           "_id )";
}

// Without the flag the view suits version 2, whose artists table has no updated_on yet; a view
// naming a missing column fails when it is read.
std::string artistView(bool withUpdatedOn) {
    return std::string("CREATE VIEW content.artist_view AS SELECT artist_id, artist_name, ") +
           (withUpdatedOn ? "updated_on, " : "") + imagesOf("artist") + " AS images FROM artists o;\n";
}

std::string labelView(bool withUpdatedOn) {
    return std::string("CREATE VIEW content.label_view AS SELECT label_id, label_name, ") +
           (withUpdatedOn ? "updated_on, " : "") + imagesOf("label") + " AS images FROM labels o;\n";
}

// The last columns differ by version: no release_type at version 3, the creation
// script puts it last, step three to four before album_art.
enum class ReleaseTail { ArtOnly, ArtThenType, TypeThenArt };

std::string releaseView(ReleaseTail tail) {
    std::string art = imagesOf("release") + " AS album_art";
    // ArtThenType ends the list with "album_art, release_type", TypeThenArt with "release_type,
    // album_art". Reading by column name gives the same result for both; reading by position does
    // not.
    std::string columns = tail == ReleaseTail::ArtOnly       ? art
                          : tail == ReleaseTail::ArtThenType ? art + ", release_type"
                                                             : "release_type, " + art;
    return "CREATE VIEW content.release_view AS SELECT release_id, release_title, updated_on, parental_advisory, "
           "release_date, label_id, " +
           columns + " FROM releases o;\n";
}

// The item id alone is unique, not the pair with the user: linking song 7 to user 1 and then to
// user 2 leaves only the row (7, 2). The item id has no foreign key, as the items live in the
// content file and SQLite keys cannot cross files.
std::string userLinkTable(const std::string& table, const std::string& idColumn) {
    return "CREATE TABLE " + table + " ( " + idColumn +
           " INTEGER NOT NULL, user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE, UNIQUE(" +
           idColumn + ") ON CONFLICT REPLACE );\n";
}

// The name is a parameter so that userStep1To2 can build the table beside the old play_events
// before taking its place.
std::string playEventsTable(const std::string& name) {
    return "CREATE TABLE " + name +
           " ( event_id INTEGER NOT NULL PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE "
           "CASCADE, song_id INTEGER NOT NULL, play_guid CHAR(37) NOT NULL, play_source VARCHAR(31) NOT NULL, "
           "play_action VARCHAR(31) NOT NULL, play_from INTEGER NOT NULL, play_to INTEGER NOT NULL, play_when "
           "INTEGER NOT NULL );\n";
}

// SQLite adds a NOT NULL column to an existing table only with a non-null default, so the default
// lets this one text serve both CREATE TABLE and ALTER TABLE.
const char* const kUpdatedOn = "updated_on VARCHAR(30) NOT NULL DEFAULT ''";
}  // namespace

// With foreign keys enforced, deleting a label takes its releases and songs along, and deleting a
// release takes its songs. Deleting an artist removes only the song_artists links and its images,
// so the songs stay. song_artist_view has one row per song and artist pair, hence none for a song
// without artists.
std::string contentCreation() {
    // In CREATE INDEX the schema goes before the index name; SQLite's syntax allows no prefix on
    // the table name after ON.
    return "PRAGMA content.user_version = " + std::to_string(kContentVersion) +
           ";\n"
           "PRAGMA content.encoding = 'UTF-8';\n"
           "CREATE TABLE content.artists ( artist_id INTEGER NOT NULL PRIMARY KEY, artist_name VARCHAR(127) NOT "
           "NULL, " +
           kUpdatedOn + " );\n" + imageTable("artist") +
           "CREATE TABLE content.labels ( label_id INTEGER NOT NULL PRIMARY KEY, label_name VARCHAR(127) NOT NULL, " +
           kUpdatedOn + " );\n" + imageTable("label") +
           "CREATE TABLE content.releases ( release_id INTEGER NOT NULL PRIMARY KEY, release_title VARCHAR(127) NOT "
           "NULL, " +
           kUpdatedOn +
           ", release_type VARCHAR(15) NOT NULL DEFAULT '', parental_advisory BOOLEAN, release_date DATE, label_id "
           "INTEGER REFERENCES labels(label_id) ON DELETE CASCADE );\n" +
           imageTable("release") +
           "CREATE TABLE content.songs ( song_id INTEGER NOT NULL PRIMARY KEY, song_title VARCHAR(127) NOT NULL, " +
           kUpdatedOn +
           ", duration INTEGER, track INTEGER, disk INTEGER, bpm REAL, song_key VARCHAR(10), parental_advisory "
           "BOOLEAN, release_id INTEGER REFERENCES releases(release_id) ON DELETE CASCADE, label_id INTEGER "
           "REFERENCES labels(label_id) ON DELETE CASCADE );\n"
           "CREATE TABLE content.song_territories ( song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE "
           "CASCADE, territory CHAR(2) NOT NULL, UNIQUE(song_id, territory) ON CONFLICT IGNORE );\n"
           "CREATE TABLE content.song_artists ( song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE CASCADE, "
           "artist_id INTEGER NOT NULL REFERENCES artists(artist_id) ON DELETE CASCADE, UNIQUE(song_id, artist_id) ON "
           "CONFLICT IGNORE );\n"
           "CREATE INDEX content.artists_artist_name_idx ON artists(artist_name);\n"
           "CREATE INDEX content.labels_label_name_idx ON labels(label_name);\n"
           "CREATE INDEX content.releases_release_title_idx ON releases(release_title);\n"
           "CREATE INDEX content.songs_song_title_idx ON songs(song_title);\n" +
           artistView(true) + labelView(true) + releaseView(ReleaseTail::ArtThenType) +
           "CREATE VIEW content.song_artist_view AS SELECT song_id, artist_id, artist_name, images FROM song_artists "
           "JOIN artist_view USING(artist_id);\n";
}

// A name is unique per is_temp, so one file name can be indexed both as temporary and as
// permanent. Indexing the same pair again replaces the row, which then gets a new file_id unless
// one is given.
std::string storageCreation() {
    return "PRAGMA storage.user_version = " + std::to_string(kStorageVersion) +
           ";\n"
           "PRAGMA storage.encoding = 'UTF-8';\n"
           "CREATE TABLE storage.files ( file_id INTEGER PRIMARY KEY AUTOINCREMENT, file_name VARCHAR(255) NOT NULL, "
           "is_temp BOOLEAN NOT NULL, last_accessed_date DATETIME NOT NULL DEFAULT NOW, created_date DATETIME NOT "
           "NULL DEFAULT NOW, UNIQUE(file_name, is_temp) ON CONFLICT REPLACE );\n";
}

// Names without a schema are created in main, the user file. A repeated song in a playlist is
// ignored, so song 5 saved at rank 1 and again at rank 9 keeps rank 1, and changing a rank takes
// an update or a delete first. A repeated playlist in user_playlists replaces its row instead.
// locker_songs is unique per song and user, so unlike the userLinkTable tables it lets several
// users hold the same song.
std::string userCreation() {
    return "PRAGMA user_version = " + std::to_string(kUserVersion) +
           ";\n"
           "PRAGMA encoding = 'UTF-8';\n"
           "CREATE TABLE users ( user_id INTEGER NOT NULL PRIMARY KEY, refresh_token VARCHAR(700) NOT NULL UNIQUE, "
           "first_name VARCHAR(100), last_name VARCHAR(100), country_code CHAR(2), authenticated VARCHAR(5) );\n"
           "CREATE TABLE playlists ( playlist_id INTEGER NOT NULL PRIMARY KEY, playlist_name VARCHAR(127) NOT NULL, "
           "last_updated_date DATETIME, created_date DATETIME );\n"
           "CREATE TABLE playlist_songs ( playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id) ON DELETE "
           "CASCADE, song_id INTEGER NOT NULL, rank INTEGER NOT NULL, UNIQUE(playlist_id, song_id) ON CONFLICT "
           "IGNORE );\n"
           "CREATE TABLE user_playlists ( playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id) ON DELETE "
           "CASCADE, user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE, rank INTEGER NOT NULL, "
           "UNIQUE(playlist_id) ON CONFLICT REPLACE );\n" +
           userLinkTable("user_artists", "artist_id") + userLinkTable("user_labels", "label_id") +
           userLinkTable("user_releases", "release_id") + userLinkTable("user_songs", "song_id") +
           userLinkTable("user_charts", "chart_id") + playEventsTable("play_events") +
           "CREATE TABLE locker_songs ( song_id INTEGER NOT NULL, user_id INTEGER NOT NULL REFERENCES users(user_id) "
           "ON DELETE CASCADE, UNIQUE(song_id, user_id) ON CONFLICT IGNORE );\n";
}

// The flags tell whether main already has these tables, since a DELETE on a missing table would
// fail the script. Songs and labels are emptied rather than kept with nulls in the new columns,
// and the user's playlists and locker songs go with them. label_view and label_images are created
// without a prior drop, so they must not exist yet.
std::string contentStep1To2(bool mainHasPlaylists, bool mainHasLockerSongs) {
    return imageTable("label") + labelView(false) + "DROP VIEW IF EXISTS content.artist_view;\n" + artistView(false) +
           "ALTER TABLE content.songs ADD COLUMN disk INTEGER;\n"
           "ALTER TABLE content.songs ADD COLUMN bpm REAL;\n"
           "ALTER TABLE content.songs ADD COLUMN song_key VARCHAR(10);\n"
           "ALTER TABLE content.songs ADD COLUMN label_id INTEGER REFERENCES labels(label_id) ON DELETE CASCADE;\n"
           "DELETE FROM content.songs;\n"
           "DELETE FROM content.labels;\n" +
           (mainHasPlaylists ? "DELETE FROM main.playlists;\n" : "") +
           (mainHasLockerSongs ? "DELETE FROM main.locker_songs;\n" : "") + "PRAGMA content.user_version = 2;\n";
}

std::string contentStep2To3() {
    std::string text;
    for (const char* table : {"artists", "labels", "releases", "songs"})
        text += std::string("ALTER TABLE content.") + table + " ADD COLUMN " + kUpdatedOn + ";\n";
    // SQLite cannot alter a view, so each is dropped and created again to gain the new column.
    // release_type arrives only in the next step, hence ArtOnly.
    return text +
           "DROP VIEW IF EXISTS content.artist_view;\n"
           "DROP VIEW IF EXISTS content.label_view;\n"
           "DROP VIEW IF EXISTS content.release_view;\n" +
           artistView(true) + labelView(true) + releaseView(ReleaseTail::ArtOnly) +
           "PRAGMA content.user_version = 3;\n";
}

// Existing releases take the column's default. The view made here orders its last two columns
// differently from a newly created store, so queries on release_view have to name their columns.
std::string contentStep3To4() {
    return "ALTER TABLE content.releases ADD COLUMN release_type VARCHAR(15) NOT NULL DEFAULT '';\n"
           "DROP VIEW IF EXISTS content.release_view;\n" +
           releaseView(ReleaseTail::TypeThenArt) + "PRAGMA content.user_version = 4;\n";
}

// Rebuilds the table because SQLite cannot change column constraints in place. SELECT * copies by
// position, so the old table must have the same nine columns in the same order. The copy must
// precede the drop, and the drop the rename. The version is written first, so the script needs one
// transaction around it: otherwise a failed copy would leave the file marked as version 2.
std::string userStep1To2() {
    return "PRAGMA user_version = 2;\n" + playEventsTable("new_play_events") +
           "INSERT INTO new_play_events SELECT * FROM play_events;\n"
           "DROP TABLE play_events;\n"
           "ALTER TABLE new_play_events RENAME TO play_events;\n";
}

// Existing users get null names, and the four link tables start empty. ADD COLUMN appends, so in
// an upgraded file the names follow the older columns instead of standing third and fourth as in
// userCreation.
std::string userStep2To3() {
    return "ALTER TABLE users ADD COLUMN first_name VARCHAR(100);\n"
           "ALTER TABLE users ADD COLUMN last_name VARCHAR(100);\n" +
           userLinkTable("user_artists", "artist_id") + userLinkTable("user_labels", "label_id") +
           userLinkTable("user_releases", "release_id") + userLinkTable("user_songs", "song_id") +
           "PRAGMA user_version = 3;\n";
}
}  // namespace pl::ref::schema
