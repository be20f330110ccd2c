// The real program when the streaming service goes away in the middle of a session: it counts
// as offline (the offline commands greyed with the reason, the labels saying why) until the
// service answers again, when the chosen playlist comes back into the table; a sign-out the
// service could not hear is sent once it is back; a damaged store is moved aside and what can
// still be read of it is kept; the locker ticks only songs whose copy is on this computer.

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

class ProgramServiceLoss : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZUCurlGlobalInit(); }
    static void TearDownTestSuite() { ZUCurlGlobalDeinit(); }
};

// The answer of a probe, from its prefix on.
std::string probe(ProgramRun& program, const std::string& asked, const std::string& answer) {
    if (!program.runAndWait(asked, answer)) return "(no answer)";
    return lastLine(program.log(), answer);
}

// The refresh token the program keeps now (it rotates with every sign-in); read again while the
// program holds the store busy.
std::string keptRefreshToken(const std::string& data, int timeoutMs) {
    std::string token;
    waitFor(
        [&] {
            try {
                token = pl::ref::StorageStrategy(data)._fetch("user", 1).textAt("refresh_token");
            } catch (const pl::Error&) {
            }
            return !token.empty();
        },
        timeoutMs);
    return token;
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
    storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(data + "/Pulselocker/locker/1_7_song"); }, 60000));
    ASSERT_TRUE(browseTo(program, "Crate")) << program.log();
    ASSERT_TRUE(waitFor(
        [&] {
            return probe(program, "probe table playlist", "test: table playlist has ") ==
                   "test: table playlist has 2 rows of 'Crate'";
        },
        30000));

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
    const std::string token = keptRefreshToken(data, program.waitMs(60000));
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
    sim = std::make_unique<ServiceSimulator>(1000, 1.0, port);
    sim->control(HTTP_POST, "tokens", "user_id=1&refresh_token=" + token);
    content(*sim);
    const size_t before = program.log().size();
    ASSERT_TRUE(waitFor([&] { return program.log().find("reloadUser OK", before) != std::string::npos; }, 60000))
        << program.log();
    EXPECT_TRUE(waitFor(
        [&] {
            return probe(program, "probe table playlist", "test: table playlist has ") ==
                   "test: table playlist has 2 rows of 'Crate'";
        },
        30000))
        << probe(program, "probe table playlist", "test: table playlist has ");
    const std::string marked = probe(program, "probe browser", "test: browser cursor");
    EXPECT_NE(marked.find("on 'Crate'"), std::string::npos) << marked;
    screenshot(program, "program_service_back.png");
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Signed out while the service cannot be reached: the sign-in cannot be revoked then, so the
// program keeps it (safely: the store is the user's alone) and sends the revocation once the
// service is back, in the same session; the old token no longer works after that.
TEST_F(ProgramServiceLoss, ASignOutWhileTheServiceIsGoneIsRevokedOnceItIsBack) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    auto sim = std::make_unique<ServiceSimulator>(1000);
    const int port = sim->port();
    sim->control(HTTP_PUT, "locker/1", "[]", "application/json");
    storeSignedInUser(*sim, data);
    writeLibrary(data, home.file("local.wav"));
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("reloadUser OK", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const std::string token = keptRefreshToken(data, program.waitMs(60000));
    ASSERT_FALSE(token.empty());

    sim->stop();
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

    sim = std::make_unique<ServiceSimulator>(1000, 1.0, port);
    sim->control(HTTP_POST, "tokens", "user_id=1&refresh_token=" + token);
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
