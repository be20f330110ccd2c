#include "media/codecs/ZUPlainServerProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
// A step of every wait: how soon a stop is seen.
constexpr int kStepMs = 50;
// Enough of an answer to read its status line and head.
constexpr size_t kMaxHeadBytes = 8192;

struct Answer {
    bool connected = false;
    std::string head;  // what came back before the end of the head, the close or the deadline
};

// Waits for the descriptor to be ready for events; false on the deadline or a stop.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::function<bool()>& stopped) {
    while (!stopped()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kStepMs)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

int connectTo(const addrinfo* a, Clock::time_point deadline, const std::function<bool()>& stopped) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
        (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline, stopped) &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0))
        return fd;
    ::close(fd);
    return -1;
}

// One request on a connection of its own, and the head of its answer.
Answer exchange(const addrinfo* addresses, const std::string& request, Clock::time_point deadline,
                const std::function<bool()>& stopped) {
    Answer answer;
    int fd = -1;
    for (const addrinfo* a = addresses; a && fd < 0; a = a->ai_next)
        fd = connectTo(a, deadline, stopped);
    if (fd < 0) return answer;
    answer.connected = true;
    size_t sent = 0;
    while (sent < request.size() && waitFor(fd, POLLOUT, deadline, stopped)) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0 && errno != EAGAIN && errno != EINTR) break;
        if (n > 0) sent += static_cast<size_t>(n);
    }
    char buffer[1024];
    while (sent == request.size() && answer.head.size() < kMaxHeadBytes &&
           answer.head.find("\r\n\r\n") == std::string::npos && waitFor(fd, POLLIN, deadline, stopped)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) answer.head.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

bool isHttp(const Answer& a) {
    return a.head.rfind("HTTP/", 0) == 0;
}

int statusOf(const Answer& a) {
    const size_t space = a.head.find(' ');
    return space == std::string::npos ? 0 : std::atoi(a.head.c_str() + space + 1);
}

// The answer offers TLS: it switches (101), asks for the switch (426), or names TLS among its
// upgrades.
bool offersTls(const Answer& a) {
    std::string head = a.head.substr(0, a.head.find("\r\n\r\n"));
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t upgrade = head.find("\nupgrade:");
    const bool namesTls = upgrade != std::string::npos && head.find("tls", upgrade) < head.find('\n', upgrade + 1);
    return statusOf(a) == 101 || statusOf(a) == 426 || namesTls;
}

// The mount as a request target: anything but plain characters percent-encoded, so nothing in
// it can end the line.
std::string target(const std::string& mount) {
    std::string out = mount.empty() || mount[0] != '/' ? "/" : "";
    for (unsigned char c : mount) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

ZUPlainServerAnswer probePlainServer(const std::string& host, int port, const std::string& mount, int timeoutMs,
                                     const std::function<bool()>& stopped) {
    if (host.find_first_of("\r\n") != std::string::npos) return ZUPlainServerAnswer::unknown;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0)
        return ZUPlainServerAnswer::unknown;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string hostHeader = "Host: " + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "\r\n";
    ZUPlainServerAnswer result = ZUPlainServerAnswer::unknown;
    const Answer upgrade = exchange(
        addresses, "OPTIONS * HTTP/1.1\r\n" + hostHeader + "Connection: Upgrade\r\nUpgrade: TLS/1.0, HTTP/1.1\r\n\r\n",
        deadline, stopped);
    if (isHttp(upgrade)) {
        result = offersTls(upgrade) ? ZUPlainServerAnswer::offersTls : ZUPlainServerAnswer::plainOnly;
    } else if (upgrade.connected && upgrade.head.empty()) {
        // Closed unanswered (or not yet answered): does it answer a plain source request?
        const Answer source = exchange(addresses,
                                       "SOURCE " + target(mount) + " HTTP/1.0\r\n" + hostHeader +
                                           "Content-Type: application/ogg\r\nContent-Length: 0\r\n\r\n",
                                       deadline, stopped);
        if (isHttp(source))
            result = offersTls(source) ? ZUPlainServerAnswer::offersTls : ZUPlainServerAnswer::plainOnly;
    }
    freeaddrinfo(addresses);
    return result;
}
