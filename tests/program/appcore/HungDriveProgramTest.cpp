// The real program with a drive that stops answering (a FUSE stand-in whose reads, and lookups,
// wait until the test lets them go): a close that waits for the analysis of a song on it says
// what it waits for within a few seconds and quits at once on "Quit Now", the library saved
// whole; the start's sweep of tag-save copies listed on such a share holds no addition, and the
// close that waits for it ends by itself once the share answers.

#include "AudioFixtures.h"
#include "HungDrive.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using dravik::test::dataFolder;
using dravik::test::HungDrive;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

bool makeSong(const std::string& path, double seconds) {
    return dravik::test::makeAudio(path, 44100, 2, seconds, {"-c:a", "libmp3lame"});
}

// Once start-up and its demo songs are done, the Library's rows; -1 when they did not come.
int rowsOnceStarted(ProgramRun& program) {
    if (!program.waitForLog("start-up's one-shot work done", kStartMs) ||
        !program.waitForLog("demo songs added to the library:", kStartMs))
        return -1;
    return dravik::test::tableRows(program, "playlist", 20000);
}

bool waitForRows(ProgramRun& program, int rows, int quietMs) {
    return waitFor([&] { return dravik::test::tableRows(program, "playlist", 20000) >= rows; },
                   program.waitMs(quietMs));
}

// The log's line saying the close waits for `path`.
std::string waitingLine(const std::string& path) {
    return "closing: waiting for '" + path + "'";
}

TEST(ProgramHungDrive, AQuitThatWaitsForAnAnalysisOnADriveThatDoesNotAnswerSaysSoAndQuitsNow) {
    TempDir home;
    TempDir files;
    const std::string backing = files.file("backing"), share = files.file("share");
    fs::create_directories(backing);
    fs::create_directories(share);
    ASSERT_TRUE(makeSong(backing + "/song on the share.mp3", 20.0)) << "ffmpeg is needed";
    const std::string song = share + "/song on the share.mp3";
    HungDrive drive(backing, share);
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int before = 0;
    {
        ProgramRun program(home.path(), screen);
        before = rowsOnceStarted(program);
        ASSERT_GE(before, 0) << program.log();
        program.command("drop playlist " + share);
        ASSERT_TRUE(waitForRows(program, before + 1, 60000)) << program.log();

        // The drive stops answering for data; the analysis of its song waits in a read.
        drive.hang();
        program.command("cursor playlist -1000");
        program.command("tablemenu playlist 301");  // "Analyze all"
        ASSERT_TRUE(waitFor([&] { return drive.waiting() > 0; }, program.waitMs(60000))) << program.log();

        const size_t from = program.log().size();
        const auto quit = std::chrono::steady_clock::now();
        program.command("answer yes");
        program.command("later close");
        ASSERT_TRUE(program.waitForLog(waitingLine(song), 60000)) << program.log().substr(from);
        const double saidAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
        EXPECT_LT(saidAfter, 5.0 * program.stretch()) << "the close says what it waits for within a few seconds";
        program.pause(500);  // the window is drawn within a pass or two
        screenshot(program, "program_close_waits_for_a_drive.png");
        // The analysis, and the selected song's cover read aside for the track's info.
        EXPECT_GE(drive.waiting(), 1) << "still waiting: nothing was given up by itself";

        program.command("button Quit Now");
        EXPECT_EQ(program.waitForExit(program.waitMs(30000)), 0) << program.log().substr(from);
        const std::string log = program.log().substr(from);
        EXPECT_NE(log.find("closing: the user quits without waiting for"), std::string::npos) << log;
        EXPECT_NE(log.find("saving DB start"), std::string::npos) << "the library is saved first";
    }
    EXPECT_EQ(drive.waiting(), 0) << "the read was given up with the process";
    drive.release();

    // The library is whole, with the song on the share, and the next start reads it as it was.
    const dravik::test::SavedLibrary saved = dravik::test::readLibrary(dataFolder(home.path()));
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(saved.records.count(song), 1u);
    ProgramRun again(home.path(), screen);
    ASSERT_TRUE(again.waitForLog("library ready", kStartMs)) << again.log();
    EXPECT_TRUE(waitForRows(again, before + 1, 60000)) << again.log();
    EXPECT_EQ(again.log().find(".damaged"), std::string::npos) << again.log();
    again.command("answer yes");
    again.command("close");
    EXPECT_EQ(again.waitForExit(again.waitMs(60000)), 0) << again.log();
}

TEST(ProgramHungDrive, ASweepOfTagCopiesOnAShareThatDoesNotAnswerHoldsNoAddition) {
    TempDir home;
    TempDir files;
    const std::string backing = files.file("backing"), share = files.file("share"), local = files.file("local");
    fs::create_directories(backing + "/album");
    fs::create_directories(share);
    fs::create_directories(local);
    // A save killed mid-way left its copy beside the song on the share, two days ago.
    dravik::test::writeTextFile(backing + "/album/song.mp3", "a song");
    const std::string copyName = ".song.tags-Zz9Zz9.mp3";
    dravik::test::writeTextFile(backing + "/album/" + copyName, "half a song");
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 24 * 3600;
    const timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (backing + "/album/" + copyName).c_str(), times, 0), 0);
    const std::string data = dataFolder(home.path());
    fs::create_directories(data + "/Database");
    dravik::test::writeTextFile(data + "/Database/tag_copies.list", std::string("tag copies and their songs") + '\0' +
                                                                        share + "/album/" + copyName + '\0' + share +
                                                                        "/album/song.mp3" + '\0');
    for (const char* name : {"one.mp3", "two.mp3"})
        ASSERT_TRUE(makeSong(local + "/" + name, 2.0)) << "ffmpeg is needed";

    HungDrive drive(backing, share);
    if (!drive.mounted()) GTEST_SKIP() << "no FUSE here: " << drive.why();
    drive.hang(true);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    // Not a first start (the data folder holds the list): no demo songs come.
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("library ready", kStartMs)) << program.log();
    const int before = dravik::test::tableRows(program, "playlist", 20000);
    ASSERT_GE(before, 0) << program.log();
    ASSERT_TRUE(waitFor([&] { return drive.waiting() > 0; }, program.waitMs(30000))) << "the sweep waits on the share";

    program.command("drop playlist " + local);
    EXPECT_TRUE(waitForRows(program, before + 2, 30000)) << "added while the share does not answer\n" << program.log();
    EXPECT_GT(drive.waiting(), 0);

    // The close waits for the sweep with a word, and ends by itself once the share answers.
    const size_t from = program.log().size();
    program.command("answer yes");
    program.command("later close");
    ASSERT_TRUE(program.waitForLog(waitingLine(share + "/album"), 60000)) << program.log().substr(from);
    program.pause(500);
    screenshot(program, "program_close_waits_for_a_share.png");
    drive.release();
    EXPECT_EQ(program.waitForExit(program.waitMs(60000)), 0) << program.log().substr(from);
    EXPECT_NE(program.log().find("closing: the sweep of tag-save copies ended after"), std::string::npos)
        << program.log().substr(from);
    EXPECT_FALSE(fs::exists(backing + "/album/" + copyName)) << "swept once the share answered";
    EXPECT_TRUE(fs::exists(backing + "/album/song.mp3"));
}

}  // namespace
