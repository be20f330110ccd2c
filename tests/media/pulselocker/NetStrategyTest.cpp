/*
 * Drives zu_pl::NetStrategy against small HTTP servers on this machine that answer, stall or
 * trickle, and checks which callback each request ends in and after how long. Requests go out on
 * the strategy's own threads and their outcomes come back on them, so Outcomes gathers them under
 * a lock and the tests wait for a count. The servers and Outcomes have to outlive the strategy;
 * many tests end its scope first and then read the results without locking. Further tests cover
 * URL building, the lanes, streams, secrets in the log and the text helpers.
 */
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
#include <map>
#include <memory>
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
    // Guards the four lists below. It is not recursive, so code that holds it must not call add or
    // count.
    std::mutex mutex;
    // The names given to response and error, with " error" added for failures. Callbacks come in
    // any order, so tests sort or search this list.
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
        // The callback keeps a pointer to this object, so Outcomes must live until the strategy
        // can call no more. Status, body and name go in under one lock: whoever sees the event
        // counted also finds its status and body.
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
            // Stored as text because the error is passed by reference. The type name in front lets
            // a test tell SlowAnswerError or OfflineError from a plain NetError.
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
    // Each test has its own curl set-up and teardown. The strategies are locals of the test body,
    // so they are gone before TearDown undoes the set-up.
    void SetUp() override { ZUCurlGlobalInit(); }
    void TearDown() override { ZUCurlGlobalDeinit(); }
};

TEST(NetStrategyUrl, SchemeHostPortAndRoute) {
    // Port 0 leaves the port out of the URL, and an IPv6 host gets brackets, since its colons
    // would otherwise run into the port. nullopt means refused: a host name that merely begins
    // with 127. is no loopback address.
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
        // An unknown protocol is refused with a line in the log.
        if (c.protocol == 8080) {
            EXPECT_NE(log.text().find("NET send: error: unknown protocol"), std::string::npos);
        }
    }
}

TEST_F(NetStrategyTest, RequestsCarryMergedHeadersMethodsAndData) {
    LoopbackHttpServer server([](const HttpRequest& r) { return HttpReply::simple(200, r.method + " " + r.target); });
    Outcomes out;
    {
        zu_pl::NetStrategy net;
        // The three levels of a header: X-Client has just a default, the second X-Mode replaces
        // the first, and a header set on the request itself beats both.
        net.addHeader("X-Client", "dravik");
        net.addHeader("X-Mode", "default");
        net.addHeader("X-Mode", "later default");
        pl::http::Request first = local(pl::http::Get, "/songs", server.port());
        // The space and the & must be encoded, or the & would begin a second parameter. A GET
        // carries its parameters in the address, a POST in its body.
        first.addParam("q", "a b&c");
        first.setHeader("X-Mode", "request");
        net.send(first, out.response("first"), out.error("first"));
        // 7 is no known method; the request is expected to go out as a GET.
        pl::http::Request second = local(7, "/odd", server.port());
        net.send(second, out.response("second"), out.error("second"));
        pl::http::Request post = local(pl::http::Post, "/form", server.port());
        post.addParam("name", "x y");
        net.send(post, out.response("post"), out.error("post"));
        ASSERT_TRUE(waitFor([&] { return out.count() == 3; }));
    }
    // The strategy has ended with the block above, so nothing can add to out any more and it can
    // be read without its lock. The answers came in any order, hence the sort.
    std::sort(out.bodies.begin(), out.bodies.end());
    EXPECT_EQ(out.bodies, (std::vector<std::string>{"GET /odd", "GET /songs?q=a%20b%26c", "POST /form"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (HttpRequest& r : requests) {
        EXPECT_EQ(r.headers["x-client"], "dravik") << r.target;
        EXPECT_EQ(r.headers["x-mode"], r.target == "/songs?q=a%20b%26c" ? "request" : "later default") << r.target;
        if (r.method == "POST") {
            EXPECT_EQ(r.body, "name=x%20y");
        }
    }
}

// One server per request: the test's server answers one connection at a time.
struct Servers {
    // Held through pointers so that a server stays where it is when the vector grows.
    std::vector<std::unique_ptr<LoopbackHttpServer>> all;
    int add(LoopbackHttpServer::Handler handler) {
        all.push_back(std::make_unique<LoopbackHttpServer>(std::move(handler)));
        return all.back()->port();
    }
};

TEST_F(NetStrategyTest, StatusesAreResponsesAndTransportFailuresErrors) {
    Servers servers;
    // A 500 is still an answer, so it must reach the response callback with its status and not the
    // error callback.
    const int broken = servers.add([](const HttpRequest&) { return HttpReply::simple(500, R"({"error":"x"})"); });
    const int ok = servers.add([](const HttpRequest&) { return HttpReply::simple(200, "fine"); });
    const int silent = servers.add([](const HttpRequest&) {
        HttpReply stalled;
        // Promises 100 bytes, sends four and goes quiet: an answer that began.
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        stalled.stallFor = 20s;
        return stalled;
    });
    // Takes the request and sends nothing at all, the other kind of silence, which ends in a
    // different error.
    const int mute = servers.add([](const HttpRequest&) {
        HttpReply nothing;
        nothing.stallFor = 20s;
        return nothing;
    });
    Outcomes out;
    zu_pl::NetStrategy net;
    // Set before the first send. One second of silence is now enough to give up, against the 20 s
    // for which the two servers stall.
    net.limits().lowSpeedSeconds = 1;
    net.send(local(pl::http::Get, "/broken", broken), out.response("500"), out.error("500"));
    net.send(local(pl::http::Get, "/x", LoopbackHttpServer::closedPort()), out.response("closed"), out.error("closed"));
    // The port given here is that of a working server, so it is the unknown protocol alone that
    // makes this request fail.
    net.send(pl::http::Request(pl::http::Get, 8080, "127.0.0.1", "/x", ok), out.response("unknown"),
             out.error("unknown"));
    auto start = std::chrono::steady_clock::now();
    net.send(local(pl::http::Get, "/silent", silent), out.response("silent"), out.error("silent"));
    net.send(local(pl::http::Get, "/mute", mute), out.response("mute"), out.error("mute"));
    net.send(local(pl::http::Get, "/ok", ok), out.response("ok"), out.error("ok"));
    ASSERT_TRUE(waitFor([&] { return out.count() == 6; }, 10000));
    // The silence ended at the shortened time-out, no later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The strategy is still alive here, so the lists are read under their lock.
    std::lock_guard<std::mutex> lock(out.mutex);
    std::vector<std::string> events = out.events;
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{"500", "closed error", "mute error", "ok", "silent error", "unknown error"}));
    std::vector<int> statuses = out.statuses;
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 500}));
    std::vector<std::string> errors = out.errors;
    std::sort(errors.begin(), errors.end());
    // An answer that began and went quiet is the service's, too slow; one that never began is not.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"NetError: network error (buffered)", "NetError: network error (buffered)",
                                        "OfflineError: network error offline (buffered)",
                                        "SlowAnswerError: the answer stopped coming before it was whole"}));
}

// A reply of the headers and then the body a few bytes at a time; headsToo: the status line and
// headers come so too.
HttpReply trickled(size_t bytes, size_t step, std::chrono::milliseconds pause, bool declared, bool headsToo = false) {
    HttpReply reply;
    reply.pause = pause;
    const std::string body(bytes, 'x');
    // With a declared length the pieces are the head and slices of the body; with headsToo the
    // head is sliced along with the body. The last slice may be shorter, as substr stops at the
    // end. 200 bytes in steps of 2 make 100 pieces, which at 100 ms each take about 10 s.
    if (declared) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
        const std::string all = headsToo ? head + body : body;
        if (!headsToo) reply.pieces.push_back(head);
        for (size_t at = 0; at < all.size(); at += step)
            reply.pieces.push_back(all.substr(at, step));
        return reply;
    }
    std::vector<std::string> chunks;
    for (size_t at = 0; at < bytes; at += step)
        chunks.push_back(body.substr(at, step));
    // Chunked coding tells no length beforehand, so the receiver can go only by what has come so
    // far.
    reply = HttpReply::chunked(chunks, pause);
    return reply;
}

// Each answer must be whole within 2 s and its size at 1000 bytes a second: an answer that keeps
// up with that comes whole however long it takes, one that trickles ends at its bound with
// SlowAnswerError, and a renewal (waiting while its answer arrives) comes whole at any pace. None
// holds the requests sent after it.
TEST_F(NetStrategyTest, AnAnswerEndsPastABoundThatGrowsWithItsSizeAndHoldsNoOtherRequest) {
    struct Case {
        const char* name;
        size_t bytes, step;
        int pauseMs;
        bool declared, waitWhileArriving;
        bool whole;     // else SlowAnswerError
        double within;  // seconds from the send
        bool headsToo = false;
    } cases[] = {
        // 12000 bytes in 3.3 s, past the base but within 2 + 12 s.
        {"large and steady", 12000, 1000, 300, true, false, true, 10},
        // 200 bytes at 20 a second: 10 s, bound 2.2 s.
        {"small and trickled", 200, 2, 100, true, false, false, 5},
        // No length: what has come earns its time, and a trickle never earns enough.
        {"trickled without a length", 200, 2, 100, false, false, false, 5},
        // 40 bytes at 10 a second: 4 s, past the bound it would have.
        {"a renewal trickled", 40, 1, 100, true, true, true, 10},
        // A byte every 1.5 s never goes as quiet as the 2 s of silence that end a request, though it
        // sends less than a byte a second: too slow, not silent.
        {"a byte now and then", 10, 1, 1500, true, false, false, 5},
        // So too with its status line and headers, no line of which is whole for many seconds.
        {"a byte of its head now and then", 10, 1, 1500, true, false, false, 5, true},
    };
    Servers servers;
    Outcomes out;
    zu_pl::NetStrategy net;
    // The bound is 2 s plus one second for each 1000 bytes, so 200 bytes get 2.2 s. Without a
    // length the bytes so far count: at 20 bytes a second t seconds earn 0.02 t, and 2 + 0.02 t is
    // passed at about 2.04 s.
    net.limits().answerBaseSeconds = 2;
    net.limits().answerLeastBytesPerSecond = 1000;
    // Two seconds of silence end a request too. The servers that pause for 1.5 s stay under that,
    // so it is the bound on the whole answer that has to stop them.
    net.limits().lowSpeedSeconds = 2;
    std::mutex mutex;
    std::map<std::string, double> ended;  // seconds after the sends
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (const Case& c : cases) {
        const int port = servers.add([c](const HttpRequest&) {
            return trickled(c.bytes, c.step, std::chrono::milliseconds(c.pauseMs), c.declared, c.headsToo);
        });
        pl::http::Request request = local(pl::http::Get, "/answer", port);
        // Set for the renewal alone: its 40 bytes take about 4 s, and without this flag they would
        // be cut off at 2.04 s.
        request.setWaitWhileArriving(c.waitWhileArriving);
        const std::string name = c.name;
        net.send(
            request,
            // The time first: the count the test waits for says that the callback is done with it.
            [&, name](const pl::http::Response& r) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ended[name] = seconds();
                }
                out.response(name)(r);
            },
            [&, name](const pl::Error& e) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ended[name] = seconds();
                }
                out.error(name)(e);
            });
    }
    // By now each callback has stored its time, as it does so before adding its event.
    ASSERT_TRUE(waitFor([&] { return out.count() == std::size(cases); }, 30000)) << out.count();
    std::lock_guard<std::mutex> lock(mutex);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen =
            std::find(out.events.begin(), out.events.end(), c.whole ? c.name : std::string(c.name) + " error");
        EXPECT_NE(seen, out.events.end());
        // A name that is not in the map would read as 0 and pass, which is why its event is looked
        // for first.
        EXPECT_LT(ended[c.name], c.within);
    }
    // Four of the six cases are expected to fail, and each by the bound on the whole answer, not
    // by the error for an answer that went quiet.
    EXPECT_EQ(std::count(out.errors.begin(), out.errors.end(),
                         "SlowAnswerError: the answer was not whole in the time its size allows"),
              4);
    // Past the bound of the small answers (2.2 s), well before the trickles would end (10 s).
    EXPECT_GT(ended["small and trickled"], 2.0);
}

// Slow answers hold only their own lane's workers: twice as many slow lists as the lane has
// workers go out that many at a time, and a request of every other lane sent after them, and one
// of the lists' own sent while a worker is free, are answered meanwhile.
TEST_F(NetStrategyTest, SlowAnswersHoldOnlyTheirLaneAndEachLaneIsBounded) {
    using pl::http::Lane;
    Servers servers;
    Outcomes out;
    zu_pl::NetStrategy net;
    // Taken from the strategy and not written as a number, so the test still fits when the lane
    // gets more or fewer workers.
    const int lists = zu_pl::NetStrategy::workersOf(Lane::Lists);
    ASSERT_GT(lists, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 * lists; ++i) {
        // 30 bytes at 10 a second, waited for whole.
        pl::http::Request slow =
            local(pl::http::Get, "/slow", servers.add([](const HttpRequest&) { return trickled(30, 1, 100ms, true); }));
        // 30 bytes at 10 a second take 3 s. Waiting while the answer arrives makes sure the
        // request holds its worker for that long and is not ended for being slow.
        slow.setWaitWhileArriving(true);
        slow.setLane(Lane::Lists);
        net.send(slow, out.response("slow"), out.error("slow"));
    }
    // Added last, so that asked can leave it out by stopping one short of the end. Its one server
    // takes all five quick requests, each of which it answers at once.
    const int quick = servers.add([](const HttpRequest& r) { return HttpReply::simple(200, r.target); });
    for (Lane lane : {Lane::Session, Lane::Deck, Lane::Search, Lane::Locker, Lane::Events}) {
        pl::http::Request request = local(pl::http::Get, "/" + std::to_string(static_cast<int>(lane)), quick);
        request.setLane(lane);
        net.send(request, out.response("quick"), out.error("quick"));
    }
    ASSERT_TRUE(waitFor([&] {
        // Counts the quick answers alone and so takes the lock itself; count would include slow
        // ones.
        std::lock_guard<std::mutex> lock(out.mutex);
        return std::count(out.events.begin(), out.events.end(), "quick") == 5;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the slow answers take 3 s";
    // The lists' lane holds its workers' worth; the rest wait their turn.
    const auto asked = [&] {
        return std::count_if(servers.all.begin(), servers.all.end() - 1,
                             [](const std::unique_ptr<LoopbackHttpServer>& s) { return !s->requests().empty(); });
    };
    // First wait until the lane is full, then check that no further request got through. This
    // holds during the first 3 s, before a worker comes free.
    ASSERT_TRUE(waitFor([&] { return asked() >= lists; }));
    EXPECT_EQ(asked(), lists);
    // The second half starts when the first is done, so the lists take two rounds of about 3 s,
    // well within the 20 s allowed here.
    ASSERT_TRUE(waitFor([&] { return out.count() == 5 + 2 * static_cast<size_t>(lists); }, 20000));
    EXPECT_EQ(asked(), 2 * lists);
    std::lock_guard<std::mutex> lock(out.mutex);
    EXPECT_EQ(std::count(out.events.begin(), out.events.end(), "slow"), 2 * lists);
}

TEST_F(NetStrategyTest, DestructionDuringAStallReturnsAtOnceWithoutCallbacks) {
    const auto stall = [](const HttpRequest&) {
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        stalled.stallFor = 20s;
        return stalled;
    };
    Servers servers;
    Outcomes out;
    auto net = std::make_unique<zu_pl::NetStrategy>();
    // Every worker of the lane waits on a stall; one more request waits in its queue.
    for (int i = 0; i < zu_pl::NetStrategy::workersOf(pl::http::Lane::Lists); ++i)
        net->send(local(pl::http::Get, "/stall", servers.add(stall)), out.response("stall"), out.error("stall"));
    LoopbackHttpServer queued([](const HttpRequest&) { return HttpReply::simple(200, "late"); });
    net->send(local(pl::http::Get, "/queued", queued.port()), out.response("queued"), out.error("queued"));
    LoopbackHttpServer streamServer([](const HttpRequest&) {
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        stalled.stallFor = 20s;
        return stalled;
    });
    net->sendForStream(
        local(pl::http::Get, "/media", streamServer.port()),
        [&](const pl::http::StreamResponse&) { out.add("stream"); }, out.error("stream"));
    // Each worker must be held by a stalled answer, and the stream too, before the strategy goes;
    // otherwise the end of a mere queue would be measured.
    ASSERT_TRUE(waitFor([&] {
        for (auto& server : servers.all)
            if (server->requests().size() != 1) return false;
        return streamServer.requests().size() == 1;
    }));
    // Leaves time for the first part of each answer to arrive, so that the transfers are cut off
    // in the middle.
    std::this_thread::sleep_for(100ms);
    auto start = std::chrono::steady_clock::now();
    // The destructor has to break off the running transfers and drop the queue. Waiting for the
    // stalls would take 20 s. Abandoned requests report nothing, not even an error, so callers may
    // let go of what their callbacks use.
    net.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(queued.requests().size(), 0u) << "the queued request was dropped";
}

TEST_F(NetStrategyTest, StreamsAreReadWhileTheyDownload) {
    // The bytes count up by 7 and wrap at 256, so zeros and values above 127 occur, and a lost or
    // doubled piece would usually shift the pattern.
    std::string media(200000, '\0');
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = static_cast<char>(i * 7);
    LoopbackHttpServer server([&](const HttpRequest& r) {
        if (r.target == "/empty") return HttpReply::simple(200, "");
        // The first 1000 bytes come 20 ms before the other 199000, so the consumer can already be
        // reading while most of the media is still on its way.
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
                // Written on the strategy's thread. The add that follows takes the lock which the
                // waiting test takes as well, so the test sees status and received complete.
                status = r.getStatus();
                std::istream& in = r.getStream();
                // Reads until the stream ends, which has to be the end of the download and not
                // merely of what has arrived so far.
                received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                out.add("media");
            },
            out.error("media"));
        // A 200 without a body gives the consumer nothing to read and ends in the error callback.
        net.sendForStream(
            local(pl::http::Get, "/empty", server.port()), [&](const pl::http::StreamResponse&) { out.add("empty"); },
            out.error("empty"));
        // An exception from the consumer must not escape on the strategy's thread; it is turned
        // into the same stream error.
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
    // Started before the strategy exists and read after it has ended, so its whole output is
    // covered.
    LogCapture log;
    Outcomes out;
    {
        zu_pl::NetStrategy net;
        net.addHeader("Authorization", "Bearer SECRET-HEADER");
        // A closed port makes both requests fail, so the lines written for errors, which hold the
        // address, are tested too.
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
    // The lines themselves are looked for first, since a log that stayed empty would also hold no
    // secret. Names and harmless values such as grant_type and x stay readable; just the secret
    // values become ***.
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
    // add returns nothing, so the comma gives the callback its bool result.
    net.listen(
        pl::MessageRequest(), [&](const pl::Message&) { return out.add("first"), true; }, out.error("first"));
    net.listen(
        pl::MessageRequest(), [&](const pl::Message&) { return out.add("second"), true; }, out.error("second"));
    // That nothing is delivered can be seen only by waiting a while and finding the count still at
    // 0.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(out.count(), 0u);
}

TEST(HttpText, EncodingRedactionAndAddresses) {
    EXPECT_EQ(pl::http::percentEncode("a b/é~"), "a%20b%2F%C3%A9~");
    // A plus sign stays a plus sign, and a % without two digits after it is kept as it stands. A
    // parameter without = gets an empty value.
    EXPECT_EQ(pl::http::percentDecode("a%20b+c%2"), "a b c%2");
    EXPECT_EQ(pl::http::decodeParams("a=1&b=x%26y&c"), (pl::http::Params{{"a", "1"}, {"b", "x&y"}, {"c", ""}}));
    EXPECT_EQ(pl::http::redactSecrets("https://h/cb?code=abc&state=s#code=x"),
              "https://h/cb?code=***&state=***#code=***");
    // Names are compared whole: barcode and codes contain code but are left alone. The case before
    // shows that the part after # is covered as well.
    EXPECT_EQ(pl::http::redactSecrets("barcode=1&codes=2"), "barcode=1&codes=2");
    EXPECT_EQ(pl::http::redactSecrets("/auth/login?client_token=ct&scope=all&token=rt"),
              "/auth/login?client_token=***&scope=all&token=***");

    // In an address of this scheme auth is the host and the path is just /callback. queryValue
    // gives the decoded text, so %2F comes back as a slash.
    auto url = pl::http::Url::fromString("pulselocker://auth/callback?code=a%2Fb&state=xyz");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "pulselocker");
    EXPECT_EQ(url->host(), "auth");
    EXPECT_EQ(url->path(), "/callback");
    EXPECT_EQ(url->queryValue("code"), "a/b");
    EXPECT_FALSE(url->queryValue("missing"));
    auto v6 = pl::http::Url::fromString("http://[::1]:8080/v1");
    ASSERT_TRUE(v6);
    // The brackets belong to the address form and not to the host, the reverse of what requestUrl
    // adds.
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
    // Refused are a text without a scheme, an empty host, port 0, a port above 65535 and one that
    // is no number.
    for (const char* bad : {"no-scheme", "http://", "http://h:0/", "http://h:99999", "http://h:x/"})
        EXPECT_FALSE(pl::http::Url::fromString(bad)) << bad;
}

}  // namespace
