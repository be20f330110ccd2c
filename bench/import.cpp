// Adding a folder of 1,000 tagged MP3 files to the library, from the request to the last
// row in the list: with the tags read on one thread (the way it was done before) and on all
// cores, in alternating runs on the same files; and the CPU time the addition takes on all cores
// with each file's sound checked and, as the baseline, without that check. The check may cost at
// most as much as the rest of the addition: a larger share exits non-zero.

#include "TaggedFolder.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <time.h>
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
constexpr int kRuns = 5;
// The addition with the sound check, against the addition without it.
constexpr double kMaxSoundCheckRatio = 2.0;

using Clock = std::chrono::steady_clock;

// The CPU time of every thread of this process so far.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Import {
    double seconds = 0;     // from the request until the list holds every file
    double cpuSeconds = 0;  // the CPU time of the process meanwhile
};

Import importOnce(const std::string& folder, int threads, bool checkSound) {
    ZUDatabase::setImportThreadCount(threads);
    ZUDatabase::setAddChecksSound(checkSound);
    auto db = std::make_unique<ZUDatabase>();
    ZUList* list = ZUList::create(db.get(), ZUString("import"), false, 0, 0);
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    db->addFolder(ZUString(folder.c_str()), list, true);
    while (list->getCount() < kFiles && Clock::now() - start < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Import done;
    done.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done.cpuSeconds = cpuSeconds() - cpuBefore;
    db.reset();  // its worker stops before the list goes
    ZUList::removeList(list);
    return done;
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
    std::vector<double> one, all, cpu, cpuUnchecked;
    for (int run = 0; run < kRuns; run++) {
        one.push_back(importOnce(music, 1, true).seconds);
        const Import checked = importOnce(music, 0, true);
        all.push_back(checked.seconds);
        cpu.push_back(checked.cpuSeconds);
        cpuUnchecked.push_back(importOnce(music, 0, false).cpuSeconds);
    }
    ZUDatabase::setAddChecksSound(true);
    std::printf("library import 1000 files: %.0f ms\n", median(all) * 1e3);
    std::printf("library import 1000 files one thread: %.0f ms\n", median(one) * 1e3);
    std::printf("library import speed-up on %u cores: %.2f x\n", std::thread::hardware_concurrency(),
                median(one) / median(all));
    const double ratio = median(cpu) / median(cpuUnchecked);
    std::printf("library import 1000 files CPU: %.2f s\n", median(cpu));
    std::printf("library import 1000 files CPU without the sound check: %.2f s\n", median(cpuUnchecked));
    std::printf("library import sound check CPU ratio: %.2f x (target at most %.1f x)\n", ratio, kMaxSoundCheckRatio);
    std::filesystem::remove_all(folder);
    if (ratio > kMaxSoundCheckRatio) {
        std::printf("library import: the sound check costs more than the target\n");
        return 1;
    }
    return 0;
}
