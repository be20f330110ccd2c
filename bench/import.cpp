// Adding a folder of 1,000 tagged MP3 files to the library, from the request to the last
// row in the list: with the tags read on one thread (the way it was done before) and on all
// cores, in alternating runs on the same files.

#include "TaggedFolder.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// Seconds from the request until the list holds every file.
double importOnce(const std::string& folder, int threads) {
    ZUDatabase::setImportThreadCount(threads);
    auto db = std::make_unique<ZUDatabase>();
    ZUList* list = ZUList::create(db.get(), ZUString("import"), false, 0, 0);
    const auto start = Clock::now();
    db->addFolder(ZUString(folder.c_str()), list, true);
    while (list->getCount() < kFiles && Clock::now() - start < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    db.reset();  // its worker stops before the list goes
    ZUList::removeList(list);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    char folder[] = "/tmp/dravik-bench-import-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string music = dravik::test::makeTaggedFolder(folder, kFiles, 20.0);
    if (music.empty()) {
        std::printf("library import 1000 files: ffmpeg not available\n");
        return 0;
    }
    std::vector<double> one, all;
    for (int run = 0; run < kRuns; run++) {
        one.push_back(importOnce(music, 1));
        all.push_back(importOnce(music, 0));
    }
    std::printf("library import 1000 files: %.0f ms\n", median(all) * 1e3);
    std::printf("library import 1000 files one thread: %.0f ms\n", median(one) * 1e3);
    std::printf("library import speed-up on %u cores: %.2f x\n", std::thread::hardware_concurrency(),
                median(one) / median(all));
    std::filesystem::remove_all(folder);
    return 0;
}
