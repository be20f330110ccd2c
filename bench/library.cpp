// A synthetic library of 100,000 tracks: adding, word search, sorting by title and
// filtering, and the same word search as SQL LIKE over an in-memory SQLite table of
// the same rows (what a library kept in a database would do).

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 100'000;

const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ra",  "ne",  "to",  "sha", "vi", "den", "mor", "tal", "quin",
                                  "bel", "dra", "fen", "gor", "hal", "jin", "pex", "zu", "ar",  "el",  "on",  "ys"};
const char* const kWords[] = {"love",     "night", "dance", "heart", "fire",  "dream",  "city",    "light", "summer",
                              "rain",     "star",  "blue",  "gold",  "river", "shadow", "forever", "wild",  "electric",
                              "midnight", "sun",   "moon",  "baby",  "girl",  "home",   "road",    "time",  "world",
                              "feel",     "high",  "lost",  "run",   "young", "free",   "sweet",   "dark",  "ocean"};
const char* const kGenres[] = {"House",       "Techno",      "Trance",  "Pop",        "Rock",       "Hip-Hop",
                               "R&B",         "Drum & Bass", "Dubstep", "Disco",      "Funk",       "Soul",
                               "Jazz",        "Reggae",      "Latin",   "Electronic", "Deep House", "Tech House",
                               "Progressive", "Minimal",     "Ambient", "Country"};
// One of the fourteen entries is empty, so about one track in fourteen has an empty key tag.
const char* const kKeys[] = {"08m/Am", "03m/A#m", "10m/Bm", "05m/Cm", "12m/C#m", "07m/Dm", "09/G",
                             "04/G#",  "11/A",    "01/B",   "08/C",   "02/F#",   "",       "10/D"};

// Joins randomly drawn syllables and turns the first letter into a capital by ASCII arithmetic, so
// "ka" and "lo" give "Kalo". At least one syllable must be asked for, since s[0] is overwritten,
// and each table entry must begin with a lower-case ASCII letter.
std::string name(std::mt19937& random, int syllables) {
    std::string s;
    for (int i = 0; i < syllables; i++)
        s += kSyllables[random() % std::size(kSyllables)];
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Words are drawn with replacement, so one may occur twice in a phrase. Each gets a capital, with
// the same need for lower-case ASCII entries as in name().
std::string phrase(std::mt19937& random, int words) {
    std::string s;
    for (int i = 0; i < words; i++) {
        std::string w = kWords[random() % std::size(kWords)];
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        if (i) s += ' ';
        s += w;
    }
    return s;
}

// The fixed seed and the plain remainders give the same library on each run, so figures can be
// compared between builds. One more or one fewer draw anywhere shifts the values of all the tracks
// after it.
std::vector<TZUDatabaseTrack> makeLibrary() {
    std::mt19937 random(2024);
    std::vector<std::string> artists;
    // With 4,000 artists for 100,000 tracks, an artist has about 25 tracks on average. Two in
    // three get a second name.
    for (int i = 0; i < 4000; i++) {
        std::string artist = name(random, 2 + random() % 2);
        if (random() % 3) {
            artist += ' ';
            artist += name(random, 2);
        }
        artists.push_back(artist);
    }
    std::vector<TZUDatabaseTrack> tracks(kTracks);
    for (int i = 0; i < kTracks; i++) {
        TZUDatabaseTrack& t = tracks[static_cast<size_t>(i)];
        const std::string& artist = artists[random() % artists.size()];
        std::string title = phrase(random, 1 + random() % 4);
        std::string album = phrase(random, 1 + random() % 3);
        char tempo[16];
        // Tempos run from 70.0 to 179.9 in steps of 0.1: a draw of 585 gives 70 + 58.5, written as
        // "128.5".
        std::snprintf(tempo, sizeof tempo, "%.1f", 70 + (random() % 1100) / 10.0);
        char time[16];
        // Lengths run from 120 to 479 seconds, so the text lies between "02:00" and "07:59".
        int seconds = 120 + static_cast<int>(random() % 360);
        std::snprintf(time, sizeof time, "%02d:%02d", seconds / 60, seconds % 60);
        // The track's index in the file name keeps the paths distinct even where artist, album and
        // title repeat.
        std::string path = "/home/dj/Music/" + artist + "/" + album + "/" + std::to_string(1 + i % 14) + " - " + title +
                           " " + std::to_string(i) + ".mp3";
        t.tags[TagArtist] = artist.c_str();
        t.tags[TagTitle] = title.c_str();
        t.tags[TagTempo] = tempo;
        t.tags[TagTime] = time;
        t.tags[TagGenre] = kGenres[random() % std::size(kGenres)];
        t.tags[TagKey] = kKeys[random() % std::size(kKeys)];
        if (random() % 4 == 0) t.tags[TagComment] = ("Purchased at " + name(random, 2) + " Records").c_str();
        t.tags[TagAlbum] = album.c_str();
        t.tags[TagTrack] = std::to_string(1 + i % 14).c_str();
        t.tags[TagYear] = std::to_string(1960 + random() % 65).c_str();
        t.tags[TagFileName] = path.c_str();
        // Read back from the tag's text, so that the number and the text come from the same
        // rounded value.
        t.tempo = static_cast<float>(t.tags[TagTempo].toDouble());
        t.lengthMs = seconds * 1000;
        t.mediaType = 0;
        t.genreIds[0] = static_cast<int>(random() % 80);
        t.timeAdded = 1'600'000'000 + i;
        // About one track in fifty gets status 1, which the SQL query below leaves out, as it
        // takes only 0 and 2.
        t.offlineStatus = random() % 50 == 0 ? 1 : 0;
    }
    return tracks;
}

// The callback returns its own time, so it can prepare and tidy up outside the measured part. The
// middle of the sorted times is returned, the eleventh of 21 for instance; an even count would
// give the upper of the two middle ones. There must be at least one run.
double medianOf(int runs, const std::function<double()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; i++)
        times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Returns seconds from the steady clock, which does not jump when the system time is set; the
// callers scale them to milliseconds or microseconds.
template <typename F>
double elapsed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    ZUString::setCollationLocale("en_US");
    const std::vector<TZUDatabaseTrack> tracks = makeLibrary();
    const char* const query = "night love";

    double add = medianOf(5, [&] {
        ZUDatabase db;
        // Each run adds to a new database from new copies, since addOrUpdate takes a pointer to a
        // track it may change and the source is const. Copying comes before the clock starts, and
        // the database is destroyed after it has been read.
        std::vector<TZUDatabaseTrack> copies = tracks;
        return elapsed([&] {
            for (TZUDatabaseTrack& t : copies)
                db.addOrUpdate(&t);
        });
    });
    std::printf("library add 100k: %.1f ms\n", add * 1e3);

    ZUDatabase shared;
    ZUDatabase* db = &shared;
    std::vector<TZUListTrack> rows;
    for (TZUDatabaseTrack t : tracks) {
        TZUListTrack row;
        row.trackId = db->addOrUpdate(&t);
        row.timeAdded = t.timeAdded;
        rows.push_back(row);
    }
    ZUList* results = ZUList::create(db, ZUString("results"), false, 0, 0);
    double search = medianOf(21, [&] { return elapsed([&] { db->searchAdvanced(ZUString(query), results); }); });
    std::printf("library word search: %.0f us\n", search * 1e6);
    const int found = results->getCount();

    ZUList* library = ZUList::create(db, ZUString("library"), false, 0, 0);
    double sort = medianOf(5, [&] {
        // Refilled before each run, outside the measured part; otherwise every run after the first
        // would sort a list that is already in order.
        library->setContentFrom(&rows);
        return elapsed([&] { library->sort(TagTitle, true); });
    });
    std::printf("library sort by title 100k: %.1f ms\n", sort * 1e3);

    // Puts the rows back in the order they were added, as the last sort left them by title.
    library->setContentFrom(&rows);
    const int genres[] = {-1};
    double filter = medianOf(5, [&] {
        double t = elapsed(
            [&] { library->filter(genres, 0, 1990, 2010, 120, 130, ZUString(), ZUString(), false, -1, -1, false); });
        // Called once the time is held in t, so its cost is not counted and the next run does not
        // start with this filtering still on.
        library->endFiltering(false);
        return t;
    });
    std::printf("library filter 100k: %.1f ms\n", filter * 1e3);

    // The same rows as SQLite would hold them: the lower-cased word-search text per track.
    sqlite3* sql = nullptr;
    sqlite3_open(":memory:", &sql);
    sqlite3_exec(sql, "CREATE TABLE tracks(id INTEGER PRIMARY KEY, search TEXT NOT NULL, ostatus INTEGER)", nullptr,
                 nullptr, nullptr);
    // One transaction for all the rows; without it SQLite would commit after each insert.
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sql, "INSERT INTO tracks VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
    db->lockDatabaseForReading();
    db->forEachTrackUnsafe([&](TZUDatabaseTrack& t) {
        std::string text = t.searchText.toStdString();
        sqlite3_bind_int(insert, 1, t.id);
        // SQLITE_TRANSIENT makes SQLite keep its own copy: text ends with this callback, while a
        // binding outlasts sqlite3_reset.
        sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, t.offlineStatus);
        sqlite3_step(insert);
        // A statement that has been stepped must be reset before new values can be bound for the
        // next track.
        sqlite3_reset(insert);
    });
    db->unlockDatabaseForReading();
    sqlite3_finalize(insert);
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);

    sqlite3_stmt* select = nullptr;
    // Prepared once, so that parsing the SQL is not part of the measured search.
    sqlite3_prepare_v2(sql,
                       "SELECT id FROM tracks WHERE (ostatus = 0 OR ostatus = 2) AND search LIKE ?1 AND search LIKE ?2",
                       -1, &select, nullptr);
    int sqlFound = 0;
    double like = medianOf(21, [&] {
        return elapsed([&] {
            std::vector<int> ids;
            // The space in the pattern ties the match to the start of a word: " nights" matches, "
            // midnight" does not. A word that opens the text is found only if the text itself
            // begins with a space.
            sqlite3_bind_text(select, 1, "% night%", -1, SQLITE_STATIC);
            sqlite3_bind_text(select, 2, "% love%", -1, SQLITE_STATIC);
            while (sqlite3_step(select) == SQLITE_ROW)
                ids.push_back(sqlite3_column_int(select, 0));
            sqlite3_reset(select);
            sqlFound = static_cast<int>(ids.size());
        });
    });
    std::printf("sqlite like search: %.0f us\n", like * 1e6);
    sqlite3_finalize(select);
    sqlite3_close(sql);
    // A different number of hits means that the two searches did not do the same work; it is only
    // reported, and the exit status stays 0.
    if (sqlFound != found) std::fprintf(stderr, "library bench: search found %d, sqlite %d\n", found, sqlFound);
    return 0;
}
