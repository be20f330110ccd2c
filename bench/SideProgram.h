#pragma once
// A program a benchmark starts beside the one it measures and stops when done (paced_sink's
// reader or writer), its output in a file.

#include "BenchTool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SideProgram {
public:
    SideProgram(const std::vector<std::string>& args, const std::string& home, const std::string& output)
        : output_(output) {
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The writer finds its PCM in the home's .asoundrc.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
        env.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SideProgram() { stop(); }
    SideProgram(const SideProgram&) = delete;
    SideProgram& operator=(const SideProgram&) = delete;
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto start = Clock::now();
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (secondsSince(start) > 10) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    void signal(int number) const {
        if (pid_ > 0) kill(pid_, number);
    }
    // The signal with a value its handler reads.
    void signal(int number, int value) const {
        if (pid_ > 0) sigqueue(pid_, number, sigval{value});
    }
    // The number after "paced sink: NAME: " in its output, NaN when it gave none.
    double value(const std::string& name) const {
        std::ifstream in(output_);
        std::string line;
        const std::string key = "paced sink: " + name + ": ";
        double found = NAN;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) found = std::atof(line.c_str() + key.size());
        return found;
    }

private:
    std::string output_;
    pid_t pid_ = -1;
};

// The lines of a side program's output that begin with key, each with what follows it.
inline std::vector<std::string> linesAfter(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) out.push_back(line.substr(key.size()));
    return out;
}

}  // namespace bench
