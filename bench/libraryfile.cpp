// The library file with 100,000 tracks: saving and loading database.xml, and, for scale,
// libxml2's own streaming parse of the same file (xmllint --stream --noout).

#include "library/database/ZUDatabase.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int kTracks = 100'000;

const char* const kWords[] = {"love", "night", "dance", "heart", "fire", "dream", "city", "light", "summer", "rain",
                              "star", "blue",  "gold",  "river", "wild", "sun",   "moon", "road",  "time",   "free"};
const char* const kGenres[] = {"House", "Techno", "Trance", "Pop", "Rock", "R&B", "Drum & Bass", "Disco"};

std::string words(std::mt19937& random, int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i) s += ' ';
        s += kWords[random() % std::size(kWords)];
    }
    return s;
}

// The fixed seed makes the saved tracks the same on each run. Any change to the draws or their
// order changes the file that both loading and xmllint are timed on.
void fill(ZUDatabase& db) {
    std::mt19937 random(7);
    for (int i = 0; i < kTracks; i++) {
        TZUDatabaseTrack t;
        // Comes before the assignments, as a reset after them could undo them.
        ZUDatabase::resetTrack(&t, true);
        std::string artist = words(random, 2);
        std::string title = words(random, 3);
        t.tags[TagArtist] = ZUString(artist.c_str());
        t.tags[TagTitle] = ZUString(title.c_str());
        t.tags[TagAlbum] = ZUString(words(random, 2).c_str());
        t.tags[TagGenre] = ZUString(kGenres[random() % std::size(kGenres)]);
        t.tags[TagYear] = ZUString(std::to_string(1970 + random() % 55).c_str());
        // Two artist words and three title words out of twenty allow 3,200,000 combinations, so
        // repeats are to be expected among 100,000 tracks. The index keeps each path distinct.
        t.tags[TagFileName] =
            ZUString(("/home/dj/Music/" + artist + "/" + title + " " + std::to_string(i) + ".mp3").c_str());
        t.tempo = 90.0f + static_cast<float>(random() % 8000) / 100.0f;
        // The text holds only the whole part of the tempo: 128.75 becomes "128".
        t.tags[TagTempo] = ZUString(std::to_string(static_cast<int>(t.tempo)).c_str());
        t.lengthMs = 120000 + static_cast<int>(random() % 300000);
        t.tags[TagTime] = ZUString("03:30");
        t.keyIndex = static_cast<int>(random() % 25);
        t.size = 3000000 + static_cast<int>(random() % 9000000);
        t.bitRate = 320000;
        t.sampleRate = 44100;
        t.channels = 2;
        t.bitDepth = 16;
        t.mediaType = 0;
        t.genreIds[0] = static_cast<int>(random() % 100);
        for (int c = 0; c < 4; c++)
            t.cuePoints[c] = static_cast<int>(random() % 10000000);
        // Every third track has this field, so the file holds tracks both with and without it.
        if (i % 3 == 0) t.stripeName = ZUString("3F-0A1B2C3D");
        t.playCount = static_cast<int>(random() % 50);
        t.timeAdded = 1600000000 + static_cast<int64_t>(random() % 100000000);
        db.addOrUpdate(&t);
    }
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs xmllint without a shell; -1 when it fails.
double xmllintMs(const std::string& path) {
    // Started before the fork, so the figure includes starting xmllint and waiting for its end.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("xmllint", "xmllint", "--stream", "--noout", path.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit leaves the child without flushing the output
        // buffers copied from the parent, and 127 makes the parent return -1.
        _exit(127);
    }
    int status = 0;
    // The failed fork is tested first, because waitpid with -1 would wait for any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return msSince(start);
}

}  // namespace

int main() {
    // A writable array, as mkdtemp puts the name it made in place of the X's.
    char folder[] = "/tmp/bench_libraryfile_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string path = std::string(folder) + "/database.xml";

    ZUDatabase db;
    fill(db);
    auto start = std::chrono::steady_clock::now();
    if (!db.save(ZUString(path.c_str()), false)) return 1;
    // Saving is timed once; only the load and xmllint are repeated below.
    double saveMs = msSince(start);

    // Each figure is the best of three runs, so that a busy moment does not decide it.
    double loadMs = 1e12;
    // Higher than any real time, so the first run replaces it.
    double lintMs = 1e12;
    for (int run = 0; run < 3; run++) {
        ZUDatabase loaded;
        start = std::chrono::steady_clock::now();
        // Each run loads into a new database, and the count check keeps an incomplete load from
        // passing as a fast one.
        if (!loaded.load(ZUString(path.c_str()), nullptr, nullptr) || loaded.getTrackCount() != kTracks) return 1;
        loadMs = std::min(loadMs, msSince(start));
        double lint = xmllintMs(path);
        if (lint < 0) return 1;
        lintMs = std::min(lintMs, lint);
    }

    std::printf("database.xml save 100k: %.0f ms\n", saveMs);
    std::printf("database.xml load 100k: %.0f ms\n", loadMs);
    std::printf("xmllint stream parse: %.0f ms\n", lintMs);
    // Above 1 means loading takes longer than the bare parse: 900 ms against 600 ms prints 1.50.
    std::printf("database.xml load to xmllint stream parse: %.2f x\n", loadMs / lintMs);
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
