#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time, one request per
// connection. The handler answers each request with pieces of raw response bytes (sent with a
// pause between them) and may hold the connection open without sending more (a stalled server).
// It stops in its destructor, and every wait in it is bounded.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravik::test {

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpReply {
    std::vector<std::string> pieces;  // raw bytes, status line and headers included
    std::chrono::milliseconds pause{0};
    // After the pieces, keep the connection open without sending until the client leaves
    // (at most this long).
    std::chrono::milliseconds stallFor{0};

    // A whole response with Content-Length.
    static HttpReply simple(int status, const std::string& body, const std::string& extraHeaders = "");
    // A chunked response sending each chunk as its own piece.
    static HttpReply chunked(const std::vector<std::string>& chunks, std::chrono::milliseconds pause);
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path) const;
    std::vector<HttpRequest> requests();

    // A loopback port that nothing listens on.
    static int closedPort();

private:
    void run();
    void serve(int client);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace dravik::test
