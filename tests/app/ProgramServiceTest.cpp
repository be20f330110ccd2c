// The real program with the streaming service simulated on loopback: the stored sign-in is
// restored at start, and the track table's offline commands put a playlist's song into the
// locker (downloaded) and take it out again (its file deleted).

#include "ProgramRun.h"
#include "ServiceSimulator.h"
#include "SignedInUser.h"
#include "TempDir.h"
#include "TestWait.h"
#include "common/ZUCurl.h"
#include "database/ZUDatabase.h"
#include "database/ZUList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::ProgramRun;
using dravik::test::ServiceSimulator;
using dravik::test::storeSignedInUser;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

// ASan builds start slowly on a busy machine.
constexpr int kStartMs = 180000;

// A library of one local track, as an earlier run leaves it: the first start's add dialog
// (for an empty library) stays closed.
void writeLibrary(const std::string& data, const std::string& file) {
    constexpr int kDatabaseListType = 200;
    ZUDatabase library;
    ZUList* all = ZUList::create(ZUString("Database"), true, kDatabaseListType, -1);
    TZUDatabaseTrack track;
    track.tags[TagFileName] = ZUString(file.c_str());
    track.tags[TagTitle] = ZUString("local");
    TZUListTrack row;
    row.trackId = library.addOrUpdate(&track);
    all->addLine(row, -1, false, true);
    std::filesystem::create_directories(data + "/Database");
    EXPECT_TRUE(library.save(ZUString((data + "/Database/database.xml").c_str()), true));
    ZUList::removeList(all);
    delete all;
}

// How many requests the service saw with this method and path.
int requestsTo(ServiceSimulator& sim, const std::string& method, const std::string& path) {
    int count = 0;
    for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
        if (entry.textAt("method") == method && entry.textAt("path") == path) ++count;
    return count;
}

// Chooses the table's menu entry once a second until the service sees the request: the row's
// offline state changes only when the previous command has finished.
bool chooseUntilRequested(ProgramRun& program, ServiceSimulator& sim, int command, const std::string& method,
                          const std::string& path) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        // The table takes a newly shown list over on its next pass: the cursor goes with each try.
        program.command("cursor playlist -100");
        program.command("tablemenu playlist " + std::to_string(command));
        if (waitFor([&] { return requestsTo(sim, method, path) > 0; }, 1000)) return true;
    }
    return false;
}

void screenshot(ProgramRun& program, const std::string& name) {
    const std::filesystem::path artifacts = DRAVIK_TEST_ARTIFACTS;
    std::filesystem::create_directories(artifacts);
    const std::string shot = (artifacts / name).string();
    std::filesystem::remove(shot);
    program.command("shot " + shot);
    EXPECT_TRUE(program.waitForLog("test: screenshot " + shot + " saved", 20000));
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

}  // namespace
