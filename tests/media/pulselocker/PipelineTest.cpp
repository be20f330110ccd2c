#include "ServiceSimulator.h"
#include "TempDir.h"
#include "TestWait.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/api/ApiErrors.h"
#include "media/pulselocker/pl/api/HostManager.h"
#include "media/pulselocker/zu_pl/NetStrategy.h"
#include "media/pulselocker/zu_pl/StorageStrategy.h"
#include "media/pulselocker/zu_pl/TaskStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::ServiceSimulator;
using dravik::test::TempDir;
using dravik::test::waitFor;

// What one call ended with.
struct Outcome {
    std::mutex mutex;
    bool done = false;
    pl::JSONNode json;
    std::string error;

    pl::api::Client::JsonCallback onJson() {
        return [this](const pl::JSONNode& value) {
            std::lock_guard<std::mutex> lock(mutex);
            json = value;
            done = true;
        };
    }
    pl::api::Client::ErrorCallback onError() {
        return [this](const pl::Error& e) {
            std::lock_guard<std::mutex> lock(mutex);
            error = e.typeName() + " " + std::to_string(e.code()) + ": " + e.message();
            done = true;
        };
    }
    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZUCurlGlobalInit();
        root.setNetworkStrategy(&net);
        root.setStorageStrategy(&storage);
        root.setTaskStrategy(&tasks);
        root.init();
        pl::JSONNode tokens = sim.control(HTTP_POST, "tokens", "user_id=1");
        root.session().setChangeCallback([this](const pl::api::Tokens& t) {
            std::lock_guard<std::mutex> lock(mutex);
            kept.push_back(t.refresh);
        });
        root.session().setTokens({tokens.textAt("access_token"), tokens.textAt("refresh_token"), 1});
        sim.control(HTTP_DELETE, "log");
    }
    void TearDown() override { ZUCurlGlobalDeinit(); }

    // Sends and waits for the answer.
    void run(const pl::api::CallPtr& call, Outcome& outcome) {
        root.client().send(call, outcome.onJson(), outcome.onError());
        ASSERT_TRUE(waitFor([&] { return outcome.finished(); }, 20000));
    }
    // "METHOD path token-number" for each request the service saw.
    std::vector<std::string> requestLog() {
        std::vector<std::string> lines;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements()) {
            pl::JSONNode token = entry.at("token");
            lines.push_back(entry.textAt("method") + " " + entry.textAt("path") +
                            (token.isNull() ? "" : " " + std::to_string(token.asInt())));
        }
        return lines;
    }

    ServiceSimulator sim;
    TempDir folder;
    zu_pl::StorageStrategy storage{folder.path()};
    zu_pl::NetStrategy net;
    zu_pl::TaskStrategy tasks;
    pl::Root root{std::string(32, 'a'), std::string(294, 'k'), "3.8.0.0"};
    std::mutex mutex;
    std::vector<std::string> kept;  // refresh tokens handed to the owner, in order
};

TEST_F(PipelineTest, AnswersAreJsonAndQueryValuesEncoded) {
    Outcome search;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/search",
                                        pl::http::Params{{"type", "song"}, {"q", "7 & 8?"}, {"limit", "5"}}),
        search);
    EXPECT_EQ(search.error, "");
    EXPECT_EQ(search.json.intAt("total"), 0);  // "7 & 8?" holds words no title has

    Outcome song;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/songs/7"), song);
    ASSERT_EQ(song.error, "");
    EXPECT_EQ(song.json.intAt("song_id"), 7);

    Outcome missing;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/songs/999999"), missing);
    EXPECT_EQ(missing.error, "ApiError 404: not_found: No such song");

    auto log = sim.control(HTTP_GET, "log");
    EXPECT_EQ(log.at(size_t(0)).at("params").textAt("q"), "7 & 8?");
}

TEST_F(PipelineTest, AnExpiredTokenIsRefreshedOnceForEveryWaitingRequest) {
    sim.control(HTTP_POST, "expire");
    Outcome profile, locker;
    root.client().send(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), profile.onJson(),
                       profile.onError());
    root.client().send(std::make_shared<pl::api::Call>(pl::http::Get, "/my/locker"), locker.onJson(), locker.onError());
    ASSERT_TRUE(waitFor([&] { return profile.finished() && locker.finished(); }, 20000));
    EXPECT_EQ(profile.error, "");
    EXPECT_EQ(profile.json.textAt("first_name"), "Demo");
    EXPECT_EQ(locker.error, "");
    // The two go out side by side, each with the first token; one refresh; each again with the
    // second once it is there. Their order is the network's.
    const std::vector<std::string> log = requestLog();
    const auto refresh = std::find(log.begin(), log.end(), "POST /v1/auth/token");
    ASSERT_NE(refresh, log.end());
    for (const char* renewed : {"GET /v1/my/locker 2", "GET /v1/my/profile 2"})
        EXPECT_NE(std::find(refresh, log.end(), renewed), log.end()) << renewed << " after the refresh";
    std::vector<std::string> all = log;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"GET /v1/my/locker 1", "GET /v1/my/locker 2", "GET /v1/my/profile 1",
                                             "GET /v1/my/profile 2", "POST /v1/auth/token"}));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(kept.size(), 2u);  // the first tokens, then the rotated ones
    EXPECT_NE(kept[1], kept[0]);
    EXPECT_EQ(root.session().tokens().refresh, kept[1]);
}

TEST_F(PipelineTest, ARefusedRefreshOrASecondExpiryEndsTheRequest) {
    sim.control(HTTP_POST, "fault", "kind=refuse_refresh");
    sim.control(HTTP_POST, "expire");
    Outcome refused;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), refused);
    EXPECT_EQ(refused.error, "ApiError 400: invalid_grant: The refresh token was refused");

    // The next token expires at once too: one refresh, then the 401 is the answer.
    sim.control(HTTP_POST, "fault", "kind=expire&path=/v1/my/profile&count=2");
    Outcome twice;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), twice);
    EXPECT_EQ(twice.error, "ApiError 401: token_expired: The access token expired");
    EXPECT_EQ(requestLog(),
              (std::vector<std::string>{"GET /v1/my/profile 1", "POST /v1/auth/token", "GET /v1/my/profile 1",
                                        "POST /v1/auth/token", "GET /v1/my/profile 2"}));
}

// A session restored from the store holds no access token: its request refreshes first rather
// than go out to be refused. A refresh asked for while one is under way (a sign-in again while a
// request renews an expired token) waits for it: the rotated token is never offered twice.
TEST_F(PipelineTest, EveryRefreshGoesThroughOnePlace) {
    const pl::api::Tokens signedIn = root.session().tokens();
    root.session().setTokens({"", signedIn.refresh, 1});
    Outcome restored;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), restored);
    EXPECT_EQ(restored.error, "");
    EXPECT_EQ(requestLog(), (std::vector<std::string>{"POST /v1/auth/token", "GET /v1/my/profile 2"}));

    sim.control(HTTP_DELETE, "log");
    sim.control(HTTP_POST, "expire");
    sim.control(HTTP_POST, "fault", "kind=delay&seconds=1&path=/v1/auth/token");
    Outcome expired;
    root.client().send(std::make_shared<pl::api::Call>(pl::http::Get, "/my/locker"), expired.onJson(),
                       expired.onError());
    ASSERT_TRUE(waitFor([&] { return requestLog().size() == 2; }, 20000)) << "the refresh is under way";
    std::atomic<int> refreshed{0};
    root.client().refresh([&] { ++refreshed; }, [&](const pl::Error& e) { ADD_FAILURE() << e.toString(); });
    ASSERT_TRUE(waitFor([&] { return expired.finished() && refreshed == 1; }, 20000));
    EXPECT_EQ(expired.error, "");
    EXPECT_EQ(requestLog(),
              (std::vector<std::string>{"GET /v1/my/locker 2", "POST /v1/auth/token", "GET /v1/my/locker 3"}));

    // A refresh that finds no service leaves the session as it was.
    const pl::api::Tokens before = root.session().tokens();
    sim.stop();
    Outcome gone;
    root.client().refresh([&] { ADD_FAILURE() << "refreshed without a service"; }, gone.onError());
    ASSERT_TRUE(waitFor([&] { return gone.finished(); }, 20000));
    EXPECT_NE(gone.error, "");
    EXPECT_EQ(root.session().tokens().access, before.access);
    EXPECT_EQ(root.session().tokens().refresh, before.refresh);
}

TEST_F(PipelineTest, ACallIsSentAtMostThreeTimes) {
    auto call = std::make_shared<pl::api::Call>(pl::http::Get, "/songs/3");
    for (int i = 0; i < 3; ++i) {
        Outcome sent;
        run(call, sent);
        EXPECT_EQ(sent.error, "");
    }
    Outcome fourth;
    root.client().send(call, fourth.onJson(), fourth.onError());
    ASSERT_TRUE(fourth.finished());  // at once, on this thread
    EXPECT_EQ(fourth.error, "RequestError 3: Request attempted too many times.");
    EXPECT_EQ(requestLog().size(), 3u);
}

TEST_F(PipelineTest, ServiceFailuresArriveAsErrors) {
    net.limits().fetchTimeoutSeconds = 1;
    sim.control(HTTP_POST, "fault", "kind=status&status=500&path=/v1/songs/");
    sim.control(HTTP_POST, "fault", "kind=drop&after=10&path=/v1/songs/");
    sim.control(HTTP_POST, "fault", "kind=stall&seconds=5&path=/v1/songs/");
    std::vector<std::string> errors;
    for (int i = 0; i < 4; ++i) {
        Outcome outcome;
        run(std::make_shared<pl::api::Call>(pl::http::Get, "/songs/4"), outcome);
        errors.push_back(outcome.error);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"ApiError 500: server_error: Simulated failure",
                                                "NetError 18: network error (buffered)",
                                                "NetError 28: network error (buffered)", ""}));
}

TEST_F(PipelineTest, ABusyServiceIsAskedAgainAfterTheWaitItNames) {
    struct Case {
        const char* fault;
        const char* error;
        size_t sends;
        bool waited;  // at least the one second named
    };
    const Case cases[] = {
        {"retry_after=1&count=1", "", 2, true},
        {"count=1", "", 2, true},  // no Retry-After: one second
        {"retry_after=0&count=3", "ApiError 429: server_error: Simulated failure", 3, false},
        {"retry_after=120&count=1", "ApiError 429: server_error: Simulated failure", 1, false},  // too long a wait
    };
    for (const Case& c : cases) {
        sim.control(HTTP_DELETE, "log");
        sim.control(HTTP_POST, "fault", std::string("kind=status&status=429&path=/v1/songs/&") + c.fault);
        const auto start = std::chrono::steady_clock::now();
        Outcome song;
        run(std::make_shared<pl::api::Call>(pl::http::Get, "/songs/7"), song);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(song.error, c.error) << c.fault;
        EXPECT_EQ(requestLog().size(), c.sends) << c.fault;
        if (c.waited) {
            EXPECT_GE(took, std::chrono::milliseconds(950)) << c.fault;
        }
        sim.control(HTTP_DELETE, "faults");
    }
}

TEST(RetryAfter, SecondsOrADateWithinTheLimit) {
    using pl::api::Client;
    const pl::TimePoint now = pl::parseDate("2026-12-13T14:00:00Z");
    auto wait = [&](const char* value) {
        pl::http::Headers headers;
        if (value) headers["retry-after"] = value;
        std::optional<pl::Duration> d = Client::retryAfter(headers, now);
        return d ? static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(*d).count()) : -1LL;
    };
    EXPECT_EQ(wait(nullptr), 1);
    EXPECT_EQ(wait("0"), 0);
    EXPECT_EQ(wait("7"), 7);
    EXPECT_EQ(wait("30"), 30);
    EXPECT_EQ(wait("31"), -1);
    EXPECT_EQ(wait("99999999999"), -1);
    EXPECT_EQ(wait("Sun, 13 Dec 2026 14:00:12 GMT"), 12);
    EXPECT_EQ(wait("Sun, 13 Dec 2026 13:59:00 GMT"), 0);  // already past
    EXPECT_EQ(wait("Sun, 13 Dec 2026 15:00:00 GMT"), -1);
    EXPECT_EQ(wait("soon"), -1);
}

// A token answer cut short: the refresh fails, and the error (which reaches the log) never
// quotes the tokens the answer held.
TEST_F(PipelineTest, AnAnswerCutShortNeverQuotesItsTokens) {
    const std::string body = R"({"access_token":"LEAKACCESS","refresh_token":"LEAKREFRESH)";
    sim.control(HTTP_POST, "fault", "kind=answer&path=/v1/auth/token&body=" + pl::http::percentEncode(body));
    sim.control(HTTP_POST, "expire");
    Outcome outcome;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), outcome);
    EXPECT_EQ(outcome.error.rfind("ParseError 1: Invalid JSON text at byte ", 0), 0u) << outcome.error;
    EXPECT_EQ(outcome.error.find("LEAK"), std::string::npos) << outcome.error;
}

// A renewal's answer that ends short of its end, in whichever way it is framed, was lost on the way:
// the request fails as the network's (never as the service's refusal), the service counts as not
// reached, and the client knows that the service may have replaced the refresh token. An answer
// whose end is its connection's close is taken whole when it reads whole.
TEST_F(PipelineTest, AnAnswerEndedBeforeItIsWholeIsLostNeverRefused) {
    std::atomic<int> reached{0}, unreached{0};
    root.client().setReachability([&](bool answered) { ++(answered ? reached : unreached); });
    const struct {
        const char* framing;
        int after;
        bool lost;
    } cases[] = {
        {"close", 60, true},       // no declared length: 60 bytes, then the connection closed
        {"chunked", 60, true},     // chunks without their last
        {"length", 60, true},      // a declared length not reached
        {"close", 100000, false},  // no declared length, whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.framing) + " after " + std::to_string(c.after));
        root.client().takeUnansweredRefresh();
        reached = unreached = 0;
        sim.control(HTTP_POST, "expire");
        sim.control(
            HTTP_POST, "fault",
            "kind=cut&path=/v1/auth/token&framing=" + std::string(c.framing) + "&after=" + std::to_string(c.after));
        Outcome outcome;
        run(std::make_shared<pl::api::Call>(pl::http::Get, "/my/profile"), outcome);
        if (c.lost) {
            EXPECT_EQ(outcome.error.rfind("NetError ", 0), 0u) << outcome.error;
            EXPECT_TRUE(root.client().takeUnansweredRefresh());
            EXPECT_GT(unreached.load(), 0);
        } else {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.json.textAt("first_name"), "Demo");
            EXPECT_FALSE(root.client().takeUnansweredRefresh());
        }
        // A lost renewal leaves the session with the old tokens: a new one for the next case.
        pl::JSONNode tokens = sim.control(HTTP_POST, "tokens", "user_id=1");
        root.session().setTokens({tokens.textAt("access_token"), tokens.textAt("refresh_token"), 1});
    }
}

// Pages that would never end, or whose numbers overflow: each ends in an error, or with the
// records that were new, after a few requests.
TEST_F(PipelineTest, HostilePagesEndWithAnErrorOrWhatWasNew) {
    const struct {
        const char* name;
        std::string page;
        std::string outcome;
        int requests;
    } cases[] = {
        {"empty pages announcing more", R"({"data":[],"count":0,"total":5000,"offset":0,"limit":100})", "0 records", 1},
        {"the same page again and again", R"({"data":[{"song_id":1}],"count":1,"total":5000,"offset":0})", "1 records",
         2},
        {"a huge total", R"({"data":[{"song_id":1}],"count":1,"total":1000000000000,"offset":0})",
         "RequestError 5: The service's list is longer than 100000 records.", 1},
        {"an offset near the top of the integers",
         R"({"data":[{"song_id":1}],"count":1,"total":100,"offset":9223372036854775758,"limit":100})",
         "RequestError 6: The service answered a page outside its list.", 1},
        {"a negative count", R"({"data":[{"song_id":1}],"count":-5,"total":100})",
         "RequestError 6: The service answered a page outside its list.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.control(HTTP_DELETE, "faults");
        sim.control(HTTP_DELETE, "log");
        sim.control(HTTP_POST, "fault",
                    "kind=answer&count=1000&path=/v1/my/locker&body=" + pl::http::percentEncode(c.page));
        std::mutex lock;
        std::string outcome;
        root.fetchPages(
            "/my/locker", pl::http::Lane::Locker, nullptr,
            [&](const std::vector<pl::JSONNode>& records) {
                std::lock_guard<std::mutex> guard(lock);
                outcome = std::to_string(records.size()) + " records";
            },
            [&](const pl::Error& e) {
                std::lock_guard<std::mutex> guard(lock);
                outcome = e.typeName() + " " + std::to_string(e.code()) + ": " + e.message();
            });
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                return !outcome.empty();
            },
            20000));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(static_cast<int>(requestLog().size()), c.requests);
    }
    sim.control(HTTP_DELETE, "faults");
}

TEST_F(PipelineTest, MediaStreamsFromTheAddressTheServiceGivesWithoutTheToken) {
    Outcome where;
    run(std::make_shared<pl::api::Call>(pl::http::Get, "/songs/9/media"), where);
    ASSERT_EQ(where.error, "");
    std::optional<pl::http::Request> request = pl::api::Client::requestForAddress(where.json.textAt("url"));
    ASSERT_TRUE(request);
    request->setHeader("Range", "bytes=4-");
    std::mutex lock;
    std::string received;
    int status = 0;
    bool done = false;
    net.sendForStream(
        *request,
        [&](const pl::http::StreamResponse& response) {
            std::string bytes(std::istreambuf_iterator<char>(response.getStream()), {});
            std::lock_guard<std::mutex> guard(lock);
            status = response.getStatus();
            received = std::move(bytes);
            done = true;
        },
        [&](const pl::Error&) {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }));
    EXPECT_EQ(status, 206);
    EXPECT_EQ(static_cast<long long>(received.size()), where.json.intAt("size") - 4);
    EXPECT_EQ(received.substr(4, 4), "WAVE");  // "RIFF" and the length were skipped
    auto log = requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "GET /media/9.wav");  // no token number: no Authorization header
}

// The media host's connection drops two fifths into the song, and it answers each resumed range
// with silence. Each of those sends ends at the network's own silence limit (shortened here, as
// the stall time-out is) without an answer; they count toward the stall, so the download ends once
// as stalled, not as a service that does not answer after its last send.
TEST_F(PipelineTest, AHostThatStopsSendingEndsOnceAsStalled) {
    net.limits().lowSpeedSeconds = 2;
    const pl::Duration timeOut = pl::MediaManager::stallTimeout();
    pl::MediaManager::setStallTimeout(std::chrono::seconds(3));
    root.buildCurrentUser(pl::JSONNode::parse(R"({"user_id": 1})"));
    std::mutex lock;
    std::optional<pl::SongPartial> song;
    root.getSong(
        9, pl::http::Lane::Deck,
        [&](const pl::SongPartial& got) {
            std::lock_guard<std::mutex> guard(lock);
            song = got;
        },
        [](const pl::Error& e) { ADD_FAILURE() << e.toString(); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return song.has_value();
    }));
    sim.control(HTTP_POST, "fault", "kind=drop&after=70000&path=/media/9.");
    sim.control(HTTP_POST, "fault", "kind=silent&after=0&seconds=30&count=5&path=/media/9.");
    std::vector<std::string> ends;
    long long stored = 0;
    pl::Cancel cancel;
    const auto start = std::chrono::steady_clock::now();
    root.loadSongMedia(
        *song, cancel, [](const std::shared_ptr<pl::SongMedia>&) {},
        [&](long long, long long bytes, long long) {
            std::lock_guard<std::mutex> guard(lock);
            stored = bytes;
        },
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            ends.push_back("loaded");
        },
        [&](const pl::Error& e) {
            std::lock_guard<std::mutex> guard(lock);
            ends.push_back(e.typeName() + " " + std::to_string(e.code()));
        });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !ends.empty();
    }));
    const auto took = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // nothing more is said
    pl::MediaManager::setStallTimeout(timeOut);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(ends, std::vector<std::string>{"RequestError " + std::to_string(pl::MediaManager::kStalledError)});
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_EQ(stored, 70000);
    int media = 0;
    for (const std::string& line : requestLog())
        media += line == "GET /media/9.wav";
    EXPECT_EQ(media, pl::MediaManager::kMaxSends);
}

// A media host that keeps sending, but less than the song needs to play as it comes, is stopped
// once the stall time-out has passed and said too slow, with what it sent against what the song
// needs (its size over its length); not as one that stopped sending.
TEST_F(PipelineTest, AHostThatSendsTooSlowlyEndsAsTooSlowWithBothRates) {
    const pl::Duration timeOut = pl::MediaManager::stallTimeout();
    pl::MediaManager::setStallTimeout(std::chrono::seconds(3));
    root.buildCurrentUser(pl::JSONNode::parse(R"({"user_id": 1})"));
    std::mutex lock;
    std::optional<pl::SongPartial> song;
    root.getSong(
        9, pl::http::Lane::Deck,
        [&](const pl::SongPartial& got) {
            std::lock_guard<std::mutex> guard(lock);
            song = got;
        },
        [](const pl::Error& e) { ADD_FAILURE() << e.toString(); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return song.has_value();
    }));
    // 200 bytes a second, steadily; a second of CD audio over the song's minutes needs more.
    sim.control(HTTP_POST, "fault", "kind=trickle&rate=100&every=0.5&path=/media/9.");
    std::optional<double> sent, needed;
    std::string said;
    long long size = 0;
    pl::Cancel cancel;
    root.loadSongMedia(
        *song, cancel, [](const std::shared_ptr<pl::SongMedia>&) {},
        [&](long long, long long, long long total) {
            std::lock_guard<std::mutex> guard(lock);
            size = total;
        },
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            said = "loaded";
        },
        [&](const pl::Error& e) {
            std::lock_guard<std::mutex> guard(lock);
            said = e.typeName();
            if (const auto* slow = dynamic_cast<const pl::MediaTooSlowError*>(&e)) {
                sent = slow->sentBytesPerSecond();
                needed = slow->neededBytesPerSecond();
            }
        });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !said.empty();
    }));
    pl::MediaManager::setStallTimeout(timeOut);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(said, "MediaTooSlowError");
    ASSERT_TRUE(sent && needed);
    EXPECT_GT(*sent, 100.0);
    EXPECT_LT(*sent, 300.0);
    const double seconds = std::chrono::duration<double>(song->getDuration()).count();
    EXPECT_NEAR(*needed, static_cast<double>(size) / seconds, 1.0);
}

TEST(ServiceAddress, EnvironmentAndOverride) {
    unsetenv("DRAVIK_SERVICE_URL");
    // The built-in addresses are placeholders: without an address set there is none to reach.
    for (int environment : {pl::api::HostManager::Integration, pl::api::HostManager::Production}) {
        pl::api::HostManager::setEnvironment(environment);
        EXPECT_FALSE(pl::api::HostManager::baseAddress()) << environment;
    }
    setenv("DRAVIK_SERVICE_URL", "http://127.0.0.1:9/v1", 1);
    EXPECT_EQ(pl::api::HostManager::baseAddress()->port(), 9);
    setenv("DRAVIK_SERVICE_URL", "file:///etc/passwd", 1);
    EXPECT_FALSE(pl::api::HostManager::baseAddress());
    unsetenv("DRAVIK_SERVICE_URL");
}

}  // namespace
