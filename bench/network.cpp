// The network strategy against the HTTP client it wraps: 1000 small GETs of one route
// on one keep-alive connection to a loopback server, queued through the strategy's
// worker, and the same GETs made directly with one ZUCurl on one thread.

#include "BenchTool.h"
#include "base/common/ZUCurl.h"
#include "media/pulselocker/zu_pl/NetStrategy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {
constexpr int kRequests = 1000;
// Each path keeps its lowest time of nine, the round least disturbed by other load on the machine.
constexpr int kRounds = 9;

// Answers every request on every connection with the same small JSON body, keeping the
// connection open; one thread per connection.
class KeepAliveServer {
public:
    KeepAliveServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        // The address went to bind with port 0, so the kernel chose a free port; getsockname reads
        // it back for the clients. As listen has already run, a client that connects before the
        // first accept waits in the backlog instead of being refused.
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    // The shutdown wakes the accept that acceptLoop is blocked in. It then returns a negative
    // value, the loop ends and join can finish. Closing the descriptor alone need not wake that
    // thread.
    ~KeepAliveServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void acceptLoop() {
        for (;;) {
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            // The detached thread gets its socket by value and serve is static, so it touches no
            // member and may outlive the server object.
            std::thread([client] { serve(client); }).detach();
        }
    }
    static void serve(int client) {
        int one = 1;
        // Sends each small reply at once; otherwise Nagle's algorithm could hold one back and add
        // waiting to the measured time.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string body = R"({"data":[],"count":0,"total":0})";
        // Content-Length, 31 for this body, tells the client where a reply ends, so the connection
        // can stay open for the next request.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        // TCP keeps no message borders: one read may bring half a request or several. Bytes after
        // the last blank line stay here until the next read completes them.
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            // A GET has no body, so the blank line ends the request and one reply is due for each
            // found. A request with a body would leave its body in front of the next header.
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (write(client, reply.data(), reply.size()) < 0) break;
            }
        }
        close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One client serves all the calls, each starting after the previous one returned. It is built
// before the clock starts, and a failed request is reported but still counts in the time.
double rawMs(int port) {
    ZUCurl curl;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/my/locker";
    ZUHttpHeaders headers = {{"Accept", "application/json"}};
    auto start = bench::Clock::now();
    for (int i = 0; i < kRequests; ++i)
        if (curl.Fetch(url, &headers, HTTP_GET, "offset=0&limit=100", false) != 0 || curl.HttpStatus() != 200)
            std::fprintf(stderr, "raw request failed\n");
    return bench::secondsSince(start) * 1000;
}

double strategyMs(int port) {
    zu_pl::NetStrategy net;
    net.addHeader("Accept", "application/json");
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    pl::http::Request request(pl::http::Get, pl::http::Http, "127.0.0.1", "/v1/my/locker", port);
    request.addParam("offset", "0");
    request.addParam("limit", "100");
    // Success and failure both count here, since the wait below ends only at exactly kRequests
    // answers. Notifying under the lock keeps the waiter from returning, and so destroying the
    // condition variable, before notify_one is done.
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (++answered == kRequests) done.notify_one();
    };
    auto start = bench::Clock::now();
    for (int i = 0; i < kRequests; ++i)
        net.send(
            request, [&](const pl::http::Response&) { count(); },
            [&](const pl::Error&) {
                std::fprintf(stderr, "strategy request failed\n");
                count();
            });
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers the case where the last answer came before this wait began and its
    // notification found nobody waiting.
    done.wait(lock, [&] { return answered == kRequests; });
    return bench::secondsSince(start) * 1000;
}
}  // namespace

int main() {
    ZUCurlGlobalInit();
    KeepAliveServer server;
    // Warm both paths, then take the best of a few rounds of each, interleaved.
    rawMs(server.port());
    strategyMs(server.port());
    double raw = 1e9, strategy = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        raw = std::min(raw, rawMs(server.port()));
        strategy = std::min(strategy, strategyMs(server.port()));
    }
    // With 1000 requests, the total in milliseconds is also the mean in microseconds per request:
    // 85 ms means 85 us each.
    std::printf("network strategy 1000 GETs: %.0f ms\n", strategy);
    std::printf("raw ZUCurl 1000 GETs: %.0f ms\n", raw);
    ZUCurlGlobalDeinit();
    return 0;
}
