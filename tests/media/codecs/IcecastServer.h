#pragma once
// A private Icecast server on a free loopback port, for broadcasting tests. It runs under
// `timeout` (five minutes, or the lifetime given), so it ends by itself even when the test
// program dies; the destructor stops it.

#include <sys/types.h>
#include <string>

namespace dravik::test {

class IcecastServer {
public:
    // Writes the configuration into folder (which must outlive the server).
    IcecastServer(const std::string& folder, const std::string& sourcePassword, int lifetimeSeconds = 300);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts and waits (bounded) until it answers. When the port was taken meanwhile, it starts
    // on another one: read port() after each start.
    bool start();
    void stop();
    int port() const { return port_; }
    // Connects as a listener to mount and reads for up to seconds or maxBytes; returns the body.
    std::string fetch(const std::string& mount, double seconds, size_t maxBytes) const;
    // True once the mount is served by a source (polls the status page, bounded).
    bool waitForMount(const std::string& mount, double seconds) const;

private:
    void writeConfig();
    bool launch();
    // True when the server answering on the port is this one, not another test run's.
    bool isOurs() const;

    std::string folder_;
    std::string config_;
    std::string password_;
    std::string location_;
    int port_ = 0;
    int lifetime_ = 300;
    pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort();
// A port on 127.0.0.1 held bound but not listening: connections to it are refused, and no other
// program can take it, while this lives.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_ = -1;
};
// True when something accepts a TCP connection on 127.0.0.1:port.
bool loopbackPortAccepts(int port);

}  // namespace dravik::test
