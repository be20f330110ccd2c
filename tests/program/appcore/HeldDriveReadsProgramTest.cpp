// The real program while a drive holds every read and look-up (a FUSE stand-in for a share whose
// server is gone, of both kinds: one that gives up on an interrupt, one that holds through a kill):
// the drawing goes on while a deck keeps a song of that drive and a load on it is refused; a local
// song's cover shows and a local song loads while the drive holds the covers, an analysis and the
// other deck's load of its songs; and a load of a song on it leaves the window answering.

#include "AudioFixtures.h"
#include "HungDrive.h"
#include "ProgramProbes.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using dravik::test::ask;
using dravik::test::HungDrive;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;
using Clock = std::chrono::steady_clock;

// A song of some seconds with a cover of one colour embedded.
bool makeSongWithCover(const std::string& path, double seconds, const std::string& colour) {
    return dravik::test::makeAudio(
        path, 44100, 2, seconds,
        {"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x64:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1",
         "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3"});
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The songs: two on the share (a drive that stops answering), two local ones, one more added
// later, and a file no deck takes.
class HeldDriveReads : public testing::TestWithParam<HungDrive::Kind> {
protected:
    void SetUp() override {
        for (const std::string& folder : {backing, share, local, later})
            fs::create_directories(folder);
        ASSERT_TRUE(makeSongWithCover(backing + "/held one.mp3", 20, "red")) << "ffmpeg is needed";
        ASSERT_TRUE(makeSongWithCover(backing + "/held two.mp3", 20, "purple"));
        ASSERT_TRUE(makeSongWithCover(localOne, 20, "orange"));
        ASSERT_TRUE(makeSongWithCover(localTwo, 20, "green"));
        // More local rows before the share's, so that the share's rows show only once scrolled to.
        for (const char* name : {"local three", "local four"})
            ASSERT_TRUE(makeSongWithCover(local + "/" + name + ".mp3", 5, "gray"));
        ASSERT_TRUE(makeSongWithCover(localLater, 20, "yellow"));
        dravik::test::writeTextFile(files.file("notes.txt"), "no song");
        drive = std::make_unique<HungDrive>(backing, share, GetParam());
        if (!drive->mounted()) GTEST_SKIP() << "no FUSE here: " << drive->why();
        screen = std::make_unique<VirtualScreen>(1920, 1080);
        ASSERT_FALSE(screen->display().empty()) << "no X server";
    }
    // A drive that holds through a kill keeps a killed program until it answers.
    void TearDown() override {
        if (drive) drive->release();
        program.reset();
    }

    // Starts the program with both folders in the Library; false when that did not come.
    bool start() {
        program = std::make_unique<ProgramRun>(home.path(), *screen);
        if (!program->waitForLog("start-up's one-shot work done", kStartMs) ||
            !program->waitForLog("demo songs added to the library:", kStartMs))
            return false;
        const int before = dravik::test::tableRows(*program, "playlist", 20000);
        if (before < 0) return false;
        program->command("drop playlist " + local);
        program->command("drop playlist " + share);
        return waitFor([&] { return dravik::test::tableRows(*program, "playlist", 20000) >= before + 6; },
                       program->waitMs(60000));
    }

    std::string deckAnswer(int deck) {
        return ask(*program, "probe deck " + std::to_string(deck), "test: deck " + std::to_string(deck) + " ", 20000);
    }
    // Whether the deck holds the song (its whole length known).
    bool holds(int deck, const std::string& path) {
        const std::string answer = deckAnswer(deck);
        return answer.find("'" + path + "'") != std::string::npos && answer.find(" of 0 ") == std::string::npos;
    }
    bool coverShown(const std::string& action, int deck) {
        return ask(*program, "probe cover " + action + " " + std::to_string(deck),
                   "test: cover " + action + " " + std::to_string(deck) + " ", 20000) == "shown";
    }
    bool tableCoverStored(const std::string& path) {
        return ask(*program, "probe tablecover " + path, "test: tablecover '" + path + "' ", 20000) == "stored";
    }
    long passes() {
        const std::string answer = ask(*program, "probe passes", "test: passes ", 20000);
        return answer == "?" ? -1 : std::stol(answer);
    }
    // The answers the window gives meanwhile, each within this long: it never waits for the drive.
    double windowAnswersWithin(int probes) {
        double worst = 0;
        for (int i = 0; i < probes; ++i) {
            const auto asked = Clock::now();
            if (ask(*program, "probe underruns", "test: underruns ", 60000) == "?") return 1e9;
            worst = std::max(worst, secondsSince(asked));
        }
        return worst;
    }
    // Lets the drive answer, then closes as a user does.
    void releaseAndClose() {
        drive->release();
        program->command("answer yes");
        program->command("close");
        EXPECT_EQ(program->waitForExit(program->waitMs(120000)), 0) << program->log();
    }
    std::string shot(const std::string& name) {
        const std::string kind = GetParam() == HungDrive::Kind::HoldsThroughKill ? "holding" : "giving_up";
        program->pause(500);  // drawn within a pass or two
        return screenshot(*program, name + "_" + kind + ".png");
    }

    TempDir home;
    TempDir files;
    const std::string backing = files.file("backing"), share = files.file("share"), local = files.file("local");
    const std::string heldOne = share + "/held one.mp3", heldTwo = share + "/held two.mp3";
    const std::string localOne = local + "/local one.mp3", localTwo = local + "/local two.mp3";
    const std::string later = files.file("later"), localLater = later + "/local later.mp3";
    std::unique_ptr<HungDrive> drive;
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<ProgramRun> program;
};

// A deck keeps a song of the drive while a load on it is refused: the drawing goes on (the deck's
// jog wheel has the kept song's cover read aside). Meanwhile the covers of the drive's rows wait,
// and a local song's cover and a local song on the other deck come at once.
TEST_P(HeldDriveReads, CoversOfADriveThatHoldsHoldNothingOfAnother) {
    ASSERT_TRUE(start()) << program->log();
    program->command("load 0 " + heldOne);
    ASSERT_TRUE(waitFor([&] { return holds(0, heldOne); }, program->waitMs(60000))) << program->log();
    ASSERT_TRUE(waitFor([&] { return coverShown("deck_wheel", 0); }, program->waitMs(20000))) << program->log();
    program->command("click deck_play_pause 0");

    drive->hang(true);
    // The drive's rows come into view (the table's last rows) and ask for their covers.
    program->command("cursor playlist 100");
    ASSERT_TRUE(waitFor([&] { return drive->waiting() > 0; }, program->waitMs(20000))) << "the drive holds a cover";
    // A load refused while deck 0 keeps its song: its displays, its cover among them, come back.
    const size_t from = program->log().size();
    program->command("load 0 " + files.file("notes.txt"));
    ASSERT_TRUE(program->waitForLog("deck 0: the load failed", 30000)) << program->log().substr(from);
    const long before = passes();
    ASSERT_GE(before, 0);
    EXPECT_TRUE(waitFor([&] { return passes() > before + 10; }, program->waitMs(10000)))
        << "the drawing goes on while the kept song's cover waits";
    EXPECT_LT(windowAnswersWithin(3), 5.0 * program->stretch());
    shot("program_held_drive_refused_load");

    // A local song added now: its row's cover, the other deck's wheel's, and the song itself.
    auto asked = Clock::now();
    program->command("drop playlist " + later);
    ASSERT_TRUE(waitFor(
        [&] {
            program->command("cursor playlist 100");
            return tableCoverStored(localLater);
        },
        program->waitMs(30000)))
        << "the local row's cover came while the drive holds\n"
        << program->log().substr(from);
    std::printf("a local song's row and cover came after %.2f s while the drive holds\n", secondsSince(asked));
    asked = Clock::now();
    program->command("load 1 " + localOne);
    ASSERT_TRUE(waitFor([&] { return holds(1, localOne) && coverShown("deck_wheel", 1); }, program->waitMs(30000)))
        << program->log().substr(from);
    std::printf("a local song loaded with its cover after %.2f s while the drive holds\n", secondsSince(asked));
    EXPECT_GT(drive->waiting(), 0) << "the drive held all along";
    EXPECT_FALSE(tableCoverStored(heldTwo)) << "its row's cover waits for the drive";
    shot("program_held_drive_local_cover");
    releaseAndClose();
}

// "Analyze all" and the other deck's load wait in reads of songs of the drive (their decoders
// opened): a local song loads meanwhile. Then the drive holds its look-ups too, and a load of a song
// on it leaves the window answering while the deck says it loads. Once the drive answers, both held
// loads end with their songs on the decks.
TEST_P(HeldDriveReads, ALoadOfALocalSongWaitsForNoOtherDrive) {
    ASSERT_TRUE(start()) << program->log();
    drive->hang();
    const size_t from = program->log().size();
    program->command("tablemenu playlist 301");  // "Analyze all", answered yes
    program->command("load 1 " + heldTwo);
    ASSERT_TRUE(waitFor([&] { return drive->waiting() >= 2; }, program->waitMs(60000)))
        << "the analysis and the load wait for the drive\n"
        << program->log().substr(from);

    auto asked = Clock::now();
    program->command("load 0 " + localOne);
    ASSERT_TRUE(waitFor([&] { return holds(0, localOne); }, program->waitMs(30000)))
        << "a local song loads while the drive holds\n"
        << program->log().substr(from);
    std::printf("a local song loaded after %.2f s while the drive holds\n", secondsSince(asked));
    EXPECT_GE(drive->waiting(), 2) << "the analysis and the other deck's load wait for the drive";
    EXPECT_EQ(program->log().find("deck 1: the load failed", from), std::string::npos) << "it waits for the drive";
    shot("program_held_drive_local_load");

    // A look-up on the drive waits too now: the load's look at its file waits on the deck's thread.
    drive->hang(true);
    const int before = drive->waiting();
    asked = Clock::now();
    program->command("load 0 " + heldOne);
    ASSERT_TRUE(waitFor([&] { return drive->waiting() > before; }, program->waitMs(30000)))
        << program->log().substr(from);
    EXPECT_LT(windowAnswersWithin(3), 5.0 * program->stretch()) << "the window answers while the load waits";
    EXPECT_TRUE(waitFor(
        [&] {
            return ask(*program, "probe text deck_titlename 0", "test: text deck_titlename 0 ", 20000)
                       .find("Loading") != std::string::npos;
        },
        program->waitMs(20000)))
        << "the deck says it loads";
    EXPECT_EQ(deckAnswer(0).find(" of 0 "), std::string::npos) << "the deck keeps its song meanwhile";
    std::printf("the window answered all along, %.2f s since the load\n", secondsSince(asked));
    shot("program_held_drive_load_looks_up");

    drive->release();
    EXPECT_TRUE(waitFor([&] { return holds(1, heldTwo) && holds(0, heldOne); }, program->waitMs(60000)))
        << program->log().substr(from);
    releaseAndClose();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldDriveReads,
                         testing::Values(HungDrive::Kind::GivesUpOnInterrupt, HungDrive::Kind::HoldsThroughKill),
                         [](const testing::TestParamInfo<HungDrive::Kind>& info) {
                             return info.param == HungDrive::Kind::HoldsThroughKill ? "HoldsThroughKill"
                                                                                    : "GivesUpOnInterrupt";
                         });

}  // namespace
