// What the real program says on its screen, to its listeners and in its files: a broadcast
// started before any deck plays carries no placeholder names, the settings show the password
// field empty and the key detection as set, a load keeps the tempo and length the library holds,
// a recording named for a format the recorder does not write tells the user its name, a played
// song is found once, a word in brackets or quotes is found by the search box, and a clean run's
// log carries no tracing. The compact skin fills its window, with no bar of the toolkit's over
// it, and an open drop-down leaves no hint under it.

#include "IcecastServer.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::ask;
using dravik::test::countOf;
using dravik::test::dataFolder;
using dravik::test::IcecastServer;
using dravik::test::kStartMs;
using dravik::test::linesWith;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr const char* kSourcePassword = "hackme-test";
constexpr const char* kArtist = "Oru Nima";
constexpr const char* kTitle = "Quiet Harbour";
constexpr int kSongSeconds = 30;
constexpr float kStoredTempo = 123.5f;

// A stereo WAV of a tone with its artist and title in its tags.
std::string makeSong(const std::string& path) {
    const std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=330:sample_rate=44100:duration=" + std::to_string(kSongSeconds),
        "-ac",
        "2",
        "-metadata",
        std::string("artist=") + kArtist,
        "-metadata",
        std::string("title=") + kTitle,
        "-c:a",
        "pcm_s16le",
        path};
    EXPECT_TRUE(dravik::test::runProgram(args)) << path;
    return path;
}

std::string notable(const std::string& log) {
    return linesWith(log, {"test:", "rror", "broadcast", "updating trackId"});
}

// The stream's page as the server shows it to listeners.
std::string streamStatus(const IcecastServer& server) {
    return server.fetch("/status-json.xsl", 2.0, 1 << 20);
}

TEST(ProgramTexts, TheScreenTheStreamAndTheFilesSayWhatIsSo) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    TempDir serverFolder;
    IcecastServer server(serverFolder.path(), kSourcePassword);
    ASSERT_TRUE(server.start());
    const std::string song = makeSong(home.file("quiet-harbour.wav"));
    std::filesystem::create_directories(data + "/Database");
    // The library knows the song's tempo and length from an earlier analysis.
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [&](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(song.c_str());
        track.tags[TagArtist] = ZUString(kArtist);
        track.tags[TagTitle] = ZUString(kTitle);
        track.tempo = kStoredTempo;
        track.tags[TagTempo] = ZUString("123.5");
        track.lengthMs = kSongSeconds * 1000;
        track.tags[TagTime] = ZUString("00:30");
    }));
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("BroadcastHost", "127.0.0.1", 0, false, false);
        settings.setValue("BroadcastPort", std::to_string(server.port()).c_str(), 0, false, false);
        settings.setValue("BroadcastPass", kSourcePassword, 0, false, false);
        settings.setValue("BroadcastMount", "/live", 0, false, false);
        settings.setValue("BroadcastUpdateMetadata", 1, 0, false, false);
        settings.setValue("DetectMusicalKey", 1, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    // A broadcast started while no deck plays: the listeners' page names no placeholder track.
    ASSERT_TRUE(dravik::test::chooseFromMenu(program, "recording", -1, "Broadcast audio mix"))
        << notable(program.log());
    ASSERT_TRUE(waitFor([&] { return server.waitForMount("/live", 0.5); }, program.waitMs(30000)))
        << notable(program.log());
    // The server shows names once it has read the stream's first pages: a few seconds.
    std::string status;
    waitFor(
        [&] {
            status = streamStatus(server);
            return status.find("\"title\"") != std::string::npos;
        },
        program.waitMs(8000));
    EXPECT_EQ(status.find("\"Artist\""), std::string::npos) << status;
    EXPECT_EQ(status.find("\"Title\""), std::string::npos) << status;

    // The song loaded and played: the load marks it played and keeps the stored tempo and length;
    // the stream then names it.
    program.command("load 0 " + song);
    const std::string played = "playedInThisSession=1";
    ASSERT_TRUE(waitFor([&] { return countOf(linesWith(program.log(), {"fn='" + song + "'"}), played) > 0; }, 120000))
        << notable(program.log());
    const std::string loadLine = linesWith(linesWith(program.log(), {"fn='" + song + "'"}), {played});
    EXPECT_NE(loadLine.find(": BPM=123.50, time=30s, "), std::string::npos) << loadLine;
    program.command("click deck_play_pause 0");
    EXPECT_TRUE(waitFor(
        [&] {
            status = streamStatus(server);
            return status.find(kTitle) != std::string::npos;
        },
        program.waitMs(30000)))
        << status;
    EXPECT_NE(status.find(kArtist), std::string::npos) << status;
    program.command("click recording -1");
    ASSERT_TRUE(program.waitForLog("broadcast 0", 20000)) << notable(program.log());

    // A recording named for WAV is recorded as AIFF under the name with ".aif", and the user is
    // told that name in a note.
    const std::string named = home.file("rec-A.wav");
    program.command("answer file " + named);
    EXPECT_TRUE(dravik::test::chooseFromMenu(program, "recording", -1, "Record audio mix")) << notable(program.log());
    EXPECT_TRUE(program.waitForLog("note shown: Recording to \"rec-A.wav.aif\": the mix is recorded as AIFF", 30000))
        << notable(program.log());
    program.command("button OK");
    program.pause(1000);
    program.command("click recording -1");
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(named + ".aif"); }, 20000)) << notable(program.log());

    // The played song is found once by the search box.
    program.command("keycode 32 0");  // Space gives the search box the keyboard
    for (const char c : std::string("harbour"))
        program.command("keycode " + std::to_string(static_cast<int>(c)) + " 0");
    EXPECT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 5000) == 1; }, 20000))
        << dravik::test::tableRows(program, "playlist", 5000) << " rows";
    screenshot(program, "program_texts_search.png");
    ASSERT_TRUE(program.runAndWait("controller searchStop -1", "test: controller command searchStop done"));

    // The settings: the password field shows nothing of the stored password, and the key
    // detection shows as it is set.
    program.command("menu preferences");
    EXPECT_EQ(ask(program, "probe control 10157", "test: control 10157 ", 20000),
              "holds 0 characters, hint '(saved: type to replace)'");
    EXPECT_EQ(ask(program, "probe control 10052", "test: control 10052 ", 20000), "ticked");
    screenshot(program, "program_texts_preferences.png");
    program.command("key Escape");

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notable(program.log());

    // A clean run's log has no tracing: it is written only with the debug lines on.
    const std::string log = program.log();
    for (const char* tracing : {"control NOT created", "requesting loading track", "autoGain NOT applied",
                                "InitVideoSourceRenderers", "OnClose", "OnSize", kSourcePassword})
        EXPECT_EQ(log.find(tracing), std::string::npos) << tracing;

    const dravik::test::SavedLibrary saved = dravik::test::readLibrary(data);
    ASSERT_EQ(saved.records.count(song), 1u);
    const TZUDatabaseTrack& record = saved.records.at(song);
    EXPECT_GT(record.tempo, 0.0f);
    EXPECT_NEAR(record.lengthMs, kSongSeconds * 1000, 50);
    EXPECT_EQ(saved.tracks, 1) << "the song has one record";
}

// Pixels of the picture's band [top, bottom) x [left, right) that are nearly white.
int whitePixels(const wxImage& image, int left, int top, int right, int bottom) {
    int white = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.GetHeight()); ++y)
        for (int x = std::max(0, left); x < std::min(right, image.GetWidth()); ++x)
            if (image.GetRed(x, y) > 200 && image.GetGreen(x, y) > 200 && image.GetBlue(x, y) > 200) ++white;
    return white;
}

// The search box finds a word that starts after a bracket, a quote or a guillemet, as a user types
// it; a word inside another word stays unfound (search in the middle of words is off).
TEST(ProgramTexts, TheSearchBoxFindsWordsInBracketsAndQuotes) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::vector<std::pair<std::string, std::string>> songs = {
        {"Ola Brzeg", "Krak\u00f3w Noc (Remaster 2026)"},
        {"Claire Vent", "H\u00f4tel Lumi\u00e8re (Nuit)"},
        {"Dee Pulse", "Drum & Bass \u00abQuick\u00bb"},
        {"Mara Lin", "Night Drive [Remix]"},
        {"Tom Ash", "Solo \"Live\" Take"},
    };
    std::filesystem::create_directories(data + "/Database");
    ASSERT_TRUE(dravik::test::writeLibrary(
        data + "/Database/database.xml", static_cast<int>(songs.size()), [&](int i, TZUDatabaseTrack& track) {
            track.tags[TagFileName] = ZUString(home.file("song" + std::to_string(i) + ".mp3").c_str());
            track.tags[TagArtist] = ZUString(songs[i].first.c_str());
            track.tags[TagTitle] = ZUString(songs[i].second.c_str());
        }));
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 5000) == 5; }, 60000))
        << program.log();
    const struct {
        const char* typed;
        int rows;
    } searches[] = {{"remaster", 1}, {"nuit", 1}, {"quick", 1}, {"remix", 1}, {"live", 1}, {"emaster", 0}};
    for (const auto& search : searches) {
        SCOPED_TRACE(search.typed);
        program.command("keycode 32 0");  // Space gives the search box the keyboard
        for (const char c : std::string(search.typed))
            program.command("keycode " + std::to_string(static_cast<int>(c)) + " 0");
        // Each key narrows the rows: the count holds once the whole word is in.
        int rows = -1;
        EXPECT_TRUE(waitFor(
            [&] {
                rows = dravik::test::tableRows(program, "playlist", 5000);
                if (rows != search.rows) return false;
                program.pause(500);
                return dravik::test::tableRows(program, "playlist", 5000) == search.rows;
            },
            program.waitMs(20000)))
            << rows << " rows";
        if (std::string(search.typed) == "quick") screenshot(program, "program_search_in_quotes.png");
        ASSERT_TRUE(program.runAndWait("controller searchStop -1", "test: controller command searchStop done"));
        ASSERT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 5000) == 5; }, 20000));
    }
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

TEST(ProgramTexts, TheCompactSkinFillsItsWindow) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString("/music/a track.mp3");
        track.tags[TagTitle] = ZUString("a track");
    }));
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("UserInterface", "Ziro Vodud Compact (2 decks)", 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    wxInitAllImageHandlers();
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    // The window's inside is the skin's size: nothing of it is cut.
    const std::regex placed("main window placed at x=(-?\\d+), y=(-?\\d+), w=\\d+, h=\\d+ \\(client (\\d+)x(\\d+)\\)");
    const std::string log = program.log();
    std::smatch last;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), placed); it != std::sregex_iterator(); ++it)
        last = *it;
    ASSERT_FALSE(last.empty()) << log;
    EXPECT_EQ(last[3].str() + "x" + last[4].str(), "1280x800");
    const int x = std::stoi(last[1]), y = std::stoi(last[2]);
    const std::string shot = screenshot(program, "program_compact_skin.png");
    wxImage image;
    ASSERT_TRUE(image.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG));
    // The skin's dark top bar starts at the window's top: no light strip of a menu bar there.
    EXPECT_LT(whitePixels(image, x, y, x + 1280, y + 30), 1280 * 30 / 20);

    // The effect drop-down's hint, then the drop-down opened: its menu leaves no hint behind.
    program.command("hover deck_fx1_choose_fx 0");
    program.pause(2000);
    screenshot(program, "program_compact_effect_hint.png");
    EXPECT_TRUE(dravik::test::openMenu(program, "deck_fx1_choose_fx", 0)) << notable(program.log());
    program.pause(2000);
    const std::string menuShot = screenshot(program, "program_compact_effect_menu.png");
    program.command("key Escape");
    EXPECT_TRUE(dravik::test::waitForMenu(program, false)) << notable(program.log());
    program.pause(1000);
    const std::string closedShot = screenshot(program, "program_compact_effect_menu_closed.png");
    // The toolkit's menu in its dark variant, as the skin is: it adds no light area.
    wxImage withMenu, withoutMenu;
    ASSERT_TRUE(withMenu.LoadFile(wxString::FromUTF8(menuShot), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(withoutMenu.LoadFile(wxString::FromUTF8(closedShot), wxBITMAP_TYPE_PNG));
    const int added = whitePixels(withMenu, 0, 0, withMenu.GetWidth(), withMenu.GetHeight()) -
                      whitePixels(withoutMenu, 0, 0, withoutMenu.GetWidth(), withoutMenu.GetHeight());
    EXPECT_LT(added, dravik::test::kDarkMenuWhitePixels) << "white pixels the open menu adds";

    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notable(program.log());
}

}  // namespace
