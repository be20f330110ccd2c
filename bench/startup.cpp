// The real program started on its own X server with a library of 100,000 tracks: the time
// from starting the process to the first frame of the tick, and the memory it holds once
// two 5-minute tracks are loaded onto the decks.

#include "BenchTool.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "database/ZUDatabase.h"
#include "database/ZUList.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kTracks = 100000;

// The two tracks to load are two of the library's tracks; every track is in the database
// list, as in a library the program filled.
void writeLibrary(const std::string& path, const std::string& a, const std::string& b) {
    constexpr int kDatabaseListType = 200;
    ZUDatabase library;
    ZUList* all = ZUList::create(ZUString("Database"), true, kDatabaseListType, -1);
    std::mt19937 random(7);
    for (int i = 0; i < kTracks; ++i) {
        TZUDatabaseTrack t;
        const std::string n = std::to_string(i);
        t.tags[TagArtist] = ZUString(("Artist " + std::to_string(random() % 5000)).c_str());
        t.tags[TagTitle] = ZUString(("Title " + n).c_str());
        const std::string file = i == 0 ? a : i == 1 ? b : "/music/library/" + n + ".mp3";
        t.tags[TagFileName] = ZUString(file.c_str());
        t.tempo = 80.0f + static_cast<float>(random() % 9000) / 100.0f;
        TZUListTrack row;
        row.trackId = library.addOrUpdate(&t);
        all->addLine(row, -1, false, false);
    }
    library.save(ZUString(path.c_str()), true);
    ZUList::removeList(all);
    delete all;
}

std::string makeTrack(const std::string& folder, const std::string& name, int hz) {
    const std::string path = folder + "/" + name;
    bench::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=300", "-ac", "2", "-b:a", "192k",
                path});
    return path;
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
    dravik::test::TempDir home;
    const std::string data = dravik::test::dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    const std::string a = makeTrack(home.path(), "a.mp3", 220);
    const std::string b = makeTrack(home.path(), "b.mp3", 330);
    writeLibrary(data + "/Database/database.xml", a, b);

    dravik::test::VirtualScreen screen(2560, 1440);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const auto start = bench::Clock::now();
    dravik::test::ProgramRun program(home.path(), screen);
    if (!program.waitForLog("first frame", 120000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    std::printf("start to first frame, 100k library: %.0f ms\n", bench::secondsSince(start) * 1000);

    program.command("load 0 " + a);
    program.command("load 1 " + b);
    // Both decks have decoded and analysed their tracks once the library has their tempo.
    const bool loaded = program.waitForLog("fn='" + a + "'", 120000) && program.waitForLog("fn='" + b + "'", 120000);
    std::printf("resident memory, two 5-minute tracks loaded, 100k library: %.0f MB%s\n",
                static_cast<double>(residentKb(program.pid())) / 1024.0, loaded ? "" : " (tracks did not load)");
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return loaded ? 0 : 1;
}
