// The real program, started the way the start-up benchmark starts it: a folder of 1,000 tagged
// MP3 files dropped on the main track table, timed from the drop until the table's list holds
// every file; into an empty library and into one of 100,000 tracks. Each run starts a fresh
// program on a fresh library. With DRAVIK_BENCH_REFERENCE naming another build's source tree
// (its program in build/rel/src/app/dravik, or DRAVIK_BENCH_REFERENCE_PROGRAM), that build is
// timed too, its runs alternating with this one's.

#include "BenchTool.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TaggedFolder.h"
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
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
double importOnce(const std::string& music, const dravik::test::VirtualScreen& screen, const std::string& library,
                  const dravik::test::ProgramRun::Environment& build) {
    dravik::test::TempDir home;
    if (!library.empty()) {
        std::filesystem::create_directories(dravik::test::dataFolder(home.path()) + "/Database");
        std::filesystem::copy_file(library, dravik::test::dataFolder(home.path()) + "/Database/database.xml");
    }
    dravik::test::ProgramRun program(home.path(), screen, build);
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
    // Timed from the moment the program takes the drop, not from when the test seam's reader
    // (every 50 ms) gets to the command: a user's drop reaches it at once.
    program.command("drop playlist " + music);
    if (!program.waitForLog("dropped on app", 20000)) {
        std::fprintf(stderr, "the drop was not taken:\n%s\n", program.log().c_str());
        return -1;
    }
    const auto start = bench::Clock::now();
    double seconds = -1;
    while (bench::secondsSince(start) < kGiveUpSeconds) {
        if (dravik::test::tableRows(program, "playlist", 20000) >= before + kFiles) {
            seconds = bench::secondsSince(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    struct Build {
        const char* name;
        dravik::test::ProgramRun::Environment environment;
        std::vector<double> empty, large;
    };
    // The command seam answers every 2 ms instead of every 50, so that its polling does not
    // round the figures (the reference build's seam reads the same variable).
    const std::pair<std::string, std::string> fastSeam = {"DRAVIK_TEST_POLL_MS", "2"};
    std::vector<Build> builds = {{"", {fastSeam}, {}, {}}};
    if (const char* tree = std::getenv("DRAVIK_BENCH_REFERENCE")) {
        const char* program = std::getenv("DRAVIK_BENCH_REFERENCE_PROGRAM");
        builds.push_back({", reference build",
                          {{"DRAVIK_PROGRAM", program ? program : std::string(tree) + "/build/rel/src/app/dravik"},
                           {"DRAVIK_RESOURCES", std::string(tree) + "/resources"},
                           fastSeam},
                          {},
                          {}});
    }
    for (int run = 0; run < kRuns; run++) {
        for (Build& build : builds) {
            build.empty.push_back(importOnce(music, screen, "", build.environment));
            build.large.push_back(importOnce(music, screen, largeLibrary, build.environment));
            std::fprintf(stderr, "run %d%s: %.0f ms, 100k library %.0f ms\n", run + 1, build.name,
                         build.empty.back() * 1000, build.large.back() * 1000);
            if (build.empty.back() < 0 || build.large.back() < 0) {
                std::fprintf(stderr, "the program did not list the files\n");
                return 1;
            }
        }
    }
    for (const Build& build : builds) {
        std::printf("program import 1000 files%s: %.0f ms\n", build.name, bench::median(build.empty) * 1000);
        std::printf("program import 1000 files, 100k library%s: %.0f ms\n", build.name,
                    bench::median(build.large) * 1000);
    }
    if (builds.size() > 1) {
        std::printf("program import 1000 files against the reference build: %.2f x faster\n",
                    bench::median(builds[1].empty) / bench::median(builds[0].empty));
        std::printf("program import 1000 files, 100k library, against the reference build: %.2f x faster\n",
                    bench::median(builds[1].large) / bench::median(builds[0].large));
    }
    return 0;
}
