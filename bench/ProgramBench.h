#pragma once
// Shared by the benchmarks that start the real program: a temporary home whose data folder
// holds the library folder, two 5-minute tracks beside it, the processor time the program's
// process has taken, and its output paced through ALSA file PCMs.

#include "ProgramRun.h"
#include "TempDir.h"

#include <sys/types.h>

#include <string>

namespace bench {

struct ProgramHome {
    ProgramHome();
    dravik::test::TempDir home;
    std::string data;
    std::string trackA;
    std::string trackB;
};

// Waits until the library holds the tempo the analysis found for the track (ids count from 0 in
// the order the tracks entered the library); false after timeoutMs.
bool waitForAnalysis(dravik::test::ProgramRun& program, int trackId, int timeoutMs);

// User and system time of the whole process (every thread), in seconds.
double cpuSeconds(pid_t pid);

// The period the program's output opened with, from its log; 0 when it logged none.
int programPeriod(const std::string& log);

// The output's underruns the program counted since it started; -1 when it did not answer.
long programUnderruns(dravik::test::ProgramRun& program);

// The home's .asoundrc: the program's output "dravikout" (the one the program tests play
// through) writes raw float stereo into the pipe `played`, with nothing captured; with `idle`,
// the do-nothing writer's "idle", not offered to the program (no hint), is the same file PCM
// into that pipe.
void writePacedAlsaConfig(const std::string& path, const std::string& played, const std::string& idle = "");

}  // namespace bench
