/*
 * Saves, fetches and removes artists, labels, releases and songs as JSON objects in the content
 * database. A save opens a Transaction, writes its own row and hands nested objects to the other
 * collections on the same Database, so a failure part way leaves no half-written object. A fetch
 * reads one row through a RecordFetch, takes out the link ids and replaces them with the objects
 * they lead to. Releases and songs refer to each other, so both directions need a stop: the
 * partial release form ends the recursion in saves, and the shallow flag ends it in fetches.
 */
#include "media/pulselocker/pl-ref/sql/ContentQueryCollections.h"

#include "media/pulselocker/pl-ref/sql/CollectionSupport.h"
#include "media/pulselocker/pl-ref/sql/Transaction.h"
#include "media/pulselocker/pl/StorageErrors.h"

#include <utility>

namespace pl::ref::sql {
using Kind = ColumnKind;

namespace {
// Column names double as member names in the fetched JSON, so renaming one here changes the object
// callers get. The view supplies images as one text column, while saves write them row by row to
// content.artist_images.
const RecordFetch kArtist{
    "content.artist_view",
    "artist_id",
    {{"artist_id", Kind::Integer}, {"artist_name", Kind::Text}, {"updated_on", Kind::Text}, {"images", Kind::Images}}};
const RecordFetch kLabel{
    "content.label_view",
    "label_id",
    {{"label_id", Kind::Integer}, {"label_name", Kind::Text}, {"updated_on", Kind::Text}, {"images", Kind::Images}}};
// label_id leads to the nested label and is no member of its own.
const RecordFetch kRelease{"content.release_view",
                           "release_id",
                           {{"release_id", Kind::Integer},
                            {"release_title", Kind::Text},
                            {"updated_on", Kind::Text},
                            {"parental_advisory", Kind::Boolean},
                            {"release_date", Kind::Text},
                            {"label_id", Kind::Integer},
                            {"album_art", Kind::Images},
                            {"release_type", Kind::Text}}};
// release_id and label_id lead to the nested release and label.
const RecordFetch kSong{"content.songs",
                        "song_id",
                        {{"song_id", Kind::Integer},
                         {"song_title", Kind::Text},
                         {"updated_on", Kind::Text},
                         {"duration", Kind::Integer},
                         {"track", Kind::Integer},
                         {"disk", Kind::Integer},
                         {"bpm", Kind::Real},
                         {"song_key", Kind::Text},
                         {"parental_advisory", Kind::Boolean},
                         {"release_id", Kind::Integer},
                         {"label_id", Kind::Integer}}};

// Artists and labels are stored alike: an id, a name and a date in one row, and images.
struct NamedRows {
    // idKey and nameKey are member names in the incoming object. The placeholders of row must stay
    // in the order id, name, date, and those of images in the order id, size, url, because values
    // are bound by position.
    const char* idKey;
    const char* nameKey;
    const char* row;
    const char* images;
};
const NamedRows kArtistRows{"artist_id", "artist_name",
                            "REPLACE INTO content.artists ( artist_id, artist_name, updated_on ) VALUES ( ?, ?, ? )",
                            "REPLACE INTO content.artist_images ( artist_id, size, url ) VALUES ( ?, ?, ? )"};
const NamedRows kLabelRows{"label_id", "label_name",
                           "REPLACE INTO content.labels ( label_id, label_name, updated_on ) VALUES ( ?, ?, ? )",
                           "REPLACE INTO content.label_images ( label_id, size, url ) VALUES ( ?, ?, ? )"};

// Writes the row and its images under one transaction, so a failure while saving images also
// undoes the row. Called from a song or release save, it nests as a savepoint and becomes
// permanent only when the outermost transaction commits.
void saveNamed(Database& database, const JSONNode& object, const NamedRows& rows) {
    Transaction transaction(database);
    transaction.begin();
    const long long id = object.intAt(rows.idKey);
    database.prepare(rows.row)->execute(id, object.textAt(rows.nameKey), object.textAt("updated_on"));
    saveImages(database, rows.images, id, object.at("images"));
    transaction.commit();
}

// Takes a link column out of the fetched members.
long long takeLink(PlainMembers& plain, const char* name) {
    // The column must be listed in the RecordFetch, since at() throws for a missing name. Call
    // this before objectFrom, or the bare id ends up as a member of the finished object.
    const long long id = plain.at(name).asInt();
    plain.erase(name);
    return id;
}
}  // namespace

// Artists ------------------------------------------------------------------

ArtistQueryCollection::ArtistQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "artist_id", "content.artists") {}

void ArtistQueryCollection::save(const JSONNode& object) {
    saveNamed(database, object, kArtistRows);
}

// The shallow flag has no effect here because an artist holds no nested objects. An unknown id
// throws NotFoundError with code 1.
JSONNode ArtistQueryCollection::fetch(long long id, bool) {
    return objectFrom(fetchRecord(database, kArtist, id, 1, "No artist found with given id."));
}

// An id without a row deletes nothing and raises no error.
void ArtistQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM content.artists WHERE artist_id = ?")->execute(id);
}

// Labels -------------------------------------------------------------------

LabelQueryCollection::LabelQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "label_id", "content.labels") {}

void LabelQueryCollection::save(const JSONNode& object) {
    saveNamed(database, object, kLabelRows);
}

// Ignores the shallow flag, as a label nests nothing. Release and song fetches call this too, so
// its NotFoundError with code 2 can come out of either of them.
JSONNode LabelQueryCollection::fetch(long long id, bool) {
    return objectFrom(fetchRecord(database, kLabel, id, 2, "No label found with id '" + std::to_string(id) + "'."));
}

void LabelQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM content.labels WHERE label_id = ?")->execute(id);
}

// Releases -----------------------------------------------------------------

ReleaseQueryCollection::ReleaseQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "release_id", "content.releases") {}

// The presence of "label" picks the form. With it, the label, the whole release row and the songs
// are written; without it, only the partial columns are. Album art is saved in both cases.
void ReleaseQueryCollection::save(const JSONNode& object) {
    long long id = object.intAt("release_id");
    Transaction transaction(database);
    transaction.begin();
    if (!object.has("label")) {
        // A song or a release's own songs carry this partial form; it must not wipe the
        // type, advisory flag and label that a full save of the same release wrote.
        database
            .prepare(
                "INSERT INTO content.releases ( release_id, release_title, updated_on, release_date ) VALUES ( ?, ?, "
                "?, ? ) ON CONFLICT(release_id) DO UPDATE SET release_title = excluded.release_title, updated_on = "
                "excluded.updated_on, release_date = excluded.release_date")
            ->execute(id, object.textAt("release_title"), object.textAt("updated_on"), object.textAt("release_date"));
    } else {
        // Kept in a local because it is needed twice: to save the label itself and to supply
        // label_id for the release row.
        JSONNode label = object.at("label");
        LabelQueryCollection(database).save(label);
        // REPLACE drops the old row and inserts a new one, so a column left out of this list would
        // lose its stored value. That is why the partial form above uses an upsert instead.
        database
            .prepare(
                "REPLACE INTO content.releases (   release_id, release_title, updated_on, release_type, "
                "parental_advisory, release_date,  label_id) VALUES ( ?, ?, ?, ?, ?, ?, ? )")
            ->execute(id, object.textAt("release_title"), object.textAt("updated_on"), object.textAt("release_type"),
                      object.boolAt("parental_advisory"), object.textAt("release_date"), label.intAt("label_id"));
        // Each song saves its own embedded release in turn. When that release has no "label" it
        // takes the partial branch, which saves no songs, so the recursion ends there and the
        // type, advisory flag and label just written survive.
        SongQueryCollection songs(database);
        for (const JSONNode& song : object.at("songs").elements())
            songs.save(song);
    }
    // Runs after either branch, still inside the transaction, so the art and the release row are
    // stored together or not at all.
    saveImages(database, "REPLACE INTO content.release_images ( release_id, size, url ) VALUES ( ?, ?, ? )", id,
               object.at("album_art"));
    transaction.commit();
}

// A shallow fetch returns only the release's own columns; a full one adds "label" and "songs".
// label_id is taken out in both cases, so a shallow release carries no trace of its label.
JSONNode ReleaseQueryCollection::fetch(long long id, bool shallow) {
    PlainMembers plain = fetchRecord(database, kRelease, id, 6, "No release found with given id.");
    const long long labelId = takeLink(plain, "label_id");
    const long long releaseId = plain.at("release_id").asInt();
    JSONNode release = objectFrom(plain);
    if (!shallow) {
        // A full fetch needs the label row to exist: the NotFoundError for a missing label ends
        // this fetch as well.
        release.set("label", LabelQueryCollection(database).fetch(labelId, false));
        JSONNode songs = JSONNode::array();
        // Every song fetched here asks for its release shallowly, which stops the cycle. For
        // release 5 with songs 10 and 11, the result holds both songs, each with a copy of release
        // 5 that has no label or songs.
        for (JSONNode& song : SongQueryCollection(database).fetch("release_id", releaseId, true))
            songs.push(std::move(song));
        release.set("songs", std::move(songs));
    }
    // With shallow set, this is the plain object built from the row.
    return release;
}

void ReleaseQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM content.releases WHERE release_id = ?")->execute(id);
}

// Songs --------------------------------------------------------------------

SongQueryCollection::SongQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "song_id", "content.songs") {}

// Writes the song, then its label, release, artists and territories, all in one transaction. The
// nested collections open their own transactions inside it.
void SongQueryCollection::save(const JSONNode& object) {
    long long id = object.intAt("song_id");
    Transaction transaction(database);
    transaction.begin();
    JSONNode release = object.at("release");
    JSONNode label = object.at("label");
    // The link ids come from the nested release and label objects, not from members of the song.
    // The row may go in before the rows it points to because foreign keys are not enforced.
    database
        .prepare(
            "REPLACE INTO content.songs (   song_id, song_title, updated_on, duration, track, disk, bpm,   song_key, "
            "parental_advisory, release_id, label_id) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )")
        ->execute(id, object.textAt("song_title"), object.textAt("updated_on"), object.intAt("duration"),
                  object.intAt("track"), object.intAt("disk"), object.doubleAt("bpm"), object.textAt("song_key"),
                  object.boolAt("parental_advisory"), release.intAt("release_id"), label.intAt("label_id"));
    LabelQueryCollection(database).save(label);
    ReleaseQueryCollection(database).save(release);
    ArtistQueryCollection artists(database);
    // Each artist is saved in full before it is linked to the song, so one song save also
    // refreshes the artist's name, date and images.
    for (const JSONNode& artist : object.at("artists").elements()) {
        artists.save(artist);
        database.prepare("REPLACE INTO content.song_artists ( song_id, artist_id ) VALUES ( ?, ? )")
            ->execute(id, artist.intAt("artist_id"));
    }
    // Territories are optional: an object without the member leaves the stored ones untouched.
    if (object.has("territories")) {
        for (const JSONNode& territory : object.at("territories").elements())
            database.prepare("REPLACE INTO content.song_territories ( song_id, territory ) VALUES ( ?, ? )")
                ->execute(id, territory.asString());
    }
    transaction.commit();
}

// Ignores its flag and always adds release, label, artists and territories. Asking for the release
// shallowly is what keeps a song from fetching its release's songs, and so itself, again.
JSONNode SongQueryCollection::fetch(long long id, bool) {
    PlainMembers plain = fetchRecord(database, kSong, id, 7, "No song found with given id.");
    const long long releaseId = takeLink(plain, "release_id");
    const long long labelId = takeLink(plain, "label_id");
    const long long songId = plain.at("song_id").asInt();
    JSONNode song = objectFrom(plain);
    song.set("release", ReleaseQueryCollection(database).fetch(releaseId, true));
    song.set("label", LabelQueryCollection(database).fetch(labelId, true));
    JSONNode artists = JSONNode::array();
    ArtistQueryCollection artistCollection(database);
    // The ids are read to the end before the loop starts, so the link statement is already
    // released when the artist fetches run. A song with artists 3 and 4 gives the list {3, 4},
    // then two separate fetches.
    for (long long artistId :
         firstColumn<long long>(database, "SELECT artist_id FROM content.song_artists WHERE song_id = ?", songId))
        artists.push(artistCollection.fetch(artistId, false));
    song.set("artists", std::move(artists));
    JSONNode territories = JSONNode::array();
    for (std::string& territory :
         firstColumn<std::string>(database, "SELECT territory FROM content.song_territories WHERE song_id = ?", songId))
        territories.push(std::move(territory));
    // Set even when no rows were found, so readers always get an array, possibly empty.
    song.set("territories", std::move(territories));
    return song;
}

// Deletes by id alone; an unknown id is no error.
void SongQueryCollection::remove(long long id) {
    database.prepare("DELETE FROM content.songs WHERE song_id = ?")->execute(id);
}
}  // namespace pl::ref::sql
