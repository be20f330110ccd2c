/*
 * Starts a command under timeout(1), gathers its output through a pipe until that closes, then
 * waits for the process and keeps its exit code. runProgram is the same run with stdout dropped
 * and the code compared to 0.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dravik::test {

ToolRun runToolCapture(const std::vector<std::string>& argv, ToolOutput output, int seconds) {
    ToolRun run;
    std::vector<std::string> bounded = {"timeout", "--kill-after=5", std::to_string(seconds)};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    // args borrows the characters of bounded, so bounded must stay unchanged until the spawn is
    // done.
    std::vector<char*> args;
    for (const std::string& a : bounded)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == ToolOutput::None)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (output == ToolOutput::StdoutAndStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the loop below: read() reports the end of the output
    // once no write end is open, so with this one left the loop would wait forever.
    close(fds[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            run.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    close(fds[0]);
    return run;
}

bool runProgram(const std::vector<std::string>& argv, int seconds) {
    return runToolCapture(argv, ToolOutput::None, seconds).exitCode == 0;
}

}  // namespace dravik::test
