// The real program on a 1920x1080 screen (software OpenGL) with the default skin and two tracks
// loaded: the processor time it takes while nothing plays and while both decks play.

#include "BenchTool.h"
#include "ProgramRun.h"
#include "TempDir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kMeasureSeconds = 10;

std::string makeTrack(const std::string& folder, const std::string& name, int hz) {
    const std::string path = folder + "/" + name;
    bench::run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=300", "-ac", "2", "-b:a", "192k",
                path});
    return path;
}

// User and system time of the whole process (every thread), in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor seconds per second of the program over the measuring time.
double cpuLoad(pid_t pid) {
    const double before = cpuSeconds(pid);
    const auto start = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    return (cpuSeconds(pid) - before) / bench::secondsSince(start);
}

}  // namespace

int main() {
    dravik::test::TempDir home;
    const std::string data = dravik::test::dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    const std::string a = makeTrack(home.path(), "a.mp3", 220);
    const std::string b = makeTrack(home.path(), "b.mp3", 330);

    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    dravik::test::ProgramRun program(home.path(), screen);
    if (!program.waitForLog("start-up's one-shot work done", 120000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return 1;
    }
    program.command("load 0 " + a);
    program.command("load 1 " + b);
    const bool loaded = program.waitForLog("fn='" + a + "'", 120000) && program.waitForLog("fn='" + b + "'", 120000);
    if (!loaded) {
        std::fprintf(stderr, "the tracks did not load:\n%s\n", program.log().c_str());
        return 1;
    }
    // The displays settle after the analysis.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("idle cpu, two decks loaded and stopped, 1920x1080: %.3f cpu-s/s\n", cpuLoad(program.pid()));
    program.command("click deck_play_pause 0");
    program.command("click deck_play_pause 1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("cpu, two decks playing, 1920x1080: %.3f cpu-s/s\n", cpuLoad(program.pid()));
    std::fflush(stdout);
    program.command("answer yes");
    program.command("close");
    program.waitForExit(60000);
    return 0;
}
