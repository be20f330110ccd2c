// The catalogue search against the simulated service: from the search call to the search
// list holding its 100 rows, over a library of 100k tracks, beside the same requests made
// directly with ZUCurl. Medians of 50 searches.

#include "BenchTool.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "StreamingBench.h"
#include "base/common/ZUCurl.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/pulselocker_service/ZUPulselocker.h"
#include "program/pulselocker_service/ZUPulselockerBrowser.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int kLibraryTracks = 100000;
constexpr int kSearches = 50;
constexpr int kRows = 100;
// Words of many simulated titles: every search fills a whole page.
const char* const kWords[] = {"amber",   "night", "river", "echo",  "velvet", "neon",   "storm",  "gold",  "summer",
                              "crystal", "ocean", "fire",  "dream", "pulse",  "motion", "silver", "rain",  "city",
                              "heart",   "wild",  "blue",  "light", "deep",   "sky",    "lost",   "drift", "rise",
                              "fall",    "moon",  "sun",   "star",  "dust",   "wave",   "bloom",  "frost", "glow"};

// The browser's branch as the client sees it, with its GUI queue run at once.
class Branch : public ZUPulselockerBrowser {
public:
    // The library its list shows, made before it.
    ZUDatabase library_;
    Branch() : list(ZUList::create(&library_, ZUString("search"), false, -1, -1)) {}
    int nodeId(Node node) override { return node; }
    void post(std::function<void()> task) override { task(); }
    void renameNode(int, const ZUString&, bool) override {}
    void deleteAllChildren(int) override {}
    ZUList* addList(int, const ZUString&) override { return nullptr; }
    ZUList* getList(int id) override { return id == SearchNode ? list : nullptr; }
    ZUList* list;
};

void fillLibrary(ZUDatabase* db) {
    for (int i = 0; i < kLibraryTracks; ++i) {
        TZUDatabaseTrack t;
        ZUDatabase::resetTrack(&t, true);
        t.tags[TagFileName] = ZUString(("/music/track" + std::to_string(i) + ".mp3").c_str());
        t.tags[TagTitle] = ZUString(("Track " + std::to_string(i)).c_str());
        db->addOrUpdate(&t);
    }
}

const char* word(int i) {
    return kWords[i % (sizeof kWords / sizeof kWords[0])];
}
}  // namespace

int main() {
    setenv("DRAVIK_SOURCE_DIR", DRAVIK_SOURCE_DIR, 0);
    ZUCurlGlobalInit();
    dravik::test::ServiceSimulator sim(20000);
    char folder[] = "/tmp/dravik-bench-search-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // Signing in synchronises nothing: the searches are timed alone.
    sim.control(HTTP_PUT, "playlists/1", "{}", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    dravik::test::storeSignedInUser(sim, folder);
    bench::installStreamingClientLinks(folder);

    Branch branch;
    fillLibrary(&branch.library_);
    std::vector<double> client, raw;
    {
        ZUPulselocker pulselocker(&branch, &branch.library_);
        while (!pulselocker.isUserLoggedIn())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The first round adds the songs to the library; the timed ones find them there.
        for (int i = -kSearches; i < kSearches; ++i) {
            auto start = bench::Clock::now();
            pulselocker.search(ZUString(word(i + kSearches)));
            while (branch.list->getCount() < kRows) {
                if (bench::secondsSince(start) > 10) {
                    std::fprintf(stderr, "search for '%s' did not fill the list\n", word(i + kSearches));
                    return 1;
                }
                std::this_thread::yield();
            }
            if (i >= 0) client.push_back(bench::secondsSince(start) * 1000);
        }
    }

    ZUCurl curl;
    ZUHttpHeaders headers = {
        {"Accept", "application/json"},
        {"Authorization", "Bearer " + sim.control(HTTP_POST, "tokens", "user_id=1").textAt("access_token")}};
    for (int i = 0; i < kSearches; ++i) {
        auto start = bench::Clock::now();
        std::string query = std::string("type=song&q=") + word(i) + "&offset=0&limit=100";
        if (curl.Fetch(sim.base() + "/v1/search", &headers, HTTP_GET, query, false) != 0 || curl.HttpStatus() != 200)
            std::fprintf(stderr, "raw search failed\n");
        raw.push_back(bench::secondsSince(start) * 1000);
    }
    std::printf("service search 100 of 100k: %.1f ms\n", bench::median(client));
    std::printf("service search raw fetch: %.1f ms\n", bench::median(raw));
    uninstallStreamingLinks();
    ZUCurlGlobalDeinit();
    bench::run({"rm", "-rf", folder});
    return 0;
}
