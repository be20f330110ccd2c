/*
 * External programs run under a time limit, and ffmpeg decodes a file to raw samples that are read
 * back into memory. Failures come back as false or as an empty result.
 */
#include "AudioTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace dravik::test {

bool runTool(const std::vector<std::string>& argv, int seconds) {
    // After the given seconds timeout ends the program, and five seconds later it kills one that
    // is still running. Either way the exit status is not 0.
    std::vector<std::string> full = {"timeout", "--kill-after=5", std::to_string(seconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers refer into full, which must not change from here on.
    for (std::string& a : full)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "timeout", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<float> decodeWithFfmpeg(const std::string& file, int channels, const std::string& scratchFolder) {
    // The name is fixed, so calls that run at the same time need separate scratch folders.
    std::string raw = scratchFolder + "/decoded.f32";
    if (!runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-f", "f32le", "-ac", std::to_string(channels),
                  "-ar", "44100", raw}))
        return {};
    std::string bytes = readFileBytes(raw);
    // The division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// A file that cannot be opened gives an empty string.
std::string readFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dravik::test
