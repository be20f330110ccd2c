// The real program with the streaming service simulated on loopback: the stored sign-in is
// restored at start, and the track table's offline commands put a playlist's song into the
// locker (downloaded) and take it out again (its file deleted); the locker plays offline after a
// restart without the service, where streamed loads end in the error their deck shows; a refused
// sign-in ends the session; a search asks once and a result loads by its media alone; the login
// window keeps its page off the disk, and a sign-in that cannot start or breaks off says why.

#include "IcecastServer.h"
#include "LibraryFile.h"
#include "ProgramRun.h"
#include "ServiceProgram.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "base/common/ZUCurl.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::RefusingLoopbackPort;
using dravik::test::screenshot;
using dravik::test::ServiceSimulator;
using dravik::test::storeSignedInUser;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;
using namespace dravik::test::service;

// The files under the folder that hold the text.
int filesHolding(const std::string& folder, const std::string& text) {
    int found = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error || !it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found += bytes.find(text) != std::string::npos;
    }
    return found;
}

// The amplitude of one frequency in the left channel of the last tenth of a second played.
double latestTone(PacedAlsaCapture& capture, double hz) {
    const std::vector<float> stereo = capture.samples();
    constexpr size_t kFrames = PacedAlsaCapture::kRate / 10;
    if (stereo.size() < 2 * kFrames) return 0;
    const size_t from = stereo.size() / 2 - kFrames;
    const double w = 2 * M_PI * hz / PacedAlsaCapture::kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        re += stereo[2 * (from + i)] * std::cos(w * static_cast<double>(i));
        im -= stereo[2 * (from + i)] * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / kFrames;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The smallest shown top-level window as the program lists it: a dialog over the main window.
Rect smallestWindow(ProgramRun& program) {
    const size_t before = program.log().size();
    program.command("places");
    program.command("windows");
    if (!waitFor([&] { return program.log().find("test: windows shown", before) != std::string::npos; }, 10000))
        return {};
    std::istringstream lines(program.log().substr(before));
    Rect smallest;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("' at ");
        Rect r;
        if (line.find("test: window '") == std::string::npos || at == std::string::npos ||
            std::sscanf(line.c_str() + at, "' at %d,%d size %dx%d", &r.x, &r.y, &r.w, &r.h) != 4)
            continue;
        if (smallest.w == 0 || r.w * r.h < smallest.w * smallest.h) smallest = r;
    }
    return smallest;
}

// The dark pixels (text) of a light window in the picture.
int darkPixels(const wxImage& image, const Rect& r) {
    int dark = 0;
    if (!image.IsOk()) return 0;
    for (int y = std::max(0, r.y); y < std::min(image.GetHeight(), r.y + r.h); ++y)
        for (int x = std::max(0, r.x); x < std::min(image.GetWidth(), r.x + r.w); ++x)
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 300) ++dark;
    return dark;
}

// Opens the login window from the service's line and waits for the service to send its page:
// the window (empty when the page was never asked for).
Rect openLoginPage(ProgramRun& program, ServiceSimulator& sim) {
    if (!browseTo(program, "Pulselocker")) return {};
    program.command("browsermenu 500");
    if (!waitFor([&] { return requestsTo(sim, "GET", "/v1/auth/login") == 1; }, 60000)) return {};
    return smallestWindow(program);
}

// The text the window shows by now, as dark pixels: pictures taken every wait until it shows
// some (a web view draws its page once its web process is up, a while on a busy machine).
int textShownIn(ProgramRun& program, const Rect& window, const std::string& picture, int tries, int waitMs) {
    int text = 0;
    for (int attempt = 0; attempt < tries && text < 300; ++attempt) {
        program.pause(waitMs);
        text = darkPixels(wxImage(screenshot(program, picture)), window);
    }
    return text;
}

class ProgramService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

TEST_F(ProgramService, OfflineCommandsAddAPlaylistSongToTheLockerAndRemoveIt) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "playlists/1", R"({"31": {"playlist_name": "Crate", "songs": [7]}})", "application/json");
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    const std::string offlineFile = data + "/Pulselocker/locker/1_7_song";

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("updatePlaylists total=1", 60000)) << program.log();
    // The playlist's line comes through the browser's queue, once the playlist has arrived.
    bool shown = false;
    for (int attempt = 0; attempt < 60 && !shown; ++attempt) {
        program.command("browse Crate");
        shown = program.waitForLog("test: browsed Crate", 1000);
    }
    ASSERT_TRUE(shown) << program.log();

    ASSERT_TRUE(chooseUntilRequested(program, sim, 251, "PUT", "/v1/my/locker/7")) << program.log();
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(offlineFile); }, 60000)) << "downloaded";
    EXPECT_TRUE(program.waitForLog("test: message 'Note: it will take a while", 10000));
    screenshot(program, "program_offline_playlist.png");

    ASSERT_TRUE(chooseUntilRequested(program, sim, 252, "DELETE", "/v1/my/locker/7")) << program.log();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(offlineFile); }, 60000)) << "its file deleted";

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

TEST_F(ProgramService, TheLockerPlaysOfflineAfterARestartWithoutTheServiceAndSignsInOnceItIsBack) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    constexpr double kSongSeconds = 60;
    auto sim = std::make_unique<ServiceSimulator>(1000, kSongSeconds);
    const int port = sim->port();
    sim->control(HTTP_PUT, "locker/1", "[7]", "application/json");
    storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));
    const std::string offlineFile = data + "/Pulselocker/locker/1_7_song";
    PacedAlsaCapture capture(home.path());
    {
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(offlineFile); }, 60000)) << "synced offline";
        // The download ends with the copy complete.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(offlineFile) > kSongSeconds * 44100 * 4; }, 60000));
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    // The session's refresh token as the program keeps it, for the service when it is back.
    const std::string refreshToken = pl::ref::StorageStrategy(data)._fetch("user", 1).textAt("refresh_token");
    ASSERT_FALSE(refreshToken.empty());

    sim->stop();
    {
        VirtualScreen screen(1920, 1200);
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("the stored sign-in is used offline", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (offline)")) << program.log();
        ASSERT_TRUE(browseTo(program, "Locker")) << program.log();
        program.pause(2000);
        screenshot(program, "program_locker_offline.png");

        // Offline copies cannot change without the service: the row's command is greyed with
        // the reason, and chosen all the same it says why and promises nothing.
        program.command("cursor playlist -100");
        // Posted: the menu runs its own loop while it shows.
        program.command("later rightclick playlist -1 30");
        program.pause(1000);
        screenshot(program, "program_offline_command_greyed.png");
        program.command("key Escape");
        program.command("tablemenu playlist 252");
        EXPECT_TRUE(program.waitForLog("test: message 'Pulselocker cannot be reached'", 10000)) << program.log();
        EXPECT_EQ(program.log().find("Note: it will take a while"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(offlineFile)) << "the offline copy stays";

        // The locker's song loads from its offline copy and plays: its tone is heard.
        const double songHz = std::round(220.0 * std::pow(2.0, 7 / 12.0));
        program.command("cursor playlist -100");
        program.command("click deck_load 0");
        ASSERT_TRUE(program.waitForLog("fn='pulselocker://song/7'", 30000)) << program.log();
        program.command("click deck_play_pause 0");
        EXPECT_TRUE(waitFor([&] { return latestTone(capture, songHz) > 0.05; }, 30000))
            << latestTone(capture, songHz) << "\n"
            << program.log();
        screenshot(program, "program_locker_offline_playing.png");

        // The service back on its address: the client signs in again by itself.
        sim = std::make_unique<ServiceSimulator>(1000, kSongSeconds, port);
        sim->control(HTTP_POST, "tokens", "user_id=1&refresh_token=" + refreshToken);
        sim->control(HTTP_PUT, "locker/1", "[7]", "application/json");
        EXPECT_TRUE(program.waitForLog("reloadUser OK", 60000)) << program.log();
        EXPECT_TRUE(std::filesystem::exists(offlineFile));
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
}

// A sign-in that cannot start says which it is in the login window, and Escape closes it: the
// service's address refuses connections, or no address is set (the built-in one is a
// placeholder), which no connection check would help.
TEST_F(ProgramService, AFailedSignInSaysWhyInTheLoginWindowWhichEscapeCloses) {
    RefusingLoopbackPort refused;
    const struct {
        std::string address, said, picture;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(refused.port()) + "/v1", "Pulselocker cannot be reached",
         "program_sign_in_failed.png"},
        {"", "No Pulselocker address is set", "program_sign_in_no_address.png"},
    };
    wxInitAllImageHandlers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir home;
        writeLibrary(dataFolder(home.path()), home.file("local.wav"));
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun::Environment environment = webViewLeakOptions(home);
        environment.emplace_back("DRAVIK_SERVICE_URL", c.address);
        ProgramRun program(home.path(), screen, environment);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        ASSERT_TRUE(browseTo(program, "Pulselocker")) << program.log();
        program.command("browsermenu 500");
        ASSERT_TRUE(program.waitForLog("sign-in failed: ", 60000)) << program.log();
        EXPECT_EQ(lastLine(program.log(), "sign-in failed: "), "sign-in failed: " + c.said);
        // The window's web view draws the page once its web process is up: a while on a busy machine.
        const Rect login = smallestWindow(program);
        ASSERT_GT(login.w, 0) << program.log();
        int text = textShownIn(program, login, c.picture, 20, 2000);
        EXPECT_GE(text, 300) << "the window shows what went wrong";
        program.command("key Escape");
        EXPECT_TRUE(program.waitForLog("login window closed with Escape", 10000)) << program.log();
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
}

// A sign-in that breaks off after the service's page has shown ends on the program's own page in
// the login window, which says why and the way out, never on the web view's error page or a
// blank window: the service went away before the page was sent, or the code's exchange for the
// tokens got no answer.
TEST_F(ProgramService, ASignInThatBreaksOffSaysWhyInTheLoginWindow) {
    const struct {
        bool serviceGoes;
        std::string said, picture;
    } cases[] = {
        {true, "Pulselocker cannot be reached", "program_sign_in_service_gone.png"},
        {false, "Pulselocker is not answering", "program_sign_in_token_unanswered.png"},
    };
    wxInitAllImageHandlers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir home;
        writeLibrary(dataFolder(home.path()), home.file("local.wav"));
        ServiceSimulator sim(1000);
        // Every send of the exchange is cut off unanswered.
        if (!c.serviceGoes) sim.control(HTTP_POST, "fault", "kind=stall&seconds=1&count=10&path=/v1/auth/token");
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen, webViewLeakOptions(home));
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        const Rect login = openLoginPage(program, sim);
        ASSERT_GT(login.w, 0) << program.log();
        int text = textShownIn(program, login, c.picture, 20, 2000);
        ASSERT_GE(text, 300) << "the service's page shows";
        if (c.serviceGoes) sim.stop();
        // The page's one button, by the keys, the pointer over the window (which gives it the keys).
        program.command("pointer " + std::to_string(login.x + login.w / 2) + " " +
                        std::to_string(login.y + login.h / 2));
        program.command("key Tab");
        program.command("key Return");
        ASSERT_TRUE(program.waitForLog("sign-in failed: ", 60000)) << program.log();
        EXPECT_EQ(lastLine(program.log(), "sign-in failed: "), "sign-in failed: " + c.said);
        text = textShownIn(program, login, c.picture, 10, 1000);
        EXPECT_GE(text, 300) << "the window says what went wrong";
        program.command("key Escape");
        EXPECT_TRUE(program.waitForLog("login window closed with Escape", 10000)) << program.log();
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
    }
}

// With the service down at start (signed in offline), a streamed song asked for on both decks
// at once ends on each in the error it shows, never in "Loading..." for good.
TEST_F(ProgramService, WithTheServiceDownEveryStreamedLoadEndsInTheErrorItsDeckShows) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    sim.control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    sim.stop();
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("the stored sign-in is used offline", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 pulselocker://song/12");
    program.command("load 1 pulselocker://song/13");
    for (int deck : {0, 1})
        EXPECT_TRUE(waitFor([&] { return deckTitle(program, deck) == "Pulselocker cannot be reached"; }, 30000))
            << deck << ": " << deckTitle(program, deck) << "\n"
            << program.log();
    screenshot(program, "program_service_down_decks.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The service refuses the stored sign-in at start: the browser shows the user signed out,
// nothing more is asked in the user's name (the locker, play events at quit), and the next
// start begins signed out without offering the refused token again.
TEST_F(ProgramService, ARefusedStoredSignInEndsTheSessionAndTheNextStartIsSignedOut) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(1000);
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    sim.control(HTTP_POST, "fault", "kind=refuse_refresh&count=100");
    {
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("the service refused the stored sign-in: signed out", kStartMs))
            << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
        // A request already on its way at the refusal has its answer; from here on, none.
        program.pause(2000);
        sim.control(HTTP_DELETE, "log");
        std::this_thread::sleep_for(std::chrono::seconds(5));
        screenshot(program, "program_refused_sign_in.png");
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_EQ(requestLines(sim), "") << "asked after the refusal, up to the quit";
    }
    sim.control(HTTP_DELETE, "log");
    {
        VirtualScreen screen(1920, 1200);
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_EQ(program.log().find("reloadUser OK"), std::string::npos);
        EXPECT_EQ(requestsTo(sim, "POST", "/v1/auth/token"), 0) << requestLines(sim);
    }
}

// Typed words are searched once when the box searches by itself after its pause; Return then
// asks nothing more and the list is filled once. The search line's count fits its column (see
// the picture), and a result loaded onto a deck is asked for by its media alone: the search
// already told what the song is.
TEST_F(ProgramService, ASearchAsksOnceShowsItsCountAndLoadsAResultByItsMediaAlone) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    ServiceSimulator sim(100000, 10);
    storeSignedInUser(sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(browseTo(program, "Search")) << program.log();

    const auto searches = [&] {
        return requestsWhere(sim, [](const pl::JSONNode& e) {
            return e.textAt("path") == "/v1/search" && e.at("params").textAt("q") == "amber" &&
                   e.at("params").textAt("offset") == "0";
        });
    };
    program.command("keycode 32 0");  // Space gives the search box the keyboard
    for (int letter : {'a', 'm', 'b', 'e', 'r'})
        program.command("keycode " + std::to_string(letter) + " 0");
    // The box searches by itself a second after the last key.
    ASSERT_TRUE(program.waitForLog("search SongPartial OK", 30000)) << program.log();
    program.pause(1000);
    program.command("keycode 7177 0");  // Return
    EXPECT_TRUE(program.waitForLog("search: the same words again, nothing asked", 10000)) << program.log();
    program.pause(2000);
    EXPECT_EQ(searches(), 1) << requestLines(sim);
    EXPECT_EQ(dravik::test::countOf(program.log(), "search SongPartial OK"), 1u);
    EXPECT_TRUE(program.runAndWait("probe table playlist", "test: table playlist has 100 rows")) << program.log();
    EXPECT_TRUE(browseTo(program, "Search (100 of ")) << program.log();
    screenshot(program, "program_search_count.png");

    sim.control(HTTP_DELETE, "log");
    program.command("cursor playlist -100");
    program.command("click deck_load 0");
    ASSERT_TRUE(program.waitForLog("loaded Pulselocker track OK=1", 60000)) << program.log();
    const auto songPaths = [&](bool media) {
        return requestsWhere(sim, [media](const pl::JSONNode& e) {
            const std::string path = e.textAt("path");
            const bool song = path.rfind("/v1/songs/", 0) == 0;
            const bool isMedia = path.size() > 6 && path.compare(path.size() - 6, 6, "/media") == 0;
            return e.textAt("method") == "GET" && song && isMedia == media;
        });
    };
    EXPECT_EQ(songPaths(false), 0) << requestLines(sim);
    EXPECT_EQ(songPaths(true), 1) << requestLines(sim);
    // Loaded: the song's title and its key (a key's name has a letter; a shift alone has none).
    const auto namesAKey = [](const std::string& label) {
        return std::any_of(label.begin(), label.end(),
                           [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    };
    EXPECT_TRUE(waitFor([&] { return deckTitle(program, 0).find("Amber") != std::string::npos; }, 60000))
        << deckTitle(program, 0);
    EXPECT_TRUE(waitFor([&] { return namesAKey(deckText(program, "deck_pitch_key_label", 0)); }, 60000))
        << deckText(program, "deck_pitch_key_label", 0);
    screenshot(program, "program_search_loaded.png");

    // A sign-out empties the deck: its title and its key go with the song.
    program.command("answer yes");
    program.command("browsermenu 500");
    ASSERT_TRUE(program.waitForLog("test: question 'Do you really want to sign out", 30000)) << program.log();
    EXPECT_TRUE(browseTo(program, "Pulselocker (signed out)")) << program.log();
    EXPECT_TRUE(waitFor([&] { return !namesAKey(deckText(program, "deck_pitch_key_label", 0)); }, 30000))
        << deckText(program, "deck_pitch_key_label", 0);
    EXPECT_EQ(deckTitle(program, 0), "");
    screenshot(program, "program_signed_out_decks.png");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The login window shows the service's sign-in page, which is kept nowhere on the disk.
TEST_F(ProgramService, TheLoginPageStaysOffTheDisk) {
    TempDir home;
    writeLibrary(dataFolder(home.path()), home.file("local.wav"));
    ServiceSimulator sim(1000);
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, webViewLeakOptions(home));
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const Rect login = openLoginPage(program, sim);
    ASSERT_GT(login.w, 0) << program.log();
    wxInitAllImageHandlers();
    // The page shows once the web view's process is up; meanwhile a cache writes what it keeps.
    int text = textShownIn(program, login, "program_login_page.png", 20, 2000);
    EXPECT_GE(text, 300) << "the service's page shows";
    EXPECT_EQ(filesHolding(home.path(), "Sign in as demo user"), 0);
    program.command("key Escape");
    EXPECT_TRUE(program.waitForLog("login window closed with Escape", 10000)) << program.log();
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

}  // namespace
