// The real program against the simulated streaming service, as a user meets it: two users on one
// computer, where a sign-in as the second ends the session kept for the first for good (at every
// later start too) and the first's song on a deck is played no more; a sign-out from the state that
// asks to sign in again; a renewal's answer cut off without a declared length, taken as lost, not
// as a refusal; a deck's song that never waits behind slow playlists, which are said as slow while
// the session stays online; a media host that sends too slowly, said so with both rates; and play
// events stored while one went slowly, which follow it as soon as it ends.

#include "ProgramRun.h"
#include "ServiceProgram.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "base/common/ZUCurl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dravik::test::countOf;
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

constexpr const char* kRenewalLost = "test: question 'Pulselocker has ended the sign-in on this computer: the answer";
constexpr const char* kSignOutOrIn = "test: question 'Pulselocker has ended the sign-in on this computer.\n";

class ProgramServiceUsers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

// The deck has the service song open (its length known), or (holds false) no longer has it.
bool deckHolds(ProgramRun& program, int deck, int songId, bool holds = true) {
    const std::string song = "'pulselocker://song/" + std::to_string(songId) + "'";
    const std::string prefix = "test: deck " + std::to_string(deck) + " ";
    return waitFor(
        [&] {
            const std::string line = probe(program, "probe deck " + std::to_string(deck), prefix);
            const bool open = line.size() > song.size() &&
                              line.compare(line.size() - song.size(), song.size(), song) == 0 &&
                              line.find(" of 0 '") == std::string::npos;
            return open == holds;
        },
        program.waitMs(60000));
}

// "<user> <action> <song>" of each play event the service recorded, in the order it took them.
std::vector<std::string> events(ServiceSimulator& sim) {
    std::vector<std::string> seen;
    for (const pl::JSONNode& e : sim.control(HTTP_GET, "events").elements())
        seen.push_back(std::to_string(e.intAt("user_id")) + " " + e.textAt("action") + " " +
                       std::to_string(e.intAt("song_id")));
    return seen;
}

// The service ends user 1's sign-in after the answer renewing it was cut off (user 1 is asked to
// sign in again and plays the Locker's song kept on this computer); user 2 signs in on the same
// computer. User 1's song leaves its deck, nothing is sent in user 1's name or for its song, and
// the branch shows user 2's Locker. After user 2 signs out, the next start is signed out: neither
// the question, the Locker nor a song of user 1 comes back.
TEST_F(ProgramServiceUsers, ASignInAsAnotherUserEndsTheSessionKeptForTheFirstForGood) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 20.0);
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    sim.control(HTTP_PUT, "locker/2", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun::Environment environment = webViewLeakOptions(home);
        environment.emplace_back("DRAVIK_TEST_RECONNECT_MS", "500");
        ProgramRun program(home.path(), screen, environment);
        ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(waitFor([&] { return program.log().find("progress1 initial 1/1") != std::string::npos; }, 60000))
            << program.log();
        program.command("answer no");
        sim.control(HTTP_POST, "expire");
        sim.control(HTTP_POST, "fault", "kind=drop&after=5&path=/v1/auth/token");
        program.command("load 1 pulselocker://song/9");
        ASSERT_TRUE(program.waitForLog(kRenewalLost, 60000)) << program.log();
        program.command("load 0 pulselocker://song/7");
        ASSERT_TRUE(deckHolds(program, 0, 7)) << program.log();
        program.command("click deck_play_pause 0");

        // User 2 signs in from the branch's menu: asked whether to sign out, No signs in.
        sim.control(HTTP_POST, "sign_in_at_once", "user_id=2");
        program.command("browsermenu 500");
        ASSERT_TRUE(program.waitForLog(kSignOutOrIn, 30000)) << program.log();
        ASSERT_TRUE(program.waitForLog("user is now signed in!", 60000)) << program.log();
        EXPECT_TRUE(program.waitForLog("a sign-in as another user ends the session of user 1", 10000)) << program.log();
        EXPECT_TRUE(deckHolds(program, 0, 7, false)) << "user 1's song leaves the deck\n" << program.log();
        EXPECT_TRUE(browseTo(program, "Locker (0)")) << program.log();
        EXPECT_TRUE(program.runAndWait("browse Pulselocker (", "test: no browser line Pulselocker (", 10000))
            << program.log();
        program.pause(1000);
        screenshot(program, "program_second_user_signed_in.png");
        program.command("load 1 pulselocker://song/7");
        EXPECT_TRUE(deckHolds(program, 1, 7)) << "streamed for user 2\n" << program.log();
        program.command("click deck_play_pause 1");
        EXPECT_TRUE(waitFor([&] { return !events(sim).empty(); }, 30000)) << "user 2's play goes out";
        for (const std::string& event : events(sim))
            EXPECT_EQ(event.rfind("2 ", 0), 0u) << event << ": nothing is sent in user 1's name";

        // User 2 signs out.
        program.command("answer yes");
        program.command("browsermenu 500");
        EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    // The next start: nobody signed in, nothing asked, user 1's Locker song does not play.
    sim.control(HTTP_DELETE, "log");
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser: nobody is signed in", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
    program.command("load 0 pulselocker://song/7");
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 0) == "Please login to Pulselocker first"; }, 30000))
        << deckTitle(program, 0);
    EXPECT_TRUE(program.runAndWait("browse Locker (", "test: no browser line Locker (", 10000)) << program.log();
    EXPECT_EQ(program.log().find("test: question"), std::string::npos) << program.log();
    EXPECT_EQ(requestLines(sim), "") << "nothing is asked in anybody's name";
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The answer renewing the sign-in is cut after 60 bytes and ended by its connection's close, with no
// declared length: lost, as a cut with a length is, never a refusal. The program goes offline, its
// next try is refused, and it asks once to sign in again, the Locker's song on this computer still
// playing. From there the user signs out: the song leaves the deck, and the next start is signed
// out without a question.
TEST_F(ProgramServiceUsers, ARenewalCutWithoutALengthIsLostAndTheSessionTheServiceEndedCanBeSignedOut) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000, 20.0);
    sim.control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_RECONNECT_MS", "500"}});
        ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(waitFor([&] { return program.log().find("progress1 initial 1/1") != std::string::npos; }, 60000))
            << program.log();
        program.command("answer no");
        sim.control(HTTP_POST, "expire");
        sim.control(HTTP_POST, "fault", "kind=cut&framing=close&after=60&path=/v1/auth/token");
        program.command("load 1 pulselocker://song/9");
        ASSERT_TRUE(program.waitForLog(kRenewalLost, 60000)) << program.log();
        EXPECT_NE(program.log().find("offline until it answers again"), std::string::npos) << program.log();
        EXPECT_EQ(program.log().find("refused the stored sign-in: signed out"), std::string::npos) << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (sign in again)")) << program.log();
        program.command("load 0 pulselocker://song/7");
        ASSERT_TRUE(deckHolds(program, 0, 7)) << program.log();
        program.command("click deck_play_pause 0");

        program.command("answer yes");
        program.command("browsermenu 500");
        ASSERT_TRUE(program.waitForLog(kSignOutOrIn, 30000)) << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
        EXPECT_TRUE(deckHolds(program, 0, 7, false)) << program.log();
        program.pause(1000);
        screenshot(program, "program_signed_out_after_lost_renewal.png");
        EXPECT_EQ(countOf(program.log(), kRenewalLost), 1u) << "asked once";
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    sim.control(HTTP_DELETE, "log");
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser: nobody is signed in", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
    EXPECT_EQ(program.log().find("test: question"), std::string::npos) << program.log();
    EXPECT_EQ(requestLines(sim), "");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Eight playlists whose answers come a byte every 3 s (a user with many playlists on a slow line),
// twice as many as go out at once: a deck's song loads meanwhile; the playlists line then says they
// came too slowly, and the session stays online throughout (the root line never says offline, no
// sign-in is tried again).
TEST_F(ProgramServiceUsers, ADecksSongNeverWaitsBehindSlowPlaylistsWhichAreSaidTooSlowOnline) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    std::string playlists = "{";
    for (int id = 101; id <= 108; ++id)
        playlists += (id > 101 ? ", " : "") + std::string("\"") + std::to_string(id) +
                     "\": {\"playlist_name\": \"List " + std::to_string(id) + "\", \"songs\": [" + std::to_string(id) +
                     "]}";
    sim.control(HTTP_PUT, "playlists/1", playlists + "}", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    sim.control(HTTP_POST, "fault", "kind=trickle&whole=1&rate=1&every=3&count=1000&path=/v1/playlists/");
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor(
        [&] {
            return requestsWhere(sim, [](const pl::JSONNode& e) {
                       return e.textAt("path").rfind("/v1/playlists/", 0) == 0;
                   }) >= 4;
        },
        program.waitMs(60000)))
        << requestLines(sim);
    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(deckHolds(program, 0, 8)) << program.log();
    EXPECT_EQ(program.log().find("the playlists did not all come"), std::string::npos)
        << "the song waited for the playlists";
    program.pause(1000);  // drawn at the next render pass
    screenshot(program, "program_slow_playlists_song_loaded.png");

    // Two rounds of answers ended at their bound (20 s and their size at 2 KB a second).
    const std::string said = "Playlists (update failed: Pulselocker answered too slowly)";
    EXPECT_TRUE(waitFor([&] { return browseTo(program, said); }, program.waitMs(120000))) << program.log();
    EXPECT_EQ(program.log().find("the service cannot be reached"), std::string::npos) << "online";
    EXPECT_EQ(program.log().find("trying to reloadUser again"), std::string::npos) << "no reconnect";
    EXPECT_TRUE(program.runAndWait("browse Pulselocker (", "test: no browser line Pulselocker (", 10000))
        << program.log();
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// A media host sending a steady 2.5 KB a second, less than the song needs: once the stall time-out
// (shortened here) has passed the deck says the song comes too slowly, with both rates, not that
// the host stopped sending. Play events the deck reports while the service answers one slowly,
// with a failure, follow it as soon as it ends, in the order they happened.
TEST_F(ProgramServiceUsers, ASlowHostIsSaidTooSlowAndEventsFollowASlowOneAtOnce) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    // Thirty seconds of CD audio, over the song's minutes: more than 2.5 KB a second.
    ServiceSimulator sim(1000, 30.0);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_STALL_MS", "5000"}});
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    sim.control(HTTP_POST, "fault", "kind=trickle&rate=2500&every=1&path=/media/9.");
    program.command("load 0 pulselocker://song/9");
    const std::string said = "Pulselocker sends the song too slowly: ";
    std::string title;
    ASSERT_TRUE(waitFor(
        [&] {
            title = deckTitle(program, 0);
            return title.rfind(said, 0) == 0;
        },
        program.waitMs(60000)))
        << title << "\n"
        << program.log();
    EXPECT_NE(title.find(" KB/s it needs"), std::string::npos) << title;
    EXPECT_EQ(program.log().find("stopped sending"), std::string::npos) << program.log();
    program.pause(1000);  // drawn at the next render pass
    screenshot(program, "program_download_too_slow.png");

    program.command("load 0 pulselocker://song/8");
    ASSERT_TRUE(deckHolds(program, 0, 8)) << program.log();
    // About 150 bytes at 40 a second, and a failure.
    sim.control(HTTP_POST, "fault", "kind=trickle&whole=1&rate=20&every=0.5&status=503&path=/v1/events/play");
    program.command("click deck_play_pause 0");
    ASSERT_TRUE(waitFor([&] { return requestsTo(sim, "POST", "/v1/events/play") == 1; }, 30000)) << requestLines(sim);
    program.command("click deck_play_pause 0");
    program.command("click deck_play_pause 0");
    std::vector<std::string> seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen = events(sim);
            return seen.size() >= 3;
        },
        30000))
        << requestLines(sim);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 play 8", "1 pause 8", "1 play 8"}));
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace
