#pragma once
// The outside tempo tools the analysis benchmarks compare with (the aubio tempo tool and
// bpm-tools' bpm): run without a shell, their tempo read from what they print.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs a program without a shell, its standard input read from a file (none when empty),
// and returns its standard output; empty when it could not run.
inline std::string outputOf(const std::vector<std::string>& args, const std::string& input = "") {
    int link[2];
    if (pipe(link) != 0) return "";
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, link[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, link[0]);
    posix_spawn_file_actions_addclose(&actions, link[1]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(link[1]);
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while (rc == 0 && (got = read(link[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(link[0]);
    if (rc != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// The number just before the last "bpm" in a tool's output (aubio: "120.02 bpm"), or the
// last number (bpm-tools prints it alone); -1 when there is none.
inline double lastTempoIn(const std::string& output) {
    size_t end = output.rfind("bpm");
    if (end == std::string::npos) end = output.size();
    size_t start = output.find_last_of("0123456789.", end == 0 ? 0 : end - 1);
    if (start == std::string::npos) return -1;
    const size_t last = start;
    while (start > 0 && std::string("0123456789.").find(output[start - 1]) != std::string::npos)
        start--;
    return std::atof(output.substr(start, last - start + 1).c_str());
}

}  // namespace bench
