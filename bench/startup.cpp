// The real program started on its own X server with a library of 100,000 tracks: the time
// from starting the process to the first skin pass and to the library's lists filled,
// and the memory it holds once two 5-minute tracks are loaded onto the decks.

#include "BenchTool.h"
#include "LibraryFile.h"
#include "ProgramBench.h"
#include "ProgramRun.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kTracks = 100000;

// The two tracks to load are two of the library's tracks; every track is in the database
// list, as in a library the program filled.
void writeLibrary(const std::string& path, const std::string& a, const std::string& b) {
    std::mt19937 random(7);
    dravik::test::writeLibrary(path, kTracks, [&](int i, TZUDatabaseTrack& t) {
        const std::string n = std::to_string(i);
        t.tags[TagArtist] = ZUString(("Artist " + std::to_string(random() % 5000)).c_str());
        t.tags[TagTitle] = ZUString(("Title " + n).c_str());
        const std::string file = i == 0 ? a : i == 1 ? b : "/music/library/" + n + ".mp3";
        t.tags[TagFileName] = ZUString(file.c_str());
        t.tempo = 80.0f + static_cast<float>(random() % 9000) / 100.0f;
    });
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace

int main() {
    bench::ProgramHome home;
    const std::string& a = home.trackA;
    const std::string& b = home.trackB;
    writeLibrary(home.data + "/Database/database.xml", a, b);

    dravik::test::VirtualScreen screen(2560, 1440);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const auto start = bench::Clock::now();
    dravik::test::ProgramRun program(home.home.path(), screen);
    if (!program.waitForLog("first frame", 120000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    std::printf("start to first frame, 100k library: %.0f ms\n", bench::secondsSince(start) * 1000);
    // The library is read beside the rest of start-up; its lists fill after it.
    if (!program.waitForLog("library ready", 120000)) {
        std::fprintf(stderr, "the library was not read:\n%s\n", program.log().c_str());
        return 1;
    }
    std::printf("start to library in the lists, 100k library: %.0f ms\n", bench::secondsSince(start) * 1000);

    program.command("load 0 " + a);
    program.command("load 1 " + b);
    // Both decks have decoded and analysed their tracks once the library has their tempo.
    const bool loaded = bench::waitForAnalysis(program, 0, 120000) && bench::waitForAnalysis(program, 1, 120000);
    std::printf("resident memory, two 5-minute tracks loaded, 100k library: %.0f MB%s\n",
                static_cast<double>(residentKb(program.pid())) / 1024.0, loaded ? "" : " (tracks did not load)");
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return loaded ? 0 : 1;
}
