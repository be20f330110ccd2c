// The streaming-service store: a page of 100 full songs with their locker links
// saved in one batch (and the same rows by plain SQLite inserts in one
// transaction), one full song fetched from a 100k-song store, a playlist of 1000
// songs fetched, and opening the 100k-song store.

#include "BenchTool.h"
#include "media/pulselocker/pl-ref/StorageStrategy.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {
constexpr int kPage = 100;
constexpr int kSongs = 100'000;
constexpr int kPlaylistSongs = 1000;
constexpr int kUser = 1;

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or control
// character.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A song as the service sends it: its label and partial release with art, two artists, two territories.
pl::JSONNode song(long long id) {
    // Integer division makes songs share rows: ten to a release, a hundred to a label. Song 1234
    // gets release 123, label 12 and artists 1234 and 6234. First artists stay within 0 to 4999
    // and second ones within 5000 to 9999, so the two groups never overlap.
    long long release = id / 10, label = id / 100, artist = id % 5000;
    std::string art = R"({"small":"https://img.example/r)" + std::to_string(release) +
                      R"(s.jpg","large":"https://img.example/r)" + std::to_string(release) + R"(l.jpg"})";
    std::string text =
        R"({"__pl_type__":"song","song_id":)" + std::to_string(id) + R"(,"song_title":)" +
        quoted("Song number " + std::to_string(id)) +
        R"(,"updated_on":"2020-01-01T00:00:00Z","duration":245,"track":3,"disk":1,"bpm":124.5,"song_key":"8A",)"
        R"("parental_advisory":false,"label":{"label_id":)" +
        std::to_string(label) +
        R"(,"label_name":"Label","updated_on":"","images":{"small":"https://img.example/l.jpg"}},)"
        R"("release":{"release_id":)" +
        std::to_string(release) +
        R"(,"release_title":"Release","updated_on":"","release_date":"2019-01-01","album_art":)" + art +
        R"(},"artists":[{"artist_id":)" + std::to_string(artist) +
        R"(,"artist_name":"Artist","updated_on":"","images":{"small":"https://img.example/a.jpg"}},{"artist_id":)" +
        std::to_string(artist + 5000) +
        R"(,"artist_name":"Other","updated_on":"","images":{}}],"territories":["GB","US"]})";
    return pl::JSONNode::parse(text);
}

// _save takes no separate type argument, so the node carries its own type, as the song does.
pl::JSONNode lockerLink(long long songId) {
    pl::JSONNode link = pl::JSONNode::object();
    link.set("__pl_type__", "lockerSong");
    link.set("user_id", kUser);
    link.set("song_id", songId);
    return link;
}

// Saves songs firstId to firstId + 99, each followed by its locker link, and returns the seconds
// taken. The nodes are built and parsed before the clock starts, so only the store's work counts,
// the commit included.
double savePage(pl::ref::StorageStrategy& store, long long firstId) {
    std::vector<pl::JSONNode> songs, links;
    for (long long id = firstId; id < firstId + kPage; ++id) {
        songs.push_back(song(id));
        links.push_back(lockerLink(id));
    }
    auto start = bench::Clock::now();
    pl::ref::StorageStrategy::Batch batch(store);
    for (int i = 0; i < kPage; ++i) {
        store._save(songs[i]);
        store._save(links[i]);
    }
    batch.commit();
    return bench::secondsSince(start);
}

// A failure is printed and the run goes on, so a figure is only meaningful when nothing appeared
// on standard error.
void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "store bench: %s: %s\n", sql, sqlite3_errmsg(db));
}

// The rows of savePage, written by plain prepared inserts in one transaction.
double rawPage(sqlite3* db, long long firstId) {
    auto start = bench::Clock::now();
    // Without an explicit transaction SQLite would commit each of the page's 1,400 inserts (14
    // statements for 100 songs) by itself.
    exec(db, "BEGIN");
    // The statements share one numbering: ?1 song, ?2 release, ?3 label, ?4 first artist. Releases
    // use an upsert because ten songs share one: REPLACE would delete the row and reset the
    // columns not listed here. Names without the content prefix, such as locker_songs, resolve to
    // the main database.
    const char* texts[] = {
        "REPLACE INTO content.songs VALUES (?1, 'Song', '2020', 245, 3, 1, 124.5, '8A', 0, ?2, ?3)",
        "REPLACE INTO content.labels VALUES (?3, 'Label', '')",
        "REPLACE INTO content.label_images VALUES (?3, 'small', 'https://img.example/l.jpg')",
        "INSERT INTO content.releases (release_id, release_title, updated_on, release_date) VALUES (?2, 'Release', '', "
        "'2019-01-01') ON CONFLICT(release_id) DO UPDATE SET release_title = excluded.release_title",
        "REPLACE INTO content.release_images VALUES (?2, 'small', 'https://img.example/s.jpg')",
        "REPLACE INTO content.release_images VALUES (?2, 'large', 'https://img.example/l.jpg')",
        "REPLACE INTO content.artists VALUES (?4, 'Artist', '')",
        "REPLACE INTO content.artist_images VALUES (?4, 'small', 'https://img.example/a.jpg')",
        "REPLACE INTO content.song_artists VALUES (?1, ?4)",
        "REPLACE INTO content.artists VALUES (?4 + 5000, 'Other', '')",
        "REPLACE INTO content.song_artists VALUES (?1, ?4 + 5000)",
        "REPLACE INTO content.song_territories VALUES (?1, 'GB')",
        "REPLACE INTO content.song_territories VALUES (?1, 'US')",
        "INSERT INTO locker_songs (user_id, song_id) VALUES (1, ?1)",
    };
    std::vector<sqlite3_stmt*> statements;
    for (const char* text : texts) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, text, -1, &statement, nullptr);
        statements.push_back(statement);
    }
    for (long long id = firstId; id < firstId + kPage; ++id) {
        for (sqlite3_stmt* statement : statements) {
            // All four values are bound to every statement, used or not. For a statement whose
            // highest parameter is ?3, binding 4 just returns a range error and changes nothing.
            sqlite3_bind_int64(statement, 1, id);
            sqlite3_bind_int64(statement, 2, id / 10);
            sqlite3_bind_int64(statement, 3, id / 100);
            sqlite3_bind_int64(statement, 4, id % 5000);
            sqlite3_step(statement);
            // A statement that has been stepped must be reset before it accepts new bindings for
            // the next song.
            sqlite3_reset(statement);
        }
    }
    // Statements left unfinalized would make the later sqlite3_close refuse with a busy error.
    for (sqlite3_stmt* statement : statements)
        sqlite3_finalize(statement);
    exec(db, "COMMIT");
    return bench::secondsSince(start);
}

struct Folder {
    std::string path;
    Folder() {
        // mkdtemp replaces the X's in place, so it needs a writable buffer rather than a literal.
        std::string pattern = std::filesystem::temp_directory_path() / "dravik-store-bench-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path); }
};
}  // namespace

int main() {
    // Declared outside the blocks below, so each store is closed before its folder is deleted, and
    // the big store's files survive for the final reopening.
    Folder pages, raw, big;
    {
        pl::ref::StorageStrategy store(pages.path);
        std::vector<double> times;
        // Pages start at 1, 101 and so on up to 1901, so no song is saved twice while the store
        // grows to 2,000.
        for (int page = 0; page < 20; ++page)
            times.push_back(savePage(store, 1 + page * kPage));
        std::printf("store page save 100 songs: %.2f ms\n", bench::median(times) * 1e3);
    }
    {
        { pl::ref::StorageStrategy made(raw.path); }
        // The store above was opened and closed only to create its database files and tables. The
        // subfolder and file names must match its own: sqlite3_open would otherwise create an
        // empty database and the inserts would find no tables.
        std::string folder = raw.path + "/Pulselocker/";
        sqlite3* db = nullptr;
        sqlite3_open((folder + "user.db").c_str(), &db);
        // The attached name has to be content, the prefix used in rawPage's statements. One BEGIN
        // there then covers both files.
        exec(db, ("ATTACH DATABASE '" + folder + "content.db' AS content").c_str());
        std::vector<double> times;
        for (int page = 0; page < 20; ++page)
            times.push_back(rawPage(db, 1 + page * kPage));
        sqlite3_close(db);
        std::printf("store page save raw SQLite: %.2f ms\n", bench::median(times) * 1e3);
    }
    {
        pl::ref::StorageStrategy store(big.path);
        // A hundred batches of 1,000 songs; the last starts at 99,001 and ends exactly at 100,000.
        for (long long first = 1; first <= kSongs; first += 1000) {
            pl::ref::StorageStrategy::Batch batch(store);
            for (long long id = first; id < first + 1000; ++id)
                store._save(song(id));
            batch.commit();
        }
        // The fixed seed repeats the same ids on each run, and the modulo plus 1 keeps them within
        // 1 to 100,000, so each fetch asks for a saved song.
        std::mt19937 random(7);
        constexpr int kFetches = 5000;
        auto start = bench::Clock::now();
        for (int i = 0; i < kFetches; ++i)
            store._fetch("song", 1 + static_cast<long long>(random() % kSongs));
        std::printf("store song fetch: %.1f us\n", bench::secondsSince(start) / kFetches * 1e6);

        pl::JSONNode playlist = pl::JSONNode::object();
        playlist.set("__pl_type__", "playlist");
        playlist.set("playlist_id", 1);
        playlist.set("playlist_name", "Big");
        playlist.set("last_updated_date", "2020-01-01");
        playlist.set("created_date", "2020-01-01");
        {
            pl::ref::StorageStrategy::Batch batch(store);
            store._save(playlist);
            for (int rank = 0; rank < kPlaylistSongs; ++rank) {
                pl::JSONNode link = pl::JSONNode::object();
                link.set("__pl_type__", "playlistSong");
                link.set("playlist_id", 1);
                // Steps of 97 spread the songs over the store: rank 0 gives song 1, rank 999 gives
                // 96,904. The ids stay distinct without wrapping up to 1,031 songs; beyond that
                // the modulo comes into play.
                link.set("song_id", 1 + (rank * 97LL) % kSongs);
                // Ranks are saved from 1000 down to 1, so insertion order is the reverse of rank
                // order.
                link.set("rank", kPlaylistSongs - rank);
                store._save(link);
            }
            batch.commit();
        }
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            auto fetchStart = bench::Clock::now();
            store._fetch("playlist", 1);
            times.push_back(bench::secondsSince(fetchStart));
        }
        std::printf("store playlist fetch 1000 songs: %.1f ms\n", bench::median(times) * 1e3);
    }
    // The previous store was closed at the end of its block. The time covers opening the files and
    // also closing them, as the object is destroyed before the clock is read.
    auto start = bench::Clock::now();
    { pl::ref::StorageStrategy reopened(big.path); }
    std::printf("store open 100k songs: %.0f ms\n", bench::secondsSince(start) * 1e3);
    return 0;
}
