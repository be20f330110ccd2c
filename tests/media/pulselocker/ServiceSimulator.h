#pragma once
// Starts the service simulator (simulator/simulator.py) on loopback for one test, points
// the client library at it through DRAVIK_SERVICE_URL and stops it afterwards (closing
// its input ends it; it also ends by itself after its time limit). control() reaches
// its set-up, fault and log routes.

#include "base/common/ZUCurl.h"
#include "media/pulselocker/pl/JSONNode.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dravik::test {
class ServiceSimulator {
public:
    // port 0: a free one. knownRefreshToken: one it issued before a restart (user 1), known
    // before any request can reach it. tokensFile: where the tokens it issued are kept from one
    // run to the next (a service that restarts keeps its sign-ins). faults: the values of control
    // route "fault" of each fault armed before any request can reach it.
    explicit ServiceSimulator(int songs = 1000, double mediaSeconds = 1.0, int port = 0,
                              const std::string& knownRefreshToken = "", const std::string& tokensFile = "",
                              const std::vector<std::string>& faults = {}) {
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/tests/media/pulselocker/simulator/simulator.py";
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> args = {"python3",         script,
                                         "--songs",         std::to_string(songs),
                                         "--time-limit",    "600",
                                         "--media-seconds", std::to_string(mediaSeconds),
                                         "--port",          std::to_string(port)};
        if (!knownRefreshToken.empty()) args.insert(args.end(), {"--refresh-token", "1:" + knownRefreshToken});
        if (!tokensFile.empty()) args.insert(args.end(), {"--tokens-file", tokensFile});
        for (const std::string& fault : faults)
            args.insert(args.end(), {"--fault", fault});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        if (spawned != 0) throw std::runtime_error("cannot start the simulator");
        std::string line;
        char c;
        while (read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(output[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("the simulator printed no port");
        setenv("DRAVIK_SERVICE_URL", (base() + "/v1").c_str(), 1);
    }
    ~ServiceSimulator() {
        unsetenv("DRAVIK_SERVICE_URL");
        stop();
    }
    // The service goes away: nothing answers on its port any more.
    void stop() {
        if (pid_ == 0) return;
        close(input_);
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }
    ServiceSimulator(const ServiceSimulator&) = delete;
    ServiceSimulator& operator=(const ServiceSimulator&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A control route ("log", "fault", "tokens", ...) with form values; its JSON answer.
    pl::JSONNode control(int method, const std::string& route, const std::string& form = "",
                         const std::string& contentType = "application/x-www-form-urlencoded") {
        ZUCurl curl;
        ZUHttpHeaders headers = {{"Content-Type", contentType}};
        if (curl.Fetch(base() + "/control/" + route, &headers, method, form, false) != 0 || curl.HttpStatus() != 200)
            throw std::runtime_error("control route failed: " + route);
        return pl::JSONNode::parse(curl.Content());
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int port_ = 0;
};
}  // namespace dravik::test
