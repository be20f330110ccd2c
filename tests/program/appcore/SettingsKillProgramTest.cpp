// The real program killed (kill -9) while it runs keeps its settings, as it keeps its library:
// a first start killed as soon as its shipped sampler bank is in keeps that bank and its default
// settings, and a setting changed later is in the file within the longest wait of a change,
// so the next start has it; a favourite added and a column hidden are in their files as soon.
// A fresh install's password field says that the default is set. An overlay list edited in the
// overlay editor is in its file before a kill too. A first start killed at any of its steps is
// finished by the next start (the shipped bank on the pads, the demo songs in the library),
// which keeps a bank the user filled before the kill.

#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "program/appcore/ZUFirstStart.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::ask;
using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::padNames;
using dravik::test::ProgramRun;
using dravik::test::readLibrary;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;
using dravik::test::waitForMenu;

// The longest a changed setting may wait for its save, with room for a loaded machine's start of
// the wait: the program promises a minute.
constexpr int kSavedWithinMs = 90000;

// The shipped bank's sample names by pad (a pad shows its file's name without the extension),
// from the source tree: what a first start loads.
std::vector<std::string> shippedPads() {
    const std::string bank =
        dravik::test::readTextFile(std::string(DRAVIK_SOURCE_TREE) + "/resources/samples/sampler.xml");
    std::vector<std::string> pads(8);
    const std::regex sample("<sample index=\"(\\d)\" file=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(bank.begin(), bank.end(), sample); it != std::sregex_iterator(); ++it)
        pads.at(std::stoi((*it)[1]) - 1) = std::filesystem::path((*it)[2].str()).stem().string();
    return pads;
}

// The pads take their samples after the start's one-shot work: waited for.
testing::AssertionResult padsName(ProgramRun& program, const std::vector<std::string>& samples) {
    std::vector<std::string> names;
    if (waitFor(
            [&] {
                names = padNames(program);
                return names == samples;
            },
            program.waitMs(30000)))
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    for (size_t pad = 0; pad < names.size() && pad < samples.size(); ++pad)
        if (names[pad] != samples[pad]) failure << "pad " << pad + 1 << " shows '" << names[pad] << "'; ";
    return failure;
}

int keyLockSaved(const std::string& data) {
    ZUPreferences saved((data + "/Settings/preferences.xml").c_str(), nullptr);
    int on = -1;
    if (!saved.loadAll() || !saved.getValue("KeyLockA", on)) return -1;
    return on;
}

// The shipped skin with its video output buttons opening the overlay editor: no shipped skin
// has a button for it.
void writeOverlayEditorSkin(const std::string& data, const std::string& name) {
    const std::filesystem::path shipped = std::filesystem::path(DRAVIK_SOURCE_TREE) / "resources/skins";
    const std::filesystem::path skins = data + "/Skins";
    std::filesystem::create_directories(skins);
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
        if (entry.path().extension() == ".png")
            std::filesystem::copy_file(entry.path(), skins / entry.path().filename());
    std::string xml = dravik::test::readTextFile((shipped / "ziro-vodud.xml").string());
    xml = std::regex_replace(xml, std::regex("skinname=\"[^\"]*\""), "skinname=\"" + name + "\"");
    xml = std::regex_replace(xml, std::regex("action=\"enable_video\""), "action=\"show_video_overlays\"");
    dravik::test::writeTextFile((skins / "overlay-editor.xml").string(), xml);
}

// The program logs a save once its file is in place, so a moment after the file shows it.
bool savedSince(ProgramRun& program, const std::string& path, size_t from) {
    return waitFor(
        [&] { return program.log().find("settings saved while running: '" + path + "'", from) != std::string::npos; },
        program.waitMs(10000));
}

void killNow(ProgramRun& program) {
    kill(program.pid(), SIGKILL);
    EXPECT_EQ(program.waitForExit(20000), -1);
}

TEST(ProgramSettingsKilled, AFirstStartKilledAtOnceAndASettingChangedBeforeAKillAreKept) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::vector<std::string> shipped = shippedPads();
    for (const std::string& pad : shipped)
        ASSERT_FALSE(pad.empty());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        // Killed as soon as the first start's one-shot work has loaded the bank and the songs.
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("demo songs added to the library:", kStartMs)) << program.log();
        // The songs are saved at once too (else the next start asks for songs).
        ASSERT_TRUE(program.waitForLog("library saved while running", 60000)) << program.log();
        ASSERT_TRUE(program.waitForLog("the first start's work is stored", 60000)) << program.log();
        killNow(program);
        EXPECT_TRUE(std::filesystem::exists(data + "/Settings/preferences.xml")) << "the defaults were saved";
        EXPECT_TRUE(std::filesystem::exists(data + "/Settings/shortcuts_kb.xml")) << "the shipped keys were saved";
    }
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        EXPECT_EQ(program.log().find("load default content"), std::string::npos) << "no first start any more";
        EXPECT_TRUE(padsName(program, shipped));
        // Key lock pressed: saved within the wait, without the preferences window.
        ASSERT_EQ(keyLockSaved(data), 0);
        const auto pressed = std::chrono::steady_clock::now();
        const size_t from = program.log().size();
        program.command("click deck_key_lock 0");
        EXPECT_TRUE(waitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a read of the file a look
                return keyLockSaved(data) == 1;
            },
            program.waitMs(kSavedWithinMs)))
            << program.log();
        std::printf("key lock saved %.1f s after the press\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
        EXPECT_TRUE(savedSince(program, data + "/Settings/preferences.xml", from)) << "saved by the running program";

        // The home folder made a favourite, the genre column hidden through the header's menu.
        ASSERT_TRUE(waitFor(
            [&] {
                program.command("browse Home");
                return ask(program, "probe browser", "test: browser ", 20000).find("on 'Home'") != std::string::npos;
            },
            program.waitMs(30000)))
            << program.log();
        program.command("browsermenu " + std::to_string(kBrowserAddFavorite));
        // The table's menu that a right click `down` pixels into it opens; false when it lacked the item.
        const auto chooseInTable = [&](int down, const std::string& item) {
            const size_t asked = program.log().size();
            program.command("later rightclick playlist -1 " + std::to_string(down));
            if (!waitForMenu(program, true)) return false;
            program.command("popup " + item);
            program.command("key Escape");
            return waitForMenu(program, false) && program.log().find("test: no menu item", asked) == std::string::npos;
        };
        // The columns show in the list view, under the header.
        ASSERT_TRUE(chooseInTable(30, "Toggle view mode")) << program.log();
        ASSERT_TRUE(waitFor([&] { return chooseInTable(5, "Genre"); }, program.waitMs(30000))) << program.log();
        program.pause(1000);
        screenshot(program, "program_killed_genre_column_hidden.png");
        const struct {
            const char* file;
            const char* holds;
        } made[] = {{"/Database/favorites.xml", "<fav name=\"Home\" "},
                    {"/Database/columns_currentlist.xml", "<column name=\"Genre\" visible=\"0\" "}};
        for (const auto& m : made) {
            SCOPED_TRACE(m.file);
            EXPECT_TRUE(waitFor(
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return std::filesystem::exists(data + m.file) &&
                           dravik::test::readTextFile(data + m.file).find(m.holds) != std::string::npos;
                },
                program.waitMs(kSavedWithinMs)))
                << program.log();
            EXPECT_TRUE(savedSince(program, data + m.file, from));
        }
        // The password field of a fresh install: the default is set, nothing of the user's.
        program.command("menu preferences");
        ASSERT_TRUE(program.runAndWait("page 4", "test: page 4 in front")) << program.log();
        EXPECT_EQ(ask(program, "probe control 10157", "test: control 10157 ", 20000),
                  "holds 0 characters, hint '(default: type to replace)'");
        EXPECT_EQ(ask(program, "probe control 10149", "test: control 10149 ", 20000), "disabled");
        program.pause(1000);
        screenshot(program, "program_broadcast_password_default.png");
        program.command("key Escape");
        killNow(program);
    }
    ProgramRun again(home.path(), screen);
    ASSERT_TRUE(again.waitForLog("start-up's one-shot work done", kStartMs)) << again.log();
    EXPECT_TRUE(waitFor(
        [&] { return ask(again, "probe button deck_key_lock 0", "test: button deck_key_lock 0 ", 20000) == "lit"; },
        again.waitMs(30000)))
        << "the key lock is on again";
    EXPECT_TRUE(padsName(again, shipped));
    again.command("answer yes");
    again.command("close");
    EXPECT_EQ(again.waitForExit(60000), 0) << again.log();
}

TEST(ProgramSettingsKilled, AnOverlayListEditedBeforeAKillIsKept) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string list = home.file("my-overlays.xml");
    writeOverlayEditorSkin(data, "Overlay Editor");
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("UserInterface", "Overlay Editor [u]", 0, false, false);
        settings.setValue("CurrentOverlaysFilename", list.c_str(), 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    const size_t from = program.log().size();
    // Posted: the editor runs its own loop while it shows.
    program.command("later click show_video_overlays -1");
    ASSERT_TRUE(waitFor(
        [&] {
            return ask(program, "windows", "test: windows shown:", 20000).find("Edit Video Overlays") !=
                   std::string::npos;
        },
        program.waitMs(30000)))
        << program.log();
    program.command("press " + std::to_string(kIdOverlayAdd));
    program.pause(1000);
    screenshot(program, "program_killed_overlay_added.png");
    EXPECT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return std::filesystem::exists(list) &&
                   dravik::test::readTextFile(list).find("nametext=\"New Item\"") != std::string::npos;
        },
        program.waitMs(kSavedWithinMs)))
        << program.log();
    EXPECT_TRUE(savedSince(program, list, from));
    killNow(program);
    EXPECT_NE(dravik::test::readTextFile(list).find("nametext=\"New Item\""), std::string::npos);
}

// The demo songs as a first start copies them into the data folder, sorted: the library's rows.
std::vector<std::string> demoSongsIn(const std::string& data) {
    std::vector<std::string> songs;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/DemoSongs"))
        songs.push_back(entry.path().string());
    std::sort(songs.begin(), songs.end());
    return songs;
}

// A start that finishes a first start: what the pads show once it is stored, and the close's
// files after a kill (the running saves are what counts).
std::vector<std::string> finishFirstStart(const std::string& home, VirtualScreen& screen, const std::string& shot) {
    ProgramRun program(home, screen);
    EXPECT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    // Logged by the main thread, where the tick hands the default content over.
    EXPECT_TRUE(program.waitForLog("load default content", program.waitMs(30000))) << "the first start goes on";
    EXPECT_TRUE(program.waitForLog("the first start's work is stored", program.waitMs(90000))) << program.log();
    // Each pad reads its sample's file on a read of its own, saying so until the file is in.
    std::vector<std::string> names;
    EXPECT_TRUE(waitFor(
        [&] {
            names = padNames(program);
            return std::count(names.begin(), names.end(), "Loading...") == 0;
        },
        program.waitMs(30000)));
    program.pause(1000);
    screenshot(program, shot);
    killNow(program);
    return names;
}

TEST(ProgramFirstStartKilled, AFirstStartKilledAtEachOfItsStepsIsFinishedByTheNextStart) {
    const std::vector<std::string> shipped = shippedPads();
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    const struct {
        const char* step;
        const char* killedAt;  // the log line
        bool libraryCannotSave;
        const char* picture;
    } cases[] = {
        {"before the library is ready", "initApp", false, "program_first_start_killed_early_finished.png"},
        {"at library ready", "library ready", false, "program_first_start_killed_at_library_ready_finished.png"},
        // The bank is saved by then; the songs cannot be, as if the kill came first.
        {"at the default content", "demo songs added to the library:", true,
         "program_first_start_killed_at_default_content_finished.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir home;
        const std::string data = dataFolder(home.path());
        {
            ProgramRun program(home.path(), screen);
            if (c.libraryCannotSave) program.command("early diskfull " + data + "/Database");
            ASSERT_TRUE(program.waitForLog(c.killedAt, kStartMs)) << program.log();
            killNow(program);
        }
        EXPECT_TRUE(std::filesystem::exists(data + "/" + kFirstStartMarkerName));
        EXPECT_EQ(finishFirstStart(home.path(), screen, c.picture), shipped);
        EXPECT_FALSE(std::filesystem::exists(data + "/" + kFirstStartMarkerName)) << "finished for good";
        EXPECT_EQ(readLibrary(data).rows, demoSongsIn(data));
    }
}

// Killed after the user filled a pad, the first start finishes without the shipped bank: the
// user's pad stays as it was and the others stay empty; the demo songs come all the same.
TEST(ProgramFirstStartKilled, TheNextStartKeepsABankTheUserFilledBeforeTheKill) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Settings");
    dravik::test::writeTextFile(data + "/" + kFirstStartMarkerName, "");
    const std::string mine = home.file("my-hit.wav");
    std::filesystem::copy_file(std::string(DRAVIK_SOURCE_TREE) + "/resources/samples/horn.wav", mine);
    dravik::test::writeTextFile(data + "/Settings/sampler.xml",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sampler version=\"2\">\n"
                                "<sample index=\"1\" file=\"" +
                                    mine +
                                    "\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"90\" />\n"
                                    "</sampler>\n");
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    const std::vector<std::string> names =
        finishFirstStart(home.path(), screen, "program_first_start_finished_with_the_users_pad.png");
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "my-hit");
    const std::vector<std::string> shipped = shippedPads();
    for (size_t pad = 1; pad < names.size(); ++pad)
        EXPECT_NE(names[pad], shipped[pad]) << "pad " << pad + 1 << " stays empty";
    EXPECT_NE(dravik::test::readTextFile(data + "/Settings/sampler.xml").find(mine), std::string::npos);
    EXPECT_EQ(readLibrary(data).rows, demoSongsIn(data));
}

}  // namespace

namespace {

// A data folder long in use gets a first start's marker back (a restored backup): the start does
// only what the marker leaves undone and writes over nothing the user has. The overlay list the
// user chose stays theirs, a demo song the user removed stays removed, and the library lists no
// song twice; then the marker goes. Markers of the earlier form (empty) and of this one.
TEST(ProgramFirstStartKilled, AMarkerPutBackIntoAFolderLongInUseWritesOverNothingOfTheUsers) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    {
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("the first start's work is stored", kStartMs)) << program.log();
        program.command("answer yes");
        program.command("close");
        ASSERT_EQ(program.waitForExit(60000), 0) << program.log();
    }
    // The user's own overlay list, chosen; one demo song deleted.
    const std::string mine = data + "/Overlays/mine.xml";
    const std::string myList =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<overlays>\n<overlay enabled=\"1\" type=\"text\" "
        "nametext=\"My Own Logo\" />\n</overlays>\n";
    dravik::test::writeTextFile(mine, myList);
    {
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        ASSERT_TRUE(settings.loadAll());
        settings.setValue("CurrentOverlaysFilename", mine.c_str(), 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    std::vector<std::string> songs = demoSongsIn(data);
    ASSERT_GE(songs.size(), 2u);
    std::filesystem::remove(songs.front());
    songs.erase(songs.begin());
    const size_t rows = readLibrary(data).rows.size();
    const std::string marker = data + "/" + kFirstStartMarkerName;
    const struct {
        const char* form;
        std::string content;
    } cases[] = {
        {"earlier form", ""},
        {"this form, the copies done",
         "first start, steps done:\nsamples copied\ndemo songs copied\noverlays copied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        dravik::test::writeTextFile(marker, c.content);
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("the first start's work is stored", kStartMs)) << program.log();
        EXPECT_NE(program.log().find("the library lists the user's songs: no demo songs added"), std::string::npos);
        program.command("answer yes");
        program.command("close");
        EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
        EXPECT_FALSE(std::filesystem::exists(marker));
        const std::string list = dravik::test::readTextFile(mine);
        EXPECT_NE(list.find("nametext=\"My Own Logo\""), std::string::npos) << list;
        EXPECT_EQ(list.find("nametext=\"Logo\""), std::string::npos) << "the shipped list is not written over it";
        EXPECT_EQ(demoSongsIn(data), songs) << "the song the user removed stays removed\n" << program.log();
        EXPECT_EQ(readLibrary(data).rows.size(), rows);
    }
}

}  // namespace
