// Damaged songs on a deck against good ones of the same announced length, each loaded until the
// whole track is in memory, in a process of its own (so its peak memory is the load's): a minute of
// AAC whose first 40 % of coded audio is noise, each noisy packet claiming 2 s in the file's index;
// and 92 s whose second half is noise. Targets: a damaged load takes no longer than the good one
// (the fastest round of each, since a busy machine only adds time), holds no more than the song's
// announced length and its margin, and its peak memory is the good one's and that margin's.

#include "BenchTool.h"
#include "NoisyM4a.h"
#include "ToolRunner.h"
#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "media/codecs/ZUFFMpegAudio.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;

constexpr int kRounds = 9;
// How much the fastest of two loads of the same work differ from run to run.
constexpr double kSameTime = 1.05;
constexpr int kRate = 44100;
// Beside the announced length's margin: what a decoder may allocate, for a moment, for a channel
// configuration that noise names (the AAC decoder sets up to 64 channel elements of about half a
// megabyte each), however long the song; and what an allocator's arenas may hold more.
constexpr double kNoiseConfigurationMb = 36;
constexpr double kMemorySlackMb = 4;
// What a second of a track costs the deck at most: stereo float.
constexpr double kDeckBytesPerSecond = 2.0 * sizeof(float) * kRate;

struct Load {
    double ms = 0;
    int length = 0;     // frames
    double peakMb = 0;  // the process's peak memory grown by the load
};

double peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

// In the child: loads path on a deck until every block is in memory; prints ms, length, peak MB.
int loadOnce(const char* path) {
    // The decoder's complaints about the noise: the figures alone go to the parent.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    FILE* quiet = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(quiet);
    char folder[] = "/tmp/dravik-bench-deck-damaged-load-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    Load load;
    bool loaded = false;
    {
        ZUDatabase library;
        CSoundSource deck(0, ZUString(folder), &library);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the deck's thread reaches its sleep
        const double before = peakKb();
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(path);
        const auto start = Clock::now();
        if (deck.OpenFileName(&os, nullptr) == 1) {
            const auto end = start + std::chrono::seconds(300);
            while ((deck.isLoadPending() || deck.GetLoadingProgressPercent() < 100) && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            load.ms = bench::millisecondsSince(start);
            load.length = deck.GetLength();
            load.peakMb = (peakKb() - before) / 1024.0;
            loaded = Clock::now() < end && load.length > 0;
        }
    }
    ZULogging::getInstance()->setOutputFile(nullptr);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    if (!loaded) return 1;
    std::printf("%.3f %d %.3f\n", load.ms, load.length, load.peakMb);
    return 0;
}

bool loadInChild(const std::string& path, Load& load) {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const dravik::test::ToolRun run =
        dravik::test::runToolCapture({self, "--load", path}, dravik::test::ToolOutput::Stdout);
    if (run.exitCode != 0) return false;
    std::istringstream figures(run.output);
    return static_cast<bool>(figures >> load.ms >> load.length >> load.peakMb);
}

struct Pair {
    const char* name;
    double seconds, from, to, claim;
    const char* bitRate;
};

// Loads the good and the damaged song of a pair in turns; false on a missed target or a failure.
bool measure(const std::string& folder, const Pair& pair) {
    const std::string good = folder + "/good.m4a", damaged = folder + "/damaged.m4a";
    if (!dravik::test::makeNoisyM4a(good, pair.seconds, 0, 0, pair.claim, pair.bitRate) ||
        !dravik::test::makeNoisyM4a(damaged, pair.seconds, pair.from, pair.to, pair.claim, pair.bitRate)) {
        std::fprintf(stderr, "cannot make the test tracks with the ffmpeg tool\n");
        return false;
    }
    std::vector<double> goodMs, damagedMs, goodMb, damagedMb;
    int damagedLength = 0;
    for (int round = 0; round < kRounds; round++) {
        Load a, b;
        if (!loadInChild(good, a) || !loadInChild(damaged, b)) {
            std::printf("deck damaged load, %s: failed\n", pair.name);
            return false;
        }
        goodMs.push_back(a.ms);
        damagedMs.push_back(b.ms);
        goodMb.push_back(a.peakMb);
        damagedMb.push_back(b.peakMb);
        damagedLength = std::max(damagedLength, b.length);
    }
    const double goodTime = *std::min_element(goodMs.begin(), goodMs.end());
    const double damagedTime = *std::min_element(damagedMs.begin(), damagedMs.end());
    const double goodPeak = bench::median(goodMb), damagedPeak = bench::median(damagedMb);
    const double held = static_cast<double>(damagedLength) / kRate;
    const double heldLimit = pair.seconds + ZUFFMpegAudio::kSilenceMarginSeconds;
    const double peakLimit = goodPeak + ZUFFMpegAudio::kSilenceMarginSeconds * kDeckBytesPerSecond / 1e6 +
                             kNoiseConfigurationMb + kMemorySlackMb;
    std::printf("deck damaged load, %s, good: %.1f ms\n", pair.name, goodTime);
    std::printf("deck damaged load, %s, damaged: %.1f ms\n", pair.name, damagedTime);
    std::printf("deck damaged load ratio, %s: %.2f x (target: at most %.2f)\n", pair.name, damagedTime / goodTime,
                kSameTime);
    std::printf("deck damaged length held, %s: %.1f s (target: at most %.0f s)\n", pair.name, held, heldLimit);
    std::printf("deck damaged peak memory, %s, good: %.1f MB\n", pair.name, goodPeak);
    std::printf("deck damaged peak memory, %s, damaged: %.1f MB (target: at most %.1f MB)\n", pair.name, damagedPeak,
                peakLimit);
    return damagedTime <= goodTime * kSameTime && held <= heldLimit && damagedPeak <= peakLimit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadOnce(argv[2]);
    char folder[] = "/tmp/dravik-bench-deck-damaged-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // The first as a broken download left it (747 KB, its header saying 60 s); the good one of each
    // pair is laid out as the damaged one (an index without an edit list where the noise claims).
    const Pair pairs[] = {{"60 s claiming 2 s a noise packet", 60, 0.0, 0.4, 2.0, "96k"},
                          {"92 s half noise", 92, 0.52, 1.0, 0, "128k"}};
    bool met = true;
    for (const Pair& pair : pairs)
        met = measure(folder, pair) && met;
    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
