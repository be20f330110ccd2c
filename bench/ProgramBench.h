#pragma once
// Shared by the benchmarks that start the real program: a temporary home whose data folder
// holds the library folder, two 5-minute tracks beside it, and the processor time the
// program's process has taken.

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

}  // namespace bench
