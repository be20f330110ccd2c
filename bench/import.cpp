// Adding a folder of 1,000 tagged MP3 files to the library, from the request to the last
// row in the list: with the tags read on one thread (the way it was done before) and on all
// cores, in alternating runs on the same files; and the CPU time the addition takes on all cores
// with each file's sound checked and, as the baseline, without that check. The check may cost at
// most as much as the rest of the addition: a larger share exits non-zero. Then a folder of
// misnamed and damaged files (AAC streams named .mp3, MP3s whose body is noise) against as many
// good MP3s, in alternating runs: the odd ones may take at most twice as long, and what the
// additions read from the files is reported.

#include "DamagedAudio.h"
#include "TaggedFolder.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kRuns = 5;
// The addition with the sound check, against the addition without it.
constexpr double kMaxSoundCheckRatio = 2.0;
// The folder of misnamed and damaged files, half of each kind, and as many good ones.
constexpr int kOddFiles = 40;
constexpr double kOddSeconds = 10.0;
// The odd files' addition against the good files'.
constexpr double kMaxOddRatio = 2.0;

using Clock = std::chrono::steady_clock;

// The CPU time of every thread of this process so far.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What this process read from files so far (the kernel's count), 0 where it is not told.
double bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

struct Import {
    double seconds = 0;     // from the request until the list holds every file
    double cpuSeconds = 0;  // the CPU time of the process meanwhile
    double bytesRead = 0;   // read from files meanwhile
};

Import importOnce(const std::string& folder, int threads, bool checkSound, int files = kFiles) {
    ZUDatabase::setImportThreadCount(threads);
    ZUDatabase::setAddChecksSound(checkSound);
    auto db = std::make_unique<ZUDatabase>();
    ZUList* list = ZUList::create(db.get(), ZUString("import"), false, 0, 0);
    const double cpuBefore = cpuSeconds();
    const double readBefore = bytesReadSoFar();
    const auto start = Clock::now();
    db->addFolder(ZUString(folder.c_str()), list, true);
    while (list->getCount() < files && Clock::now() - start < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Import done;
    done.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done.cpuSeconds = cpuSeconds() - cpuBefore;
    done.bytesRead = bytesReadSoFar() - readBefore;
    // Out of the library's registry first: its worker finds lists there, and the registry goes
    // with the library.
    ZUList::removeList(list);
    delete list;
    db.reset();
    return done;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// folder/good with kOddFiles good MP3s and folder/odd with as many misnamed and damaged files;
// false when the ffmpeg tool is missing.
bool makeOddFolders(const std::string& folder) {
    const std::string good = folder + "/good", odd = folder + "/odd";
    std::filesystem::create_directories(good);
    std::filesystem::create_directories(odd);
    const std::string mp3 = folder + "/source.mp3", aac = folder + "/source.aac";
    if (!dravik::test::makeAudio(mp3, 44100, 2, kOddSeconds, {"-c:a", "libmp3lame", "-b:a", "128k"}) ||
        !dravik::test::makeAudio(aac, 44100, 2, kOddSeconds, {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}))
        return false;
    const std::string damaged = folder + "/damaged.mp3";
    std::filesystem::copy_file(mp3, damaged);
    dravik::test::damageAudio(damaged, dravik::test::audioFormats()[0]);
    for (int i = 0; i < kOddFiles; i++) {
        std::filesystem::copy_file(mp3, good + "/" + std::to_string(i) + ".mp3");
        std::filesystem::copy_file(i % 2 ? damaged : aac, odd + "/" + std::to_string(i) + ".mp3");
    }
    return true;
}

double folderBytes(const std::string& folder) {
    double bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        bytes += static_cast<double>(entry.file_size());
    return bytes;
}

// The odd folder's addition against the good one's; false when it takes more than the target.
bool benchOddFiles(const std::string& folder) {
    if (!makeOddFolders(folder)) {
        std::printf("library import misnamed or damaged files: ffmpeg not available\n");
        return true;
    }
    std::vector<double> good, odd, oddRead;
    for (int run = 0; run < kRuns; run++) {
        good.push_back(importOnce(folder + "/good", 0, true, kOddFiles).seconds);
        const Import o = importOnce(folder + "/odd", 0, true, kOddFiles);
        odd.push_back(o.seconds);
        oddRead.push_back(o.bytesRead);
    }
    const double ratio = median(odd) / median(good);
    std::printf("library import %d good files: %.0f ms\n", kOddFiles, median(good) * 1e3);
    std::printf("library import %d misnamed or damaged files: %.0f ms\n", kOddFiles, median(odd) * 1e3);
    std::printf("library import misnamed or damaged files read: %.1f MB (the files hold %.1f MB)\n",
                median(oddRead) / 1e6, folderBytes(folder + "/odd") / 1e6);
    std::printf("library import misnamed or damaged against good files: %.2f x (target at most %.1f x)\n", ratio,
                kMaxOddRatio);
    if (ratio <= kMaxOddRatio) return true;
    std::printf("library import: misnamed or damaged files take longer than the target\n");
    return false;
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
    const bool oddWithinTarget = benchOddFiles(std::string(folder) + "/odd-files");
    std::filesystem::remove_all(folder);
    if (ratio > kMaxSoundCheckRatio) {
        std::printf("library import: the sound check costs more than the target\n");
        return 1;
    }
    return oddWithinTarget ? 0 : 1;
}
