// The real program keeps the settings files as the user set them up: a settings file linked from
// a dotfiles folder is saved through its link, which stays a link, and one hard linked there is
// written in place; a folder put in place of the preferences file or of the library file while
// the program runs, or in place of the preferences before the start, is said once and asked
// about at the close; a start and a close with nothing changed write no file.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TaggedFolder.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace {

using dravik::test::ask;
using dravik::test::countOf;
using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

// The longest a changed setting may wait for its save, with room for a loaded machine.
constexpr int kSavedWithinMs = 90000;
constexpr const char* kToldOnce = "test: message 'A file could not be saved:";
constexpr const char* kAsked = "asking whether to try";

int keyLockIn(const std::string& file) {
    ZUPreferences saved(file.c_str(), nullptr);
    int on = -1;
    if (!saved.loadAll() || !saved.getValue("KeyLockA", on)) return -1;
    return on;
}

void waitUntilUp(ProgramRun& program) {
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
}

void closeCleanly(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// Opens the preferences window and closes it by its button, which has the settings saved.
void openAndCloseThePreferences(ProgramRun& program) {
    program.command("click cfg -1");
    ASSERT_TRUE(waitFor(
        [&] { return ask(program, "windows", "test: windows shown:", 20000).find("Preferences") != std::string::npos; },
        program.waitMs(30000)))
        << program.log();
    program.command("button Close");
}

TEST(ProgramSettingsFiles, ALinkedSettingsFileIsSavedThroughItsLinkWhichStaysALink) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        closeCleanly(program);
    }
    // The user keeps the preferences in a dotfiles folder, linked from their place; the keys'
    // file is linked before it is made there: the next save makes it where the link leads.
    const std::string dotfiles = home.file("dotfiles");
    std::filesystem::create_directories(dotfiles);
    const std::string preferences = data + "/Settings/preferences.xml";
    const std::string keys = data + "/Settings/shortcuts_kb.xml";
    std::filesystem::rename(preferences, dotfiles + "/preferences.xml");
    std::filesystem::remove(keys);
    std::filesystem::create_symlink("../../../dotfiles/preferences.xml", preferences);
    std::filesystem::create_symlink(dotfiles + "/shortcuts_kb.xml", keys);
    ASSERT_EQ(keyLockIn(preferences), 0) << "the link leads to the dotfiles' file";
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    program.command("click deck_key_lock 0");
    EXPECT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return keyLockIn(dotfiles + "/preferences.xml") == 1;
        },
        program.waitMs(kSavedWithinMs)))
        << program.log();
    screenshot(program, "program_settings_linked_key_lock.png");
    closeCleanly(program);
    for (const std::string& link : {preferences, keys}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    EXPECT_EQ(keyLockIn(dotfiles + "/preferences.xml"), 1);
    EXPECT_NE(dravik::test::readTextFile(dotfiles + "/shortcuts_kb.xml").find("<key code="), std::string::npos)
        << "the shipped keys, where the link leads";
    for (const auto& entry : std::filesystem::directory_iterator(data + "/Settings"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// The close asks about the file a folder stands in place of, leaves the folder, and once the user
// moved it away "Try Again" saves and the program ends well.
void closeAsksAndSavesOnceFree(ProgramRun& program, const std::string& file, const std::string& shot) {
    program.command("answer yes");
    program.command("later close");
    ASSERT_TRUE(program.waitForLog(kAsked, 120000)) << program.log();
    EXPECT_NE(program.log().find("not saved at close: '" + file + "' (" + file + ": Not a regular file"),
              std::string::npos)
        << program.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(3000)));
    screenshot(program, shot);
    EXPECT_TRUE(std::filesystem::is_directory(file)) << "the user's folder is never replaced";
    std::filesystem::remove(file);
    program.command("button Try Again");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

TEST(ProgramSettingsFiles, AFolderPutInPlaceOfThePreferencesIsSaidOnceAndTheCloseAsks) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string preferences = data + "/Settings/preferences.xml";
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::is_regular_file(preferences); }, program.waitMs(30000)));
    std::filesystem::remove(preferences);
    std::filesystem::create_directory(preferences);
    program.command("click deck_key_lock 0");
    const std::string failed = "error: settings could not be saved while running: '" + preferences + "'";
    for (size_t round = 1; round <= 2; ++round) {
        openAndCloseThePreferences(program);
        ASSERT_TRUE(waitFor([&] { return countOf(program.log(), failed) >= round; }, program.waitMs(30000)))
            << program.log();
        EXPECT_TRUE(waitFor([&] { return countOf(program.log(), kToldOnce) == 1; }, program.waitMs(30000)))
            << program.log();
    }
    program.pause(1000);
    screenshot(program, "program_settings_folder_in_place.png");
    EXPECT_EQ(countOf(program.log(), kToldOnce), 1u) << "said once";

    ASSERT_NO_FATAL_FAILURE(closeAsksAndSavesOnceFree(program, preferences, "program_close_folder_in_place.png"));
    EXPECT_EQ(keyLockIn(preferences), 1) << "the session's change, saved once the place was free";
}

// A folder in the preferences' place before the start (a botched restore) is said at the start, in
// the window, as one put there while running is: the settings it could not read are the defaults,
// the session's changes are kept, the running saves say nothing more, and the close asks, so that
// once the user moved the folder away the session's settings are saved.
TEST(ProgramSettingsFiles, AFolderInPlaceOfThePreferencesBeforeTheStartIsSaidThenAndTheCloseAsks) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string preferences = data + "/Settings/preferences.xml";
    std::filesystem::create_directories(preferences);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    const std::string saidAtStart =
        "test: message 'These files could not be read, so their defaults are used, and "
        "cannot be saved:\n" +
        preferences + ": Not a regular file";
    EXPECT_NE(program.log().find(saidAtStart), std::string::npos) << program.log();
    program.command("click deck_key_lock 0");
    const std::string failed = "error: settings could not be saved while running: '" + preferences + "'";
    openAndCloseThePreferences(program);
    ASSERT_TRUE(waitFor([&] { return countOf(program.log(), failed) >= 2; }, program.waitMs(60000))) << program.log();
    program.pause(1000);
    screenshot(program, "program_settings_folder_before_start.png");
    EXPECT_EQ(countOf(program.log(), "test: message 'These files could not be read"), 1u) << "said once";
    EXPECT_EQ(countOf(program.log(), kToldOnce), 0u) << "not said again by the running saves";
    ASSERT_NO_FATAL_FAILURE(closeAsksAndSavesOnceFree(program, preferences, "program_close_folder_before_start.png"));
    EXPECT_EQ(keyLockIn(preferences), 1) << "the session's change, saved once the place was free";
}

// A settings file with a second name (a hard link in a dotfiles folder) is written in place: the
// second name sees the change, and the two stay one file.
TEST(ProgramSettingsFiles, AHardLinkedSettingsFileIsWrittenInPlaceSoBothNamesSeeTheChange) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        closeCleanly(program);
    }
    const std::string dotfiles = home.file("dotfiles");
    std::filesystem::create_directories(dotfiles);
    const std::string preferences = data + "/Settings/preferences.xml";
    const std::string second = dotfiles + "/preferences.xml";
    ASSERT_EQ(link(preferences.c_str(), second.c_str()), 0);
    ASSERT_EQ(keyLockIn(second), 0);
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    program.command("click deck_key_lock 0");
    EXPECT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return keyLockIn(second) == 1;
        },
        program.waitMs(kSavedWithinMs)))
        << program.log();
    closeCleanly(program);
    struct stat a, b;
    ASSERT_EQ(stat(preferences.c_str(), &a), 0);
    ASSERT_EQ(stat(second.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "still one file of two names";
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(keyLockIn(preferences), 1);
    for (const auto& entry : std::filesystem::directory_iterator(data + "/Settings"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// The library's running save, which a finished addition asks for at once, fails over the folder as
// the preferences' does: said once, asked about at the close, the library saved once it is free.
TEST(ProgramSettingsFiles, AFolderPutInPlaceOfTheLibraryFileIsSaidOnceAndTheCloseAsks) {
    TempDir home;
    TempDir files;
    const std::string music = dravik::test::makeTaggedFolder(files.path(), 4, 1.0);
    ASSERT_FALSE(music.empty()) << "ffmpeg is needed";
    const std::string data = dataFolder(home.path());
    const std::string library = data + "/Database/database.xml";
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::is_regular_file(library); }, program.waitMs(30000)));
    std::filesystem::remove(library);
    std::filesystem::create_directory(library);
    const std::string failed = "error: library could not be saved while running: '" + library + "'";
    // Two additions, each saved at once when it ends: two failures, said once.
    const std::string folders[] = {music + "/Artist 0", music + "/Artist 1"};
    for (size_t round = 1; round <= 2; ++round) {
        const int before = dravik::test::tableRows(program, "playlist", 20000);
        ASSERT_GE(before, 0) << program.log();
        program.command("drop playlist " + folders[round - 1]);
        ASSERT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 20000) == before + 1; },
                            program.waitMs(60000)))
            << program.log();
        ASSERT_TRUE(waitFor([&] { return countOf(program.log(), failed) >= round; }, program.waitMs(30000)))
            << program.log();
        EXPECT_TRUE(waitFor([&] { return countOf(program.log(), kToldOnce) == 1; }, program.waitMs(30000)))
            << program.log();
    }
    program.pause(1000);
    screenshot(program, "program_library_folder_in_place.png");
    EXPECT_EQ(countOf(program.log(), kToldOnce), 1u) << "said once";

    ASSERT_NO_FATAL_FAILURE(closeAsksAndSavesOnceFree(program, library, "program_close_library_folder_in_place.png"));
    const dravik::test::SavedLibrary saved = dravik::test::readLibrary(data);
    EXPECT_TRUE(saved.loaded);
    size_t added = 0;
    for (const auto& row : saved.rows)
        added += row.find(music) != std::string::npos ? 1 : 0;
    EXPECT_EQ(added, 2u) << "the session's additions, saved once the place was free";
}

// Every file of the data folder's Database, Settings and Overlays folders, by path, with its inode
// and the time it was last written.
std::map<std::string, std::pair<ino_t, timespec>> fileStamps(const std::string& data) {
    std::map<std::string, std::pair<ino_t, timespec>> stamps;
    for (const char* folder : {"/Database", "/Settings", "/Overlays"})
        for (const auto& entry : std::filesystem::directory_iterator(data + folder)) {
            struct stat info;
            if (entry.is_regular_file() && stat(entry.path().c_str(), &info) == 0)
                stamps[entry.path().string()] = {info.st_ino, info.st_mtim};
        }
    return stamps;
}

TEST(ProgramSettingsFiles, AStartAndACloseWithNothingChangedWriteNoFile) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        closeCleanly(program);
    }
    {
        // The second start does what is left of the first start's work (the demo songs'
        // analysis): the files as the program keeps them after that.
        ProgramRun program(home.path(), screen);
        waitUntilUp(program);
        program.pause(10000);
        closeCleanly(program);
    }
    const auto before = fileStamps(data);
    std::string files;
    for (const auto& [file, stamp] : before)
        files += file + "\n";
    ASSERT_GE(before.size(), 10u) << files;
    ProgramRun program(home.path(), screen);
    waitUntilUp(program);
    // Past the running saver's first look and the settling of a change.
    program.pause(10000);
    screenshot(program, "program_nothing_changed.png");
    closeCleanly(program);
    const auto after = fileStamps(data);
    for (const auto& [file, stamp] : before) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(after.count(file));
        EXPECT_EQ(after.at(file).first, stamp.first) << "the same inode";
        EXPECT_EQ(after.at(file).second.tv_sec, stamp.second.tv_sec) << "not written";
        EXPECT_EQ(after.at(file).second.tv_nsec, stamp.second.tv_nsec);
    }
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace
