// The real program on a 1920x1080 screen (software OpenGL) with the default skin and two tracks
// loaded: the processor time it takes while nothing plays and while both decks play.

#include "BenchTool.h"
#include "ProgramBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWindows = 3;
constexpr int kWindowSeconds = 5;

// Processor seconds per second of the program over a few measuring windows: the median, and
// the lowest and highest (the machine is shared).
void printLoad(pid_t pid, const char* figure) {
    std::vector<double> loads;
    for (int i = 0; i < kWindows; ++i) {
        const double before = bench::cpuSeconds(pid);
        const auto start = bench::Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kWindowSeconds));
        loads.push_back((bench::cpuSeconds(pid) - before) / bench::secondsSince(start));
    }
    const auto [low, high] = std::minmax_element(loads.begin(), loads.end());
    std::printf("%s: %.3f cpu-s/s (%.3f to %.3f)\n", figure, bench::median(loads), *low, *high);
    std::fflush(stdout);
}

}  // namespace

int main() {
    bench::ProgramHome home;
    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    dravik::test::ProgramRun program(home.home.path(), screen);
    if (!program.waitForLog("start-up's one-shot work done", 120000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    program.command("load 0 " + home.trackA);
    program.command("load 1 " + home.trackB);
    const bool loaded = bench::waitForAnalysis(program, 0, 120000) && bench::waitForAnalysis(program, 1, 120000);
    if (!loaded) {
        std::fprintf(stderr, "the tracks did not load:\n%s\n", program.log().c_str());
        return 1;
    }
    // The displays settle after the analysis.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    printLoad(program.pid(), "idle cpu, two decks loaded and stopped, 1920x1080");
    program.command("click deck_play_pause 0");
    program.command("click deck_play_pause 1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    printLoad(program.pid(), "cpu, two decks playing, 1920x1080");
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return 0;
}
