// The real program at a DJ's longer work: a broadcast started from the skin's recording menu
// reaches a local Icecast server and names the playing song; a video track's second load takes
// the waveform its first one stored; adding a big folder and analysing it show their progress
// in both shipped skins.

#include "IcecastServer.h"
#include "LibraryFile.h"
#include "LoopbackHttpServer.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "StillPicture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "VideoFixtures.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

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

struct Song {
    std::string path, artist, title;
};

// A stereo WAV of a tone with its artist and title in its tags.
Song makeSong(const std::string& path, double seconds, const std::string& artist = "", const std::string& title = "") {
    std::vector<std::string> args = {
        "ffmpeg",       "-nostdin",
        "-hide_banner", "-loglevel",
        "error",        "-y",
        "-f",           "lavfi",
        "-i",           "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
        "-ac",          "2"};
    if (!artist.empty()) args.insert(args.end(), {"-metadata", "artist=" + artist, "-metadata", "title=" + title});
    args.insert(args.end(), {"-c:a", "pcm_s16le", path});
    EXPECT_TRUE(dravik::test::runProgram(args)) << path;
    return {path, artist, title};
}

// A library whose database list holds the songs, as an earlier run leaves it.
void writeLibrary(const std::string& data, const std::vector<Song>& songs) {
    std::filesystem::create_directories(data + "/Database");
    EXPECT_TRUE(dravik::test::writeLibrary(
        data + "/Database/database.xml", static_cast<int>(songs.size()), [&](int i, TZUDatabaseTrack& track) {
            const Song& song = songs[i];
            track.tags[TagFileName] = ZUString(song.path.c_str());
            track.tags[TagTitle] =
                ZUString((song.title.empty() ? std::filesystem::path(song.path).stem().string() : song.title).c_str());
            track.tags[TagArtist] = ZUString(song.artist.c_str());
        }));
}

// The library's records of an analysis of the file: its tempo and length, or none found.
size_t analyses(const std::string& log, const std::string& path) {
    const std::string text = linesWith(log, {"fn='" + path + "'"});
    return countOf(text, "playedInThisSession=0") + countOf(text, "no tempo found");
}

std::string notable(const std::string& log) {
    return linesWith(log, {"test:", "rror", "broadcast", "stripe", "dragging files"});
}

// The caption of a text control, read in the tick; "" when none came within the time.
std::string probeText(ProgramRun& program, const std::string& action) {
    const std::string answer = "test: text " + action + " -1 '";
    const size_t before = countOf(program.log(), answer);
    program.command("probe text " + action + " -1");
    if (!waitFor([&] { return countOf(program.log(), answer) > before; }, 10000)) return "";
    const std::string log = program.log();
    const size_t at = log.rfind(answer) + answer.size();
    const size_t end = log.find("'\n", at);
    return end == std::string::npos ? "" : log.substr(at, end - at);
}

void closeProgram(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notable(program.log());
}

TEST(ProgramWork, ABroadcastStartedFromTheRecordingMenuNamesThePlayingSong) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    TempDir serverFolder;
    IcecastServer server(serverFolder.path(), kSourcePassword);
    ASSERT_TRUE(server.start());
    const Song song = makeSong(home.file("second-light.wav"), 60, "Nima Oru", "Second Light");
    writeLibrary(data, {song});
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("BroadcastHost", "127.0.0.1", 0, false, false);
        settings.setValue("BroadcastPort", std::to_string(server.port()).c_str(), 0, false, false);
        settings.setValue("BroadcastPass", kSourcePassword, 0, false, false);
        settings.setValue("BroadcastMount", "/live", 0, false, false);
        settings.setValue("BroadcastUpdateMetadata", 1, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + song.path);
    ASSERT_TRUE(waitFor([&] { return analyses(program.log(), song.path) > 0; }, 120000)) << notable(program.log());
    program.command("click deck_play_pause 0");

    // The recording button opens its menu; the menu's loop runs the commands meanwhile.
    ASSERT_TRUE(dravik::test::openMenu(program, "recording", -1)) << notable(program.log());
    screenshot(program, "program_recording_menu.png");
    program.command("popup Broadcast audio mix");
    program.command("key Escape");
    ASSERT_TRUE(dravik::test::waitForMenu(program, false)) << notable(program.log());
    ASSERT_TRUE(waitFor([&] { return server.waitForMount("/live", 0.5); }, program.waitMs(30000)))
        << notable(program.log());

    // The listeners' page names the song the deck plays, not the placeholder names.
    std::string status;
    EXPECT_TRUE(waitFor(
        [&] {
            status = server.fetch("/status-json.xsl", 2.0, 1 << 20);
            return status.find("Second Light") != std::string::npos;
        },
        program.waitMs(30000)))
        << status;
    EXPECT_NE(status.find("Nima Oru"), std::string::npos) << status;
    EXPECT_EQ(status.find("\"Artist\""), std::string::npos) << status;
    const std::string stream = server.fetch("/live", 2.0, 64 * 1024);
    EXPECT_EQ(stream.rfind("OggS", 0), 0u) << "an Ogg stream reaches a listener";
    screenshot(program, "program_broadcasting.png");
    // The ON AIR button's hint says what it does: the microphone goes on air.
    program.command("hover onair -1");
    program.pause(3000);
    screenshot(program, "program_onair_hint.png");

    // Pressed again, the button ends the broadcast.
    program.command("click recording -1");
    EXPECT_TRUE(program.waitForLog("broadcast 0", 20000)) << notable(program.log());
    closeProgram(program);
}

// A server that answers the request to switch to TLS, and every one after it, with one status
// and closes. The broadcaster's three attempts end, with a handful of connections, before the
// button goes off; nothing connects after that; and the program closes at once, also while an
// attempt is being made.
TEST(ProgramWork, ABroadcastToAServerRefusingTheTlsUpgradeEndsAndTheProgramClosesAtOnce) {
    for (const int status : {400, 200}) {
        SCOPED_TRACE(status);
        dravik::test::LoopbackHttpServer server(
            [&](const dravik::test::HttpRequest&) { return dravik::test::HttpReply::simple(status, ""); });
        TempDir home;
        const std::string data = dataFolder(home.path());
        {
            std::filesystem::create_directories(data + "/Settings");
            ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
            settings.setValue("BroadcastHost", "127.0.0.1", 0, false, false);
            settings.setValue("BroadcastPort", std::to_string(server.port()).c_str(), 0, false, false);
            settings.setValue("BroadcastPass", kSourcePassword, 0, false, false);
            ASSERT_TRUE(settings.saveAll());
        }
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        auto startBroadcast = [&] {
            ASSERT_TRUE(dravik::test::chooseFromMenu(program, "recording", -1, "Broadcast audio mix"))
                << notable(program.log());
        };
        startBroadcast();
        ASSERT_TRUE(program.waitForLog("disconnected from broadcast server", 60000)) << notable(program.log());
        // The button goes off: the program saw the broadcast end (or never begin).
        ASSERT_TRUE(waitFor(
            [&] {
                const std::string log = program.log();
                for (const char* end :
                     {"broadcast 0", "broadcast: the connection was lost", "broadcast: could not connect"})
                    if (log.find(end) != std::string::npos) return true;
                return false;
            },
            60000))
            << notable(program.log());
        const size_t connections = server.requests().size();
        EXPECT_GE(connections, 2u);
        EXPECT_LE(connections, 9u) << "three attempts of at most three connections each";
        program.pause(2000);
        EXPECT_EQ(server.requests().size(), connections) << "nothing after the broadcast ended";

        // Started again and the program closed as soon as the server sees the first connection.
        startBroadcast();
        ASSERT_TRUE(waitFor([&] { return server.requests().size() > connections; }, 60000)) << notable(program.log());
        closeProgram(program);
        EXPECT_LE(server.requests().size(), connections + 9u);
    }
}

TEST(ProgramWork, AVideoTracksSecondLoadTakesItsStoredWaveform) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    // A minute of AAC decodes to a few frames past the whole second the library keeps.
    const std::string clip = home.file("clip.mp4");
    ASSERT_TRUE(dravik::test::makeCountingVideo(clip, 160, 120, "25", 60,
                                                {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
    const Song tone = makeSong(home.file("tone.wav"), 20);
    writeLibrary(data, {{clip, "", ""}, tone});

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + clip);
    ASSERT_TRUE(waitFor([&] { return analyses(program.log(), clip) > 0; }, 180000)) << notable(program.log());
    // Another track in its place stores the clip's waveform; then the clip again.
    program.command("load 0 " + tone.path);
    ASSERT_TRUE(waitFor([&] { return analyses(program.log(), tone.path) > 0; }, 60000)) << notable(program.log());
    // Each analysis leaves its records by now.
    const size_t clipAnalyses = analyses(program.log(), clip);
    const size_t storedBefore = countOf(program.log(), "loaded OK full stripe");
    program.command("load 0 " + clip);
    EXPECT_TRUE(waitFor([&] { return countOf(program.log(), "loaded OK full stripe") > storedBefore; }, 60000))
        << notable(program.log());
    // Long enough for an analysis of the clip to end, had one started.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    screenshot(program, "program_video_second_load.png");
    const std::string log = program.log();
    EXPECT_EQ(log.find("bad stripe data"), std::string::npos) << notable(log);
    EXPECT_EQ(analyses(log, clip), clipAnalyses) << "analysed once\n" << linesWith(log, {"fn='" + clip});
    closeProgram(program);
}

// The set benchmark's "longest still picture" catches a window whose drawing stops: a playing
// deck keeps the picture moving until the render passes are held for three seconds.
TEST(ProgramWork, TheLongestStillPictureCatchesADrawingThatStops) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const Song song = makeSong(home.file("long-tone.wav"), 120);
    writeLibrary(data, {song});
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + song.path);
    ASSERT_TRUE(waitFor([&] { return analyses(program.log(), song.path) > 0; }, 120000)) << notable(program.log());
    program.command("click deck_play_pause 0");
    ASSERT_TRUE(program.runAndWait("probe deck 0", "test: deck 0 playing")) << notable(program.log());

    // Three seconds on a quiet machine; a loaded one reads the screen more slowly.
    const int heldMs = program.waitMs(3000);
    const double heldSeconds = heldMs / 1000.0;
    const auto watchStart = std::chrono::steady_clock::now();
    dravik::test::StillPicture picture(screen.display(), [] { return true; });
    // Moving before: the longest still picture so far is the machine's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(4000)));
    const double before = picture.longestSeconds();
    const double heldAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - watchStart).count();
    ASSERT_TRUE(program.runAndWait("holdpasses " + std::to_string(heldMs), "test: render passes held"))
        << notable(program.log());
    std::this_thread::sleep_for(std::chrono::milliseconds(program.waitMs(4000) + heldMs));
    const double longest = picture.longestSeconds(), at = picture.longestAt(), gap = picture.longestLookGap();
    std::printf(
        "longest still picture: %.1f s before a hold of %.1f s, %.1f s from %.1f s (held at %.1f s; looks "
        "up to %.1f s apart)\n",
        before, heldSeconds, longest, at, heldAt, gap);
    // Looked at every half second or slower: the hold stands still for all but two looks' time.
    EXPECT_GE(longest, heldSeconds - 2 * gap);
    EXPECT_LT(before, heldSeconds - 2 * gap) << "the playing deck moves the picture";
    EXPECT_GE(at, heldAt - 2 * gap) << "the longest still picture is the hold";
    closeProgram(program);
}

// Both shipped skins show the remaining-tasks text and spinner while a folder is added and
// while its songs are analysed. The test follows the texts the tick logs, which a fast addition
// cannot slip between, and holds the addition after its first batch (the program's add gate)
// while it looks at the skin.
TEST(ProgramWork, AddingAndAnalysingAFolderShowTheirProgressInBothSkins) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const Song first = makeSong(home.file("first.wav"), 2);
    const std::string crate = home.file("crate");
    std::filesystem::create_directories(crate);
    constexpr int kFiles = 800;
    for (int i = 0; i < kFiles; ++i)
        std::filesystem::copy_file(first.path, crate + "/song-" + std::to_string(1000 + i) + ".wav");

    for (const char* skin : {"Ziro Vodud (2 decks)", "Ziro Vodud Compact (2 decks)"}) {
        SCOPED_TRACE(skin);
        const std::string name = skin[11] == 'C' ? "compact" : "default";
        std::filesystem::remove_all(data);
        writeLibrary(data, {first});
        {
            std::filesystem::create_directories(data + "/Settings");
            ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
            settings.setValue("UserInterface", skin, 0, false, false);
            ASSERT_TRUE(settings.saveAll());
        }
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        const std::string gate = home.file("add-gate");
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_ADD_GATE", gate}});
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

        // A drop lands in the track table's list, which the table has once start-up's browser chose it.
        ASSERT_TRUE(waitFor([&] { return dravik::test::tableRows(program, "playlist", 5000) >= 1; }, 60000))
            << notable(program.log());
        dravik::test::writeTextFile(gate, "");
        size_t from = program.log().size();
        program.command("drop playlist " + crate);
        const std::string held = "Adding files: 64 of " + std::to_string(kFiles);
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [&](const std::string& t) { return t == held; }, 60000),
                  held)
            << dravik::test::backgroundTexts(program.log(), from).size() << " texts\n"
            << notable(program.log());
        // The node's caption follows at the next skin pass.
        EXPECT_TRUE(
            waitFor([&] { return probeText(program, "background_tasks_remaining") == held; }, program.waitMs(20000)))
            << "the text node shows it";
        program.pause(1000);  // the screen follows within a pass or two
        screenshot(program, "program_adding_folder_" + name + ".png");
        from = program.log().size();
        std::filesystem::remove(gate);
        EXPECT_EQ(dravik::test::waitForBackgroundText(
                      program, from, [](const std::string& t) { return t.empty(); }, 300000),
                  "")
            << "the text goes when the files are in";

        from = program.log().size();
        program.command("cursor playlist -100");
        program.command("tablemenu playlist 301");
        const std::string analysing = dravik::test::waitForBackgroundText(
            program, from, [](const std::string& t) { return t.find(" remaining") != std::string::npos; }, 60000);
        EXPECT_NE(analysing.find(" remaining"), std::string::npos) << analysing << "\n" << notable(program.log());
        EXPECT_TRUE(waitFor(
            [&] { return probeText(program, "background_tasks_remaining").find(" remaining") != std::string::npos; },
            program.waitMs(20000)))
            << "the text node shows it";
        program.pause(1000);
        screenshot(program, "program_analysing_" + name + ".png");
        // Closing stops the analyses still running.
        closeProgram(program);
    }
}

}  // namespace
