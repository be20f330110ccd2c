/*
 * Saves, fetches and removes users, playlists, play events and the link rows that join them to
 * other records. Records with one key describe their columns in a RecordFetch and read through
 * fetchRecord, while link tables read through linkRows, which returns integer columns only. A
 * playlist is the one record here that spans tables: its save writes the row, the songs and their
 * links inside one savepoint, and its fetch follows the links back. Operations that a link table
 * cannot serve end in refuse.
 */
#include "media/pulselocker/pl-ref/sql/UserQueryCollections.h"

#include "media/pulselocker/pl-ref/sql/CollectionSupport.h"
#include "media/pulselocker/pl-ref/sql/ContentQueryCollections.h"
#include "media/pulselocker/pl-ref/sql/Identifier.h"
#include "media/pulselocker/pl-ref/sql/Transaction.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include <utility>

namespace pl::ref::sql {
using pl::storage::NotFoundError;
using Kind = ColumnKind;

namespace {
// The list sets both the SELECT order and the member names of the fetched object. "authenticated"
// is read as text because authenticatedText stores it as text, so a saved boolean true comes back
// as the string "true".
const RecordFetch kUser{"users",
                        "user_id",
                        {{"user_id", Kind::Integer},
                         {"refresh_token", Kind::Text},
                         {"first_name", Kind::Text},
                         {"last_name", Kind::Text},
                         {"country_code", Kind::Text},
                         {"authenticated", Kind::Text}}};
// Songs are not a column here; PlaylistQueryCollection::fetch adds them from playlist_songs.
const RecordFetch kPlaylist{"playlists",
                            "playlist_id",
                            {{"playlist_id", Kind::Integer},
                             {"playlist_name", Kind::Text},
                             {"last_updated_date", Kind::Text},
                             {"created_date", Kind::Text}}};
const RecordFetch kPlayEvent{"play_events",
                             "event_id",
                             {{"event_id", Kind::Integer},
                              {"user_id", Kind::Integer},
                              {"song_id", Kind::Integer},
                              {"play_guid", Kind::Text},
                              {"play_source", Kind::Text},
                              {"play_action", Kind::Text},
                              {"play_from", Kind::Integer},
                              {"play_to", Kind::Integer},
                              {"play_when", Kind::Integer}}};

// Being noreturn lets the fetch overrides that call it end without a return value. The code tells
// the refused operations apart: 3 and 4, for instance, are the two refused fetches of playlist
// songs.
[[noreturn]] void refuse(int64_t code, const char* type) {
    throw SQLError(code, std::string("Invalid operation for ") + type + " type.");
}

// Rows of a link table: every column an integer, named as in the SELECT.
std::vector<JSONNode> linkRows(Database& database, const std::string& sql, const std::vector<std::string>& columns,
                               long long value) {
    // The sql must hold exactly one placeholder, and columns must name the selected columns in the
    // same order, since values are matched by position. No matching row gives an empty list, not
    // an error; callers that need a row check for that themselves.
    std::vector<JSONNode> out;
    auto statement = database.prepare(sql);
    // SQLite counts parameters from 1 but result columns from 0, hence the 1 here and the index
    // from 0 below.
    statement->bind(1, value);
    while (statement->step()) {
        PlainMembers plain;
        for (std::size_t i = 0; i < columns.size(); ++i)
            plain[columns[i]] = statement->column<long long>(static_cast<int>(i));
        out.push_back(objectFrom(plain));
    }
    return out;
}

// The sign-in state is kept as the text the service sent; a JSON boolean is kept as its word.
std::string authenticatedText(const JSONNode& object) {
    // A boolean is turned into its word first; other kinds go through asString.
    JSONNode value = object.at("authenticated");
    if (value.kind() == JSONNode::Kind::Boolean) return value.asBool() ? "true" : "false";
    return value.asString();
}
}  // namespace

// Users --------------------------------------------------------------------

UserQueryCollection::UserQueryCollection(Database& database) : SingleIdQueryCollection(database, "user_id", "users") {}

// REPLACE makes a repeated save of the same user overwrite the stored row. The arguments follow
// the column list by position, so the two must change together.
void UserQueryCollection::save(const JSONNode& object) {
    database
        .prepare(
            "REPLACE INTO users (   user_id, refresh_token, first_name, last_name, country_code, authenticated) "
            "VALUES ( ?, ?, ?, ?, ?, ? )")
        ->execute(object.intAt("user_id"), object.textAt("refresh_token"), object.textAt("first_name"),
                  object.textAt("last_name"), object.textAt("country_code"), authenticatedText(object));
}

// A user has no nested collections, so the shallow flag changes nothing.
JSONNode UserQueryCollection::fetch(long long id, bool) {
    return objectFrom(fetchRecord(database, kUser, id, 9, "No user found with given id"));
}

void UserQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM users WHERE user_id = ?")->execute(id);
}

// Playlists ----------------------------------------------------------------

PlaylistQueryCollection::PlaylistQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "playlist_id", "playlists") {}

void PlaylistQueryCollection::save(const JSONNode& object) {
    // This path is a single statement, so it needs no savepoint of its own.
    if (!object.has("created_date")) {
        database.prepare("REPLACE INTO playlists ( playlist_id, playlist_name, last_updated_date ) VALUES ( ?, ?, ? )")
            ->execute(object.intAt("playlist_id"), object.textAt("playlist_name"), object.textAt("last_updated_date"));
        return;
    }
    // If a later step throws, the destructor rolls back to this savepoint, so a playlist is not
    // left stored with only some of its songs.
    Transaction transaction(database);
    transaction.begin();
    long long id = object.intAt("playlist_id");
    database
        .prepare(
            "REPLACE INTO playlists (   playlist_id, playlist_name, last_updated_date, created_date) VALUES ( ?, ?, "
            "?, ? )")
        ->execute(id, object.textAt("playlist_name"), object.textAt("last_updated_date"),
                  object.textAt("created_date"));
    if (object.has("songs")) {
        SongQueryCollection songs(database);
        PlaylistSongQueryCollection links(database);
        // One link object serves the whole loop. Its zeros are placeholders: song_id and rank are
        // overwritten before each save, and only playlist_id stays the same.
        JSONNode link = JSONNode::object();
        link.set("playlist_id", id);
        link.set("song_id", 0);
        link.set("rank", 0);
        for (const JSONNode& song : object.at("songs").elements()) {
            // The song goes in before the link that refers to it. The rank comes from the song's
            // own "rank" member, not from its position in the array: a song listed first with rank
            // 5 is linked with rank 5. A song without that member raises AccessError, which undoes
            // the whole save.
            songs.save(song);
            link.set("song_id", song.intAt("song_id"));
            link.set("rank", song.intAt("rank"));
            links.save(link);
        }
    }
    // Has to stay the last step, because work done after it would no longer be undone by the
    // rollback.
    transaction.commit();
}

// With shallow set, the object has no "songs" member at all; otherwise a playlist without links
// gets an empty array. A NotFoundError from a song's fetch is not caught here, so the playlist
// fails as a whole, and a keyed or pattern fetch then leaves it out of its list.
JSONNode PlaylistQueryCollection::fetch(long long id, bool shallow) {
    JSONNode playlist = objectFrom(fetchRecord(database, kPlaylist, id, 5, "No playlist found with given id"));
    const long long playlistId = playlist.intAt("playlist_id");
    if (!shallow) {
        SongQueryCollection songCollection(database);
        JSONNode songs = JSONNode::array();
        // The order of the array comes from this query: links with ranks 2, 0 and 1 yield the
        // songs ranked 0, 1, 2. The ids are collected before the songs are fetched.
        for (long long songId : firstColumn<long long>(
                 database, "SELECT song_id FROM playlist_songs WHERE playlist_id = ? ORDER BY rank", playlistId))
            songs.push(songCollection.fetch(songId, false));
        playlist.set("songs", std::move(songs));
    }
    return playlist;
}

void PlaylistQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM playlists WHERE playlist_id = ?")->execute(id);
}

// Play events --------------------------------------------------------------

PlayEventQueryCollection::PlayEventQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "event_id", "play_events") {}

// The members are read before the insert runs, so an event lacking one raises AccessError and
// stores nothing.
void PlayEventQueryCollection::save(const JSONNode& object) {
    database
        .prepare(
            "INSERT INTO play_events (   event_id, user_id, song_id, play_guid, play_source, play_action, play_from,  "
            " play_to, play_when) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ? )")
        ->execute(object.intAt("event_id"), object.intAt("user_id"), object.intAt("song_id"),
                  object.textAt("play_guid"), object.textAt("play_source"), object.textAt("play_action"),
                  object.intAt("play_from"), object.intAt("play_to"), object.intAt("play_when"));
}

JSONNode PlayEventQueryCollection::fetch(long long id, bool) {
    return objectFrom(fetchRecord(database, kPlayEvent, id, 4, "No play event found with given id."));
}

void PlayEventQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM play_events WHERE event_id = ?")->execute(id);
}

// Playlist songs -----------------------------------------------------------

void PlaylistSongQueryCollection::save(const JSONNode& object) {
    // Takes the same three members that PlaylistQueryCollection::save puts in its link object.
    database.prepare("REPLACE INTO playlist_songs ( playlist_id, song_id, rank ) VALUES ( ?, ?, ? )")
        ->execute(object.intAt("playlist_id"), object.intAt("song_id"), object.intAt("rank"));
}

// A link is named by a pair of ids, so one id cannot pick out a single object.
JSONNode PlaylistSongQueryCollection::fetch(long long, bool) {
    refuse(3, "playlistSong");
}

// The key chooses the direction: "playlist_id" lists the songs of one playlist, "song_id" the
// playlists that hold one song. The rows carry their rank but are not sorted by it.
std::vector<JSONNode> PlaylistSongQueryCollection::fetch(const std::string& key, long long id, bool) {
    return linkRows(database,
                    "SELECT playlist_id, song_id, rank FROM playlist_songs WHERE " + checkedIdentifier(key) + " = ?",
                    {"playlist_id", "song_id", "rank"}, id);
}

std::vector<JSONNode> PlaylistSongQueryCollection::fetch(const std::string&, const std::string&, bool) {
    refuse(4, "playlistSong");
}

void PlaylistSongQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM playlist_songs WHERE playlist_id = ?")->execute(id);
}

// Drops one link and leaves the playlist's others. Only the two ids are read, so an object without
// "rank" will do.
void PlaylistSongQueryCollection::remove(const JSONNode& object) {
    database.prepare("DELETE FROM playlist_songs WHERE playlist_id = ? AND song_id = ?")
        ->execute(object.intAt("playlist_id"), object.intAt("song_id"));
}

// User playlists -----------------------------------------------------------

void UserPlaylistQueryCollection::save(const JSONNode& object) {
    database.prepare("REPLACE INTO user_playlists ( user_id, playlist_id, rank ) VALUES ( ?, ?, ? )")
        ->execute(object.intAt("user_id"), object.intAt("playlist_id"), object.intAt("rank"));
}

// Looks up by playlist id, not user id. Should several rows match, the first one the database
// returns is the result.
JSONNode UserPlaylistQueryCollection::fetch(long long id, bool) {
    auto rows = linkRows(database, "SELECT user_id, playlist_id, rank FROM user_playlists WHERE playlist_id = ?",
                         {"user_id", "playlist_id", "rank"}, id);
    if (rows.empty()) throw NotFoundError(10, "No user playlist with given id.");
    return rows.front();
}

// With key "user_id" this lists one user's playlists, in no set order; a caller that wants them
// ranked sorts by the "rank" member.
std::vector<JSONNode> UserPlaylistQueryCollection::fetch(const std::string& key, long long id, bool) {
    return linkRows(database,
                    "SELECT user_id, playlist_id, rank FROM user_playlists WHERE " + checkedIdentifier(key) + " = ?",
                    {"user_id", "playlist_id", "rank"}, id);
}

std::vector<JSONNode> UserPlaylistQueryCollection::fetch(const std::string&, const std::string&, bool) {
    refuse(6, "userPlaylist");
}

// The id is a playlist's, so the link goes whichever user it belongs to; the overload below also
// matches the user.
void UserPlaylistQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM user_playlists WHERE playlist_id = ?")->execute(id);
}

void UserPlaylistQueryCollection::remove(const JSONNode& object) {
    database.prepare("DELETE FROM user_playlists WHERE user_id = ? AND playlist_id = ?")
        ->execute(object.intAt("user_id"), object.intAt("playlist_id"));
}

// Locker songs -------------------------------------------------------------

void LockerQueryCollection::save(const JSONNode& object) {
    database.prepare("INSERT INTO locker_songs ( user_id, song_id ) VALUES ( ?, ? )")
        ->execute(object.intAt("user_id"), object.intAt("song_id"));
}

JSONNode LockerQueryCollection::fetch(long long, bool) {
    refuse(1, "lockerSong");
}

// Key "user_id" gives the contents of one locker, "song_id" the users who hold that song.
std::vector<JSONNode> LockerQueryCollection::fetch(const std::string& key, long long id, bool) {
    return linkRows(database, "SELECT user_id, song_id FROM locker_songs WHERE " + checkedIdentifier(key) + " = ?",
                    {"user_id", "song_id"}, id);
}

std::vector<JSONNode> LockerQueryCollection::fetch(const std::string&, const std::string&, bool) {
    refuse(2, "lockerSong");
}

// Here the id is a user's, unlike the playlist links above, where it is a playlist's. Passing a
// song id would empty the locker of the user with that number.
void LockerQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM locker_songs WHERE user_id = ?")->execute(id);
}

void LockerQueryCollection::remove(const JSONNode& object) {
    database.prepare("DELETE FROM locker_songs WHERE user_id = ? AND song_id = ?")
        ->execute(object.intAt("user_id"), object.intAt("song_id"));
}

// User links ---------------------------------------------------------------

DualIdQueryCollection::DualIdQueryCollection(Database& database, const std::string& firstWord,
                                             const std::string& secondWord)
    : database(database),
      tableName(checkedIdentifier(firstWord + "_" + secondWord + "s")),
      firstIdColumn(firstWord + "_id"),
      secondIdColumn(secondWord + "_id"),
      saveSql("REPLACE INTO " + tableName + " ( " + firstIdColumn + ", " + secondIdColumn + " ) VALUES ( ?, ? )"),
      fetchSql("SELECT " + firstIdColumn + ", " + secondIdColumn + " FROM " + tableName + " WHERE " + secondIdColumn +
               " = ?"),
      fetchByKeyPrefix("SELECT " + firstIdColumn + ", " + secondIdColumn + " FROM " + tableName + " WHERE ") {}

// The statement was put together in the constructor: the words "user" and "artist" give "REPLACE
// INTO user_artists ( user_id, artist_id ) VALUES ( ?, ? )". The first id must therefore be bound
// first.
void DualIdQueryCollection::save(const JSONNode& object) {
    database.prepare(saveSql)->execute(object.intAt(firstIdColumn), object.intAt(secondIdColumn));
}

// The id is matched against the second column, so for "user" and "artist" it is an artist id.
JSONNode DualIdQueryCollection::fetch(long long id, bool) {
    auto rows = linkRows(database, fetchSql, {firstIdColumn, secondIdColumn}, id);
    if (rows.empty()) throw NotFoundError(10, "No user artist with given id.");
    return rows.front();
}

// The prefix ends after "WHERE ", so the checked key completes it: "user_id" lists all links of
// one user. The column names passed along must keep the order used in the prefix.
std::vector<JSONNode> DualIdQueryCollection::fetch(const std::string& key, long long id, bool) {
    return linkRows(database, fetchByKeyPrefix + checkedIdentifier(key) + " = ?", {firstIdColumn, secondIdColumn}, id);
}

std::vector<JSONNode> DualIdQueryCollection::fetch(const std::string&, const std::string&, bool) {
    refuse(7, "connector");
}

// Matches the second id alone, as fetch(id) does. The names joined into the SQL come from the
// constructor's words, not from the caller of this method.
void DualIdQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM " + tableName + " WHERE " + secondIdColumn + " = ?")->execute(id);
}

// Both ids must match, so the first id's links to other records stay.
void DualIdQueryCollection::remove(const JSONNode& object) {
    database.prepare("DELETE FROM " + tableName + " WHERE " + firstIdColumn + " = ? AND " + secondIdColumn + " = ?")
        ->execute(object.intAt(firstIdColumn), object.intAt(secondIdColumn));
}
}  // namespace pl::ref::sql
