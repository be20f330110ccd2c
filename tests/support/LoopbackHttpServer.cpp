/*
 * Runs a one-thread HTTP responder on the loopback interface: each accepted connection is read
 * into a request, recorded, handed to the handler and answered piece by piece, then closed. The
 * constructor binds and listens before it starts the thread, so the port is known and clients can
 * connect once it returns. The recorded requests are shared between the server's thread and the
 * caller's under a mutex. Loops that wait look at the stop flag between short waits, which lets
 * the destructor's join finish without waiting for a whole time-out.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace dravik::test {

namespace {

// The longest single wait in poll, and so roughly how late a waiting loop notices the stop flag.
constexpr int kPollMs = 20;
constexpr auto kRequestTimeout = std::chrono::seconds(5);

// Binds to port 0, left so by the zeroed address, which makes the kernel choose a free port;
// getsockname then reads back which one. On failure it returns -1 and leaves port as it was.
int bindLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A closed or failed connection also counts as readable, so the recv that follows gets to see it.
// A time-out and a poll error both give false.
bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// The unsigned char parameter matters: tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads one request (headers and a Content-Length body); false on time-out or close.
bool readRequest(int fd, HttpRequest& request, const std::atomic<bool>& stop) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    size_t headerEnd = std::string::npos;
    size_t wanted = 0;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        // The search covers all the data so far, so a blank line split between two reads is still
        // found; once found, the headers are not parsed again.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::istringstream head(data.substr(0, headerEnd));
                std::string line, version;
                std::getline(head, line);
                std::istringstream first(line);
                first >> request.method >> request.target >> version;
                while (std::getline(head, line)) {
                    // getline splits at the line feed only, so the carriage return is still there.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    request.headers[lower(line.substr(0, colon))] = value;
                }
                auto length = request.headers.find("content-length");
                // Total bytes to collect: with the headers ending at 100 and a Content-Length of
                // 5, the body starts at 104 and wanted is 109. Without the header the body is
                // empty.
                wanted = headerEnd + 4 + (length == request.headers.end() ? 0 : std::stoul(length->second));
            }
        }
        // Tested before waiting, since the last read may already have completed the request and
        // the client then sends nothing more.
        if (headerEnd != std::string::npos && data.size() >= wanted) {
            request.body = data.substr(headerEnd + 4, wanted - headerEnd - 4);
            return true;
        }
        if (!waitReadable(fd, kPollMs)) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// Sleeps in 5 ms steps so that a long pause between pieces doesn't hold up the destructor.
void sleepUnlessStopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + duration;
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// Each line in extraHeaders must bring its own "\r\n", because the blank line that ends the
// headers follows it directly.
HttpReply HttpReply::simple(int status, const std::string& body, const std::string& extraHeaders) {
    HttpReply reply;
    reply.pieces.push_back("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    return reply;
}

// Sizes go out in hexadecimal: a chunk of 26 bytes is preceded by "1a". An empty chunk would read
// as the end of the body. As the headers are a piece too, the pause also comes before the first
// chunk and before the terminator.
HttpReply HttpReply::chunked(const std::vector<std::string>& chunks, std::chrono::milliseconds pause) {
    HttpReply reply;
    reply.pause = pause;
    reply.pieces.push_back(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
    for (const std::string& chunk : chunks) {
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        reply.pieces.push_back(size + chunk + "\r\n");
    }
    reply.pieces.push_back("0\r\n\r\n");
    return reply;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = bindLoopback(port_);
    if (listener_ >= 0 && listen(listener_, 8) == 0) thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The thread must have ended before the listener closes, or it could poll a descriptor number
    // that has since been reused.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, so the caller can go through it while the server keeps recording.
std::vector<HttpRequest> LoopbackHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int LoopbackHttpServer::closedPort() {
    int port = 0;
    int fd = bindLoopback(port);
    if (fd >= 0) close(fd);  // bound but never listening: connections are refused
    return port;
}

void LoopbackHttpServer::run() {
    while (!stop_) {
        if (!waitReadable(listener_, kPollMs)) continue;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
        close(client);
    }
}

void LoopbackHttpServer::serve(int client) {
    HttpRequest request;
    if (!readRequest(client, request, stop_)) return;
    {
        // Recorded before the handler runs, so a client that has its reply finds the request
        // listed. The lock is released first, which lets the handler itself call requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    HttpReply reply = handler_(request);
    for (size_t i = 0; i < reply.pieces.size() && !stop_; ++i) {
        if (i > 0) sleepUnlessStopped(reply.pause, stop_);
        const std::string& piece = reply.pieces[i];
        // Without MSG_NOSIGNAL, a client that hung up early would raise SIGPIPE and end the test
        // program.
        if (send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
    }
    // Stall: wait for the client to go away (readable with 0 bytes) or the limit.
    auto end = std::chrono::steady_clock::now() + reply.stallFor;
    // Ends at once when stallFor is zero. Bytes the client still sends are read and dropped.
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        if (!waitReadable(client, kPollMs)) continue;
        char byte;
        if (recv(client, &byte, 1, 0) <= 0) break;
    }
}

}  // namespace dravik::test
