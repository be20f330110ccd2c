// The real program on a full disk (the test seam fails every save into the data folder as a
// full disk does): a close asks about every file it could not save, in one window; quitting
// without saving ends with a failure status and leaves the files of before whole, trying
// again once space is free saves everything. A save of the settings during the session that
// fails is said once and tried again later. The library file is saved while the program runs
// too: the songs added before the disk filled are in it.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "TaggedFolder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::countOf;
using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::readLibrary;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr const char* kAsked = "asking whether to try";
constexpr const char* kToldOnce = "test: message 'A file could not be saved:";

// Every file of the data folder's Database and Settings folders, by path, with its bytes.
std::map<std::string, std::string> savedFiles(const std::string& data) {
    std::map<std::string, std::string> files;
    for (const char* folder : {"/Database", "/Settings"})
        for (const auto& entry : std::filesystem::directory_iterator(data + folder))
            if (entry.is_regular_file())
                files[entry.path().string()] = dravik::test::readTextFile(entry.path().string());
    return files;
}

void waitUntilUp(ProgramRun& program) {
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
}

// Drops the folder on the track table and waits until its songs are rows of it.
void addSongs(ProgramRun& program, const std::string& music, int songs) {
    const int before = dravik::test::tableRows(program, "playlist", 20000);
    ASSERT_GE(before, 0) << program.log();
    program.command("drop playlist " + music);
    EXPECT_TRUE(dravik::test::waitFor(
        [&] { return dravik::test::tableRows(program, "playlist", 20000) == before + songs; }, 60000))
        << program.log();
}

// Waits until the library file holds that many rows: saved while the program runs.
void waitForSavedRows(ProgramRun& program, const std::string& data, size_t rows) {
    EXPECT_TRUE(dravik::test::waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a read of the file a look
            return readLibrary(data).rows.size() == rows;
        },
        program.waitMs(60000)))
        << program.log();
}

// Fills the disk, closes through the window (the question answered yes) and waits until the
// program asks about the files it could not save.
void closeOnFullDisk(ProgramRun& program, const std::string& data) {
    program.command("diskfull " + data);
    program.command("answer yes");
    // Run after the command reader's turn, so that it reads on while the question waits.
    program.command("later close");
    ASSERT_TRUE(program.waitForLog(kAsked, 120000)) << program.log();
}

TEST(ProgramSaveFailure, ACloseOnAFullDiskAsksAndLosesNothingTheUserDidNotGiveUp) {
    TempDir home;
    TempDir files;
    TempDir moreFiles;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), 2, 1.0);
    const std::string moreMusic = dravik::test::makeTaggedFolder(moreFiles.path(), 2, 1.0);
    ASSERT_FALSE(music.empty() || moreMusic.empty()) << "ffmpeg is needed";
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    int rows = 0;
    {
        // The files of before: a first start, closed as usual.
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    // Read from the file: the first start's demo songs may join the table after the start ends.
    rows = static_cast<int>(readLibrary(data).rows.size());
    std::map<std::string, std::string> before;

    {
        // Quit without saving: a failure status, and every file as it was when the disk filled.
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        addSongs(program, music, 2);
        waitForSavedRows(program, data, rows + 2);
        before = savedFiles(data);
        ASSERT_TRUE(before.count(data + "/Database/database.xml"));
        ASSERT_TRUE(before.count(data + "/Settings/preferences.xml"));
        closeOnFullDisk(program, data);
        const std::string log = program.log();
        for (const char* file : {"/Database/database.xml", "/Settings/preferences.xml", "/Database/favorites.xml",
                                 "/Database/columns_currentlist.xml", "/Settings/shortcuts_kb.xml"})
            EXPECT_NE(log.find(std::string("not saved at close: '") + data + file + "' (" + data + file +
                               ": No space left on device)"),
                      std::string::npos)
                << file << "\n"
                << log;
        EXPECT_EQ(countOf(log, kAsked), 1u) << "one question for all the files";
        // The question is logged before the window maps and paints.
        std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(3000)));
        screenshot(program, "program_close_disk_full.png");
        program.command("button Quit Without Saving");
        EXPECT_EQ(program.waitForExit(60000), 1) << "a close that lost files is no clean close\n" << program.log();
        EXPECT_NE(program.log().find("quit without saving"), std::string::npos);
    }
    EXPECT_EQ(savedFiles(data), before) << "the files of before stay whole";
    EXPECT_EQ(readLibrary(data).rows.size(), static_cast<size_t>(rows + 2)) << "saved before the disk filled";

    {
        // Try again while the disk is still full: asked again; once space is free, all saved.
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        addSongs(program, moreMusic, 2);
        waitForSavedRows(program, data, rows + 4);
        before = savedFiles(data);
        closeOnFullDisk(program, data);
        program.command("button Try Again");
        ASSERT_TRUE(dravik::test::waitFor([&] { return countOf(program.log(), kAsked) == 2; }, 60000)) << program.log();
        EXPECT_EQ(savedFiles(data), before);
        program.command("diskfull off");
        program.command("button Try Again");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_EQ(countOf(program.log(), kAsked), 2u);
        const std::string log = program.log();
        EXPECT_NE(log.find("db written OK", log.rfind(kAsked)), std::string::npos) << "the close saved the library";
    }
    const dravik::test::SavedLibrary saved = readLibrary(data);
    EXPECT_TRUE(saved.loaded);
    EXPECT_EQ(saved.rows.size(), static_cast<size_t>(rows + 4)) << "the songs added are kept";
    const std::map<std::string, std::string> after = savedFiles(data);
    EXPECT_EQ(after.size(), before.size()) << "no temporary files are left";
}

TEST(ProgramSaveFailure, ASettingsSaveThatFailsIsSaidOnceAndTriedAgainLater) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string settingsFile = data + "/Settings/preferences.xml";
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    // Removed once the disk is full: the first start's last saves (its bank's) may still come.
    program.command("diskfull " + data + "/Settings");
    ASSERT_TRUE(program.waitForLog("test: diskfull", 30000)) << program.log();
    std::filesystem::remove(settingsFile);
    // Closing the preferences saves what changed: twice on the full disk, said once.
    for (size_t round = 1; round <= 2; ++round) {
        program.command("click deck_key_lock 0");
        program.command("click cfg -1");
        ASSERT_TRUE(dravik::test::waitFor(
            [&] {
                const size_t listed = countOf(program.log(), "test: window 'Preferences'");
                program.command("places");
                return program.waitForLog("test: places", 5000) &&
                       dravik::test::waitFor(
                           [&] { return countOf(program.log(), "test: window 'Preferences'") > listed; }, 2000);
            },
            30000))
            << program.log();
        program.command("button Close");
        ASSERT_TRUE(dravik::test::waitFor(
            [&] { return countOf(program.log(), "error: cannot write preferences file") >= round; }, 30000))
            << program.log();
        EXPECT_TRUE(dravik::test::waitFor([&] { return countOf(program.log(), kToldOnce) == 1; }, 30000))
            << program.log();
    }
    screenshot(program, "program_settings_disk_full.png");
    EXPECT_FALSE(std::filesystem::exists(settingsFile));
    program.command("diskfull off");
    ASSERT_TRUE(program.waitForLog("saved again after it could not be", 120000)) << program.log();
    EXPECT_TRUE(std::filesystem::exists(settingsFile)) << "saved by the later try, the preferences closed";
    EXPECT_EQ(countOf(program.log(), kToldOnce), 1u);
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Damaged settings files whose every copy's name is taken by an earlier damage: the close does
// not save over them without asking; quitting without saving leaves them as they were. Once a
// copy's name is free, the next close keeps a copy and saves.
TEST(ProgramSaveFailure, ADamagedSettingsFileWithoutRoomForACopyIsAskedAboutAtTheClose) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string damaged = "<?xml version=\"1.0\"?>\n<preferences><pref name=\"cut off";
    const std::vector<std::string> files = {data + "/Settings/preferences.xml", data + "/Database/favorites.xml"};
    for (const std::string& file : files) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        dravik::test::writeTextFile(file, damaged);
        for (int n = 1; n <= 9; ++n)
            dravik::test::writeTextFile(file + ".damaged" + (n > 1 ? "-" + std::to_string(n) : ""),
                                        "an earlier damage " + std::to_string(n));
    }
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        program.command("answer yes");
        program.command("later close");
        ASSERT_TRUE(program.waitForLog(kAsked, 120000)) << program.log();
        const std::string log = program.log();
        for (const std::string& file : files) {
            const std::string name = std::filesystem::path(file).filename().string();
            EXPECT_NE(log.find("not saved at close: '" + file + "' (" + file +
                               ": it could not be read, and no copy of it could be kept: its 9 copies (" + name +
                               ".damaged ...) are all taken)"),
                      std::string::npos)
                << file << "\n"
                << log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(3000)));
        screenshot(program, "program_close_damaged_without_copy.png");
        program.command("button Quit Without Saving");
        EXPECT_EQ(program.waitForExit(60000), 1) << program.log();
    }
    for (const std::string& file : files) {
        EXPECT_EQ(dravik::test::readTextFile(file), damaged) << file;
        std::filesystem::remove(file + ".damaged-5");
    }
    {
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_EQ(countOf(program.log(), kAsked), 0u);
    }
    for (const std::string& file : files) {
        EXPECT_EQ(dravik::test::readTextFile(file + ".damaged-5"), damaged) << file;
        EXPECT_NE(dravik::test::readTextFile(file), damaged) << file << " saved once its copy is kept";
    }
}

}  // namespace
