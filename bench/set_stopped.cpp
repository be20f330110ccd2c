// The real program waiting between songs: two tracks loaded, analysed and both decks stopped, on
// its own X server with the default skin, for a minute at a time. Its output goes through an ALSA
// file PCM into a pipe that paced_sink drains at the pace of a 44.1 kHz card; paced_sink's
// do-nothing writer feeds a second such reader alongside, in the program's format, period and
// priority, so that the underruns of both are counted in the same minute under the same load.
// Each run starts the program afresh: the dropouts came in bursts in some starts and not in others.
// In every run the program's underruns must stay within one of the writer's, and the program's own
// count within one of what its card counted; a missed target makes the benchmark exit 1.
//
// DRAVIK_STOPPED_RUNS sets the number of runs (default 10), DRAVIK_STOPPED_SECONDS the length
// of each (default 60).

#include "BenchTool.h"
#include "ProgramBench.h"
#include "ProgramRun.h"
#include "SideProgram.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using bench::Clock;
using bench::secondsSince;

// The program's dropouts at most the do-nothing writer's beside it plus one (a coincidence of
// the two), and its own count within one of its card's.
constexpr long kUnderrunsOverFloor = 1;
constexpr long kCountTolerance = 1;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The machine's load average over the last minute.
double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = NAN;
    in >> load;
    return load;
}

struct RunFigures {
    double program = NAN;  // underruns of the program's card
    double writer = NAN;   // underruns of the do-nothing writer's card
    long counted = -1;     // underruns the program counted
    double load = NAN;
    std::string dropouts;  // the program's card's dropouts: when, how long
};

// One run: a fresh program, both decks loaded and stopped, one counted window. False when the
// program could not be brought to that state.
bool runOnce(dravik::test::VirtualScreen& screen, int seconds, RunFigures& figures) {
    bench::ProgramHome home;
    const std::string played = home.home.file("played.pcm"), idlePipe = home.home.file("idle.pcm");
    bench::writePacedAlsaConfig(home.home.file(".asoundrc"), played, idlePipe);
    // The readers first: a file PCM's open waits for its reader.
    bench::SideProgram outputSink({PACED_SINK, "read", played, "--format", "float", "--window", "yes"},
                                  home.home.path(), home.home.file("sink.txt"));
    bench::SideProgram idleSink({PACED_SINK, "read", idlePipe, "--format", "float", "--window", "yes"},
                                home.home.path(), home.home.file("idle-sink.txt"));
    dravik::test::ProgramRun program(home.home.path(), screen);
    if (!program.waitForLog("start-up's one-shot work done", dravik::test::kStartMs)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
        return false;
    }
    const int period = bench::programPeriod(program.log());
    if (period <= 0) {
        std::fprintf(stderr, "the program opened no output:\n%s\n", program.log().c_str());
        return false;
    }
    bench::SideProgram idleWriter(
        {PACED_SINK, "write", "idle", "--format", "float", "--period", std::to_string(period)}, home.home.path(),
        home.home.file("idle-writer.txt"));
    program.command("load 0 " + home.trackA);
    program.command("load 1 " + home.trackB);
    if (!bench::waitForAnalysis(program, 0, 180000) || !bench::waitForAnalysis(program, 1, 180000)) {
        std::fprintf(stderr, "the tracks did not load:\n%s\n", program.log().c_str());
        return false;
    }
    // The displays settle after the analysis.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long before = bench::programUnderruns(program);
    // Both stand in for a card with the writers' own buffer of two periods.
    outputSink.signal(SIGUSR1, 2 * period);
    idleSink.signal(SIGUSR1, 2 * period);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    outputSink.signal(SIGUSR2);
    idleSink.signal(SIGUSR2);
    const long after = bench::programUnderruns(program);
    figures.load = loadAverage();
    // The summaries are printed at the window's end.
    const auto start = Clock::now();
    while ((std::isnan(outputSink.value("underruns")) || std::isnan(idleSink.value("underruns"))) &&
           secondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    program.command("answer yes");
    program.command("close");
    program.waitForExit(120000);
    idleWriter.stop();
    outputSink.stop();
    idleSink.stop();
    figures.program = outputSink.value("underruns");
    figures.writer = idleSink.value("underruns");
    figures.counted = before >= 0 && after >= 0 ? after - before : -1;
    for (const std::string& line : bench::linesAfter(home.home.file("sink.txt"), "paced sink: underrun at "))
        figures.dropouts.append(" ").append(line, 0, line.find(" (from"));
    return true;
}

}  // namespace

int main() {
    const int runs = setting("DRAVIK_STOPPED_RUNS", 10);
    const int seconds = setting("DRAVIK_STOPPED_SECONDS", 60);
    dravik::test::VirtualScreen screen(1920, 1080);
    if (screen.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    bool met = true;
    double programTotal = 0, writerTotal = 0;
    for (int run = 1; run <= runs; ++run) {
        RunFigures f;
        if (!runOnce(screen, seconds, f)) return 1;
        std::printf(
            "set_stopped: run %d of %d, %d s, load %.1f: underruns %.0f, do-nothing writer %.0f, the program "
            "counted %ld;%s\n",
            run, runs, seconds, f.load, f.program, f.writer, f.counted,
            f.dropouts.empty() ? " no dropout" : f.dropouts.c_str());
        std::fflush(stdout);
        programTotal += f.program;
        writerTotal += f.writer;
        if (std::isnan(f.program) || std::isnan(f.writer) || f.program > f.writer + kUnderrunsOverFloor) {
            std::printf("set_stopped: target missed in run %d: underruns at most the do-nothing writer's + %ld\n", run,
                        kUnderrunsOverFloor);
            met = false;
        }
        if (f.counted < 0 || std::isnan(f.program) ||
            std::fabs(static_cast<double>(f.counted) - f.program) > kCountTolerance) {
            std::printf("set_stopped: target missed in run %d: the program's own count within %ld of its card's\n", run,
                        kCountTolerance);
            met = false;
        }
    }
    std::printf("set_stopped: two decks loaded and stopped, %d runs of %d s: underruns %.0f, do-nothing writer %.0f\n",
                runs, seconds, programTotal, writerTotal);
    return met ? 0 : 1;
}
