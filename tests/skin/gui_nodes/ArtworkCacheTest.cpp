// The artwork cache against a real MP3 with an embedded cover and a loopback HTTP server that
// serves, stalls, declares an oversized body and redirects (in chains, and to another scheme).

#include "CoverArtFixture.h"
#include "HeldOpens.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "TestWait.h"
#include "base/common/ZUCurl.h"
#include "base/common/ZURemoteAddress.h"
#include "skin/gui_nodes/ZUArtworkCache.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::HttpReply;
using dravik::test::HttpRequest;
using dravik::test::LoopbackHttpServer;
using dravik::test::TempDir;
using namespace std::chrono_literals;

// Tests build their caches as locals of the test body and ask through ask(), which points each
// request at the shared reply queue. A cache built with false is driven by hand: nothing is read
// or downloaded until the test calls asyncThreadTimerArtwork(), directly or through pass(), and
// takeReplies() then collects the result. The one test that passes true lets the cache's own
// thread do that work.
class ArtworkCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ZUCurlGlobalInit();
        // Another suite in the same process may have registered the image handlers already; the
        // PNG handler stands for the whole set.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
    // The queue holds raw pointers that belong to whoever takes them out, so replies a test did
    // not collect are deleted here.
    void TearDown() override {
        TArtworkReply* reply = nullptr;
        while (replies.try_dequeue(reply))
            delete reply;
    }

    // Ownership passes to the caller. This takes what is queued at the moment of the call; a reply
    // that arrives later needs another call, which is why one test below calls it in a waiting
    // loop.
    std::vector<std::unique_ptr<TArtworkReply>> takeReplies() {
        std::vector<std::unique_ptr<TArtworkReply>> out;
        TArtworkReply* reply = nullptr;
        while (replies.try_dequeue(reply))
            out.emplace_back(reply);
        return out;
    }
    // Returns true when the cache had the picture and handed over the pixels at once, and false
    // when it queued a request instead. The size is checked in the first case alone, since w and h
    // are not filled by a queued request. The pixel buffer belongs to the caller.
    bool ask(ZUArtworkCache& cache, const std::string& path, int side, const std::string& address = "", int id = 1) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        bool alpha = false;
        const bool now = cache.getArtworkOrSendRequest(ZUString(path.c_str()), ZUString(address.c_str()), id, &replies,
                                                       &pixels, &w, &h, &alpha, side, side);
        if (now) {
            EXPECT_EQ(w, side);
            EXPECT_EQ(h, side);
        }
        delete[] pixels;
        return now;
    }
    // One pass of the worker, and the files it had read aside read.
    void pass(ZUArtworkCache& cache) {
        // Files are read outside this call, so its return does not mean that their replies are
        // there. Without the wait below, a test could empty the queue too early.
        cache.asyncThreadTimerArtwork();
        EXPECT_TRUE(dravik::test::waitFor([&] { return cache.readsUnderWay() == 0; }));
    }
    std::string coverFile() {
        const std::string path = dir.file("covered.mp3");
        // ASSERT macros need a function returning void, so this records the failure and still
        // returns the path.
        if (!dravik::test::makeMp3WithCover(path, true)) ADD_FAILURE() << "could not make the MP3";
        return path;
    }

    TempDir dir;
    // Caches keep the address of this queue for their replies, so it has to outlive them. As a
    // fixture member it does, because the caches are locals of the test bodies.
    ZUArtworkReplyQueue replies{192};
};

TEST_F(ArtworkCacheTest, WithdrawalsRemoveOnlyEqualRequests) {
    ZUArtworkCache cache(false);
    ZUArtworkReplyQueue otherQueue{8};
    EXPECT_FALSE(ask(cache, "/a.mp3", 64));
    EXPECT_FALSE(ask(cache, "/a.mp3", 64, "http://ignored.example/"));
    // Requests and withdrawals are queued first; this call takes them in, so each count below is
    // checked after it.
    cache.processLockFreeRequests();
    EXPECT_EQ(cache.pendingCount(), 2u) << "the same request twice is two requests";
    // Each of these three withdrawals differs from the pending requests in one field: the size,
    // the reply queue, then the id. Both requests must stay.
    cache.cancelRequest(ZUString("/a.mp3"), 1, &replies, 32, 32);
    cache.cancelRequest(ZUString("/a.mp3"), 1, &otherQueue, 64, 64);
    cache.cancelRequest(ZUString("/a.mp3"), 2, &replies, 64, 64);
    cache.processLockFreeRequests();
    EXPECT_EQ(cache.pendingCount(), 2u);
    // One withdrawal removes both requests, although the second was made with an address and the
    // first without.
    cache.cancelRequest(ZUString("/a.mp3"), 1, &replies, 64, 64);
    cache.processLockFreeRequests();
    EXPECT_EQ(cache.pendingCount(), 0u) << "the address is not compared";
}

TEST_F(ArtworkCacheTest, AnEmbeddedCoverIsDecodedScaledAndKeptPerSize) {
    const std::string path = coverFile();
    ZUArtworkCache cache(false);
    EXPECT_FALSE(ask(cache, path, 16));
    EXPECT_FALSE(ask(cache, path, 16));
    // This request gets no reply of any kind, so a requester cannot count on hearing about a
    // failure.
    EXPECT_FALSE(ask(cache, dir.file("missing.mp3"), 16));
    pass(cache);
    std::vector<std::unique_ptr<TArtworkReply>> got = takeReplies();
    ASSERT_EQ(got.size(), 2u) << "two requests, two replies; none for a missing file";
    const TArtworkReply& reply = *got[0];
    EXPECT_EQ(reply.id, 1);
    EXPECT_EQ(reply.pixelWidth, 16);
    EXPECT_EQ(reply.pixelHeight, 16);
    EXPECT_FALSE(reply.hasAlpha);
    // Three bytes a pixel, blue first: orange on the left, blue on the right.
    const unsigned char* left = reply.pixels + (8 * 16 + 2) * 3;
    // Both samples lie in row 8 of the 16 x 16 picture: column 2 is byte (8 * 16 + 2) * 3 = 390,
    // column 13 is byte (8 * 16 + 13) * 3 = 423.
    const unsigned char* right = reply.pixels + (8 * 16 + 13) * 3;
    // The tolerance of 12 leaves room for small colour shifts from decoding and scaling.
    EXPECT_NEAR(left[0], 20, 12);
    EXPECT_NEAR(left[2], 250, 12);
    EXPECT_NEAR(right[0], 230, 12);
    EXPECT_NEAR(right[2], 30, 12);

    EXPECT_TRUE(ask(cache, path, 16)) << "kept: answered at once";
    // A stored picture answers for its own size and not for another, so this queues a new request.
    // Its result takes the place of the 16 x 16 one, as the count of one stored picture below
    // shows.
    EXPECT_FALSE(ask(cache, path, 8));
    pass(cache);
    EXPECT_EQ(takeReplies().size(), 1u);
    EXPECT_TRUE(cache.isStored(ZUString(path.c_str()), 8, 8));
    EXPECT_FALSE(ask(cache, path, 16)) << "the other size replaced it";
    EXPECT_EQ(cache.storedCount(), 1u);

    // Stopping empties the store. The request for size 16 made just above is still open here, and
    // it gets no reply either.
    cache.stopProcessingThread();
    EXPECT_EQ(cache.storedCount(), 0u);
    EXPECT_FALSE(ask(cache, path, 8));
    pass(cache);
    EXPECT_TRUE(takeReplies().empty()) << "no replies after the stop";
}

// A cover whose file does not answer (its opens held, as a drive whose server is gone holds
// them) holds no other file's cover; it is read once for all who ask meanwhile, and answers only
// those who still wait.
TEST_F(ArtworkCacheTest, AFileThatDoesNotAnswerHoldsNoOtherCover) {
    const std::string path = coverFile();
    const std::string held = dir.file("held.mp3");
    ASSERT_TRUE(dravik::test::makeMp3WithCover(held, true));
    // The hold is in place before the cache is asked, so that the first open of the file already
    // waits.
    dravik::test::HeldOpens drive(held);
    if (!drive.holding()) GTEST_SKIP() << drive.why();
    ZUArtworkCache cache(false);
    // Declared after the cache and therefore destroyed before it, so the cache has to be told to
    // forget this queue while both exist.
    ZUArtworkReplyQueue gone{8};
    // Ids 1, 2 and 3 want the held file and id 4 the other one. Later 2 is withdrawn and the queue
    // of 3 is forgotten, which leaves 1 as the one to be answered.
    ask(cache, held, 16, "", 1);
    ask(cache, held, 16, "", 2);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    bool alpha = false;
    EXPECT_FALSE(
        cache.getArtworkOrSendRequest(ZUString(held.c_str()), ZUString(), 3, &gone, &pixels, &w, &h, &alpha, 16, 16));
    ask(cache, path, 16, "", 4);
    // Called directly because pass() would wait for the held read to end, which happens after
    // release() and not before.
    cache.asyncThreadTimerArtwork();
    ASSERT_TRUE(dravik::test::waitFor([&] { return drive.opens() > 0; }));
    std::vector<std::unique_ptr<TArtworkReply>> got;
    ASSERT_TRUE(dravik::test::waitFor([&] {
        for (auto& reply : takeReplies())
            got.push_back(std::move(reply));
        return !got.empty();
    })) << "the other file's cover came while the held one waits";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->id, 4);
    EXPECT_EQ(cache.readsUnderWay(), 1u) << "the held file is read once";
    EXPECT_EQ(drive.opens(), 1);

    cache.cancelRequest(ZUString(held.c_str()), 2, &replies, 16, 16);
    // The withdrawal must be taken in before the file is released; otherwise the read could finish
    // first and still answer id 2.
    cache.processLockFreeRequests();
    ZUArtworkCache::forgetReplyQueue(&gone);
    drive.release();
    ASSERT_TRUE(dravik::test::waitFor([&] { return cache.readsUnderWay() == 0; }));
    got = takeReplies();
    ASSERT_EQ(got.size(), 1u) << "the held file's cover, to the one still waiting";
    EXPECT_EQ(got[0]->id, 1);
    EXPECT_EQ(gone.size_approx(), 0u);
}
TEST_F(ArtworkCacheTest, DownloadsFollowRedirectsWithinTheCaps) {
    const std::vector<char> png = dravik::test::coverPng(32);
    LoopbackHttpServer server([&](const HttpRequest& request) {
        const std::string& target = request.target;
        if (target == "/cover.png")
            return HttpReply::simple(200, std::string(png.begin(), png.end()), "Content-Type: image/png\r\n");
        // "/hopN/..." redirects N times, relative and absolute by turns, then to the cover.
        if (target.rfind("/hop", 0) == 0) {
            // stoi stops at the slash, so "/hop5/x" gives 5. That leads to "/hop4/x" and so on
            // down to "/hop1/x", which points to the cover.
            const int left = std::stoi(target.substr(4));
            const std::string next = left > 1 ? "/hop" + std::to_string(left - 1) + "/x" : "/cover.png";
            const std::string location = left % 2 ? next : "http://127.0.0.1:" + std::to_string(server.port()) + next;
            return HttpReply::simple(left % 3 ? 302 : 301, "", "Location: " + location + "\r\n");
        }
        if (target == "/moved") return HttpReply::simple(302, "", "Location: file:///etc/hostname\r\n");
        if (target == "/nowhere") return HttpReply::simple(302, "");
        if (target == "/huge") {
            // The header announces 900000000 bytes, four arrive, and then the server stalls for 5
            // s. A download that waited for the body would break the 4 s limit checked below.
            HttpReply reply;
            reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\nxxxx"};
            reply.stallFor = 5000ms;
            return reply;
        }
        return HttpReply::simple(404, "");
    });
    // The request count includes the first one. "/hop5/x" takes five redirects and the cover, 6 in
    // all. "/hop6/x" also makes 6, but the sixth answer is one more redirect, which is not
    // followed, so the cover is not reached.
    struct Case {
        const char* path;
        bool shown;
        size_t requests;
    };
    const Case cases[] = {
        {"/cover.png", true, 1}, {"/hop1/x", true, 2},   {"/hop5/x", true, 6}, {"/hop6/x", false, 6},
        {"/moved", false, 1},    {"/nowhere", false, 1}, {"/huge", false, 1},  {"/nothing", false, 1},
    };
    // A local service's own addresses are fetched although they are loopback.
    setTrustedLoopbackOrigin(server.url("/"));
    for (const Case& c : cases) {
        // The cases share one name and size, so a cache kept between them would answer from its
        // store after the first success.
        ZUArtworkCache cache(false);
        const size_t before = server.requests().size();
        ask(cache, "streamed", 16, server.url(c.path), 1);
        const auto start = std::chrono::steady_clock::now();
        cache.asyncThreadTimerArtwork();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.path << ": an oversized body is refused early";
        // Downloads run inside the pass itself, unlike file reads, so their replies are collected
        // without waiting.
        const std::vector<std::unique_ptr<TArtworkReply>> got = takeReplies();
        EXPECT_EQ(got.size(), c.shown ? 1u : 0u) << c.path;
        if (!got.empty()) {
            EXPECT_EQ(got[0]->pixelWidth, 16) << c.path;
        }
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.path;
    }
    // The setting outlives the test; later tests rely on loopback being refused unless they name
    // an origin themselves.
    setTrustedLoopbackOrigin("");
}

// Schemes are compared without regard to case and as whole words: "HTTPS" to "Http" is a step
// down, and "httpx" is not http. An empty target is refused too.
TEST_F(ArtworkCacheTest, RedirectsNeverLeaveHttpOrStepDownFromHttps) {
    struct Case {
        const char* from;
        const char* to;
        bool followed;
    };
    for (const Case& c : {Case{"http://a/x", "http://b/y", true}, Case{"http://a/x", "https://b/y", true},
                          Case{"https://a/x", "https://b/y", true}, Case{"HTTPS://a/x", "HTTPS://b/y", true},
                          Case{"https://a/x", "http://b/y", false}, Case{"HTTPS://a/x", "Http://b/y", false},
                          Case{"http://a/x", "file:///etc/hostname", false}, Case{"http://a/x", "ftp://b/y", false},
                          Case{"http://a/x", "httpx://b/y", false}, Case{"http://a/x", "", false}})
        EXPECT_EQ(ZUArtworkCache::mayFollowRedirect(c.from, c.to), c.followed) << c.from << " -> " << c.to;
}

// Cover addresses come from outside data: plain http and targets inside the machine or its
// network are refused, also when a name leads there, and nothing is asked of them.
TEST_F(ArtworkCacheTest, CoverAddressesReachOnlyPublicHttpsHosts) {
    const std::vector<char> png = dravik::test::coverPng(32);
    LoopbackHttpServer server([&](const HttpRequest&) {
        return HttpReply::simple(200, std::string(png.begin(), png.end()), "Content-Type: image/png\r\n");
    });
    // The loopback addresses carry the real server's port, so a request that got through would
    // reach a listening server.
    const std::string port = std::to_string(server.port());
    ZUArtworkCache cache(false);
    const std::vector<std::string> addresses = {
        server.url("/cover.png"),  // loopback, not a trusted origin
        "http://images.example/cover.png",
        "https://10.1.2.3/cover.png",
        "https://[fe80::1]/cover.png",
        "https://localhost:" + port + "/cover.png",
        "https://user@127.0.0.1:" + port + "/cover.png",
        "https://127.1:" + port + "/cover.png",  // a name the resolver turns into loopback
        "ftp://images.example/cover.png",
    };
    dravik::test::LogCapture log;
    // A name of its own for each address keeps the requests apart within the one cache.
    for (size_t i = 0; i < addresses.size(); ++i)
        ask(cache, "refused-" + std::to_string(i), 16, addresses[i], int(i));
    cache.asyncThreadTimerArtwork();
    EXPECT_TRUE(takeReplies().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(log.text().find("connection to a loopback, private or link-local address refused"), std::string::npos)
        << log.text();
}

// A permitted address cannot lead elsewhere by a redirect: every hop is checked as the first.
// The trusted origin stands for a public host here; the other server is an untrusted loopback one.
TEST_F(ArtworkCacheTest, ARedirectToALoopbackOrPrivateTargetIsRefused) {
    const std::vector<char> png = dravik::test::coverPng(32);
    LoopbackHttpServer inside([&](const HttpRequest&) {
        return HttpReply::simple(200, std::string(png.begin(), png.end()), "Content-Type: image/png\r\n");
    });
    const std::string insidePort = std::to_string(inside.port());
    const std::vector<std::string> targets = {
        inside.url("/cover.png"),
        "https://localhost:" + insidePort + "/cover.png",
        "https://127.1:" + insidePort + "/cover.png",
        "https://10.0.0.1/cover.png",
        "https://[::ffff:192.168.1.1]/cover.png",
    };
    LoopbackHttpServer outside([&](const HttpRequest& request) {
        // "/to3" without its first three characters gives index 3, the fourth target.
        const size_t index = std::stoul(request.target.substr(std::string("/to").size()));
        return HttpReply::simple(302, "", "Location: " + targets.at(index) + "\r\n");
    });
    setTrustedLoopbackOrigin(outside.url("/"));
    dravik::test::LogCapture log;
    for (size_t i = 0; i < targets.size(); ++i) {
        ZUArtworkCache cache(false);
        ask(cache, "redirected-" + std::to_string(i), 16, outside.url("/to" + std::to_string(i)), int(i));
        cache.asyncThreadTimerArtwork();
        EXPECT_TRUE(takeReplies().empty()) << targets[i];
    }
    setTrustedLoopbackOrigin("");
    // One request per target shows that the first hop was made each time, so the refusal came at
    // the redirect and not before it.
    EXPECT_EQ(outside.requests().size(), targets.size());
    EXPECT_TRUE(inside.requests().empty());
    EXPECT_NE(log.text().find("cover address refused: plain http"), std::string::npos) << log.text();
}

TEST_F(ArtworkCacheTest, StoppingDoesNotWaitForAStalledDownload) {
    // Set on the server's side and polled by the test, hence atomic.
    std::atomic<bool> asked{false};
    LoopbackHttpServer server([&](const HttpRequest&) {
        asked = true;
        HttpReply reply;
        reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
        reply.stallFor = 20000ms;
        return reply;
    });
    setTrustedLoopbackOrigin(server.url("/"));
    // With true the cache works on its own thread, so no pass is called here and the test waits up
    // to 500 * 10 ms = 5 s for the request to arrive.
    auto cache = std::make_unique<ZUArtworkCache>(true);
    ask(*cache, "stalled", 16, server.url("/slow.png"));
    for (int i = 0; i < 500 && !asked; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(asked);
    const auto start = std::chrono::steady_clock::now();
    cache->stopProcessingThread();
    // The server stalls for 20 s, so stopping within 5 s means that the download was broken off
    // and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(takeReplies().empty());
    setTrustedLoopbackOrigin("");
}

}  // namespace
