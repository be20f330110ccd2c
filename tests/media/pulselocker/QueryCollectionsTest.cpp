// Records saved, fetched and removed through the query collections on a real store.
#include "media/pulselocker/pl-ref/sql/ContentQueryCollections.h"
#include "media/pulselocker/pl-ref/sql/UserQueryCollections.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include "ErrorCapture.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using dravik::test::raised;
using namespace pl::ref::sql;
using pl::JSONNode;

namespace {
// Member order does not matter here: compare as plain JSON values.
::testing::AssertionResult sameJson(const JSONNode& actual, const std::string& expected) {
    // Both sides go through nlohmann::json, whose objects compare without regard to member order.
    // Array order still counts, which is what lets the playlist case check the order of its songs.
    auto a = nlohmann::json::parse(actual.write());
    auto e = nlohmann::json::parse(expected);
    if (a == e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << a.dump() << "\n  expected: " << e.dump();
}

// Label 4, artist 9 and release 7 are shared by the songs built below, so saving several songs in
// one store meets the same label and release rows again.
const std::string kLabel =
    R"({"label_id":4,"label_name":"Label","updated_on":"l","images":{"small":"http://i/l.jpg"}})";
const std::string kArtist = R"({"artist_id":9,"artist_name":"Artist","updated_on":"a","images":{}})";
// The form of a release carried inside a song: it has no release_type and no parental_advisory.
const std::string kPartialRelease =
    R"({"release_id":7,"release_title":"Release","updated_on":"r","release_date":"2019-05-01",)"
    R"("album_art":{"small":"http://i/s.jpg"}})";
// What the store gives back when release 7 is known only through a song: the two absent members
// come out as an empty text and false.
const std::string kShallowRelease =
    R"({"release_id":7,"release_title":"Release","updated_on":"r","release_date":"2019-05-01",)"
    R"("release_type":"","parental_advisory":false,"album_art":{"small":"http://i/s.jpg"}})";

// Gives members without the surrounding braces, so that savedSong and fetchedSong can add their
// own nested parts. The title goes in unescaped and must already be valid inside a JSON string.
std::string songFields(long long id, const std::string& title) {
    return R"("song_id":)" + std::to_string(id) + R"(,"song_title":")" + title +
           R"(","updated_on":"s","duration":245,"track":3,"disk":1,"bpm":124.5,"song_key":"8A","parental_advisory":true)";
}

// A song as the service sends it; extra goes in before the closing brace.
std::string savedSong(long long id, const std::string& title = "Night Drive",
                      const std::string& artists = "[" + kArtist + "]",
                      const std::string& extra = R"(,"territories":["GB","US"])") {
    // The territories travel in extra, so a caller that passes its own extra, such as a rank,
    // drops them. The matching fetchedSong then has to expect an empty territories list.
    return "{" + songFields(id, title) + R"(,"label":)" + kLabel + R"(,"release":)" + kPartialRelease +
           R"(,"artists":)" + artists + extra + "}";
}

// The same song as the store gives it back.
std::string fetchedSong(long long id, const std::string& title = "Night Drive",
                        const std::string& artists = "[" + kArtist + "]",
                        const std::string& territories = R"(["GB","US"])") {
    // Differs from the saved form in two ways: the release has its defaults filled in, and
    // territories is present even when the song was saved without it.
    return "{" + songFields(id, title) + R"(,"label":)" + kLabel + R"(,"release":)" + kShallowRelease +
           R"(,"artists":)" + artists + R"(,"territories":)" + territories + "}";
}

// Gives each test an empty store of its own. The order of the members matters: store is built from
// folder, and since members are destroyed in reverse, the connection goes before the folder does.
struct Collections : ::testing::Test {
    dravik::test::StoreFolder folder;
    dravik::test::StoreConnection store{folder};
    Database& db = store.db;
};
}  // namespace

// Table-driven round trip: each case saves one JSON text, fetches it by id with false as the
// second argument, and compares the result with the expected text.
TEST_F(Collections, RecordsReadBackAsSaved) {
    struct Case {
        const char* name;
        std::function<QueryCollection*(Database&)> make;
        std::string saved;
        // The id handed to fetch, which need not be the first id in the record: the user playlist
        // case saves user 2 with playlist 3 and fetches by 3.
        long long id;
        std::string fetched;
    };
    // Made as their concrete types and kept for the run of the case.
    std::vector<std::shared_ptr<void>> keep;
    // The argument is a null pointer that is never dereferenced; only its type is used, to pick T.
    // This lets one table hold factories for different collection classes.
    auto make = [&](auto* typeTag) {
        using T = std::remove_pointer_t<decltype(typeTag)>;
        // The factory returns a plain pointer, and keep is the owner. A shared_ptr<void> made from
        // a shared_ptr<T> still destroys the object as a T, so no common owner type is needed.
        return [&keep](Database& database) -> QueryCollection* {
            auto collection = std::make_shared<T>(database);
            keep.push_back(collection);
            return collection.get();
        };
    };
    // Several expected texts differ from the saved ones on purpose. Playlist songs 21, 22, 23 with
    // ranks 3, 1, 2 come back as 22, 23, 21 and without their rank. A boolean sign-in state comes
    // back as the text "true". The song inside the full release shows that release's "album" and
    // true instead of the defaults in kShallowRelease. The play_to value 9000000000 does not fit
    // in 32 bits, so it catches a narrowed column or variable.
    const std::vector<Case> cases = {
        {"full song", make((SongQueryCollection*)nullptr), savedSong(11), 11, fetchedSong(11)},
        {"song with no artists", make((SongQueryCollection*)nullptr), savedSong(12, "t", "[]"), 12,
         fetchedSong(12, "t", "[]")},
        {"song without territories", make((SongQueryCollection*)nullptr), savedSong(13, "t", "[" + kArtist + "]", ""),
         13, fetchedSong(13, "t", "[" + kArtist + "]", "[]")},
        {"image URL with a quote and a backslash", make((ArtistQueryCollection*)nullptr),
         R"({"artist_id":5,"artist_name":"Q","updated_on":"","images":{"s":"http://x/\"q\\","l":"plain"}})", 5,
         R"({"artist_id":5,"artist_name":"Q","updated_on":"","images":{"s":"http://x/\"q\\","l":"plain"}})"},
        {"release without images", make((ReleaseQueryCollection*)nullptr),
         R"({"release_id":8,"release_title":"Bare","updated_on":"r","release_date":"d","release_type":"ep",)"
         R"("parental_advisory":false,"label":)" +
             kLabel + R"(,"album_art":{},"songs":[]})",
         8,
         R"({"release_id":8,"release_title":"Bare","updated_on":"r","release_date":"d","release_type":"ep",)"
         R"("parental_advisory":false,"label":)" +
             kLabel + R"(,"album_art":{},"songs":[]})"},
        {"release with its songs", make((ReleaseQueryCollection*)nullptr),
         R"({"release_id":7,"release_title":"Release","updated_on":"r","release_date":"2019-05-01",)"
         R"("release_type":"album","parental_advisory":true,"label":)" +
             kLabel + R"(,"album_art":{},"songs":[)" + savedSong(11) + "]}",
         7,
         R"({"release_id":7,"release_title":"Release","updated_on":"r","release_date":"2019-05-01",)"
         R"("release_type":"album","parental_advisory":true,"album_art":{"small":"http://i/s.jpg"},"label":)" +
             kLabel + R"(,"songs":[)" +
             fetchedSong(11).replace(fetchedSong(11).find(kShallowRelease), kShallowRelease.size(),
                                     R"({"release_id":7,"release_title":"Release","updated_on":"r",)"
                                     R"("release_date":"2019-05-01","release_type":"album","parental_advisory":true,)"
                                     R"("album_art":{"small":"http://i/s.jpg"}})") +
             "]}"},
        {"playlist ranks 3, 1, 2", make((PlaylistQueryCollection*)nullptr),
         R"({"playlist_id":3,"playlist_name":"P","last_updated_date":"u","created_date":"c","songs":[)" +
             savedSong(21, "a", "[]", R"(,"rank":3)") + "," + savedSong(22, "b", "[]", R"(,"rank":1)") + "," +
             savedSong(23, "c", "[]", R"(,"rank":2)") + "]}",
         3,
         R"({"playlist_id":3,"playlist_name":"P","last_updated_date":"u","created_date":"c","songs":[)" +
             fetchedSong(22, "b", "[]", "[]") + "," + fetchedSong(23, "c", "[]", "[]") + "," +
             fetchedSong(21, "a", "[]", "[]") + "]}"},
        {"user with a boolean sign-in state", make((UserQueryCollection*)nullptr),
         R"({"user_id":2,"refresh_token":"t","first_name":"F","last_name":"L","country_code":"US","authenticated":true})",
         2,
         R"({"user_id":2,"refresh_token":"t","first_name":"F","last_name":"L","country_code":"US","authenticated":"true"})"},
        {"play event", make((PlayEventQueryCollection*)nullptr),
         R"({"event_id":1,"user_id":2,"song_id":3,"play_guid":"g","play_source":"s","play_action":"play",)"
         R"("play_from":0,"play_to":9000000000,"play_when":5})",
         1,
         R"({"event_id":1,"user_id":2,"song_id":3,"play_guid":"g","play_source":"s","play_action":"play",)"
         R"("play_from":0,"play_to":9000000000,"play_when":5})"},
        {"user playlist by playlist id", make((UserPlaylistQueryCollection*)nullptr),
         R"({"user_id":2,"playlist_id":3,"rank":1})", 3, R"({"user_id":2,"playlist_id":3,"rank":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, because cases reuse ids: song 11 and release 7 appear in
        // more than one, and rows left by an earlier case could hide a save that wrote too little.
        dravik::test::StoreFolder caseFolder;
        dravik::test::StoreConnection caseStore(caseFolder);
        QueryCollection* collection = c.make(caseStore.db);
        collection->save(JSONNode::parse(c.saved));
        EXPECT_TRUE(sameJson(collection->fetch(c.id, false), c.fetched));
        // Destroys the collection while caseStore is still open. Without this, keep would hold it
        // past the end of the loop body, after the database it was made on has gone.
        keep.clear();
    }
    // Tested apart from the table because its constructor also takes the two names, which the make
    // helper cannot pass. The lookup by plain id uses the second name: 4 is the label, not the
    // user.
    DualIdQueryCollection userLabels(db, "user", "label");
    userLabels.save(JSONNode::parse(R"({"user_id":2,"label_id":4})"));
    EXPECT_TRUE(sameJson(userLabels.fetch(4, false), R"({"user_id":2,"label_id":4})"));
}

// Checks the member order that sameJson ignores: plain members sorted by name, from bpm to
// updated_on, then release, label, artists and territories in that fixed order.
TEST_F(Collections, FetchedObjectsListPlainMembersByNameThenNested) {
    SongQueryCollection songs(db);
    songs.save(JSONNode::parse(savedSong(11)));
    std::vector<std::string> names;
    songs.fetch(11, false).forEachMember([&](const std::string& name, const JSONNode&) { names.push_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"bpm", "disk", "duration", "parental_advisory", "song_id", "song_key",
                                               "song_title", "track", "updated_on", "release", "label", "artists",
                                               "territories"}));
    PlaylistQueryCollection playlists(db);
    // A playlist may be saved without a songs member, and a fetch with true as the second argument
    // gives back an object that has no such member either.
    playlists.save(
        JSONNode::parse(R"({"playlist_id":3,"playlist_name":"P","last_updated_date":"u","created_date":"c"})"));
    EXPECT_FALSE(playlists.fetch(3, true).has("songs"));
}

// Covers the two fetches that return a list: an integer value selects rows whose column equals it,
// and a text value is used as a pattern with % as the wildcard.
TEST_F(Collections, KeyedAndPatternFetches) {
    SongQueryCollection songs(db);
    songs.save(JSONNode::parse(savedSong(11, "Night Drive")));
    songs.save(JSONNode::parse(savedSong(12, "Morning")));
    songs.save(JSONNode::parse(savedSong(13, "DRIVE home")));
    // Sorts the ids so that the checks depend on which songs were found and not on the order in
    // which the store lists them.
    auto ids = [](const std::vector<JSONNode>& list) {
        std::vector<long long> out;
        for (const JSONNode& node : list)
            out.push_back(node.intAt("song_id"));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ids(songs.fetch("release_id", 7LL, false)), (std::vector<long long>{11, 12, 13}));
    // No match gives an empty list here, whereas a fetch by a single id raises NotFoundError when
    // nothing is found.
    EXPECT_TRUE(songs.fetch("release_id", 8LL, false).empty());
    // The pattern ignores letter case: "%drive%" finds "Night Drive" and "DRIVE home" but not
    // "Morning".
    EXPECT_EQ(ids(songs.fetch("song_title", std::string("%drive%"), false)), (std::vector<long long>{11, 13}));

    // A row whose object cannot be read whole (its label is gone) is left out.
    db.execute("UPDATE content.songs SET label_id = 99 WHERE song_id = 12;");
    EXPECT_EQ(ids(songs.fetch("release_id", 7LL, false)), (std::vector<long long>{11, 13}));

    // Keys become SQL text: only plain names pass.
    for (const char* key : {"song_id = 11 OR 1", "song_id;", "", "1song"}) {
        // The four keys break the rule in different ways: spaces and an operator, a semicolon, no
        // characters at all, and a leading digit. The error has to come even though the value 7 is
        // harmless.
        auto e = raised<SQLError>([&] { songs.fetch(key, 7LL, false); });
        EXPECT_TRUE(e) << key;
        // The same keys are tried on a link collection, so the rule is checked for both kinds of
        // collection.
        EXPECT_TRUE(raised<SQLError>([&] { LockerQueryCollection(db).fetch(key, 7LL, false); })) << key;
    }
}

TEST_F(Collections, NotFoundAndRefusedOperations) {
    // Used by both loops below: first for ids that are absent, then for operations a collection
    // does not offer. The second loop expects SQLError, in spite of the name of the struct.
    struct NotFound {
        std::function<void()> fetch;
        int64_t code;
        std::string message;
    };
    // Nothing is saved in this test, so id 5 is absent everywhere. The lambdas capture these
    // objects by reference, which works because they all live until the end of the test.
    ArtistQueryCollection artists(db);
    LabelQueryCollection labels(db);
    ReleaseQueryCollection releases(db);
    SongQueryCollection songs(db);
    PlayEventQueryCollection events(db);
    PlaylistQueryCollection playlists(db);
    UserQueryCollection users(db);
    DualIdQueryCollection userArtists(db, "user", "artist");
    DualIdQueryCollection userLabels(db, "user", "label");
    UserPlaylistQueryCollection userPlaylists(db);
    LockerQueryCollection locker(db);
    PlaylistSongQueryCollection playlistSongs(db);
    // The code tells the record kinds apart, except that 10 covers the user artist, user label and
    // user playlist links. The messages are compared exactly, including which of them end in a
    // full stop.
    for (const NotFound& c : std::vector<NotFound>{
             {[&] { artists.fetch(5, false); }, 1, "No artist found with given id."},
             {[&] { labels.fetch(5, false); }, 2, "No label found with id '5'."},
             {[&] { releases.fetch(5, false); }, 6, "No release found with given id."},
             {[&] { songs.fetch(5, false); }, 7, "No song found with given id."},
             {[&] { events.fetch(5, false); }, 4, "No play event found with given id."},
             {[&] { playlists.fetch(5, false); }, 5, "No playlist found with given id"},
             {[&] { users.fetch(5, false); }, 9, "No user found with given id"},
             {[&] { userArtists.fetch(5, false); }, 10, "No user artist with given id."},
             {[&] { userLabels.fetch(5, false); }, 10, "No user artist with given id."},
             {[&] { userPlaylists.fetch(5, false); }, 10, "No user playlist with given id."},
         }) {
        auto e = raised<pl::storage::NotFoundError>(c.fetch);
        // ASSERT and not EXPECT, because the next lines read through e and there is nothing to
        // read if no error of that type was raised.
        ASSERT_TRUE(e) << c.message;
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(e->message(), c.message);
    }
    // Link collections refuse pattern fetches, and locker and playlistSongs also refuse a fetch by
    // one id. The codes overlap with those above: 1 is a missing artist there and a refused locker
    // fetch here, so a caller must look at the error type before the code.
    for (const NotFound& c : std::vector<NotFound>{
             {[&] { locker.fetch(1, false); }, 1, "Invalid operation for lockerSong type."},
             {[&] { locker.fetch("user_id", std::string("%"), false); }, 2, "Invalid operation for lockerSong type."},
             {[&] { playlistSongs.fetch(1, false); }, 3, "Invalid operation for playlistSong type."},
             {[&] { playlistSongs.fetch("song_id", std::string("%"), false); }, 4,
              "Invalid operation for playlistSong type."},
             {[&] { userPlaylists.fetch("user_id", std::string("%"), false); }, 6,
              "Invalid operation for userPlaylist type."},
             {[&] { userArtists.fetch("user_id", std::string("%"), false); }, 7,
              "Invalid operation for connector type."},
         }) {
        auto e = raised<SQLError>(c.fetch);
        ASSERT_TRUE(e) << c.message;
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->typeName(), "SQLError");
    }
}

TEST_F(Collections, FailedSavesWriteNothing) {
    SongQueryCollection songs(db);
    std::string noLabelName = savedSong(11);
    // Cuts 21 characters: 12 for the quoted name, 1 for the colon, 7 for the quoted value and 1
    // for the comma. The text stays valid JSON, so the failure comes from the missing member and
    // not from parsing.
    noLabelName.replace(noLabelName.find(R"("label_name":"Label",)"), 21, "");
    auto e = raised<pl::json::AccessError>([&] { songs.save(JSONNode::parse(noLabelName)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "Key does not exist: \"label_name\".");
    // The fault sits in the nested label, yet the song, its release and its artist must be absent
    // as well: one bad part stops the whole save.
    for (const char* table : {"content.songs", "content.labels", "content.releases", "content.artists"})
        EXPECT_EQ(store.count(table), 0) << table;

    UserQueryCollection users(db);
    // An empty text is accepted as a value, as first_name, last_name and authenticated show; it is
    // the absent country_code that makes the save fail.
    auto u = raised<pl::json::AccessError>([&] {
        users.save(
            JSONNode::parse(R"({"user_id":1,"refresh_token":"t","first_name":"","last_name":"","authenticated":""})"));
    });
    ASSERT_TRUE(u);
    EXPECT_EQ(u->message(), "Key does not exist: \"country_code\".");
    EXPECT_EQ(store.count("users"), 0);

    // A playlist save is all or nothing, its songs and links included.
    PlaylistQueryCollection playlists(db);
    // Song 21 is complete, while song 22 has territories in place of the rank a playlist song
    // needs. With the bad song in second place, the zero counts show that nothing remains of the
    // playlist row or of song 21 either.
    EXPECT_TRUE(raised<pl::json::AccessError>([&] {
        playlists.save(
            JSONNode::parse(R"({"playlist_id":3,"playlist_name":"P","last_updated_date":"u","created_date":"c",)"
                            R"("songs":[)" +
                            savedSong(21, "a", "[]", R"(,"rank":1)") + "," + savedSong(22) + "]}"));
    }));
    for (const char* table : {"playlists", "playlist_songs", "content.songs"})
        EXPECT_EQ(store.count(table), 0) << table;

    // Without a creation date only the playlist row is written.
    playlists.save(JSONNode::parse(R"({"playlist_id":3,"playlist_name":"P","last_updated_date":"u","songs":[)" +
                                   savedSong(21, "a", "[]", R"(,"rank":1)") + "]}"));
    // A missing created_date is not an error, unlike the missing members above: the save succeeds
    // but passes over the songs list, although song 21 is complete and has a rank.
    EXPECT_EQ(store.count("playlists"), 1);
    EXPECT_EQ(store.count("playlist_songs") + store.count("content.songs"), 0);

    // Events can be added but not overwritten: a second save with event_id 1 raises an error and
    // the stored row keeps its first play_action.
    PlayEventQueryCollection events(db);
    const std::string event = R"({"event_id":1,"user_id":2,"song_id":3,"play_guid":"g","play_source":"s",)"
                              R"("play_action":"play","play_from":0,"play_to":1,"play_when":5})";
    events.save(JSONNode::parse(event));
    std::string changed = event;
    // The quotes on both sides make the search hit the value "play" and not the start of names
    // such as "play_guid", which come earlier in the text.
    changed.replace(changed.find("\"play\""), 6, "\"stop\"");
    EXPECT_TRUE(raised<PreparedStatementError>([&] { events.save(JSONNode::parse(changed)); }));
    EXPECT_EQ(events.fetch(1, false).textAt("play_action"), "play");
}

// Saving a parent record again has to update its row in place as far as its songs can tell: they
// stay stored, keep their links and show the new values.
TEST_F(Collections, ResavingALabelOrReleaseKeepsItsSongs) {
    SongQueryCollection songs(db);
    songs.save(JSONNode::parse(savedSong(11)));
    LabelQueryCollection labels(db);
    std::string renamed = kLabel;
    // The search is case-sensitive and includes the quotes, so it finds the 7 characters of the
    // value "Label" and not the member names label_id or label_name.
    renamed.replace(renamed.find("\"Label\""), 7, "\"Renamed\"");
    labels.save(JSONNode::parse(renamed));
    ReleaseQueryCollection releases(db);
    releases.save(JSONNode::parse(R"({"release_id":7,"release_title":"Release","updated_on":"r","release_date":"d",)"
                                  R"("release_type":"single","parental_advisory":false,"label":)" +
                                  renamed + R"(,"album_art":{},"songs":[]})"));
    // The song was not saved again, so the new label name and release type show that a fetch reads
    // them from the label and release rows and not from a copy kept with the song.
    JSONNode song = songs.fetch(11, false);
    EXPECT_EQ(song.at("label").textAt("label_name"), "Renamed");
    EXPECT_EQ(song.at("release").textAt("release_type"), "single");
    // The links written with song 11 must survive both saves: one row for artist 9, and two for
    // the territories GB and US.
    EXPECT_EQ(store.count("content.song_artists"), 1);
    EXPECT_EQ(store.count("content.song_territories"), 2);

    // A song that carries the partial form of its release leaves the full release as it was.
    songs.save(JSONNode::parse(savedSong(12)));
    JSONNode release = releases.fetch(7, false);
    EXPECT_EQ(release.textAt("release_type"), "single");
    EXPECT_EQ(release.at("label").textAt("label_name"), "Label");  // the song brought its label anew
    // Songs 11 and 12 both belong to release 7. Song 11 is still listed although the release was
    // saved with an empty songs list, so such a list does not detach songs already stored.
    EXPECT_EQ(release.at("songs").size(), 2u);
}

// Walks through the link collections. Removal by an object matches the ids in it, while removal by
// a plain number uses one id column, and which one depends on the collection.
TEST_F(Collections, LinksAreAddedOnceAndRemovedByTheirIds) {
    LockerQueryCollection locker(db);
    for (const char* link : {R"({"user_id":1,"song_id":10})", R"({"user_id":1,"song_id":10})",
                             R"({"user_id":1,"song_id":11})", R"({"user_id":2,"song_id":10})"})
        locker.save(JSONNode::parse(link));
    // Three of the four links are for user 1, but the pair 1 and 10 was given twice and counts
    // once, which leaves songs 10 and 11.
    EXPECT_EQ(locker.fetch("user_id", 1LL, false).size(), 2u);
    locker.remove(JSONNode::parse(R"({"user_id":1,"song_id":11})"));
    EXPECT_TRUE(sameJson(locker.fetch("user_id", 1LL, false).at(0), R"({"user_id":1,"song_id":10})"));
    // For the locker a plain number is the user id: the last song of user 1 goes, while the link
    // of user 2 to the same song stays.
    locker.remove(1);
    EXPECT_TRUE(locker.fetch("user_id", 1LL, false).empty());
    EXPECT_EQ(locker.fetch("song_id", 10LL, false).size(), 1u);

    DualIdQueryCollection userSongs(db, "user", "song");
    userSongs.save(JSONNode::parse(R"({"user_id":1,"song_id":10})"));
    userSongs.save(JSONNode::parse(R"({"user_id":2,"song_id":10})"));  // one row per song
    // The song id alone identifies a row here, unlike in the locker: saving user 2 with song 10
    // replaced the row of user 1.
    EXPECT_EQ(userSongs.fetch("user_id", 1LL, false).size(), 0u);
    // Both ids must match for a removal by object. The row for song 10 now belongs to user 2, so
    // this call removes nothing and the fetch below still finds it.
    userSongs.remove(JSONNode::parse(R"({"user_id":1,"song_id":10})"));
    EXPECT_EQ(userSongs.fetch(10, false).intAt("user_id"), 2);
    // Here the plain number is the second id, the song, as in the fetch by id above.
    userSongs.remove(10);
    userSongs.remove(10);  // nothing left: no error
    EXPECT_EQ(store.count("user_songs"), 0);

    PlaylistSongQueryCollection playlistSongs(db);
    for (const char* link :
         {R"({"playlist_id":3,"song_id":10,"rank":1})", R"({"playlist_id":3,"song_id":11,"rank":2})"})
        playlistSongs.save(JSONNode::parse(link));
    // The two ids are enough to remove a link; its rank need not be given. The plain number in the
    // later call is the playlist id and clears the rest of that playlist.
    playlistSongs.remove(JSONNode::parse(R"({"playlist_id":3,"song_id":10})"));
    EXPECT_EQ(playlistSongs.fetch("playlist_id", 3LL, false).size(), 1u);
    playlistSongs.remove(3);
    EXPECT_EQ(store.count("playlist_songs"), 0);

    SongQueryCollection songs(db);
    songs.save(JSONNode::parse(savedSong(11)));
    // An object holding only the id is enough for removal, although a save needs the full song.
    songs.remove(JSONNode::parse(R"({"song_id":11})"));
    EXPECT_EQ(store.count("content.songs"), 0);
    EXPECT_EQ(store.count("content.releases"), 1);  // removing a record deletes its own row only
}
