#pragma once
// A private Icecast server on a free loopback port, for broadcasting tests. It runs under
// `timeout`, so it ends by itself even when the test program dies; the destructor stops it.

#include <sys/types.h>
#include <string>

namespace dravik::test {

class IcecastServer {
public:
    // Writes the configuration into folder (which must outlive the server).
    IcecastServer(const std::string& folder, const std::string& sourcePassword);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts on the port chosen at construction and waits (bounded) until it accepts connections.
    bool start();
    void stop();
    int port() const { return port_; }
    // Connects as a listener to mount and reads for up to seconds or maxBytes; returns the body.
    std::string fetch(const std::string& mount, double seconds, size_t maxBytes) const;
    // True once the mount is served by a source (polls the status page, bounded).
    bool waitForMount(const std::string& mount, double seconds) const;

private:
    void writeConfig(const std::string& password);

    std::string folder_;
    std::string config_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort();
// True when something accepts a TCP connection on 127.0.0.1:port.
bool loopbackPortAccepts(int port);

}  // namespace dravik::test
