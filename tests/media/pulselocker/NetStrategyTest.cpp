#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TestWait.h"
#include "media/pulselocker/pl/NetErrors.h"
#include "media/pulselocker/pl/http/Url.h"
#include "media/pulselocker/zu_pl/NetStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::HttpReply;
using dravik::test::HttpRequest;
using dravik::test::LogCapture;
using dravik::test::LoopbackHttpServer;
using dravik::test::waitFor;
using namespace std::chrono_literals;

// What the callbacks saw, in order, from any thread.
struct Outcomes {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    std::vector<std::string> errors;  // type name and message

    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    pl::NetworkStrategy::ResponseCallback response(std::string name) {
        return [this, name](const pl::http::Response& r) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(r.getStatus());
            bodies.push_back(r.getBody());
            events.push_back(name);
        };
    }
    pl::NetworkStrategy::ErrorCallback error(std::string name) {
        return [this, name](const pl::Error& e) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(e.typeName() + ": " + e.message());
            events.push_back(name + " error");
        };
    }
};

pl::http::Request local(int method, const std::string& route, int port) {
    return pl::http::Request(method, pl::http::Http, "127.0.0.1", route, port);
}

class NetStrategyTest : public ::testing::Test {
protected:
    void SetUp() override { ZUCurlGlobalInit(); }
    void TearDown() override { ZUCurlGlobalDeinit(); }
};

TEST(NetStrategyUrl, SchemeHostPortAndRoute) {
    struct Case {
        int protocol;
        const char* host;
        int port;
        std::optional<std::string> url;
    } cases[] = {
        {443, "api.example.com", 0, "https://api.example.com/v1/my/locker"},
        {443, "api.example.com", 8443, "https://api.example.com:8443/v1/my/locker"},
        {80, "127.0.0.1", 8080, "http://127.0.0.1:8080/v1/my/locker"},
        {80, "localhost", 0, "http://localhost/v1/my/locker"},
        {80, "::1", 9000, "http://[::1]:9000/v1/my/locker"},
        {80, "api.example.com", 0, std::nullopt},  // plain http only to loopback
        {80, "127.evil.com", 0, std::nullopt},
        {8080, "127.0.0.1", 0, std::nullopt},  // unknown protocol
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(zu_pl::requestUrl(pl::http::Request(pl::http::Get, c.protocol, c.host, "/v1/my/locker", c.port)),
                  c.url)
            << c.protocol << " " << c.host;
        if (c.protocol == 8080) {
            EXPECT_NE(log.text().find("NET send: error: unknown protocol"), std::string::npos);
        }
    }
}

TEST_F(NetStrategyTest, RequestsGoOutInOrderWithMergedHeadersMethodsAndData) {
    LoopbackHttpServer server([](const HttpRequest& r) { return HttpReply::simple(200, r.method + " " + r.target); });
    Outcomes out;
    {
        zu_pl::NetStrategy net;
        net.addHeader("X-Client", "dravik");
        net.addHeader("X-Mode", "default");
        net.addHeader("X-Mode", "later default");
        pl::http::Request first = local(pl::http::Get, "/songs", server.port());
        first.addParam("q", "a b&c");
        first.setHeader("X-Mode", "request");
        // The first callback takes its time; the second request must wait for it.
        net.send(
            first,
            [&](const pl::http::Response& r) {
                std::this_thread::sleep_for(100ms);
                out.response("first")(r);
            },
            out.error("first"));
        pl::http::Request second = local(7, "/odd", server.port());
        net.send(second, out.response("second"), out.error("second"));
        pl::http::Request post = local(pl::http::Post, "/form", server.port());
        post.addParam("name", "x y");
        net.send(post, out.response("post"), out.error("post"));
        ASSERT_TRUE(waitFor([&] { return out.count() == 3; }));
    }
    EXPECT_EQ(out.events, (std::vector<std::string>{"first", "second", "post"}));
    EXPECT_EQ(out.bodies, (std::vector<std::string>{"GET /songs?q=a%20b%26c", "GET /odd", "POST /form"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers["x-client"], "dravik");
    EXPECT_EQ(requests[0].headers["x-mode"], "request");
    EXPECT_EQ(requests[1].headers["x-mode"], "later default");
    EXPECT_EQ(requests[2].body, "name=x%20y");
}

TEST_F(NetStrategyTest, StatusesAreResponsesAndTransportFailuresErrors) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        if (r.target == "/broken") return HttpReply::simple(500, "{\"error\":\"server_error\"}");
        if (r.target == "/ok") return HttpReply::simple(200, "fine");
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        stalled.stallFor = 20s;
        return stalled;
    });
    Outcomes out;
    zu_pl::NetStrategy net;
    net.limits().fetchTimeoutSeconds = 1;
    net.send(local(pl::http::Get, "/broken", server.port()), out.response("500"), out.error("500"));
    net.send(local(pl::http::Get, "/x", LoopbackHttpServer::closedPort()), out.response("closed"), out.error("closed"));
    net.send(pl::http::Request(pl::http::Get, 8080, "127.0.0.1", "/x", server.port()), out.response("unknown"),
             out.error("unknown"));
    auto start = std::chrono::steady_clock::now();
    net.send(local(pl::http::Get, "/stall", server.port()), out.response("stall"), out.error("stall"));
    net.send(local(pl::http::Get, "/ok", server.port()), out.response("ok"), out.error("ok"));
    ASSERT_TRUE(waitFor([&] { return out.count() == 5; }, 10000));
    // The stall held the queue for the shortened time-out, no longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(out.events, (std::vector<std::string>{"500", "closed error", "unknown error", "stall error", "ok"}));
    EXPECT_EQ(out.statuses, (std::vector<int>{500, 200}));
    EXPECT_EQ(out.errors,
              (std::vector<std::string>{"OfflineError: network error offline (buffered)",
                                        "NetError: network error (buffered)", "NetError: network error (buffered)"}));
}

TEST_F(NetStrategyTest, DestructionDuringAStallReturnsAtOnceWithoutCallbacks) {
    LoopbackHttpServer server([](const HttpRequest&) {
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        stalled.stallFor = 20s;
        return stalled;
    });
    LoopbackHttpServer streamServer([](const HttpRequest&) {
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        stalled.stallFor = 20s;
        return stalled;
    });
    Outcomes out;
    auto net = std::make_unique<zu_pl::NetStrategy>();
    net->send(local(pl::http::Get, "/stall", server.port()), out.response("stall"), out.error("stall"));
    net->send(local(pl::http::Get, "/queued", server.port()), out.response("queued"), out.error("queued"));
    net->sendForStream(
        local(pl::http::Get, "/media", streamServer.port()),
        [&](const pl::http::StreamResponse&) { out.add("stream"); }, out.error("stream"));
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1 && streamServer.requests().size() == 1; }));
    std::this_thread::sleep_for(100ms);
    auto start = std::chrono::steady_clock::now();
    net.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(server.requests().size(), 1u);  // the queued request was dropped
}

TEST_F(NetStrategyTest, StreamsAreReadWhileTheyDownload) {
    std::string media(200000, '\0');
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = static_cast<char>(i * 7);
    LoopbackHttpServer server([&](const HttpRequest& r) {
        if (r.target == "/empty") return HttpReply::simple(200, "");
        return HttpReply::chunked({media.substr(0, 1000), media.substr(1000)}, 20ms);
    });
    Outcomes out;
    std::string received;
    int status = 0;
    {
        zu_pl::NetStrategy net;
        net.addHeader("Authorization", "Bearer never-to-media");
        pl::http::Request request = local(pl::http::Get, "/media", server.port());
        request.setHeader("Range", "bytes=0-");
        net.sendForStream(
            request,
            [&](const pl::http::StreamResponse& r) {
                status = r.getStatus();
                std::istream& in = r.getStream();
                received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                out.add("media");
            },
            out.error("media"));
        net.sendForStream(
            local(pl::http::Get, "/empty", server.port()), [&](const pl::http::StreamResponse&) { out.add("empty"); },
            out.error("empty"));
        net.sendForStream(
            local(pl::http::Get, "/raises", server.port()),
            [&](const pl::http::StreamResponse&) { throw std::runtime_error("consumer failed"); }, out.error("raises"));
        ASSERT_TRUE(waitFor([&] { return out.count() == 3; }));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, media);
    std::sort(out.events.begin(), out.events.end());
    EXPECT_EQ(out.events, (std::vector<std::string>{"empty error", "media", "raises error"}));
    for (const std::string& error : out.errors)
        EXPECT_EQ(error, "NetError: network error (stream)");
    // The three streams run side by side: their requests come in any order.
    for (HttpRequest& r : server.requests())
        EXPECT_EQ(r.headers["range"], r.target == "/media" ? "bytes=0-" : "") << r.target;
}

TEST_F(NetStrategyTest, SecretsNeverReachTheLog) {
    LogCapture log;
    Outcomes out;
    {
        zu_pl::NetStrategy net;
        net.addHeader("Authorization", "Bearer SECRET-HEADER");
        pl::http::Request request(pl::http::Post, pl::http::Http, "127.0.0.1", "/auth/token?state=SECRET-STATE&x=1",
                                  LoopbackHttpServer::closedPort());
        request.addParam("grant_type", "authorization_code");
        request.addParam("code", "SECRET-CODE");
        request.addParam("code_verifier", "SECRET-VERIFIER");
        request.addParam("refresh_token", "SECRET-REFRESH");
        request.addParam("access_token", "SECRET-ACCESS");
        net.send(request, out.response("token"), out.error("token"));
        net.sendForStream(
            pl::http::Request(pl::http::Get, pl::http::Http, "127.0.0.1", "/media?access_token=SECRET-MEDIA",
                              LoopbackHttpServer::closedPort()),
            [&](const pl::http::StreamResponse&) {}, out.error("stream"));
        ASSERT_TRUE(waitFor([&] { return out.count() == 2; }));
    }
    std::string text = log.text();
    EXPECT_NE(text.find("URLenc='grant_type=authorization_code&code=***&code_verifier=***&refresh_token=***&"
                        "access_token=***'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("route='/auth/token?state=***&x=1'"), std::string::npos) << text;
    EXPECT_NE(text.find("NET sendForStream error url='http://127.0.0.1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST(NetStrategyListen, KeepsTheLastListenerAndDeliversNothing) {
    Outcomes out;
    zu_pl::NetStrategy net;
    net.listen(
        pl::MessageRequest(), [&](const pl::Message&) { return out.add("first"), true; }, out.error("first"));
    net.listen(
        pl::MessageRequest(), [&](const pl::Message&) { return out.add("second"), true; }, out.error("second"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(out.count(), 0u);
}

TEST(HttpText, EncodingRedactionAndAddresses) {
    EXPECT_EQ(pl::http::percentEncode("a b/é~"), "a%20b%2F%C3%A9~");
    EXPECT_EQ(pl::http::percentDecode("a%20b+c%2"), "a b c%2");
    EXPECT_EQ(pl::http::decodeParams("a=1&b=x%26y&c"), (pl::http::Params{{"a", "1"}, {"b", "x&y"}, {"c", ""}}));
    EXPECT_EQ(pl::http::redactSecrets("https://h/cb?code=abc&state=s#code=x"),
              "https://h/cb?code=***&state=***#code=***");
    EXPECT_EQ(pl::http::redactSecrets("barcode=1&codes=2"), "barcode=1&codes=2");
    EXPECT_EQ(pl::http::redactSecrets("/auth/login?client_token=ct&scope=all&token=rt"),
              "/auth/login?client_token=***&scope=all&token=***");

    auto url = pl::http::Url::fromString("pulselocker://auth/callback?code=a%2Fb&state=xyz");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "pulselocker");
    EXPECT_EQ(url->host(), "auth");
    EXPECT_EQ(url->path(), "/callback");
    EXPECT_EQ(url->queryValue("code"), "a/b");
    EXPECT_FALSE(url->queryValue("missing"));
    auto v6 = pl::http::Url::fromString("http://[::1]:8080/v1");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
    for (const char* bad : {"no-scheme", "http://", "http://h:0/", "http://h:99999", "http://h:x/"})
        EXPECT_FALSE(pl::http::Url::fromString(bad)) << bad;
}

}  // namespace
