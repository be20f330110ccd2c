#pragma once
// Runs an outside tool (ffmpeg, ffprobe, icecast...) for a test: no shell, its input from
// /dev/null, and ended by timeout(1) after `seconds`, so a stuck tool cannot hang the test.

#include <string>
#include <vector>

namespace dravik::test {

enum class ToolOutput { None, Stdout, StdoutAndStderr };

struct ToolRun {
    int exitCode = -1;  // -1: it could not start or did not exit normally
    std::string output;
};

ToolRun runToolCapture(const std::vector<std::string>& argv, ToolOutput output, int seconds = 300);

// True when the tool ran and exited with status 0.
bool runProgram(const std::vector<std::string>& argv, int seconds = 300);

}  // namespace dravik::test
