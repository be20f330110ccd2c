/*
 * Prepares the files a program run needs, then takes its figures from outside the process: from
 * the text of its log and from /proc. Waiting means polling the log against a steady clock until a
 * line turns up or the time is over. The period and the underruns come from the last match, so
 * older lines in the same log do not count.
 */
#include "ProgramBench.h"

#include "BenchTool.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace bench {

namespace {

std::string makeTrack(const std::string& folder, const std::string& name, int hz) {
    const std::string path = folder + "/" + name;
    run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=300", "-ac", "2", "-b:a", "192k", path});
    return path;
}

}  // namespace

// The initialisers use home.path(), which works because home is declared, and so constructed,
// before the other members.
ProgramHome::ProgramHome()
    : data(dravik::test::dataFolder(home.path())),
      trackA(makeTrack(home.path(), "a.mp3", 220)),
      trackB(makeTrack(home.path(), "b.mp3", 330)) {
    std::filesystem::create_directories(data + "/Database");
}

bool waitForAnalysis(dravik::test::ProgramRun& program, int trackId, int timeoutMs) {
    // Loading marks the track played first (its line says playedInThisSession=1); the analysis's
    // line stores what it found without a play.
    const std::regex analysed("updating trackId=" + std::to_string(trackId) +
                              " : BPM=[^,]*, time=[0-9]+s, playedInThisSession=0");
    const auto start = Clock::now();
    while (secondsSince(start) * 1000 < timeoutMs) {
        if (std::regex_search(program.log(), analysed)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces or brackets, so splitting on spaces starts only
    // after its closing bracket.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return 0;
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Counting starts at 3 because the process id and the name, fields 1 and 2, are already cut
    // off; 14 is user time and 15 system time.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    // Both are in clock ticks: at 100 ticks a second, 250 user and 50 system give 3.0 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int programPeriod(const std::string& log) {
    const std::string key = "kAudioDevicePropertyBufferFrameSize=";
    const size_t at = log.rfind(key);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + key.size());
}

long programUnderruns(dravik::test::ProgramRun& program) {
    const std::string answer = "test: underruns ";
    // Counted before asking, so that an answer to an earlier probe is not taken for this one.
    const size_t before = dravik::test::countOf(program.log(), answer);
    program.command("probe underruns");
    const auto start = Clock::now();
    while (secondsSince(start) < 10) {
        // One copy serves both the count and the offset, as the log may grow between two reads.
        const std::string log = program.log();
        if (dravik::test::countOf(log, answer) > before)
            return std::atol(log.c_str() + log.rfind(answer) + answer.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void writePacedAlsaConfig(const std::string& path, const std::string& played, const std::string& idle) {
    std::ofstream out(path);
    // The null slave discards the sound, while the file layer writes the played samples to the
    // given path.
    out << "pcm.dravikout {\n"
           "    type asym\n"
           "    playback.pcm { type file slave.pcm \"null\" file \""
        << played
        << "\" format \"raw\" }\n"
           "    capture.pcm \"null\"\n"
           "    hint { show on description \"paced output\" }\n"
           "}\n";
    if (!idle.empty()) out << "pcm.idle { type file slave.pcm \"null\" file \"" << idle << "\" format \"raw\" }\n";
}

}  // namespace bench
