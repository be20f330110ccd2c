// The real program, started the way the start-up benchmark starts it: a folder of 1,000 tagged
// MP3 files dropped on the main track table, timed from the drop until the table's list holds
// every file; into an empty library and into one of 100,000 tracks. Each run starts a fresh
// program on a fresh library.

#include "BenchTool.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TaggedFolder.h"
#include "TempDir.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kLargeLibrary = 100000;
constexpr int kRuns = 3;
constexpr int kStartMs = 120000;
constexpr double kGiveUpSeconds = 120;

// A library the program starts with, every track in the database list, as in a library the
// program filled.
void writeLibrary(const std::string& home, int tracks) {
    const std::string folder = dravik::test::dataFolder(home) + "/Database";
    std::filesystem::create_directories(folder);
    std::mt19937 random(7);
    dravik::test::writeLibrary(folder + "/database.xml", tracks, [&](int i, TZUDatabaseTrack& t) {
        const std::string n = std::to_string(i);
        t.tags[TagArtist] = ZUString(("Artist " + std::to_string(random() % 5000)).c_str());
        t.tags[TagTitle] = ZUString(("Title " + n).c_str());
        t.tags[TagFileName] = ZUString(("/music/library/" + n + ".mp3").c_str());
        t.tempo = 80.0f + static_cast<float>(random() % 9000) / 100.0f;
    });
}

// Seconds from the drop to the last row, or -1 when the program did not get there.
double importOnce(const std::string& music, const dravik::test::VirtualScreen& screen, const std::string& library) {
    dravik::test::TempDir home;
    if (!library.empty()) {
        std::filesystem::create_directories(dravik::test::dataFolder(home.path()) + "/Database");
        std::filesystem::copy_file(library, dravik::test::dataFolder(home.path()) + "/Database/database.xml");
    }
    dravik::test::ProgramRun program(home.path(), screen);
    // A first start lists the demo songs first.
    if (!program.waitForLog("start-up's one-shot work done", kStartMs) ||
        (library.empty() && !program.waitForLog("demo songs added to the library:", kStartMs))) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return -1;
    }
    const int before = dravik::test::tableRows(program, "playlist", 20000);
    if (before < 0) {
        std::fprintf(stderr, "no track table:\n%s\n", program.log().c_str());
        return -1;
    }
    const auto start = bench::Clock::now();
    program.command("drop playlist " + music);
    double seconds = -1;
    while (bench::secondsSince(start) < kGiveUpSeconds) {
        if (dravik::test::tableRows(program, "playlist", 20000) >= before + kFiles) {
            seconds = bench::secondsSince(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return seconds;
}

}  // namespace

int main() {
    dravik::test::TempDir files;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), kFiles, 20.0);
    if (music.empty()) {
        std::printf("program import 1000 files: ffmpeg not available\n");
        return 0;
    }
    const std::string largeLibrary = files.file("library.xml");
    {
        const std::string home = files.file("large");
        writeLibrary(home, kLargeLibrary);
        std::filesystem::rename(dravik::test::dataFolder(home) + "/Database/database.xml", largeLibrary);
    }
    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    std::vector<double> empty, large;
    for (int run = 0; run < kRuns; run++) {
        empty.push_back(importOnce(music, screen, ""));
        large.push_back(importOnce(music, screen, largeLibrary));
        if (empty.back() < 0 || large.back() < 0) {
            std::fprintf(stderr, "the program did not list the files\n");
            return 1;
        }
    }
    std::printf("program import 1000 files: %.0f ms\n", bench::median(empty) * 1000);
    std::printf("program import 1000 files, 100k library: %.0f ms\n", bench::median(large) * 1000);
    return 0;
}
