/*
 * Runs a real icecast2 process on a loopback port and reads its status page and streams over plain
 * HTTP. The constructor picks a port and writes the configuration; start launches the child and
 * waits until the port answers with this instance's own location text, moving to another port when
 * a launch fails. stop ends the child and also runs from the destructor. fetch and waitForMount
 * use the current port, so they belong after a successful start.
 */
#include "IcecastServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace dravik::test {
namespace {
using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a GET and reads the reply until the deadline, the byte limit or the end.
std::string httpGet(int port, const std::string& path, double seconds, size_t maxBytes, bool bodyOnly) {
    int fd = connectLoopback(port);
    if (fd < 0) return {};
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: dravik-test\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here, where SIGPIPE would
    // end the test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return {};
    }
    std::string reply;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    char buffer[16384];
    // The limit counts the headers and is checked between reads, so the reply can exceed it by
    // almost one buffer.
    while (reply.size() < maxBytes) {
        // The time left is worked out anew for each read, so a server that sends a few bytes at a
        // time cannot stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!bodyOnly) return reply;
    // A reply cut off before the blank line that ends the headers gives an empty body.
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}
}  // namespace

namespace {
// Binds a socket to a port of the system's choice on 127.0.0.1; fd -1 when that failed.
int bindAnyLoopbackPort(int& port) {
    port = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, which asks the system to choose; getsockname then
    // reads back the chosen number.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}
}  // namespace

// The socket is closed again before returning, so the port is free at that moment but not
// reserved. Returns 0 when no port could be bound.
int freeLoopbackPort() {
    int port = 0;
    int fd = bindAnyLoopbackPort(port);
    if (fd >= 0) ::close(fd);
    return port;
}

// The socket is bound but never listens, so connections are refused, and holding it keeps the port
// from being handed out elsewhere.
RefusingLoopbackPort::RefusingLoopbackPort() : fd_(bindAnyLoopbackPort(port_)) {}

RefusingLoopbackPort::~RefusingLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool loopbackPortAccepts(int port) {
    int fd = connectLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

IcecastServer::IcecastServer(const std::string& folder, const std::string& sourcePassword, int lifetimeSeconds)
    : folder_(folder),
      config_(folder + "/icecast.xml"),
      password_(sourcePassword),
      port_(freeLoopbackPort()),
      lifetime_(lifetimeSeconds) {
    // Tells this server's status page from that of another test run's server on the same port.
    static std::atomic<int> serial{0};
    location_ = "dravik-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    writeConfig();
}

IcecastServer::~IcecastServer() {
    stop();
}

void IcecastServer::writeConfig() {
    const std::string& password = password_;
    // As root Icecast insists on dropping to another user, which must be able to reach and write its logs.
    std::string logs = folder_ + "/log";
    mkdir(logs.c_str(), 0777);
    // The umask cuts down the mode given to mkdir; chmod sets it in full.
    chmod(logs.c_str(), 0777);
    chmod(folder_.c_str(), 0755);
    // The header timeout is Icecast's own default, as servers in use have it: a TLS handshake
    // sent to a server without TLS waits that long for an answer.
    std::ofstream out(config_);
    out << "<icecast>\n"
           "  <location>"
        << location_
        << "</location><admin>test@127.0.0.1</admin>\n"
           "  <limits><clients>10</clients><sources>2</sources><queue-size>524288</queue-size>\n"
           "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
           "    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>\n"
           "    <burst-size>65535</burst-size></limits>\n"
           "  <authentication><source-password>"
        << password << "</source-password><relay-password>" << password
        << "</relay-password>\n"
           "    <admin-user>admin</admin-user><admin-password>"
        << password
        << "</admin-password></authentication>\n"
           "  <hostname>127.0.0.1</hostname>\n"
           "  <listen-socket><port>"
        << port_
        << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
           "  <listen-socket><port>"
        << port_
        << "</port><bind-address>::1</bind-address></listen-socket>\n"
           "  <fileserve>1</fileserve>\n"
           "  <paths><basedir>/usr/share/icecast2</basedir><logdir>"
        << logs
        << "</logdir>\n"
           "    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
           "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>\n"
           "    <loglevel>3</loglevel><logsize>10000</logsize></logging>\n"
           "  <security><chroot>0</chroot>";
    if (geteuid() == 0) out << "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
    out << "</security>\n</icecast>\n";
}

bool IcecastServer::start() {
    if (pid_ > 0) return true;
    // A free port may be taken by another program before the server binds it: then another port.
    for (int attempt = 0; attempt < 5; attempt++) {
        if (attempt > 0) {
            // The port is part of the configuration, so the file must be written again before the
            // next launch.
            port_ = freeLoopbackPort();
            writeConfig();
        }
        if (launch()) return true;
    }
    return false;
}

// An accepted connection does not show whose server answers; the location text does. A failed
// request gives an empty page and so counts as not ours.
bool IcecastServer::isOurs() const {
    return httpGet(port_, "/status-json.xsl", 2.0, 1 << 20, true).find(location_) != std::string::npos;
}

bool IcecastServer::launch() {
    pid_t parent = getpid();
    const char* config = config_.c_str();
    // Made before the fork, so the child need not allocate memory, which could hang if another
    // thread held the allocator's lock.
    const std::string lifetime = std::to_string(lifetime_);
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the test program, and on its own after its lifetime in any case.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (getppid() != parent) _exit(1);
        // A process group of its own lets stop reach both timeout and the server through the
        // negative pid.
        setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        execl("/usr/bin/timeout", "timeout", "--kill-after=5", lifetime.c_str(), "/usr/bin/icecast2", "-c", config,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) return false;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (loopbackPortAccepts(port_) && isOurs()) return true;
        int status = 0;
        // The child ended early, for instance because its port was taken. It is reaped here, and
        // start can try another port.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return false;
}

void IcecastServer::stop() {
    if (pid_ <= 0) return;
    // The signal goes to timeout, which passes it on to Icecast.
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            // timeout cannot pass on SIGKILL, so the whole group is killed; the blocking waitpid
            // then reaps the child.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // The server is gone once it answers no more (another may take the port at once).
    auto closed = Clock::now() + std::chrono::seconds(5);
    // A port that answers with another server's page ends the wait at once.
    while (loopbackPortAccepts(port_) && isOurs() && Clock::now() < closed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string IcecastServer::fetch(const std::string& mount, double seconds, size_t maxBytes) const {
    return httpGet(port_, mount, seconds, maxBytes, true);
}

bool IcecastServer::waitForMount(const std::string& mount, double seconds) const {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        std::string status = httpGet(port_, "/status-json.xsl", 2.0, 1 << 20, true);
        // The closing quote makes the mount match only at the end of a value: /live is not found
        // in a URL ending in /live2.
        if (status.find("\"listenurl\"") != std::string::npos && status.find(mount + "\"") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace dravik::test
