// The real program when the streaming service goes away in the middle of a session: it counts
// as offline (the offline commands greyed with the reason, the labels saying why) until the
// service answers again, when the chosen playlist comes back into the table (or, gone, leaves
// table and browser on the Library) and a deck no longer says it cannot be reached; a sign-out
// the service could not hear is sent once it is back, also after failed reconnects; a damaged
// store is moved aside and what can still be read of it is kept; the locker ticks only songs
// whose copy is on this computer, a download the service refuses says so, the locker's count
// follows its downloads, and a song it no longer holds loses its tick at the next start.

#include "ProgramRun.h"
#include "ServiceProgram.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "base/common/ZUCurl.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::ServiceSimulator;
using dravik::test::storeSignedInUser;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;
using namespace dravik::test::service;

constexpr const char* kNotAnswering = "Pulselocker is not answering";
constexpr const char* kRenewalLost = "Pulselocker has ended the sign-in on this computer: the answer";

class ProgramServiceLoss : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

// The refresh token the program keeps now (it rotates with every sign-in), once it is another
// than `before` (the stored sign-in's, which the program replaces as it signs in, a moment after
// it says so); read again while the program holds the store busy.
std::string keptRefreshToken(const std::string& data, int timeoutMs, const std::string& before) {
    std::string token;
    waitFor(
        [&] {
            try {
                token = pl::ref::StorageStrategy(data)._fetch("user", 1).textAt("refresh_token");
            } catch (const pl::Error&) {
            }
            return !token.empty() && token != before;
        },
        timeoutMs);
    return token;
}

// The service back on its address, knowing the program's sign-in, and busy (503) until the test
// has set its content and lifts that: the program's reconnects come every half second, and one
// that came before the service knew the sign-in was refused, which signed the user out.
std::unique_ptr<ServiceSimulator> serviceBack(int port, const std::string& token) {
    return std::make_unique<ServiceSimulator>(
        1000, 1.0, port, token, "", std::vector<std::string>{"kind=status&status=503&count=100000&path=/v1/"});
}

// Waits until the main table shows that many rows of that list ("2 rows of 'Crate'").
bool tableShows(ProgramRun& program, const std::string& rows) {
    return waitFor(
        [&] {
            return probe(program, "probe table playlist", "test: table playlist has ") ==
                   "test: table playlist has " + rows;
        },
        30000);
}

// Types the words into the browser's search box, as the keys do.
void typeSearch(ProgramRun& program, const std::string& words) {
    program.command("keycode 32 0");  // Space gives the search box the keyboard
    for (char letter : words)
        program.command("keycode " + std::to_string(static_cast<int>(letter)) + " 0");
}

TEST_F(ProgramServiceLoss, AServiceLostMidSessionIsOfflineUntilItAnswersAndThePlaylistComesBack) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    auto sim = std::make_unique<ServiceSimulator>(1000);
    const int port = sim->port();
    const auto content = [](ServiceSimulator& s) {
        s.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [7, 8]}})",
                  "application/json");
        s.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    };
    content(*sim);
    const std::string signedIn = storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(data + "/Pulselocker/locker/1_7_song"); }, 60000));
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    ASSERT_TRUE(tableShows(program, "2 rows of 'Crate'"));

    // A streamed song on a deck shows its key.
    const auto namesAKey = [](const std::string& label) {
        return std::any_of(label.begin(), label.end(),
                           [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    };
    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(waitFor([&] { return namesAKey(deckText(program, "deck_pitch_key_label", 0)); }, 60000))
        << program.log();

    // The service goes; the next requests of the session find out. A song that cannot load
    // shows the error alone, without the key of the song before.
    const std::string token = keptRefreshToken(data, program.waitMs(60000), signedIn);
    sim->stop();
    program.command("load 0 pulselocker://song/9");
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 0) == "Pulselocker cannot be reached"; }, 30000))
        << deckTitle(program, 0);
    EXPECT_FALSE(namesAKey(deckText(program, "deck_pitch_key_label", 0)))
        << deckText(program, "deck_pitch_key_label", 0);
    ASSERT_TRUE(browseTo(program, "Search")) << program.log();
    typeSearch(program, "amber");
    ASSERT_TRUE(program.waitForLog("search SongPartial error", 30000)) << program.log();
    EXPECT_TRUE(program.waitForLog("the service cannot be reached: offline until it answers again", 10000))
        << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (offline)")) << program.log();
    EXPECT_TRUE(browseTo(program, "Search (failed: Pulselocker cannot be reached)")) << program.log();
    screenshot(program, "program_service_lost_search.png");

    // The offline commands are greyed with the reason, as at an offline start, and chosen all
    // the same they say why.
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    program.command("cursor playlist -100");
    program.command("later rightclick playlist -1 30");
    program.pause(1000);
    screenshot(program, "program_service_lost_command_greyed.png");
    program.command("key Escape");
    // The table takes a newly shown list over on its next pass: the cursor goes with each try.
    bool said = false;
    for (int attempt = 0; attempt < 20 && !said; ++attempt) {
        program.command("cursor playlist -100");
        program.command("tablemenu playlist 252");
        said = program.waitForLog("test: message 'Pulselocker cannot be reached'", 1000);
    }
    EXPECT_TRUE(said) << program.log();
    EXPECT_EQ(program.log().find("Note: it will take a while"), std::string::npos);

    // Back on its address: the client signs in again by itself, and the playlist the user had
    // chosen is shown again, in the table and in the browser alike.
    sim = serviceBack(port, token);
    content(*sim);
    const size_t before = program.log().size();
    sim->control(HTTP_DELETE, "faults");
    ASSERT_TRUE(waitFor([&] { return program.log().find("reloadUser OK", before) != std::string::npos; }, 60000))
        << program.log();
    EXPECT_TRUE(tableShows(program, "2 rows of 'Crate'"))
        << probe(program, "probe table playlist", "test: table playlist has ");
    // The deck no longer says the service cannot be reached.
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 0).empty(); }, 10000)) << deckTitle(program, 0);
    // The deck clears at the service's first answer, which may come before the lists are back.
    std::string marked;
    EXPECT_TRUE(waitFor(
        [&] {
            marked = probe(program, "probe browser", "test: browser cursor");
            return marked.find("on 'Crate'") != std::string::npos;
        },
        30000))
        << marked;
    // The search that failed for want of the service no longer says so.
    EXPECT_TRUE(waitFor(
        [&] { return program.runAndWait("browse Search (failed", "test: no browser line Search (failed", 1000); },
        30000))
        << program.log();
    screenshot(program, "program_service_back.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The playlist shown while the service was gone is not among the playlists once it is back: the
// table falls back to the Library, and the browser marks the Library too, not the line that took
// the playlist's place.
TEST_F(ProgramServiceLoss, APlaylistGoneWhenTheServiceIsBackLeavesBrowserAndTableOnTheLibrary) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    auto sim = std::make_unique<ServiceSimulator>(1000);
    const int port = sim->port();
    sim->control(
        HTTP_PUT, "playlists/1",
        R"({"31": {"playlist_name": "Crate", "songs": [7, 8]}, "32": {"playlist_name": "Other", "songs": [9]}})",
        "application/json");
    sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
    const std::string signedIn = storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "500"}});
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    ASSERT_TRUE(tableShows(program, "2 rows of 'Crate'"));
    const std::string token = keptRefreshToken(data, program.waitMs(60000), signedIn);
    sim->stop();
    program.command("load 0 pulselocker://song/9");
    ASSERT_TRUE(program.waitForLog("the service cannot be reached: offline until it answers again", 30000))
        << program.log();

    sim = serviceBack(port, token);
    sim->control(HTTP_PUT, "playlists/1", R"({"32": {"playlist_name": "Other", "songs": [9]}})", "application/json");
    sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
    const size_t before = program.log().size();
    sim->control(HTTP_DELETE, "faults");
    ASSERT_TRUE(
        waitFor([&] { return program.log().find("updatePlaylists total=1", before) != std::string::npos; }, 60000))
        << program.log();
    // The line that takes the playlist's place comes through the browser's queue.
    program.pause(2000);
    // Nothing chosen since: what the table shows is what the browser marks.
    std::string table, marked;
    const auto shownName = [](const std::string& line) {
        const size_t quote = line.find('\'');
        return quote == std::string::npos ? std::string() : line.substr(quote);
    };
    EXPECT_TRUE(waitFor(
        [&] {
            table = shownName(probe(program, "probe table playlist", "test: table playlist has "));
            marked = shownName(probe(program, "probe browser", "test: browser cursor"));
            return table != "'Crate'" && table == marked;
        },
        30000))
        << table << " in the table, " << marked << " marked\n"
        << program.log();
    EXPECT_NE(marked, "'Other'");
    screenshot(program, "program_service_back_playlist_gone.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Signed out while the service cannot be reached: the sign-in cannot be revoked then, so the
// program keeps it (safely: the store is the user's alone) and sends the revocation once the
// service is back, in the same session; the old token no longer works after that. So too when
// the program started without the service and has failed to reconnect since.
TEST_F(ProgramServiceLoss, ASignOutWhileTheServiceIsGoneIsRevokedOnceItIsBack) {
    for (const bool startedOffline : {false, true}) {
        SCOPED_TRACE(startedOffline ? "started offline, past a reconnect" : "lost mid-session");
        TempDir home;
        const std::string data = dataFolder(home.path());
        auto sim = std::make_unique<ServiceSimulator>(1000);
        const int port = sim->port();
        sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
        const std::string stored = storeSignedInUser(*sim, data);
        writeLibrary(data, home.file("local.wav"));
        if (startedOffline) sim->stop();
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        // Reconnects come quickly, so that one has failed before the sign-out.
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "300"}});
        ASSERT_TRUE(
            program.waitForLog(startedOffline ? "the stored sign-in is used offline" : "reloadUser OK", kStartMs))
            << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        const std::string token = startedOffline ? stored : keptRefreshToken(data, program.waitMs(60000), stored);
        ASSERT_FALSE(token.empty()) << program.log();
        if (startedOffline) {
            // The first try at start and one reconnect have failed.
            ASSERT_TRUE(waitFor([&] { return dravik::test::countOf(program.log(), "reloadUser error") >= 2; },
                                program.waitMs(30000)))
                << program.log();
        } else {
            sim->stop();
        }
        program.command("answer yes");
        program.command("browsermenu 500");
        ASSERT_TRUE(
            program.waitForLog("test: message 'Pulselocker could not be reached to complete the sign-out. It will "
                               "be completed the next time Pulselocker can be reached.'",
                               60000))
            << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
        // What revokes it later is kept where secrets are: a file the user alone may read.
        struct stat info {};
        ASSERT_EQ(::stat((data + "/Pulselocker/user.db").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u);
        EXPECT_EQ(program.log().find(token), std::string::npos) << "the token is never logged";

        // The token is known from its start: the program reconnects every 300 ms and would revoke
        // it before a set-up request could tell it.
        sim = std::make_unique<ServiceSimulator>(1000, 1.0, port, token);
        EXPECT_TRUE(waitFor([&] { return requestsTo(*sim, "POST", "/v1/auth/revoke") > 0; }, 60000))
            << requestLines(*sim) << program.log();
        EXPECT_TRUE(program.waitForLog("an earlier sign-out is now complete", 30000)) << program.log();
        // The old token is refused now.
        const auto refused = [&] {
            ZUCurl curl;
            const std::string body = "grant_type=refresh_token&client_id=x&refresh_token=" + token;
            curl.Fetch(sim->base() + "/v1/auth/token", nullptr, HTTP_POST, body, false);
            return curl.HttpStatus();
        };
        EXPECT_EQ(refused(), 400);
        EXPECT_EQ(requestsTo(*sim, "POST", "/v1/auth/token"), 1) << "signed out: no sign-in is tried again";
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
}

// The deck has the service song open (its length known).
bool deckHolds(ProgramRun& program, int songId) {
    const std::string song = "'pulselocker://song/" + std::to_string(songId) + "'";
    return waitFor(
        [&] {
            const std::string line = probe(program, "probe deck 0", "test: deck 0 ");
            return line.size() > song.size() && line.compare(line.size() - song.size(), song.size(), song) == 0 &&
                   line.find(" of 0 '") == std::string::npos;
        },
        program.waitMs(60000));
}

// The service goes while a song loads and a reconnect fails; once it is back (having kept its
// sign-ins, as a service does) the same song loads on the user's session, without a new sign-in
// and before any reconnect gets through.
TEST_F(ProgramServiceLoss, ASongLoadedOnceTheServiceIsBackAfterAFailedReconnectNeedsNoNewSignIn) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string signIns = home.file("service-tokens.json");
    auto sim = std::make_unique<ServiceSimulator>(1000, 1.0, 0, "", signIns);
    const int port = sim->port();
    sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "300"}});
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(deckHolds(program, 8)) << program.log();

    sim->stop();
    program.command("load 0 pulselocker://song/9");
    ASSERT_TRUE(waitFor([&] { return deckTitle(program, 0) == "Pulselocker cannot be reached"; }, 30000))
        << deckTitle(program, 0);
    const size_t lost = program.log().size();
    ASSERT_TRUE(waitFor([&] { return program.log().find("reloadUser error", lost) != std::string::npos; },
                        program.waitMs(30000)))
        << "a reconnect failed\n"
        << program.log();

    // The program tries every 300 ms: the reconnects fail from the service's first answer on.
    sim = std::make_unique<ServiceSimulator>(
        1000, 1.0, port, "", signIns,
        std::vector<std::string>{"kind=status&status=503&count=100000&path=/v1/auth/",
                                 "kind=status&status=503&count=100000&path=/v1/my/profile"});
    sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
    program.command("load 0 pulselocker://song/9");
    EXPECT_TRUE(deckHolds(program, 9)) << deckTitle(program, 0) << "\n" << program.log();
    EXPECT_EQ(deckTitle(program, 0).find("sign in"), std::string::npos) << deckTitle(program, 0);
    EXPECT_EQ(program.log().find("Please sign in to Pulselocker again"), std::string::npos) << program.log();
    EXPECT_EQ(program.log().find("reloadUser OK", lost), std::string::npos) << "no reconnect got through";
    screenshot(program, "program_service_back_song_loads.png");

    sim->control(HTTP_DELETE, "faults");
    EXPECT_TRUE(
        waitFor([&] { return program.log().find("reloadUser OK", lost) != std::string::npos; }, program.waitMs(30000)))
        << program.log();
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// A song's host trickles two bytes a second: the deck shows the load, and after the stall time-out
// (shortened here) says that the song comes too slowly; the deck takes the next song at once.
TEST_F(ProgramServiceLoss, ADownloadThatMakesNoProgressIsStoppedAndTheDeckSaysSo) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    const std::string signedIn = storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_STALL_MS", "3000"}});
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const std::string token = keptRefreshToken(data, program.waitMs(60000), signedIn);

    sim.control(HTTP_POST, "fault", "kind=trickle&rate=2&path=/media/9.");
    program.command("load 0 pulselocker://song/9");
    ASSERT_TRUE(waitFor([&] { return deckTitle(program, 0).rfind("Loading...", 0) == 0; }, program.waitMs(30000)))
        << deckTitle(program, 0);
    screenshot(program, "program_download_trickles.png");
    const std::string tooSlow = "Pulselocker sends the song too slowly: ";
    std::string said;
    ASSERT_TRUE(waitFor(
        [&] {
            said = deckTitle(program, 0);
            return said.rfind(tooSlow, 0) == 0;
        },
        program.waitMs(60000)))
        << said << "\n"
        << program.log();
    EXPECT_NE(program.log().find("The media host sent "), std::string::npos);
    program.pause(1000);  // drawn at the next render pass
    screenshot(program, "program_download_stalled.png");
    EXPECT_EQ(deckTitle(program, 0), said) << "nothing said after it";
    EXPECT_EQ(requestsTo(sim, "GET", "/media/9.wav"), 1) << "a slow host is not asked again";

    program.command("load 0 pulselocker://song/8");
    EXPECT_TRUE(deckHolds(program, 8)) << program.log();
    // Named as itself (the catalogue's titles end with the song's id), the stall no longer said.
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string title = deckTitle(program, 0);
            return title.size() > 2 && title.compare(title.size() - 2, 2, " 8") == 0;
        },
        10000))
        << deckTitle(program, 0);
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(program.log().find(token), std::string::npos) << "the token is never logged";
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The media host stops sending two fifths into a song and keeps the connection open, and so it
// answers the resumed range too. The deck shows the load at 40 %, then within half a minute (the
// stall time-out as shipped) says once that the song stopped coming, not that Pulselocker is not
// answering; the next song loads at once.
TEST_F(ProgramServiceLoss, ADownloadWhoseHostStopsSendingSaysSoWithinHalfAMinute) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    // A song of the simulator is a second of CD audio: 176444 bytes, of which 40 % come.
    sim.control(HTTP_POST, "fault", "kind=silent&after=70578&seconds=120&path=/media/9.");
    sim.control(HTTP_POST, "fault", "kind=silent&after=0&seconds=120&count=5&path=/media/9.");
    program.command("load 0 pulselocker://song/9");
    ASSERT_TRUE(waitFor([&] { return deckTitle(program, 0) == "Loading... 40%"; }, program.waitMs(30000)))
        << deckTitle(program, 0);
    // The host stopped before the deck showed it: the time is measured from a moment after.
    const auto stopped = std::chrono::steady_clock::now();
    screenshot(program, "program_download_host_silent.png");
    const std::string said = "Pulselocker stopped sending the song";
    ASSERT_TRUE(waitFor([&] { return deckTitle(program, 0) == said; }, 60000)) << deckTitle(program, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
    program.pause(1000);  // drawn at the next render pass
    screenshot(program, "program_download_host_stopped.png");
    // Nothing more is tried or said.
    const int asked = requestsTo(sim, "GET", "/media/9.wav");
    std::this_thread::sleep_for(std::chrono::seconds(12));
    EXPECT_EQ(deckTitle(program, 0), said);
    EXPECT_EQ(requestsTo(sim, "GET", "/media/9.wav"), asked);
    EXPECT_EQ(dravik::test::countOf(program.log(), "loadSongMedia error"), 1u) << program.log();
    EXPECT_EQ(program.log().find(kNotAnswering), std::string::npos) << program.log();

    program.command("load 0 pulselocker://song/8");
    EXPECT_TRUE(deckHolds(program, 8)) << program.log();
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The service's answer to a renewal of the sign-in comes slowly, over longer than the 15 s the
// program once gave a whole request: it is waited for and kept, and the session goes on online
// with the renewed token; no sign-in is lost.
TEST_F(ProgramServiceLoss, ASlowAnswerToARenewalIsKeptAndTheSessionGoesOn) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    const std::string signedIn = storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    // About 150 bytes at 8 a second: close to 20 s.
    sim.control(HTTP_POST, "fault", "kind=trickle&rate=8&path=/v1/auth/token");
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    const auto start = std::chrono::steady_clock::now();
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_EQ(program.log().find("reloadUser error"), std::string::npos) << program.log();
    EXPECT_EQ(requestsTo(sim, "POST", "/v1/auth/token"), 1) << requestLines(sim);
    // The second token the service issued (the first was the stored sign-in's) is the one kept.
    EXPECT_EQ(keptRefreshToken(data, program.waitMs(10000), signedIn).rfind("rt2-", 0), 0u);
    // Online: the service's line is "Pulselocker", without a state in parentheses.
    EXPECT_TRUE(browseTo(program, "Pulselocker")) << program.log();
    EXPECT_TRUE(program.runAndWait("browse Pulselocker (", "test: no browser line Pulselocker (", 10000))
        << program.log();
    program.command("load 0 pulselocker://song/8");
    EXPECT_TRUE(deckHolds(program, 8)) << program.log();
    screenshot(program, "program_slow_renewal_kept.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The answer renewing the sign-in is cut off after the service has replaced the refresh token:
// the program goes offline, and its next try is refused. The user is asked once, with why, to
// sign in again; the browser says so, the Locker's song on this computer loads and plays, and a
// song that is not on it says to sign in again instead of "Please login to Pulselocker first".
TEST_F(ProgramServiceLoss, ARefusalAfterALostRenewalAsksOnceToSignInAndTheLockerPlays) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 20.0);
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "500"}});
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor([&] { return program.log().find("progress1 initial 1/1") != std::string::npos; }, 60000))
        << program.log();
    ASSERT_TRUE(std::filesystem::exists(data + "/Pulselocker/locker/1_7_song"));

    // The next request meets an expired token; the renewal's answer is cut off.
    program.command("answer no");
    sim.control(HTTP_POST, "expire");
    sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
    program.command("load 1 pulselocker://song/9");
    const std::string question = "test: question '" + std::string(kRenewalLost);
    ASSERT_TRUE(program.waitForLog(question, 60000)) << program.log();
    EXPECT_NE(lastLine(program.log(), "Sign in to Pulselocker again now?").find("answered no"), std::string::npos)
        << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (sign in again)")) << program.log();

    program.command("load 0 pulselocker://song/7");
    ASSERT_TRUE(deckHolds(program, 7)) << program.log();
    program.command("click deck_play_pause 0");
    program.command("load 1 pulselocker://song/9");
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 1) == "Please sign in to Pulselocker again"; }, 30000))
        << deckTitle(program, 1);
    // Playing: the position moves on.
    const std::string before = probe(program, "probe deck 0", "test: deck 0 ");
    program.pause(1500);
    const std::string after = probe(program, "probe deck 0", "test: deck 0 ");
    EXPECT_NE(after, before);
    EXPECT_EQ(after.rfind("test: deck 0 playing", 0), 0u) << after;
    ASSERT_TRUE(browseTo(program, "Locker")) << program.log();
    program.pause(1000);
    screenshot(program, "program_renewal_lost_sign_in_again.png");
    EXPECT_EQ(dravik::test::countOf(program.log(), question), 1u) << "asked once";
    EXPECT_EQ(program.log().find("Please login to Pulselocker first"), std::string::npos) << program.log();
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// A playlist's answer comes a byte a second: it holds no other request (a song loads meanwhile),
// and once it is not whole in the time its size allows it ends, and the playlists line says why;
// the program stays online.
TEST_F(ProgramServiceLoss, ASlowPlaylistAnswerHoldsNoSongAndEndsSaidWithinItsBound) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [7, 8]}})", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    sim.control(HTTP_POST, "fault", "kind=trickle&rate=1&path=/v1/playlists/31/songs");
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor([&] { return requestsTo(sim, "GET", "/v1/playlists/31/songs") == 1; }, program.waitMs(60000)))
        << requestLines(sim);
    const auto asked = std::chrono::steady_clock::now();

    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(deckHolds(program, 8)) << program.log();
    EXPECT_EQ(program.log().find("the playlists did not all come"), std::string::npos)
        << "the song waited for the playlist";
    screenshot(program, "program_slow_playlist_song_loaded.png");

    // 20 s and its size at 2 KB a second; at a byte a second the answer would take ten minutes.
    const std::string said = "Playlists (update failed: Pulselocker answered too slowly)";
    EXPECT_TRUE(browseTo(program, said)) << program.log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
    EXPECT_EQ(program.log().find("the service cannot be reached"), std::string::npos) << "online";
    program.pause(1000);
    screenshot(program, "program_slow_playlist_said.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The answer renewing the sign-in is cut off after the service replaced the refresh token, and the
// program is closed before the service answers again. The next start, refused, signs nobody out
// without a word: it asks, with why, to sign in again; the browser says so, the Locker's song on
// this computer plays and a song that is not on it says to sign in again. Once the user has signed
// in from the browser that text goes, and a song the media host then refuses says it was refused.
TEST_F(ProgramServiceLoss, ARenewalLostBeforeClosingAsksAtTheNextStartAndTheLockerPlays) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 20.0);
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        // No reconnect comes before the program is closed.
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "600000"}});
        ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(waitFor([&] { return program.log().find("progress1 initial 1/1") != std::string::npos; }, 60000))
            << program.log();
        sim.control(HTTP_POST, "expire");
        sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
        program.command("load 1 pulselocker://song/9");
        ASSERT_TRUE(program.waitForLog("offline until it answers again", 60000)) << program.log();
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }

    // The service's refusal waits until the program takes the test's answer.
    sim.control(HTTP_POST, "fault", "kind=hold&seconds=300&path=/v1/auth/token");
    const int renewals = requestsTo(sim, "POST", "/v1/auth/token");
    ProgramRun program(home.path(), screen, webViewLeakOptions(home));
    ASSERT_TRUE(waitFor([&] { return requestsTo(sim, "POST", "/v1/auth/token") > renewals; }, kStartMs))
        << requestLines(sim);
    program.command("answer no");
    ASSERT_TRUE(program.runAndWait("probe deck 0", "test: deck 0 ")) << program.log();
    sim.control(HTTP_POST, "release");
    const std::string question = "test: question '" + std::string(kRenewalLost);
    ASSERT_TRUE(program.waitForLog(question, 60000)) << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (sign in again)")) << program.log();
    EXPECT_TRUE(browseTo(program, "Locker (1)")) << program.log();
    program.command("load 0 pulselocker://song/7");
    ASSERT_TRUE(deckHolds(program, 7)) << program.log();
    program.command("click deck_play_pause 0");
    program.command("load 1 pulselocker://song/9");
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 1) == "Please sign in to Pulselocker again"; }, 30000))
        << deckTitle(program, 1);
    const std::string before = probe(program, "probe deck 0", "test: deck 0 ");
    program.pause(1500);
    const std::string after = probe(program, "probe deck 0", "test: deck 0 ");
    EXPECT_NE(after, before);
    EXPECT_EQ(after.rfind("test: deck 0 playing", 0), 0u) << after;
    EXPECT_EQ(program.log().find("Please login to Pulselocker first"), std::string::npos) << program.log();
    screenshot(program, "program_renewal_lost_at_start.png");

    // Signed in from the browser: the deck no longer asks for it.
    sim.control(HTTP_POST, "sign_in_at_once");
    program.command("browsermenu 500");
    ASSERT_TRUE(program.waitForLog("user is now signed in!", 60000)) << program.log();
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 1).empty(); }, 30000)) << deckTitle(program, 1);
    EXPECT_TRUE(browseTo(program, "Pulselocker")) << program.log();
    EXPECT_TRUE(program.runAndWait("browse Pulselocker (", "test: no browser line Pulselocker (", 10000))
        << program.log();

    // Signed in, the service answering: the media host's refusal is the song's, not the sign-in's.
    sim.control(HTTP_POST, "fault", "kind=status&status=403&path=/media/9.");
    program.command("load 1 pulselocker://song/9");
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 1) == "Pulselocker refused the song"; }, 30000))
        << deckTitle(program, 1);
    program.pause(1000);
    screenshot(program, "program_media_host_refused.png");
    EXPECT_EQ(dravik::test::countOf(program.log(), question), 1u) << "asked once";
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The locker's folder cannot take files: the download at start fails and says why, once (a
// second song failing the same way adds no second message); the locker's songs are marked as
// not on this computer, never ticked as offline, in the table and in the library file; and
// songs a search only showed are not written into the library file.
TEST_F(ProgramServiceLoss, AFailedOfflineDownloadSaysWhyOnceAndOnlyWhatIsOnDiskIsTicked) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [7, 8]}})", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    // A file where the folder should be: no file can be made in it, not even by root.
    const std::string lockerFolder = data + "/Pulselocker/locker";
    std::filesystem::remove_all(lockerFolder);
    dravik::test::writeTextFile(lockerFolder, "");

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const std::string said =
        "test: message 'A song could not be saved to Offline tracks: Unable to create file "
        "named '1_7_song': Not a directory.'";
    ASSERT_TRUE(program.waitForLog(said, 60000)) << program.log();
    // The locker's line names the system's reason too.
    EXPECT_TRUE(browseTo(program, "Locker (update failed: Unable to create file named '1_7_song': Not a directory.)"))
        << program.log();

    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    bool asked = false;
    for (int attempt = 0; attempt < 60 && !asked; ++attempt) {
        program.command("cursor playlist -100");
        program.command("cursor playlist 1");
        program.command("tablemenu playlist 251");
        asked = waitFor([&] { return requestsTo(sim, "PUT", "/v1/my/locker/8") > 0; }, 1000);
    }
    ASSERT_TRUE(asked) << program.log();
    ASSERT_TRUE(program.waitForLog("error: add song to Locker", 30000)) << program.log();
    program.pause(2000);
    EXPECT_EQ(dravik::test::countOf(program.log(), "test: message 'A song could not be saved"), 1u) << program.log();
    // No download began: nothing is promised about downloads taking a while.
    EXPECT_EQ(program.log().find("Note: it will take a while"), std::string::npos) << program.log();
    screenshot(program, "program_locker_not_on_this_computer.png");

    // Songs a search only showed stay out of the library file.
    ASSERT_TRUE(browseTo(program, "Search")) << program.log();
    typeSearch(program, "a");
    ASSERT_TRUE(program.waitForLog("search SongPartial OK", 30000)) << program.log();
    program.command("answer yes");
    program.command("close");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    const std::string library = dravik::test::readTextFile(data + "/Database/database.xml");
    EXPECT_EQ(dravik::test::countOf(library, "pulselocker://song/"), 2u) << library;
    for (const char* song : {"pulselocker://song/7\"", "pulselocker://song/8\""}) {
        const size_t at = library.find(song);
        ASSERT_NE(at, std::string::npos) << song;
        const size_t end = library.find("/>", at);
        EXPECT_NE(library.substr(at, end - at).find("ostatus=\"5\""), std::string::npos)
            << library.substr(at, end - at);
    }
}

// The offline status the library file keeps for the service song ("" when it keeps none).
std::string savedOfflineStatus(const std::string& data, int songId) {
    const std::string library = dravik::test::readTextFile(data + "/Database/database.xml");
    const size_t at = library.find("pulselocker://song/" + std::to_string(songId) + "\"");
    if (at == std::string::npos) return "(no track)";
    const std::string record = library.substr(at, library.find("/>", at) - at);
    const size_t status = record.find("ostatus=\"");
    if (status == std::string::npos) return "";
    return record.substr(status + 9, record.find('"', status + 9) - status - 9);
}

// The media host refuses a song's download (a server failure) while the service answers: the
// user is told, the program stays online, the song is in the locker (its count says so) marked
// as not on this computer; a song that downloads raises the count at once, not at the next
// synchronisation of the locker.
TEST_F(ProgramServiceLoss, ARefusedDownloadSaysSoAndTheLockerCountFollowsTheDownloads) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [7, 8, 9]}})",
                "application/json");
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(browseTo(program, "Locker (1)")) << program.log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(data + "/Pulselocker/locker/1_7_song"); }, 60000));
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    ASSERT_TRUE(tableShows(program, "3 rows of 'Crate'"));

    // Song 8 (the second row): its media refused.
    sim.control(HTTP_POST, "fault", "kind=status&status=500&count=3&path=/media/8.");
    bool asked = false;
    for (int attempt = 0; attempt < 60 && !asked; ++attempt) {
        program.command("cursor playlist -100");
        program.command("cursor playlist 1");
        program.command("tablemenu playlist 251");
        asked = waitFor([&] { return requestsTo(sim, "PUT", "/v1/my/locker/8") > 0; }, 1000);
    }
    ASSERT_TRUE(asked) << program.log();
    EXPECT_TRUE(program.waitForLog(
        "test: message 'A song could not be saved to Offline tracks: Pulselocker error (HTTP 500)'", 30000))
        << program.log();
    EXPECT_EQ(program.log().find("the service cannot be reached"), std::string::npos) << "online";
    EXPECT_TRUE(browseTo(program, "Locker (2)")) << program.log();
    program.pause(1000);
    screenshot(program, "program_locker_download_refused.png");

    // Song 9 (the third row) downloads: the count follows.
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    asked = false;
    for (int attempt = 0; attempt < 60 && !asked; ++attempt) {
        program.command("cursor playlist -100");
        program.command("cursor playlist 2");
        program.command("tablemenu playlist 251");
        asked = waitFor([&] { return requestsTo(sim, "PUT", "/v1/my/locker/9") > 0; }, 1000);
    }
    ASSERT_TRUE(asked) << program.log();
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(data + "/Pulselocker/locker/1_9_song"); }, 60000));
    EXPECT_TRUE(browseTo(program, "Locker (3)")) << program.log();
    // Shown before the locker's next synchronisation, which comes two minutes after the start.
    const std::string log = program.log();
    EXPECT_LT(log.find("test: browsed Locker (3)"), log.find("progress1 timer callback")) << log;
    program.command("answer yes");
    program.command("close");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    EXPECT_EQ(savedOfflineStatus(data, 8), "5");
    EXPECT_EQ(savedOfflineStatus(data, 9), "2");
}

// The service took a song out of the locker while the program was closed: at the next start the
// locker's answer deletes its copy and takes its tick away wherever the song shows (a playlist,
// the library file), not only in the locker's own list.
TEST_F(ProgramServiceLoss, ASongTheLockerNoLongerHoldsLosesItsTickAtTheNextStart) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [3, 5, 8, 9]}})",
                "application/json");
    sim.control(HTTP_PUT, "locker/1", "[3, 5, 8]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    const auto copy = [&](int song) { return data + "/Pulselocker/locker/1_" + std::to_string(song) + "_song"; };
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(browseTo(program, "Locker (3)")) << program.log();
        for (int song : {3, 5, 8})
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(copy(song)); }, 60000)) << song;
        ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    ASSERT_EQ(savedOfflineStatus(data, 3), "2");

    sim.control(HTTP_PUT, "locker/1", "[5, 8]", "application/json");
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(browseTo(program, "Locker (2)")) << program.log();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(copy(3)); }, 30000)) << "its copy is deleted";
    EXPECT_TRUE(program.waitForLog("songs no longer in the locker, now streamed only: 1", 30000)) << program.log();
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    EXPECT_TRUE(tableShows(program, "4 rows of 'Crate'"));
    program.pause(1000);
    screenshot(program, "program_locker_song_left_unticked.png");
    program.command("answer yes");
    program.command("close");
    ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    // Streamed only: no tick without a copy (the library file keeps no streamed-only song).
    for (int song : {3, 9})
        EXPECT_EQ(savedOfflineStatus(data, song), "(no track)") << song;
    EXPECT_EQ(savedOfflineStatus(data, 5), "2");
    EXPECT_EQ(savedOfflineStatus(data, 8), "2");
}

// Rows of a table of a damaged store file that SQLite can still read, one after another.
int readableRows(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    int rows = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &read, nullptr) == SQLITE_OK)
            while (sqlite3_step(read) == SQLITE_ROW)
                ++rows;
        sqlite3_finalize(read);
    }
    sqlite3_close(db);
    return rows;
}

// Half of user.db cut off: the program moves it aside (kept, the user's alone), starts a new
// store with what can still be read of it, says so, and goes on signed in.
TEST_F(ProgramServiceLoss, ADamagedStoreIsMovedAsideAndWhatCanBeReadIsKept) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    {
        pl::ref::StorageStrategy store(data);
        for (int id = 1; id <= 3; ++id) {
            pl::JSONNode event = pl::JSONNode::parse(
                R"({"user_id":1,"song_id":7,"play_guid":"g","play_source":"deck","play_action":"play",)"
                R"("play_from":0,"play_to":0,"play_when":1765000000000000})");
            event.set("__pl_type__", "playEvent");
            event.set("event_id", id);
            store._save(event);
        }
    }
    writeLibrary(data, home.file("local.wav"));
    const std::string userDb = data + "/Pulselocker/user.db";
    std::filesystem::resize_file(userDb, std::filesystem::file_size(userDb) / 2);
    // What an independent reader still gets of the cut file.
    const int users = readableRows(userDb, "users");
    const int events = readableRows(userDb, "play_events");

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("test: message 'The Pulselocker store on this computer was damaged.", kStartMs))
        << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/Pulselocker"))
        if (entry.path().filename().string().rfind("user.db.damaged-", 0) == 0) aside = entry.path().string();
    ASSERT_FALSE(aside.empty()) << "the damaged file is kept";
    struct stat info {};
    ASSERT_EQ(::stat(aside.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "it still holds the sign-in";
    if (users > 0) {
        EXPECT_TRUE(program.waitForLog("reloadUser OK", 60000)) << program.log();
        EXPECT_TRUE(waitFor(
            [&] { return static_cast<int>(sim.control(HTTP_GET, "events").elements().size()) == events; }, 30000))
            << events << " readable events";
    }
    screenshot(program, "program_store_damaged.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace
