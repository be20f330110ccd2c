/*
 * Runs external programs for tests and writes samples to disk as bare floats in the machine's own
 * byte order, with no header. A run starts a child with empty input, gathers its output and errors
 * through one pipe, then reaps it for the exit code. The PATH search tells beforehand whether a
 * program can be found.
 */
#include "AnalysisTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace dravik::test {

std::string runTool(const std::vector<std::string>& argv, int* exitCode) {
    // Stays -1 if the pipe or the spawn fails; a child ended by a signal also gives -1.
    if (exitCode) *exitCode = -1;
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read never sees end of file and the loop below would
    // hang.
    close(fds[1]);
    std::string output;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Drained before waitpid, because a child facing a full pipe would block and never exit.
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
            output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return output;
}

bool toolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/usr/bin:/bin" start goes 0, 9, 14 and stops past size 13.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void writeFloats(const std::string& path, const std::vector<float>& samples) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    std::fclose(f);
}

}  // namespace dravik::test
