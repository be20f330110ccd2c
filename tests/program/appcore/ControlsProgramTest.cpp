// The real program's deck and capture controls doing what they show: hot cues lit only while
// set, a cue at a track's very start jumped back to, loop buttons lit while their loop plays,
// the capture button stopping a broadcast that outlives a recording, and automix switched on
// beside a track the DJ loaded playing that track first.

#include "AudioFixtures.h"
#include "IcecastServer.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "skin/gui/ZUPreferences.h"

#include <wx/image.h>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::ask;
using dravik::test::chooseFromMenu;
using dravik::test::countOf;
using dravik::test::dataFolder;
using dravik::test::IcecastServer;
using dravik::test::kStartMs;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;
using dravik::test::waitFor;

constexpr int kRate = 44100;
constexpr int kProbeMs = 10000;
// The type of the automix list (the side list) in the library file.
constexpr int kAutomixListType = 212;

// A stereo WAV of the test signal, made by the ffmpeg tool.
std::string makeSong(const std::string& path, int seconds) {
    EXPECT_TRUE(dravik::test::makeAudio(path, kRate, 2, seconds, {"-c:a", "pcm_s16le"})) << path;
    return path;
}

// A stereo WAV of clicks at that tempo: a steady beat the analysis finds.
std::string makeClicks(const std::string& path, int bpm, int seconds) {
    const int frames = kRate * seconds;
    const double beat = 60.0 * kRate / bpm;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2, 0);
    for (double at = 0; at < frames; at += beat)
        for (int i = 0; i < kRate / 100 && at + i < frames; ++i) {
            const auto v = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
            samples[2 * (static_cast<size_t>(at) + i)] = samples[2 * (static_cast<size_t>(at) + i) + 1] = v;
        }
    std::string bytes;
    auto put = [&bytes](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(kRate, 4);
    put(kRate * 4, 4);
    put(4, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    for (int16_t v : samples)
        put(static_cast<uint16_t>(v), 2);
    dravik::test::writeTextFile(path, bytes);
    return path;
}

// A library whose database list holds the files in order (track ids from 0) and whose automix
// list holds the tracks of those indexes.
void writeLibrary(const std::string& data, const std::vector<std::string>& files, const std::vector<int>& automix) {
    std::filesystem::create_directories(data + "/Database");
    const std::string path = data + "/Database/database.xml";
    ASSERT_TRUE(dravik::test::writeLibrary(path, static_cast<int>(files.size()), [&](int i, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(files[i].c_str());
        track.tags[TagTitle] = ZUString(std::filesystem::path(files[i]).stem().c_str());
    }));
    if (automix.empty()) return;
    std::string text = dravik::test::readTextFile(path);
    std::string list = "  <list name=\"Automix\" type=\"" + std::to_string(kAutomixListType) + "\" subtype=\"-1\">\n";
    for (int i : automix)
        list += "    <item id=\"" + std::to_string(i) + "\"/>\n";
    list += "  </list>\n";
    const size_t end = text.find("</lists>");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, list);
    dravik::test::writeTextFile(path, text);
}

void saveSettings(const std::string& data, const std::vector<std::pair<const char*, std::string>>& values) {
    std::filesystem::create_directories(data + "/Settings");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    for (const auto& [key, value] : values)
        settings.setValue(key, value.c_str(), 0, false, false);
    ASSERT_TRUE(settings.saveAll());
}

std::string notable(const std::string& log) {
    return dravik::test::linesWith(log, {"test:", "rror", "broadcast", "automix", "load"});
}

// "lit" or "dark" as the skin shows the button; "?" without an answer.
std::string look(ProgramRun& program, const std::string& action, int deck) {
    const std::string id = action + " " + std::to_string(deck);
    return ask(program, "probe button " + id, "test: button " + id + " ", kProbeMs);
}

// Probes the button until it shows `wanted`; its look then.
std::string waitForLook(ProgramRun& program, const std::string& action, int deck, const std::string& wanted,
                        int timeoutMs) {
    std::string now;
    waitFor([&] { return (now = look(program, action, deck)) == wanted; }, timeoutMs);
    return now;
}

struct Deck {
    bool answered = false;
    bool playing = false;
    long position = -1;
    std::string file;
};

Deck deckState(ProgramRun& program, int deck) {
    const std::string answer =
        ask(program, "probe deck " + std::to_string(deck), "test: deck " + std::to_string(deck) + " ", kProbeMs);
    Deck d;
    const size_t at = answer.find(" at ");
    const size_t quote = answer.find('\'');
    if (at == std::string::npos || quote == std::string::npos) return d;
    d.answered = true;
    d.playing = answer.rfind("playing", 0) == 0;
    d.position = std::atol(answer.c_str() + at + 4);
    d.file = answer.substr(quote + 1, answer.rfind('\'') - quote - 1);
    return d;
}

// Waits until the track's analysis is stored: the deck has opened it and the skin shows it.
bool waitForAnalysis(ProgramRun& program, const std::string& path) {
    return program.waitForLog("fn='" + path + "'", 120000);
}

void closeProgram(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notable(program.log());
}

TEST(ProgramControls, HotCuesAndLoopButtonsLightWhileTheyHoldAPlace) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string song = makeSong(home.file("song.wav"), 60);
    writeLibrary(data, {song}, {});

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + song);
    ASSERT_TRUE(waitForAnalysis(program, song)) << notable(program.log());

    // A freshly loaded track has no cues: no hot cue shows lit.
    for (const char* cue : {"deck_cuepos_1", "deck_cuepos_2"})
        EXPECT_EQ(look(program, cue, 0), "dark") << cue;

    // Set at the very start, the cue holds its place: pressed later, the deck jumps back there.
    program.command("click deck_back_to_top 0");
    ASSERT_EQ(deckState(program, 0).position, 0);
    program.command("click deck_cuepos_1 0");
    EXPECT_EQ(look(program, "deck_cuepos_1", 0), "lit");
    program.command("click deck_play_pause 0");
    Deck before;
    ASSERT_TRUE(waitFor([&] { return (before = deckState(program, 0)).position > 2 * kRate; }, 60000))
        << notable(program.log());
    program.command("click deck_cuepos_1 0");
    const Deck after = deckState(program, 0);
    EXPECT_TRUE(after.playing);
    EXPECT_LT(after.position, before.position - kRate) << "back at the start, from " << before.position;

    // A loop of four beats lights its button alone while it plays; left, the button goes dark.
    program.command("click deck_loop_4 0");
    EXPECT_EQ(waitForLook(program, "deck_loop_4", 0, "lit", 20000), "lit") << notable(program.log());
    for (const char* other : {"deck_loop_1", "deck_loop_2", "deck_loop_8", "deck_loop_16"})
        EXPECT_EQ(look(program, other, 0), "dark") << other;
    // A recording alone lights REC and the capture menu's button, named for any capture.
    program.command("answer file " + home.file("take.aif"));
    program.command("click recording_audio -1");
    EXPECT_EQ(waitForLook(program, "recording_audio", -1, "lit", 20000), "lit") << notable(program.log());
    EXPECT_EQ(look(program, "recording", -1), "lit");
    program.pause(2000);
    screenshot(program, "program_controls_cue_loop_and_recording_lit.png");
    program.command("click deck_loop_4 0");
    EXPECT_EQ(waitForLook(program, "deck_loop_4", 0, "dark", 20000), "dark") << notable(program.log());
    closeProgram(program);
}

// SYNC pressed while automix plays: the deck takes the playing deck's tempo at once, though
// automix keeps the tick from holding it in step afterwards.
TEST(ProgramControls, SyncPressedDuringAutomixTakesThePlayingTempoAtOnce) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string slow = makeClicks(home.file("slow.wav"), 120, 90);
    const std::string fast = makeClicks(home.file("fast.wav"), 126, 90);
    writeLibrary(data, {slow, fast}, {});

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + slow);
    ASSERT_TRUE(waitForAnalysis(program, slow)) << notable(program.log());
    program.command("load 1 " + fast);
    ASSERT_TRUE(waitForAnalysis(program, fast)) << notable(program.log());

    program.command("click autodj -1");
    int heard = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            for (int deck = 0; deck < 2; ++deck)
                if (deckState(program, deck).playing) heard = deck;
            return heard >= 0;
        },
        30000))
        << notable(program.log());
    const int other = 1 - heard;
    // The played tempo: the track's, moved by the pitch in hundredths of a percent.
    auto played = [&](int deck) {
        const std::string answer =
            ask(program, "probe tempo " + std::to_string(deck), "test: tempo " + std::to_string(deck) + " ", kProbeMs);
        float bpm = 0;
        int pitch = 0;
        if (std::sscanf(answer.c_str(), "%f pitch %d", &bpm, &pitch) != 2) return -1.0f;
        return bpm * (1 + pitch / 10000.0f);
    };
    float lead = -1;
    ASSERT_TRUE(waitFor([&] { return (lead = played(heard)) > 100.0f; }, 30000)) << program.log();
    // The deck shows its track's tempo a little after the analysis is stored, later on a loaded
    // machine: SYNC pressed before that has no tempo to change.
    float before = -1;
    ASSERT_TRUE(waitFor([&] { return (before = played(other)) > 100.0f; }, 30000)) << program.log();
    ASSERT_GT(std::fabs(before - lead), 3.0f) << "the two tracks differ";

    program.command("click deck_sync " + std::to_string(other));
    EXPECT_EQ(waitForLook(program, "deck_sync", other, "lit", 20000), "lit") << notable(program.log());
    float follows = -1;
    EXPECT_TRUE(waitFor([&] { return std::fabs((follows = played(other)) - lead) < 0.5f; }, 20000))
        << "in step with " << lead << " at " << follows << "\n"
        << notable(program.log());
    closeProgram(program);
}

// A broadcast, then a recording beside it: once the recording stops, the capture button still
// shows the broadcast and its press ends it.
TEST(ProgramControls, TheCaptureButtonEndsABroadcastThatOutlivesARecording) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    TempDir serverFolder;
    IcecastServer server(serverFolder.path(), "hackme-test");
    ASSERT_TRUE(server.start());
    const std::string song = makeSong(home.file("song.wav"), 60);
    writeLibrary(data, {song}, {});
    saveSettings(data, {{"BroadcastHost", "127.0.0.1"},
                        {"BroadcastPort", std::to_string(server.port())},
                        {"BroadcastPass", "hackme-test"},
                        {"BroadcastMount", "/live"}});

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("load 0 " + song);
    ASSERT_TRUE(waitForAnalysis(program, song)) << notable(program.log());
    program.command("click deck_play_pause 0");

    ASSERT_TRUE(chooseFromMenu(program, "recording", -1, "Broadcast audio mix")) << notable(program.log());
    ASSERT_TRUE(waitFor([&] { return server.waitForMount("/live", 0.5); }, program.waitMs(30000)))
        << notable(program.log());
    EXPECT_EQ(waitForLook(program, "recording", -1, "lit", 20000), "lit");
    EXPECT_EQ(look(program, "recording_audio", -1), "dark") << "broadcasting is not recording";

    program.command("answer file " + home.file("set.aif"));
    program.command("click recording_audio -1");
    EXPECT_EQ(waitForLook(program, "recording_audio", -1, "lit", 20000), "lit") << notable(program.log());
    program.pause(2000);  // the picture follows within a pass or two
    screenshot(program, "program_controls_recording_and_broadcast.png");
    program.command("click recording_audio -1");
    EXPECT_EQ(waitForLook(program, "recording_audio", -1, "dark", 20000), "dark");
    EXPECT_EQ(look(program, "recording", -1), "lit") << "the broadcast goes on";
    EXPECT_TRUE(server.waitForMount("/live", 1));
    // However slowly the connection came about on a busy machine, the tick's check let it be.
    EXPECT_EQ(program.log().find("stopping broadcasting because we lost the server connection"), std::string::npos);

    program.command("click recording -1");
    EXPECT_TRUE(program.waitForLog("broadcast 0", 20000)) << notable(program.log());
    EXPECT_EQ(waitForLook(program, "recording", -1, "dark", 20000), "dark");
    EXPECT_TRUE(std::filesystem::file_size(home.file("set.aif")) > 0);
    closeProgram(program);
}

// A file system of its own, small enough to fill (tmpfs: mounting it needs root); unmounted by
// the destructor.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        std::filesystem::create_directories(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A recording that fills its disk stops there: REC and the capture button go dark, the DJ is told
// where it stopped and why, and the file holds whole frames that its header counts, so that it
// plays to its end without an error.
TEST(ProgramControls, ARecordingThatFillsItsDiskStopsSaysWhyAndPlaysToItsEnd) {
    TempDir home;
    SmallDisk disk(home.file("small"), "512k");
    if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill (mounting tmpfs needs root)";
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    const std::string take = home.file("small/take.aif");
    program.command("answer file " + take);
    program.command("click recording_audio -1");
    EXPECT_EQ(waitForLook(program, "recording_audio", -1, "lit", 20000), "lit") << notable(program.log());
    // 512 KiB hold about three seconds of the mix.
    ASSERT_TRUE(program.waitForLog("note shown: The recording stopped at 0:0", program.waitMs(60000)))
        << notable(program.log());
    EXPECT_EQ(waitForLook(program, "recording_audio", -1, "dark", 20000), "dark");
    EXPECT_EQ(look(program, "recording", -1), "dark");
    const std::string log = program.log();
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << notable(log);
    EXPECT_NE(log.find("kept in \"" + take + "\""), std::string::npos) << notable(log);
    program.pause(2000);  // the picture follows within a pass or two
    screenshot(program, "program_controls_recording_disk_full.png");
    closeProgram(program);

    const std::string bytes = dravik::test::readTextFile(take);
    ASSERT_GT(bytes.size(), 54u);
    const uint32_t frames = bigEndian32(bytes, 22);
    EXPECT_EQ(bytes.size(), 54 + 4ul * frames) << "whole frames, every one counted";
    EXPECT_EQ(bigEndian32(bytes, 42), 4 * frames + 8);
    EXPECT_GT(frames, 44100u);
    const dravik::test::ToolRun check =
        dravik::test::runToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", take, "-f", "null", "-"},
                                     dravik::test::ToolOutput::StdoutAndStderr, 120);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, "") << "plays to its end without an error";
}

// A recording that cannot start says why, and REC stays dark: its file a link to a device, in a
// folder that does not exist, or a named pipe, which must not hold the program until something
// reads it.
TEST(ProgramControls, ARecordingThatCannotStartSaysWhy) {
    TempDir home;
    const std::string device = home.file("full.aif");
    std::filesystem::create_symlink("/dev/full", device);
    const std::string pipe = home.file("pipe.aif");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a link to a device", device, "Not a regular file"},
        {"a folder that does not exist", home.file("gone/take.aif"), "No such file or directory"},
        {"a named pipe", pipe, "Not a regular file"},
    };
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

    const std::string told = "note shown: The recording could not start because its file could not be written: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t earlier = countOf(program.log(), told);
        program.command("answer file " + c.path);
        program.command("click recording_audio -1");
        ASSERT_TRUE(waitFor([&] { return countOf(program.log(), told) > earlier; }, program.waitMs(30000)))
            << notable(program.log());
        const std::string log = program.log();
        const size_t at = log.rfind(told);
        const std::string message = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(log.find("recording: could not start '" + c.path + "'"), std::string::npos) << notable(log);
        // The window still answers, and shows no recording.
        EXPECT_EQ(look(program, "recording_audio", -1), "dark");
        EXPECT_EQ(look(program, "recording", -1), "dark");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe)) << "the pipe is left as it was";
    program.pause(2000);  // the picture follows within a pass or two
    screenshot(program, "program_controls_recording_cannot_start.png");
    closeProgram(program);
}

// Types text into the shown text field of that id, after what it holds, or in its place
// (ending at `erase` characters taken away), key by key as a user does.
void typeInto(ProgramRun& program, int field, const std::string& text, int erase = 0) {
    program.command("press " + std::to_string(field));
    program.command("key End");
    for (int i = 0; i < erase; ++i)
        program.command("key BackSpace");
    for (const char c : text)
        program.command(std::string("key ") + (c == '-' ? "minus" : c == '.' ? "period" : std::string(1, c)));
}

// The nearly white pixels of a picture.
int whitePixels(const std::string& png) {
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG)) return -1;
    int white = 0;
    const unsigned char* p = image.GetData();
    for (long i = 0, n = static_cast<long>(image.GetWidth()) * image.GetHeight(); i < n; ++i, p += 3)
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
    return white;
}

// A broadcast that cannot start says why once its attempts are over, and the capture button
// stays dark: nothing listens at the port, the server refuses the sign-in (its password
// cleared in the settings), and the server offers no encryption where the settings want it.
TEST(ProgramControls, ABroadcastThatCannotStartSaysWhy) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    TempDir serverFolder;
    IcecastServer server(serverFolder.path(), "hackme-test");
    ASSERT_TRUE(server.start());
    dravik::test::RefusingLoopbackPort closed;
    const std::string closedPort = std::to_string(closed.port());
    // A library with a song: the first start's offer to add music does not come up.
    writeLibrary(data, {makeSong(home.file("song.wav"), 5)}, {});
    saveSettings(data, {{"BroadcastHost", "127.0.0.1"},
                        {"BroadcastPort", closedPort},
                        {"BroadcastPass", "hackme-test"},
                        {"BroadcastMount", "/live"}});
    wxInitAllImageHandlers();

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_NE(program.log().find("toolkit theme: dark variant on"), std::string::npos);

    // The capture menu in the toolkit's dark variant, over the dark skin.
    const int before = whitePixels(screenshot(program, "program_broadcast_menu_closed.png"));
    ASSERT_TRUE(dravik::test::openMenu(program, "recording", -1)) << notable(program.log());
    program.pause(1000);
    const int open = whitePixels(screenshot(program, "program_broadcast_menu_dark.png"));
    EXPECT_LT(open - before, dravik::test::kDarkMenuWhitePixels)
        << "a light menu: " << before << " white pixels before, " << open << " open";
    program.command("key Escape");
    ASSERT_TRUE(dravik::test::waitForMenu(program, false)) << notable(program.log());

    const std::string told = "note shown: The broadcast could not start: ";
    auto broadcastFails = [&](const std::string& reason, const std::string& server, const std::string& picture) {
        const size_t earlier = countOf(program.log(), told);
        ASSERT_TRUE(chooseFromMenu(program, "recording", -1, "Broadcast audio mix")) << notable(program.log());
        ASSERT_TRUE(waitFor([&] { return countOf(program.log(), told) > earlier; }, program.waitMs(60000)))
            << notable(program.log());
        const std::string log = program.log();
        const size_t at = log.rfind(told);
        const std::string message = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_NE(message.find("at " + server), std::string::npos) << message;
        EXPECT_EQ(message.find("hackme"), std::string::npos) << "no secret in what the user is told";
        EXPECT_EQ(waitForLook(program, "recording", -1, "dark", 20000), "dark");
        program.pause(1000);
        screenshot(program, picture);
        program.pause(2000);
        EXPECT_EQ(countOf(program.log(), told), earlier + 1) << "told once";
    };

    broadcastFails("cannot be reached", "127.0.0.1:" + closedPort, "program_broadcast_unreachable.png");
    // The broadcaster's and the tick's own lines stay as they were.
    const std::string log = program.log();
    EXPECT_NE(log.find("Shoutcast failed connect. Failures:3"), std::string::npos);
    EXPECT_NE(log.find("stopping broadcasting because we lost the server connection anyway"), std::string::npos);

    // The settings: the server's port typed in, the stored password cleared.
    auto showBroadcastPage = [&] {
        program.command("menu preferences");
        ASSERT_TRUE(program.runAndWait("page 4", "test: page 4 in front")) << notable(program.log());
        // Clicks and keys reach the window once the X server shows it.
        program.pause(2000);
    };
    showBroadcastPage();
    EXPECT_EQ(ask(program, "probe control 10149", "test: control 10149 ", 20000), "enabled");
    typeInto(program, 10155, std::to_string(server.port()), static_cast<int>(closedPort.size()));
    ASSERT_TRUE(waitFor(
        [&] {
            return ask(program, "probe control 10155", "test: control 10155 ", 5000) ==
                   "'" + std::to_string(server.port()) + "'";
        },
        program.waitMs(20000)))
        << ask(program, "probe control 10155", "test: control 10155 ", 5000);
    program.command("button Clear password");
    EXPECT_TRUE(program.waitForLog("preferences: BroadcastPass cleared", 20000)) << notable(program.log());
    EXPECT_EQ(ask(program, "probe control 10149", "test: control 10149 ", 20000), "disabled");
    EXPECT_EQ(ask(program, "probe control 10157", "test: control 10157 ", 20000), "holds 0 characters, hint '(none)'");
    program.pause(1000);
    screenshot(program, "program_broadcast_password_cleared.png");
    program.command("key Escape");
    broadcastFails("refused the sign-in", "127.0.0.1:" + std::to_string(server.port()),
                   "program_broadcast_sign_in_refused.png");

    // The password typed again; the server under a name that is not plainly this machine,
    // where only an encrypted connection is allowed: the server offers none.
    showBroadcastPage();
    typeInto(program, 10157, "hackme-test");
    typeInto(program, 10154, "2130706433", 9);
    EXPECT_TRUE(waitFor([&] { return ask(program, "probe control 10149", "test: control 10149 ", 5000) == "enabled"; },
                        program.waitMs(20000)))
        << "a password stored again";
    program.command("key Escape");
    broadcastFails("offers no encryption", "2130706433:" + std::to_string(server.port()),
                   "program_broadcast_no_encryption.png");
    EXPECT_EQ(program.log().find("hackme-test"), std::string::npos) << "the password reached the log";
    closeProgram(program);
}

// Automix switched on with the crossfader centred, a track loaded on deck A and deck B empty:
// A plays and B takes the automix list's first track; the transition waits for A's end. Every
// wait is for what the decks do, never for a length of time against the song's: A is put back
// to its start once B holds its track, and near its end when the transition is to come.
TEST(ProgramControls, AutomixPlaysTheLoadedTrackFirstAndFillsTheEmptyDeck) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    constexpr int kSongSeconds = 60;
    const std::string mine = makeSong(home.file("mine.wav"), kSongSeconds);
    const std::string next = makeSong(home.file("next.wav"), kSongSeconds);
    const std::string later = makeSong(home.file("later.wav"), kSongSeconds);
    writeLibrary(data, {mine, next, later}, {1, 2});
    // A one-second fade: a transition started early would be over well within the wait below.
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("AutoMixFadeTime", 10, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_EQ(dravik::test::tableRows(program, "sidelist", kProbeMs), 2) << notable(program.log());
    program.command("load 0 " + mine);
    ASSERT_TRUE(waitForAnalysis(program, mine)) << notable(program.log());

    program.command("click autodj -1");
    Deck b;
    ASSERT_TRUE(waitFor([&] { return (b = deckState(program, 1)).file == next; }, program.waitMs(30000)))
        << notable(program.log());
    // The position slider counts 100 frames a unit.
    auto moveA = [&](long frame) { program.command("slider deck_pos 0 " + std::to_string(frame / 100)); };
    moveA(0);
    // Three seconds of A played from its start: B still waits, however long they took.
    Deck a;
    ASSERT_TRUE(waitFor(
        [&] {
            a = deckState(program, 0);
            return a.position >= 3L * kRate && a.position < 10L * kRate;
        },
        program.waitMs(30000)))
        << "at " << a.position << "\n"
        << notable(program.log());
    b = deckState(program, 1);
    EXPECT_EQ(a.file, mine) << "the DJ's track stays";
    EXPECT_TRUE(a.playing) << "and is the one heard";
    EXPECT_FALSE(b.playing) << "the next track waits";
    EXPECT_EQ(b.file, next);
    screenshot(program, "program_controls_automix_waits.png");

    // At the end of A's track the transition starts: B plays and A takes the list's next track.
    moveA((kSongSeconds - 4L) * kRate);
    EXPECT_TRUE(waitFor(
        [&] {
            const Deck now = deckState(program, 0);
            return now.file == later && deckState(program, 1).playing;
        },
        program.waitMs(60000)))
        << notable(program.log());
    closeProgram(program);
}

}  // namespace
