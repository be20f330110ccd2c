// Service songs on real decks with the client handed to them: the decoded blocks carry the
// song's tone, a superseded load never reaches the deck, dropped transfers resume, locker songs
// play without the service, and the deck's play events reach the service.

#include "ServiceClientFixture.h"
#include "engine/deck/DeckTestSupport.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "library/database/ZUDatabase.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using namespace dravik::test;
using decktest::Access;

// A song is fetched, opened and decoded within this on a machine loaded by sanitizers and parallel tests.
constexpr int kStreamMs = 30000;

// The simulator's tone of a song: a semitone per id over two octaves from 220 Hz, in
// whole hertz.
double toneOf(int songId) {
    return std::round(220.0 * std::pow(2.0, (songId % 24) / 12.0));
}

// Rising zero crossings of the left channel per second of the deck's first block.
double pitchOfFirstBlock(CSoundSource& deck) {
    const ZUAudioBlock* block = Access::block(deck, 0);
    if (!block || block->framesRead < 1000) return 0;
    int crossings = 0;
    for (int i = 1; i < block->framesRead; ++i)
        if (block->samples[2 * (i - 1)] < 0 && block->samples[2 * i] >= 0) ++crossings;
    return crossings * static_cast<double>(decktest::kRate) / block->framesRead;
}

std::string url(int songId) {
    return "pulselocker://song/" + std::to_string(songId);
}

class StreamingDeckTest : public ServiceClientTest {
protected:
    void SetUp() override {
        storeSignedInUser();
        client = std::make_unique<ZUPulselocker>(&browser, &library_);
        ASSERT_TRUE(waitFor([&] { return client->isUserLoggedIn(); }, 20000));
        deck = std::make_unique<CSoundSource>(0, ZUString(data.path().c_str()), &library_);
        deck->setStreamingService(client.get());
    }
    void TearDown() override {
        deck.reset();
        client.reset();
    }
    void load(int songId) {
        const ZUCodecBase::OpenStruct os = decktest::request(url(songId));
        ASSERT_TRUE(waitFor([&] { return deck->OpenFileName(&os, nullptr) == 1; }, kStreamMs));
    }
    // The deck has the song open and its first block decoded.
    bool plays(int songId) {
        return waitFor(
            [&] {
                return Access::opened(*deck) && deck->GetFileName().toStdString() == url(songId) &&
                       std::fabs(pitchOfFirstBlock(*deck) - toneOf(songId)) <= 2.0;
            },
            kStreamMs);
    }
    std::vector<pl::JSONNode> requests(const std::string& prefix) {
        std::vector<pl::JSONNode> out;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            if (entry.textAt("path").rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }

    std::unique_ptr<ZUPulselocker> client;
    std::unique_ptr<CSoundSource> deck;
};

TEST_F(StreamingDeckTest, ASongPlaysWithItsOwnTone) {
    load(7);
    ASSERT_TRUE(plays(7));
    EXPECT_TRUE(deck->isStream());
    EXPECT_NEAR(deck->GetLength(), decktest::kRate, 2);
    // Asked for again, the song is fetched again; the song record comes from the store.
    load(7);
    ASSERT_TRUE(waitFor([&] { return requests("/v1/songs/7/media").size() == 2; }));
    EXPECT_TRUE(plays(7));
    EXPECT_EQ(requests("/v1/songs/7").size(), 3u);  // the song once, its media twice
}

TEST_F(StreamingDeckTest, ASongTheSearchShowedIsAskedOnlyForItsMedia) {
    client->search(ZUString("7"));
    ASSERT_TRUE(waitFor([&] { return browser.search->getCount() == 1; }, kStreamMs));
    TZUListTrack row;
    TZUDatabaseTrack track;
    ASSERT_TRUE(browser.search->getRowDataFull(0, &row, &track));
    const int id = static_cast<int>(plSongIdFromPath(track.tags[TagFileName].toStdString()));
    ASSERT_GT(id, 0);
    load(id);
    ASSERT_TRUE(plays(id));
    const std::string song = "/v1/songs/" + std::to_string(id);
    int asked = 0;
    for (const pl::JSONNode& entry : requests(song))
        asked += entry.textAt("path") == song;
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(requests(song + "/media").size(), 1u);
}

TEST_F(StreamingDeckTest, AStalledLoadThatWasReplacedNeverReachesTheDeck) {
    sim.control(HTTP_POST, "fault", "kind=stall&seconds=2&path=/media/7.&count=1");
    load(7);
    ASSERT_TRUE(waitFor([&] { return !requests("/media/7.").empty(); }));
    load(9);
    ASSERT_TRUE(plays(9));
    // A's transfer ends after the stall: the deck keeps B.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(plays(9));
    EXPECT_EQ(deck->GetFileName().toStdString(), url(9));
}

// A host that trickles (two bytes a second) would hold the load for ever: another song asked for
// ends that download at once, and a download that sends less than the song needs over the stall
// time-out is stopped, the deck says it comes too slowly, with both rates, the partial file goes,
// and the deck takes the next song.
TEST_F(StreamingDeckTest, ATricklingDownloadEndsAtTheNextSongOrAfterTheStallTimeOut) {
    sim.control(HTTP_POST, "fault", "kind=trickle&rate=2&path=/media/7.");
    load(7);
    ASSERT_TRUE(waitFor([&] { return log.text().find("loadSongMedia started") != std::string::npos; }));
    load(9);
    EXPECT_TRUE(plays(9));
    EXPECT_TRUE(waitFor([&] { return log.text().find("The media load was cancelled.") != std::string::npos; }))
        << "the first download still runs";

    const pl::Duration timeOut = pl::MediaManager::stallTimeout();
    pl::MediaManager::setStallTimeout(std::chrono::seconds(2));
    sim.control(HTTP_POST, "fault", "kind=trickle&rate=2&path=/media/11.");
    const auto start = std::chrono::steady_clock::now();
    load(11);
    ASSERT_TRUE(waitFor([&] { return (deck->peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }, kStreamMs));
    pl::MediaManager::setStallTimeout(timeOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    deck->takeEventCode();
    const std::string said = deck->takeLoadErrorText().toStdString();
    EXPECT_EQ(said.rfind("Pulselocker sends the song too slowly: ", 0), 0u) << said;
    EXPECT_NE(said.find(" B/s of the "), std::string::npos) << said;
    EXPECT_FALSE(Access::opened(*deck));
    EXPECT_NE(log.text().find("MediaTooSlowError"), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("Pulselocker/tmp/1_11_song")));
    EXPECT_EQ(requests("/media/11.").size(), 1u) << "a slow host is not asked again";
    load(13);
    EXPECT_TRUE(plays(13));
}

TEST_F(StreamingDeckTest, ALocalTrackAskedForWhileASongArrivesOpensAsItself) {
    ASSERT_TRUE(
        decktest::encode(decktest::signal(decktest::kRate), data.file("local.wav"), data.path(), decktest::kWav));
    // The song's first transfer stalls, so the deck's next request comes while it loads.
    sim.control(HTTP_POST, "fault", "kind=stall&seconds=1&path=/media/25.&count=1");
    load(25);
    ASSERT_TRUE(waitFor([&] { return !requests("/media/25.").empty(); }));
    Access::holdStreaming(*deck);
    const ZUCodecBase::OpenStruct local = decktest::request(data.file("local.wav"));
    ASSERT_EQ(deck->OpenFileName(&local, nullptr), 1);
    // The song arrives before the deck has turned to the new request.
    ASSERT_TRUE(waitFor([&] { return log.text().find("loaded Pulselocker track OK=1") != std::string::npos; }));
    Access::releaseStreaming(*deck);
    ASSERT_TRUE(
        waitFor([&] { return Access::opened(*deck) && deck->GetFileName().toStdString() == data.file("local.wav"); }));
    EXPECT_NEAR(pitchOfFirstBlock(*deck), 440.0, 2.0);
    EXPECT_FALSE(deck->isStream());
}

TEST_F(StreamingDeckTest, ADroppedTransferGoesOnFromWhereItStopped) {
    sim.control(HTTP_POST, "fault", "kind=drop&after=50000&path=/media/&count=1");
    load(11);
    ASSERT_TRUE(plays(11));
    auto media = requests("/media/11.");
    ASSERT_EQ(media.size(), 2u);
    EXPECT_TRUE(media[0].at("range").isNull());
    EXPECT_EQ(media[1].textAt("range"), "bytes=50000-");
    EXPECT_NEAR(deck->GetLength(), decktest::kRate, 2);
    ASSERT_TRUE(decktest::waitFor([&] { return deck->GetLoadingProgressPercent() == 100; }));
}

TEST_F(StreamingDeckTest, AFileThatChangedBeforeTheResumeIsFetchedWholeAgain) {
    // The host's file changes after the first answer was cut short: a range of the new file
    // after the old file's bytes would splice two versions.
    sim.control(HTTP_POST, "fault", "kind=drop&after=50000&path=/media/&count=1&change=1");
    load(11);
    ASSERT_TRUE(waitFor([&] { return Access::opened(*deck) && deck->GetFileName().toStdString() == url(11); }));
    auto media = requests("/media/11.");
    ASSERT_EQ(media.size(), 2u);
    EXPECT_TRUE(media[0].at("if_range").isNull());
    EXPECT_EQ(media[1].textAt("range"), "bytes=50000-");
    EXPECT_FALSE(media[1].textAt("if_range").empty());
    // Every request names the program and its version.
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        EXPECT_EQ(entry.textAt("agent"), "dravik/3.8.0.0") << entry.textAt("path");
    // What the client stored is the new file, byte for byte.
    pl::JSONNode tokens = sim.control(HTTP_POST, "tokens", "user_id=1");
    ZUCurl curl;
    ZUHttpHeaders bearer = {{"Authorization", "Bearer " + tokens.textAt("access_token")}};
    ASSERT_EQ(curl.Fetch(sim.base() + "/v1/songs/11/media", &bearer, HTTP_GET, "", false), 0);
    const std::string where = pl::JSONNode::parse(curl.Content()).textAt("url");
    ZUCurl file;
    ASSERT_EQ(file.Fetch(where, nullptr, HTTP_GET, "", false), 0);
    std::ifstream stored(data.file("Pulselocker/tmp/1_11_song"), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(stored)), {});
    EXPECT_EQ(kept.size(), file.Content().size());
    EXPECT_TRUE(kept == file.Content());
}

TEST_F(StreamingDeckTest, ALockerSongPlaysWithoutTheService) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    client->updateLocker();
    ASSERT_TRUE(waitFor([&] { return fs::exists(data.file("Pulselocker/locker/1_13_song")); }));
    ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }));
    sim.stop();
    load(13);
    EXPECT_TRUE(plays(13));
}

TEST_F(StreamingDeckTest, AnExpiredTokenIsRenewedDuringTheLoad) {
    sim.control(HTTP_POST, "expire");
    load(15);
    ASSERT_TRUE(plays(15));
    EXPECT_FALSE(requests("/v1/auth/token").empty());
}

TEST_F(StreamingDeckTest, AFailingServiceGivesTheDeckAShortReadableMessage) {
    sim.control(HTTP_POST, "fault", "kind=status&status=500&path=/v1/songs/&count=10");
    load(17);
    ASSERT_TRUE(waitFor([&] { return (deck->peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }));
    EXPECT_EQ(deck->takeLoadErrorText().toStdString(), "Pulselocker error (HTTP 500)");
    EXPECT_FALSE(Access::opened(*deck));
    // The service gone: the deck says so, the library's error text stays in the log.
    sim.stop();
    deck->takeEventCode();
    load(19);
    ASSERT_TRUE(waitFor([&] { return (deck->peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }));
    EXPECT_EQ(deck->takeLoadErrorText().toStdString(), "Pulselocker cannot be reached");
    EXPECT_NE(log.text().find("OfflineError (0x0F410000:7)"), std::string::npos);
}

// Both decks ask for a song while the service is away: each ends with the failure for the
// tick to show, and a progress report arriving after it changes nothing.
TEST_F(StreamingDeckTest, EveryLoadWhileTheServiceIsAwayEndsInAFailureTheDeckShows) {
    sim.stop();
    CSoundSource second(1, ZUString(data.path().c_str()), &library_);
    second.setStreamingService(client.get());
    const ZUCodecBase::OpenStruct os = decktest::request(url(19));
    ASSERT_TRUE(waitFor([&] { return deck->OpenFileName(&os, nullptr) == 1; }, kStreamMs));
    ASSERT_TRUE(waitFor([&] { return second.OpenFileName(&os, nullptr) == 1; }, kStreamMs));
    for (CSoundSource* d : {deck.get(), &second}) {
        SCOPED_TRACE(d->getDeckIndex());
        ASSERT_TRUE(waitFor([&] { return (d->peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }, kStreamMs));
        Access::serviceProgress(*d, 0.5f);
        EXPECT_EQ(d->takeEventCode() & (CSoundSource::kEventOpenFailed | CSoundSource::kEventStreamProgress),
                  CSoundSource::kEventOpenFailed);
        EXPECT_EQ(d->takeLoadErrorText().toStdString(), "Pulselocker cannot be reached");
    }
}

TEST_F(StreamingDeckTest, StreamedCopiesGoWithTheClientAndLockerFilesStay) {
    sim.control(HTTP_PUT, "locker/1", "[13]", "application/json");
    client->updateLocker();
    ASSERT_TRUE(waitFor([&] { return log.text().find("progress1 initial 1/1") != std::string::npos; }));
    load(7);
    ASSERT_TRUE(plays(7));
    ASSERT_TRUE(fs::exists(data.file("Pulselocker/tmp/1_7_song")));
    // A file an earlier run left behind without its index row goes too.
    std::ofstream(data.file("Pulselocker/tmp/1_8_song")) << "left over";
    deck.reset();
    client.reset();
    EXPECT_TRUE(fs::is_empty(data.file("Pulselocker/tmp")));
    EXPECT_TRUE(fs::exists(data.file("Pulselocker/locker/1_13_song")));
}

// A media address is service data: one that leads anywhere but a public https host (or the
// simulated service's own loopback address) is refused before anything is asked of it.
TEST_F(StreamingDeckTest, MediaAddressesOutsideTheServiceAreRefused) {
    const std::pair<int, std::string> cases[] = {
        {19, "http://127.0.0.1:1/19.wav"},
        {21, "http://media.example/21.wav"},
        {23, "https://10.0.0.1/23.wav"},
    };
    for (const auto& [song, address] : cases) {
        SCOPED_TRACE(address);
        const std::string answer =
            "{\"song_id\":" + std::to_string(song) + ",\"url\":\"" + address + "\",\"size\":1000,\"format\":\"wav\"}";
        sim.control(
            HTTP_POST, "fault",
            "kind=answer&path=/v1/songs/" + std::to_string(song) + "/media&body=" + pl::http::percentEncode(answer));
        load(song);
        ASSERT_TRUE(waitFor([&] { return (deck->peekEventCode() & CSoundSource::kEventOpenFailed) != 0; }));
        deck->takeEventCode();
        EXPECT_EQ(deck->takeLoadErrorText().toStdString(), "The song's address from Pulselocker cannot be used");
        EXPECT_FALSE(Access::opened(*deck));
    }
    EXPECT_TRUE(requests("/media/").empty());
    EXPECT_NE(log.text().find("The media address is refused: plain http."), std::string::npos);
}

// The client on its own: refusals, giving up through progress, and play events.
class StreamingClientTest : public ServiceClientTest {
protected:
    struct Outcome {
        std::atomic<int> calls{0};
        std::atomic<bool> stream{false};
        std::string message;
        bool show = false;
    };
    void loadOn(ZUPulselocker& c, int deck, const std::string& address, Outcome& out, bool keepGoing = true) {
        c.loadSong(
            deck, address,
            [&out](std::istream* stream, const std::string& message, bool show) {
                out.message = message;
                out.show = show;
                out.stream = stream != nullptr;
                ++out.calls;
                return true;
            },
            [keepGoing](float) { return keepGoing; });
    }
};

TEST_F(StreamingClientTest, RefusalsAnswerAtOnce) {
    {
        ZUPulselocker signedOut(&browser, &browser.library_);
        Outcome out;
        loadOn(signedOut, 0, url(7), out);
        EXPECT_EQ(out.calls.load(), 1);
        EXPECT_EQ(out.message, "Please login to Pulselocker first");
        EXPECT_TRUE(out.show);
    }
    storeSignedInUser();
    ZUPulselocker client(&browser, &browser.library_);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
    // No such deck: nobody to tell. An address that names no song: the deck says so.
    const struct {
        int deck;
        std::string address, message;
    } refusals[] = {{3, url(7), ""}, {-1, url(7), ""}, {0, "pulselocker://song/7x", "Not a Pulselocker song"}};
    for (const auto& r : refusals) {
        Outcome out;
        loadOn(client, r.deck, r.address, out);
        EXPECT_EQ(out.calls.load(), 1) << r.deck << r.address;
        EXPECT_FALSE(out.stream.load());
        EXPECT_EQ(out.message, r.message);
        EXPECT_EQ(out.show, !r.message.empty());
    }
    // Giving up at the first progress ends the load without a message for the user.
    Outcome out;
    loadOn(client, 1, url(7), out, false);
    ASSERT_TRUE(waitFor([&] { return out.calls.load() == 1; }));
    EXPECT_FALSE(out.stream.load());
    EXPECT_FALSE(out.show);
    EXPECT_EQ(out.message, "Cancelled");
}

TEST_F(StreamingClientTest, PlayEventsReachTheServiceByTheirRules) {
    storeSignedInUser();
    ZUPulselocker client(&browser, &browser.library_);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
    Outcome out;
    loadOn(client, 2, url(21), out);
    ASSERT_TRUE(waitFor([&] { return out.stream.load(); }));

    struct Case {
        int deck, type, position, to;
    };
    const Case cases[] = {
        {2, ZUDeckStreamingService::kSeek, 10000, 10200},  // under 250 ms: not reported
        {2, ZUDeckStreamingService::kSeek, 10000, 10250},  // reported
        {2, ZUDeckStreamingService::kSeek, 10000, -1},     // no target
        {2, ZUDeckStreamingService::kPlay, -1, -1},        // no position
        {2, ZUDeckStreamingService::kPlay, 5000, -1},      //
        {1, ZUDeckStreamingService::kPlay, 5000, -1},      // a deck without media
        {3, ZUDeckStreamingService::kPlay, 5000, -1},      // no such deck
        {2, 4, 5000, -1},                                  // no such event
        {2, ZUDeckStreamingService::kPause, 6000, -1},     //
        {2, ZUDeckStreamingService::kEject, 7000, -1},     //
    };
    for (const Case& c : cases)
        client.sendPlayEvent(c.deck, c.type, c.position, c.to);
    const std::vector<std::string> expected = {"seek 10000 10250", "play 5000", "pause 6000", "eject 7000"};
    std::vector<std::string> seen;
    EXPECT_TRUE(waitFor([&] {
        seen.clear();
        for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements())
            seen.push_back(e.textAt("action") + " " + std::to_string(e.intAt("position_ms")) +
                           (e.has("to_ms") ? " " + std::to_string(e.intAt("to_ms")) : ""));
        return seen.size() >= expected.size();
    }));
    EXPECT_EQ(seen, expected);
    for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements())
        EXPECT_EQ(e.intAt("song_id"), 21);

    // Each event has its own id and the time it happened.
    std::set<std::string> ids;
    for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements()) {
        ids.insert(e.textAt("event_id"));
        EXPECT_EQ(e.textAt("played_at").size(), 24u) << e.textAt("played_at");  // 2026-12-13T14:05:09.250Z
    }
    EXPECT_EQ(ids.size(), expected.size());

    // After the deck let go of its song nothing is reported.
    client.cancelAndDestroySong(2);
    client.sendPlayEvent(2, ZUDeckStreamingService::kPlay, 100, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim.control(HTTP_GET, "events").size(), expected.size());
}

// Milliseconds since 1970 of a "YYYY-MM-DDTHH:MM:SS.mmmZ" time.
long long utcMs(const std::string& text) {
    if (text.size() != 24) return -1;
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(pl::parseDate(text.substr(0, 19) + "Z").time_since_epoch())
            .count();
    return seconds * 1000 + std::stoll(text.substr(20, 3));
}

TEST_F(StreamingClientTest, AnEventThatCouldNotBeSentArrivesLaterWithItsOwnIdAndTime) {
    storeSignedInUser();
    ZUPulselocker client(&browser, &browser.library_);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
    Outcome out;
    loadOn(client, 0, url(21), out);
    ASSERT_TRUE(waitFor([&] { return out.stream.load(); }));
    auto posts = [&] {
        std::vector<pl::JSONNode> found;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            if (entry.textAt("path") == "/v1/events/play") found.push_back(entry);
        return found;
    };
    sim.control(HTTP_POST, "fault", "kind=status&status=503&path=/v1/events/play&count=1");
    client.sendPlayEvent(0, ZUDeckStreamingService::kPlay, 1000, -1);
    ASSERT_TRUE(waitFor([&] { return posts().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    client.sendPlayEvent(0, ZUDeckStreamingService::kPause, 2000, -1);
    ASSERT_TRUE(waitFor([&] { return sim.control(HTTP_GET, "events").size() == 2; }));
    std::map<std::string, pl::JSONNode> byAction;
    for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements())
        byAction[e.textAt("action")] = e;
    ASSERT_EQ(byAction.size(), 2u);
    // The play is dated when it happened, a second before the pause, not when it was sent.
    const long long play = utcMs(byAction["play"].textAt("played_at"));
    const long long pause = utcMs(byAction["pause"].textAt("played_at"));
    EXPECT_GE(pause - play, 1000);
    EXPECT_LT(pause - play, 5000);
    // The refused play went again under the same id.
    std::vector<pl::JSONNode> sent = posts();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> playIds;
    for (const pl::JSONNode& entry : sent)
        if (entry.at("params").textAt("action") == "play") playIds.push_back(entry.at("params").textAt("event_id"));
    ASSERT_EQ(playIds.size(), 2u);
    EXPECT_EQ(playIds[0], playIds[1]);
    EXPECT_EQ(playIds[0], byAction["play"].textAt("event_id"));
}

// The service answers one play event slowly, and with a failure: the events the deck reported
// meanwhile go out as soon as that answer ends, after the failed one again, in the order they
// happened; not at the next play.
TEST_F(StreamingClientTest, EventsStoredWhileOneWasSlowGoOutOnceItEndsInOrder) {
    storeSignedInUser();
    ZUPulselocker client(&browser, &browser.library_);
    ASSERT_TRUE(waitFor([&] { return client.isUserLoggedIn(); }, 20000));
    Outcome out;
    loadOn(client, 0, url(21), out);
    ASSERT_TRUE(waitFor([&] { return out.stream.load(); }));
    // About 150 bytes at 40 a second.
    sim.control(HTTP_POST, "fault", "kind=trickle&whole=1&rate=20&every=0.5&status=503&path=/v1/events/play");
    const auto posts = [&] {
        int count = 0;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            count += entry.textAt("path") == "/v1/events/play";
        return count;
    };
    client.sendPlayEvent(0, ZUDeckStreamingService::kPlay, 1000, -1);
    ASSERT_TRUE(waitFor([&] { return posts() == 1; }));
    client.sendPlayEvent(0, ZUDeckStreamingService::kPause, 2000, -1);
    client.sendPlayEvent(0, ZUDeckStreamingService::kPlay, 3000, -1);
    std::vector<std::string> seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen.clear();
            for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements())
                seen.push_back(e.textAt("action") + " " + std::to_string(e.intAt("position_ms")));
            return seen.size() == 3;
        },
        20000));
    EXPECT_EQ(seen, (std::vector<std::string>{"play 1000", "pause 2000", "play 3000"}));
}

}  // namespace
