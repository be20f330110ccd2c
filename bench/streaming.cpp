// Service songs into a deck against the simulated service: from the deck's load request
// to its track being open (first sound) for a 5-minute 320 kbps MP3 streamed from the
// service (not stored), the same song from the locker, and the same file as a local
// track; and the locker synchronisation of 1000 songs from updateLocker to the locker
// list holding them (ten pages saved). Medians.

#include "BenchTool.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "StreamingBench.h"
#include "base/common/ZUCurl.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int kLoads = 7;
constexpr int kSyncs = 3;
constexpr int kLockerSongs = 1000;
constexpr long long kSong = 42;
const std::string kSongUrl = "pulselocker://song/42";

// The browser's branch as the client sees it, with its GUI queue run at once.
class Branch : public ZUPulselockerBrowser {
public:
    // The library its list shows, made before it.
    ZUDatabase library_;
    Branch() : locker(ZUList::create(&library_, ZUString("locker"), false, -1, -1)) {}
    int nodeId(Node node) override { return node; }
    void post(std::function<void()> task) override { task(); }
    void renameNode(int, const ZUString&, bool) override {}
    void deleteAllChildren(int) override {}
    ZUList* addList(int, const ZUString&) override { return nullptr; }
    ZUList* getList(int id) override { return id == LockerNode ? locker : nullptr; }
    ZUList* locker;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long long fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
    auto start = bench::Clock::now();
    while (!done()) {
        if (bench::secondsSince(start) > seconds) return false;
        std::this_thread::yield();
    }
    return true;
}

// Milliseconds from the load request to the deck's track being open.
double loadToOpen(CSoundSource& deck, const std::string& path) {
    ZUCodecBase::OpenStruct os;
    os.path = ZUString(path.c_str());
    // The earlier track closes first: the one open after that is this request's.
    deck.sourceClosed = false;
    auto start = bench::Clock::now();
    while (deck.OpenFileName(&os, nullptr) != 1)
        std::this_thread::yield();
    if (!waitUntil([&] { return deck.sourceClosed.load() && deck.GetFileName().toStdString() == path; }, 30)) {
        std::fprintf(stderr, "'%s' did not open\n", path.c_str());
        std::exit(1);
    }
    const double ms = bench::secondsSince(start) * 1000;
    // The deck finishes with the track (all blocks, its analysis) before the next load, so
    // no load waits for the last one's work.
    waitUntil([&] { return deck.GetLoadingProgressPercent() == 100 && deck.isAnalysisDone(); }, 60);
    return ms;
}
}  // namespace

int main() {
    setenv("DRAVIK_SOURCE_DIR", DRAVIK_SOURCE_DIR, 0);
    ZUCurlGlobalInit();
    dravik::test::ServiceSimulator sim(5000);
    char folder[] = "/tmp/dravik-bench-streaming-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string data = folder;
    const std::string mp3 = data + "/song.mp3";
    if (!bench::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=300",
                     "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k", mp3})) {
        std::fprintf(stderr, "ffmpeg could not make the song\n");
        return 1;
    }
    std::ifstream in(mp3, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sim.control(HTTP_PUT, "media/" + std::to_string(kSong) + ".mp3", bytes, "audio/mpeg");
    sim.control(HTTP_PUT, "playlists/1", "{}", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    dravik::test::storeSignedInUser(sim, data);
    bench::installStreamingClientLinks(data);

    Branch branch;
    std::vector<double> service, locker, local, sync;
    {
        ZUPulselocker client(&branch, &branch.library_);
        if (!waitUntil([&] { return client.isUserLoggedIn(); }, 20)) return 1;
        {
            CSoundSource deck(0, ZUString(data.c_str()), &branch.library_);
            deck.setStreamingService(&client);
            const std::string temporary = data + "/Pulselocker/tmp/1_42_song";
            // The first load also fetches the song's record; the timed ones find it stored.
            for (int i = -1; i < kLoads; ++i) {
                std::remove(temporary.c_str());  // not stored: streamed every time
                const double ms = loadToOpen(deck, kSongUrl);
                if (i >= 0) service.push_back(ms);
            }

            sim.control(HTTP_PUT, "locker/1", "[42]", "application/json");
            client.updateLocker();
            const std::string offline = data + "/Pulselocker/locker/1_42_song";
            if (!waitUntil([&] { return fileSize(offline) == static_cast<long long>(bytes.size()); }, 60)) {
                std::fprintf(stderr, "the locker song was not stored\n");
                return 1;
            }
            for (int i = -1; i < kLoads; ++i) {
                const double ms = loadToOpen(deck, kSongUrl);
                if (i >= 0) locker.push_back(ms);
            }
            for (int i = -1; i < kLoads; ++i) {
                const double ms = loadToOpen(deck, mp3);
                if (i >= 0) local.push_back(ms);
            }
            deck.setStreamingService(nullptr);
        }

        std::string ids = "[";
        for (int id = 1; id <= kLockerSongs; ++id) {
            if (id > 1) ids += ',';
            ids += std::to_string(id);
        }
        sim.control(HTTP_PUT, "locker/1", ids + "]", "application/json");
        for (int i = 0; i < kSyncs; ++i) {
            branch.locker->clear();
            auto start = bench::Clock::now();
            client.updateLocker();
            if (!waitUntil([&] { return branch.locker->getCount() == kLockerSongs; }, 60)) {
                std::fprintf(stderr, "the locker list was not filled\n");
                return 1;
            }
            sync.push_back(bench::secondsSince(start) * 1000);
        }
    }
    std::printf("service load to first sound: %.1f ms\n", median(service));
    std::printf("locker load to first sound: %.1f ms\n", median(locker));
    std::printf("local load to first sound: %.1f ms\n", median(local));
    std::printf("locker sync 1000 songs: %.1f ms\n", median(sync));
    uninstallStreamingLinks();
    ZUCurlGlobalDeinit();
    bench::run({"rm", "-rf", folder});
    return 0;
}
