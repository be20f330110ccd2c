/*
 * Runs the HTTP client against a small server on loopback whose replies each test scripts as
 * pieces, pauses and stalls. ZUCurl collects a whole body before Fetch returns, while
 * ZUCurlStreambuf starts with FetchStart and hands the body on as it arrives. The tests pin what
 * both report on success, on failure, at a size or time limit and on an abort. The limits are
 * shared by the whole process, so the fixture sets them before each test and puts them back
 * afterwards.
 */
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "base/common/ZUCurl.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <istream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using dravik::test::HttpReply;
using dravik::test::HttpRequest;
using dravik::test::LoopbackHttpServer;
using namespace std::chrono_literals;

// Initialises the client library around each test and shortens the shared limits, so that a
// connection or reply that hangs fails in seconds.
class ZUCurlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZUCurlGlobalInit();
        zuCurlLimits().connectTimeoutSeconds = 5;
        // A stalled reply ends within about a second (libcurl averages the speed over seconds).
        zuCurlLimits().lowSpeedBytesPerSecond = 100;
        zuCurlLimits().lowSpeedSeconds = 1;
    }
    // Also puts back limits that SetUp leaves alone, because the cap test changes them and later
    // tests would inherit its values.
    void TearDown() override {
        zuCurlLimits().connectTimeoutSeconds = 20;
        zuCurlLimits().lowSpeedBytesPerSecond = 1;
        zuCurlLimits().lowSpeedSeconds = 60;
        zuCurlLimits().fetchTimeoutSeconds = 120;
        zuCurlLimits().streamTimeoutSeconds = 3600;
        zuCurlLimits().maxBodyBytes = 64u << 20;
        ZUCurlGlobalDeinit();
    }
};

// Reads until the buffer reports its end, so on a live stream it returns only when the transfer is
// over.
std::string readAll(std::streambuf& buffer) {
    std::istream in(&buffer);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ZUCurlTest, GetWithQueryHeadersAndResponseFacts) {
    LoopbackHttpServer server([](const HttpRequest&) {
        return HttpReply::simple(200, "hello",
                                 "Content-Type: text/plain\r\nX-Twice: 1\r\nX-Twice: 2\r\nX-Compact:value\r\n");
    });
    ZUHttpHeaders headers = {{"X-Token", "secret"}, {"Accept", "text/plain"}};
    ZUCurl curl;
    // No fetch has run yet, which reads as status 0.
    EXPECT_EQ(curl.HttpStatus(), 0);
    ASSERT_EQ(curl.Fetch(server.url("/api/list"), &headers, HTTP_GET, "a=1&b=2", true), 0);
    EXPECT_EQ(curl.HttpStatus(), 200);
    EXPECT_EQ(curl.Content(), "hello");
    // Must hold before the copy: the buffer below has room for exactly five bytes and no
    // terminating zero.
    ASSERT_EQ(curl.ContentSize(), 5u);
    char data[5];
    curl.GetContentData(data);
    EXPECT_EQ(std::string(data, 5), "hello");
    EXPECT_EQ(curl.ContentType(), "text/plain");

    auto map = curl.Headers2();
    EXPECT_EQ(map["Content-Length"], "5");
    // A repeated response header keeps its last value.
    EXPECT_EQ(map["X-Twice"], "2");
    // The status line is kept as a key of its own.
    EXPECT_TRUE(map.count("HTTP/1.1 200 Status"));
    EXPECT_EQ(map["X-Compact:value"], "");
    EXPECT_TRUE(map.count(""));  // the blank line that ends the headers

    // The same object without headers or query: the checks below show that the first request's
    // X-Token is not sent again and that no "?" is added to the target.
    ASSERT_EQ(curl.Fetch(server.url("/plain"), nullptr, HTTP_GET, "", false), 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/list?a=1&b=2");
    // The server's record is looked up by lower-case names, whatever spelling the client sent.
    EXPECT_EQ(requests[0].headers["x-token"], "secret");
    EXPECT_EQ(requests[0].headers["accept"], "text/plain");
    // Sent although the caller named no user agent.
    EXPECT_EQ(requests[0].headers["user-agent"], "quorbel-agent/1.0");
    EXPECT_EQ(requests[1].target, "/plain");
    EXPECT_EQ(requests[1].headers.count("x-token"), 0u);
}

TEST_F(ZUCurlTest, BodiesOfPostPutAndDelete) {
    LoopbackHttpServer server([](const HttpRequest& r) { return HttpReply::simple(201, r.method + ":" + r.body); });
    ZUCurl curl;
    struct Case {
        int op;
        const char* method;
    } cases[] = {{HTTP_POST, "POST"}, {HTTP_PUT, "PUT"}, {HTTP_DELETE, "DELETE"}};
    for (const Case& c : cases) {
        // The explicit length of 7 keeps the zero byte inside the body; without it the string
        // would end after five characters.
        ASSERT_EQ(curl.Fetch(server.url("/item"), nullptr, c.op, std::string("{\"a\":\0}", 7), false), 0);
        EXPECT_EQ(curl.HttpStatus(), 201);
        EXPECT_EQ(curl.Content(), std::string(c.method) + ":" + std::string("{\"a\":\0}", 7));
    }
    // For these methods the fourth argument travels as the body, so the target stays without a
    // query.
    for (const HttpRequest& r : server.requests())
        EXPECT_EQ(r.target, "/item");
}

// A fetch counts as successful once a reply has arrived in full, whatever its status: 404 still
// returns 0, and its body can be read.
TEST_F(ZUCurlTest, ChunkedAndEmptyBodiesAndErrorStatus) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        if (r.target == "/chunked") return HttpReply::chunked({"first ", "second ", "third"}, 20ms);
        if (r.target == "/empty") return HttpReply::simple(204, "");
        return HttpReply::simple(404, "not here");
    });
    ZUCurl curl;
    ASSERT_EQ(curl.Fetch(server.url("/chunked"), nullptr, HTTP_GET, "", false), 0);
    // The pieces come back joined, without the chunk framing.
    EXPECT_EQ(curl.Content(), "first second third");
    ASSERT_EQ(curl.Fetch(server.url("/empty"), nullptr, HTTP_GET, "", false), 0);
    EXPECT_EQ(curl.HttpStatus(), 204);
    EXPECT_EQ(curl.ContentSize(), 0u);
    ASSERT_EQ(curl.Fetch(server.url("/missing"), nullptr, HTTP_GET, "", false), 0);
    EXPECT_EQ(curl.HttpStatus(), 404);
    EXPECT_EQ(curl.Content(), "not here");
}

// Each failure must also clear the status of the fetch before it, which is why the test begins
// with one that succeeds.
TEST_F(ZUCurlTest, FailuresGiveLibcurlCodesAndNoStatus) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        if (r.target == "/ok") return HttpReply::simple(200, "ok");
        HttpReply stalled;
        // Promises 100 bytes, sends 9 and then goes silent, so the client can neither finish nor
        // see a close for 10 seconds.
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
        stalled.stallFor = 10s;
        return stalled;
    });
    ZUCurl curl;
    ASSERT_EQ(curl.Fetch(server.url("/ok"), nullptr, HTTP_GET, "", false), 0);
    EXPECT_EQ(curl.HttpStatus(), 200);

    // Nothing listens on this port, so the connection itself fails.
    std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/";
    EXPECT_EQ(curl.Fetch(refused, nullptr, HTTP_GET, "", false), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(curl.HttpStatus(), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(curl.Fetch(server.url("/stall"), nullptr, HTTP_GET, "", false), CURLE_OPERATION_TIMEDOUT);
    // Shorter than the server's 10 s stall, so the end must have come from the client's own speed
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // The 200 had already arrived, but an incomplete transfer reports no status.
    EXPECT_EQ(curl.HttpStatus(), 0);

    // Only http and https are spoken.
    EXPECT_EQ(curl.Fetch("file:///etc/hostname", nullptr, HTTP_GET, "", false), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curl.Fetch("ftp://127.0.0.1/x", nullptr, HTTP_GET, "", false), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(ZUCurlTest, StreamReadsTheBodyWhileItArrives) {
    std::string big(50000, 'x');
    // A repeating alphabet instead of one letter, so that lost or swapped pieces change the text.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    LoopbackHttpServer server([&](const HttpRequest& r) {
        if (r.method == "POST") return HttpReply::simple(200, "posted " + r.body);
        // Pieces of 10, 30000 and 19990 bytes with pauses between them keep the transfer running
        // while the test looks at it.
        return HttpReply::chunked({big.substr(0, 10), big.substr(10, 30000), big.substr(30010)}, 30ms);
    });
    ZUHttpHeaders headers = {{"Authorization", "Bearer t"}};
    {
        dravik::test::LogCapture log;
        ZUCurlStreambuf stream(server.url("/song"), &headers, HTTP_GET, "id=7", false);
        // Returns 0 once there is body data to read; status and headers are known by then.
        ASSERT_EQ(stream.FetchStart(), 0);
        EXPECT_EQ(stream.HttpStatus(), 200);
        EXPECT_EQ(stream.Headers2()["Content-Type"], "audio/mpeg");
        // -1 stands for a transfer that is still running; the final code appears once the body has
        // been read to its end.
        EXPECT_EQ(stream.TransferResult(), -1);
        EXPECT_LT(stream.in_avail(), static_cast<std::streamsize>(big.size()));  // the rest is still coming
        EXPECT_EQ(readAll(stream), big);
        EXPECT_EQ(stream.TransferResult(), 0);
        EXPECT_NE(log.text().find("underflow2 - EOF 3"), std::string::npos);
    }
    // With POST the fourth argument becomes the body, while the GET above carried it as the query
    // "?id=7".
    ZUCurlStreambuf post(server.url("/up"), nullptr, HTTP_POST, "a=b", false);
    ASSERT_EQ(post.FetchStart(), 0);
    EXPECT_EQ(readAll(post), "posted a=b");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/song?id=7");
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer t");
    EXPECT_EQ(requests[0].headers["user-agent"], "quorbel-agent/1.0");
    EXPECT_EQ(requests[1].target, "/up");
}

// FetchStart gives 56 whenever the stream ends before its first body byte, whatever the reason.
// HttpStatus and TransferResult tell the cases apart: an empty reply keeps its 200, and a stall or
// a refused connection leaves its libcurl code.
TEST_F(ZUCurlTest, StreamWithoutBodyEndsAtOnce) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        if (r.target == "/empty") return HttpReply::simple(200, "");
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        // Only this target sends any body, and the pause makes it arrive apart from the headers.
        if (r.target == "/partial") stalled.pieces.push_back("part");
        stalled.pause = 50ms;
        stalled.stallFor = 10s;
        return stalled;
    });
    {
        ZUCurlStreambuf stream(server.url("/empty"), nullptr, HTTP_GET, "", false);
        EXPECT_EQ(stream.FetchStart(), 56);
        EXPECT_EQ(stream.HttpStatus(), 200);
        // Reading after a failed start is allowed and ends at once.
        EXPECT_EQ(readAll(stream), "");
    }
    {
        ZUCurlStreambuf stream(server.url("/stall"), nullptr, HTTP_GET, "", false);
        EXPECT_EQ(stream.FetchStart(), 56);
        EXPECT_EQ(stream.TransferResult(), CURLE_OPERATION_TIMEDOUT);
    }
    {
        // A body cut short ends the stream; the transfer result tells it from a whole body.
        ZUCurlStreambuf stream(server.url("/partial"), nullptr, HTTP_GET, "", false);
        // Four bytes are enough for a successful start, although 96 more were promised.
        ASSERT_EQ(stream.FetchStart(), 0);
        EXPECT_EQ(readAll(stream), "part");
        EXPECT_EQ(stream.TransferResult(), CURLE_OPERATION_TIMEDOUT);
    }
    std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/";
    ZUCurlStreambuf stream(refused, nullptr, HTTP_GET, "", false);
    EXPECT_EQ(stream.FetchStart(), 56);
    // No reply came at all, unlike the empty one above with its 200.
    EXPECT_EQ(stream.HttpStatus(), 0);
    EXPECT_EQ(stream.TransferResult(), CURLE_COULDNT_CONNECT);

    ZUCurlStreambuf file("file:///etc/hostname", nullptr, HTTP_GET, "", false);
    EXPECT_EQ(file.FetchStart(), 56);
    EXPECT_EQ(file.TransferResult(), CURLE_UNSUPPORTED_PROTOCOL);
}

// Three replies, each stopped by a different rule: one without a length by counting the bytes
// received, one by the length it declares, and one that is merely slow by the total time allowed.
TEST_F(ZUCurlTest, BodiesAreCappedAndEveryFetchHasADeadline) {
    const std::string block(64 * 1024, 'z');
    LoopbackHttpServer server([&](const HttpRequest& r) {
        HttpReply reply;
        if (r.target == "/endless") {
            // No length: the body runs until the server closes, here after 16 MB.
            reply.pieces.push_back("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            reply.pieces.insert(reply.pieces.end(), 256, block);
        } else if (r.target == "/declared") {
            // Only 64 KB are really sent, far below the 2 MB cap used for it, so the refusal has
            // to come from the declared length.
            reply.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n" + block);
            reply.stallFor = 10s;
        } else {
            // Two bytes every 100 ms: fast enough for the low-speed limit, for 20 s.
            reply.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n");
            // 200 pieces of 2 bytes make up the declared 400, at about 20 bytes a second against a
            // limit of 1.
            reply.pieces.insert(reply.pieces.end(), 200, "ab");
            reply.pause = 100ms;
        }
        return reply;
    });
    // The caps must act before any deadline or speed limit, however slow a loaded machine is.
    zuCurlLimits().lowSpeedBytesPerSecond = 1;
    zuCurlLimits().lowSpeedSeconds = 60;
    zuCurlLimits().fetchTimeoutSeconds = 60;
    ZUCurl curl;
    {
        dravik::test::LogCapture log;
        // The last argument caps this one call at 1 << 20 = 1048576 bytes, the number the log line
        // names.
        EXPECT_EQ(curl.Fetch(server.url("/endless"), nullptr, HTTP_GET, "", false, 1 << 20), CURLE_FILESIZE_EXCEEDED);
        // Nothing of the refused body is kept.
        EXPECT_EQ(curl.ContentSize(), 0u);
        EXPECT_EQ(curl.HttpStatus(), 0);
        EXPECT_NE(log.text().find("HTTP body larger than 1048576 bytes refused"), std::string::npos);
    }
    zuCurlLimits().maxBodyBytes = 2 << 20;  // the default cap when the call names none
    EXPECT_EQ(curl.Fetch(server.url("/endless"), nullptr, HTTP_GET, "", false), CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(curl.Fetch(server.url("/declared"), nullptr, HTTP_GET, "", false), CURLE_FILESIZE_EXCEEDED);

    // From here on the deadline is the rule to act: 1 s against a reply that needs 20 s. The two
    // clients have separate limits, so both are set.
    zuCurlLimits().fetchTimeoutSeconds = 1;
    zuCurlLimits().streamTimeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(curl.Fetch(server.url("/trickle"), nullptr, HTTP_GET, "", false), CURLE_OPERATION_TIMEDOUT);
    // Half the time the whole reply would take, which leaves room for a slow machine and still
    // proves the early end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(curl.HttpStatus(), 0);

    start = std::chrono::steady_clock::now();
    ZUCurlStreambuf stream(server.url("/trickle"), nullptr, HTTP_GET, "", false);
    ASSERT_EQ(stream.FetchStart(), 0);
    // The stream hands out what came before the deadline, about 20 bytes in one second, and only
    // then ends.
    EXPECT_LT(readAll(stream).size(), 400u);
    EXPECT_EQ(stream.TransferResult(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(ZUCurlTest, OwnLimitsAndAbortFlag) {
    LoopbackHttpServer server([](const HttpRequest& r) {
        if (r.target == "/big") return HttpReply::simple(200, std::string(1000, 'b'));
        HttpReply stalled;
        stalled.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        stalled.stallFor = 10s;
        return stalled;
    });
    // Limits and flag are passed by address, so they are declared ahead of the clients and outlive
    // them.
    ZUCurlLimits own;
    // Refuses the 1000 bytes of /big but lets /stall through, whose declared length is exactly
    // 100.
    own.maxBodyBytes = 100;
    // Keeps the speed limit out of the way, so that only the flag can end the stall in time.
    own.lowSpeedSeconds = 60;
    std::atomic<bool> abort{false};
    ZUCurl curl;
    curl.setLimits(&own);
    curl.setAbortFlag(&abort);
    EXPECT_EQ(curl.Fetch(server.url("/big"), nullptr, HTTP_GET, "", false), CURLE_FILESIZE_EXCEEDED);
    // Null returns the client to the shared limits, under which the same 1000 bytes are accepted.
    curl.setLimits(nullptr);
    EXPECT_EQ(curl.Fetch(server.url("/big"), nullptr, HTTP_GET, "", false), 0);

    // The stall would outlast the test; the flag ends it.
    curl.setLimits(&own);
    std::thread aborter([&] {
        std::this_thread::sleep_for(200ms);
        abort = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(curl.Fetch(server.url("/stall"), nullptr, HTTP_GET, "", false), kZUCurlAborted);
    // The flag is set after 200 ms and the server stalls for 10 s, so the client has to notice the
    // flag during the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    aborter.join();
    // The client does not reset the flag: while it stays set, even a reply that could finish is
    // aborted.
    EXPECT_EQ(curl.Fetch(server.url("/big"), nullptr, HTTP_GET, "", false), kZUCurlAborted);

    // Cleared by the test itself, or the stream would be aborted from the start.
    abort = false;
    ZUCurlStreambuf stream(server.url("/stall"), nullptr, HTTP_GET, "", false);
    // Limits and flag are given before FetchStart, which begins the transfer.
    stream.setLimits(&own);
    stream.setAbortFlag(&abort);
    ASSERT_EQ(stream.FetchStart(), 0);
    std::thread streamAborter([&] {
        std::this_thread::sleep_for(200ms);
        abort = true;
    });
    start = std::chrono::steady_clock::now();
    // Bytes received before the abort can still be read; the abort then looks like a normal end,
    // and only TransferResult shows the difference.
    EXPECT_EQ(readAll(stream), "part");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(stream.TransferResult(), kZUCurlAborted);
    streamAborter.join();
}

// Stands outside the fixture, whose own initialisation would add to the count. The values are
// compared with the first result rather than with fixed numbers, so the test does not depend on
// the count it starts from.
TEST(ZUCurlGlobal, CountedInitialisation) {
    int first = ZUCurlGlobalInit();
    EXPECT_EQ(ZUCurlGlobalInit(), first + 1);
    EXPECT_EQ(ZUCurlGlobalDeinit(), first);
    ZUCurl stillWorks;
    // One initialisation is still open after the single Deinit, so the client must work. The
    // refused protocol shows that without needing a server.
    EXPECT_EQ(stillWorks.Fetch("file:///x", nullptr, HTTP_GET, "", false), CURLE_UNSUPPORTED_PROTOCOL);
    // Back to the count from before the test.
    EXPECT_EQ(ZUCurlGlobalDeinit(), first - 1);
}

}  // namespace
