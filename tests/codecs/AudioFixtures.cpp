/*
 * Test audio is made by running ffmpeg on a generated signal, so no sound files are needed.
 * Success means that the program could be started and exited with status 0.
 */
#include "AudioFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace dravik::test {

bool runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number directly, and in that case there is no child to wait
    // for.
    if (result != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeAudio(const std::string& path, int rate, int channels, double seconds,
               const std::vector<std::string>& codecArgs) {
    std::string exprs;
    // Each channel gets its own two tones, so swapped channels can be told apart: channel 1 has
    // 550 and 3500 Hz. The amplitudes add up to 0.7, which avoids clipping.
    for (int k = 0; k < channels; k++) {
        if (k) exprs += "|";
        exprs += "0.4*sin(2*PI*" + std::to_string(440 + 110 * k) + "*t)+0.3*sin(2*PI*" +
                 std::to_string(3000 + 500 * k) + "*t)";
    }
    std::string source = "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-y",     "-f",       "lavfi",        "-i",        source};
    // ffmpeg applies options to the file that follows them, so these go between the input and the
    // output path.
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(path);
    return runProgram(args);
}

}  // namespace dravik::test
