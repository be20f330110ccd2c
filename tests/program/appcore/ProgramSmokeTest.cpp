// The real program, started on its own X server with a temporary home: start-up runs its
// steps in order and draws the default skin, two decks play generated tones through ALSA
// (the file plug-in, read back at a sound card's pace) and the crossfader moves the mix from
// one to the other, closing saves the settings and the library so that they load again; a card
// that takes only 48 kHz plays a deck at its pitch; and a screen too small for the program stops
// it without touching the user's files.

#include "AudioFixtures.h"
#include "LibraryFile.h"
#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToneMeasure.h"
#include "skin/gui/ZUPreferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::readLibrary;
using dravik::test::SavedLibrary;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr int kToneFrames = 4410;
// Both inside the equaliser's middle band, where it passes the tone unchanged.
constexpr double kLowHz = 1000, kHighHz = 1250;
constexpr double kToneAmplitude = 0.5;

// A stereo WAV of one sine tone, made by the ffmpeg tool.
std::string makeTone(const std::string& folder, const std::string& name, double hz, int seconds = 60) {
    const std::string path = folder + "/" + name;
    const std::string expr = std::to_string(kToneAmplitude) + "*sin(2*PI*" + std::to_string(hz) + "*t)";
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
        "aevalsrc=exprs=" + expr + "|" + expr + ":s=44100:d=" + std::to_string(seconds),
        "-c:a",
        "pcm_s16le",
        path};
    EXPECT_TRUE(dravik::test::runProgram(args)) << path;
    return path;
}

// The amplitude of one frequency in the left channel of frames [from, from + count).
double toneAmplitude(const std::vector<float>& stereo, size_t from, size_t count, double hz) {
    const double w = 2 * M_PI * hz / PacedAlsaCapture::kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = stereo[2 * (from + i)];
        re += x * std::cos(w * static_cast<double>(i));
        im -= x * std::sin(w * static_cast<double>(i));
    }
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

struct Mix {
    double low = 0, high = 0;
};

// The two tones in the last tenth of a second played.
Mix latestMix(PacedAlsaCapture& capture) {
    const std::vector<float> samples = capture.samples();
    const size_t frames = samples.size() / 2;
    if (frames < kToneFrames) return {};
    const size_t from = frames - kToneFrames;
    return {toneAmplitude(samples, from, kToneFrames, kLowHz), toneAmplitude(samples, from, kToneFrames, kHighHz)};
}

// Waits until the mix is what `ok` wants, then half a second of playing more, so that fades
// and the crossfader's glide are over; the mix then.
template <typename Pred>
Mix waitForMix(PacedAlsaCapture& capture, Pred ok, int timeoutMs) {
    if (!dravik::test::waitFor([&] { return ok(latestMix(capture)); }, timeoutMs)) return latestMix(capture);
    const size_t settled = capture.frames() + PacedAlsaCapture::kRate / 2;
    dravik::test::waitFor([&] { return capture.frames() >= settled; }, 10000);
    return latestMix(capture);
}

// The log's lines about the test's commands and errors, for failure messages.
std::string notableLines(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find("test:") != std::string::npos || line.find("rror") != std::string::npos) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The log's lines that say "error" in any case, leaving out the test's own commands: a clean
// run has none.
std::string errorLines(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // A GL library may set its own X error handler while the toolkit holds an error trap on the
        // main thread; the toolkit's warning about that is not an error of the program.
        const bool driverHandler =
            line.find("XSetErrorHandler() called with a GDK error trap pushed") != std::string::npos;
        if (lower.find("error") != std::string::npos && line.find("test: ") == std::string::npos && !driverHandler)
            out += line + "\n";
        start = end + 1;
    }
    return out;
}

double dB(double amplitude) {
    return 20 * std::log10(std::max(amplitude, 1e-9));
}

// A library file with the tracks in its database list, in this order, as the program's
// library writes it.
void writeLibrary(const std::string& path, const std::vector<std::string>& files) {
    ASSERT_TRUE(dravik::test::writeLibrary(path, static_cast<int>(files.size()), [&](int i, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString(files[i].c_str());
        track.tags[TagTitle] = ZUString(std::filesystem::path(files[i]).stem().c_str());
    }));
}

// The positions of the start-up's log lines, in the order they must come.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find("-- qvm: " + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "'" << line << "' missing or out of order";
        at = found;
    }
}

// Start-up names every upward slot it left empty; a complete start-up names none.
void expectEveryLinkInstalled(ProgramRun& program) {
    EXPECT_TRUE(program.waitForLog("every link installed", kStartMs));
    const std::string log = program.log();
    EXPECT_EQ(log.find("link missing:"), std::string::npos) << notableLines(log) << [&] {
        std::string lines;
        for (size_t at = log.find("link missing:"); at != std::string::npos; at = log.find("link missing:", at + 1))
            lines += log.substr(at, log.find('\n', at) - at) + "\n";
        return lines;
    }();
}

// Closes the program through its window, the question answered yes.
void closeProgram(ProgramRun& program) {
    expectEveryLinkInstalled(program);
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The last line holding `part`, "" without one.
std::string lastLine(const std::string& log, const std::string& part) {
    const size_t at = log.rfind(part);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

TEST(ProgramSmoke, PlaysTwoDecksAcrossTheCrossfaderAndSavesEverythingOnClose) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    std::filesystem::create_directories(home.file("music"));
    const std::string low = makeTone(home.file("music"), "low.wav", kLowHz);
    const std::string high = makeTone(home.file("music"), "high.wav", kHighHz);
    writeLibrary(data + "/Database/database.xml", {low, high});
    // An overlay list of the user's own, outside the program's folders.
    const std::string overlays = home.file("my-overlays.xml");
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("CurrentOverlaysFilename", overlays.c_str(), 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }

    PacedAlsaCapture capture(home.path());
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_DEBUG_LOG", "1"}});
    ASSERT_TRUE(program.waitForLog("initApp (after 'InitializeApplication')", kStartMs)) << program.log();
    expectInOrder(program.log(), {"initApp", "dbg1", "dbg11", "dbg12", "dbg2", "dbg3", "dbg5", "dbg5-1", "dbg5-2",
                                  "dbg5-3", "dbg6", "dbg7", "dbg8", "dbg9", "dbg10", "dbg11", "dbg12",
                                  "dbg13 (init finished ok)", "initApp (after 'InitializeApplication')"});

    // A picture of the screen before anything plays, to tell the later one from.
    const std::string before = home.file("before.png");
    ASSERT_TRUE(program.screenshot(before));

    // The mix starts on the first deck's side; a deck plays once its track is in. The
    // tracks come from the track table, which shows the library once the window draws.
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("slider crossfader -1 0");
    program.command("cursor playlist -100");
    program.command("click deck_load 0");
    program.command("cursor playlist 1");
    program.command("click deck_load 1");
    // The library learns each track's tempo once its deck has analysed it.
    ASSERT_TRUE(program.waitForLog("fn='" + low + "'", 60000)) << notableLines(program.log());
    ASSERT_TRUE(program.waitForLog("fn='" + high + "'", 60000)) << notableLines(program.log());
    program.command("click deck_play_pause 0");
    program.command("click deck_play_pause 1");
    const Mix left = waitForMix(
        capture, [](const Mix& m) { return m.low > 0.1; }, 30000);
    EXPECT_NEAR(dB(left.low), dB(kToneAmplitude), 1.0)
        << "the first deck at its file's level; " << capture.frames() << " frames played\n"
        << notableLines(program.log());
    EXPECT_LT(dB(left.high), dB(left.low) - 40) << "the second deck is crossfaded out";

    program.command("slider crossfader -1 127");
    const Mix right = waitForMix(
        capture, [](const Mix& m) { return m.high > 0.1 && m.low < 0.01; }, 30000);
    EXPECT_NEAR(dB(right.high), dB(left.low), 1.0) << "both decks at the same level, as their files are";
    EXPECT_LT(dB(right.low), dB(right.high) - 40) << "the first deck is crossfaded out";
    // The output's underruns since the start, as the benchmarks read them (the count depends
    // on the machine's load, so only its presence is certain here).
    const std::string underruns = dravik::test::ask(program, "probe underruns", "test: underruns ", 10000);
    EXPECT_NE(underruns, "?");
    EXPECT_GE(std::atol(underruns.c_str()), 0);

    screenshot(program, "program_two_decks_playing.png");
    EXPECT_NE(dravik::test::readTextFile(before),
              dravik::test::readTextFile(
                  (std::filesystem::path(DRAVIK_TEST_ARTIFACTS) / "program_two_decks_playing.png").string()))
        << "the picture shows the screen as it is now";
    closeProgram(program);
    EXPECT_NE(program.log().find("UninitializeApplication finished ok"), std::string::npos);
    EXPECT_EQ(errorLines(program.log()), "") << "a clean start, play and quit logs no error";

    // What closing saved loads again.
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    settings.loadAll();
    char skin[4096] = {};
    EXPECT_TRUE(settings.getValue("UserInterface", skin));
    EXPECT_STREQ(skin, "Ziro Vodud (2 decks)");
    // The browser's lists go back into the library file: the database list still holds both.
    const SavedLibrary library = readLibrary(data);
    EXPECT_EQ(library.rows, (std::vector<std::string>{low, high}));
    int value = -1;
    EXPECT_TRUE(settings.getValue("BrowserExpandedFavorites", value));
    EXPECT_TRUE(settings.getValue("VideoX", value)) << "the video window's place";
    EXPECT_TRUE(std::filesystem::exists(overlays)) << "the overlay list the settings name";
    for (const char* file : {"columns_currentlist.xml", "columns_sidelist.xml", "favorites.xml"})
        EXPECT_TRUE(std::filesystem::exists(data + "/Database/" + file)) << file;
    for (const char* file : {"fx_scanned.xml", "shortcuts_kb.xml", "shortcuts_midi.xml", "sampler.xml"})
        EXPECT_TRUE(std::filesystem::exists(data + "/Settings/" + file)) << file;
}

// A card that does not take 44.1 kHz: the program plays a deck through it at the track's pitch
// (the device edge converts with its place carried from buffer to buffer, so the pitch does not
// hang on how the buffer size rounds).
TEST(ProgramSmoke, ACardThatTakesOnly48kHzPlaysADeckAtItsPitch) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    std::filesystem::create_directories(home.file("music"));
    const std::string tone = makeTone(home.file("music"), "tone.wav", kLowHz);
    writeLibrary(data + "/Database/database.xml", {tone});

    PacedAlsaCapture capture(home.path(), 48000);
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_TRUE(program.waitForLog("is 48000Hz and should've been 44100Hz", 10000)) << "the card keeps its rate";
    program.command("slider crossfader -1 0");
    program.command("cursor playlist -100");
    program.command("click deck_load 0");
    ASSERT_TRUE(program.waitForLog("fn='" + tone + "'", 60000)) << notableLines(program.log());
    program.command("click deck_play_pause 0");
    // Two seconds of the tone as the card played them, once it sounds.
    ASSERT_TRUE(dravik::test::waitFor(
        [&] {
            const std::vector<float> s = capture.samples();
            return s.size() >= 2 * 4800 && std::fabs(*std::max_element(s.end() - 2 * 4800, s.end())) > 0.1f;
        },
        60000))
        << notableLines(program.log());
    const size_t from = capture.frames() + 4800;  // past the fades
    const size_t frames = 2 * 48000;
    ASSERT_TRUE(dravik::test::waitFor([&] { return capture.frames() >= from + frames; }, 60000));
    const std::vector<float> played = capture.samples();
    const double hz = dravik::test::toneFrequency(played.data() + 2 * from, static_cast<long>(frames), 2, 48000);
    EXPECT_NEAR(hz / kLowHz, 1.0, 2e-5) << hz << " Hz";
    std::printf("a %.0f Hz tone played at %.4f Hz on the 48 kHz card\n", kLowHz, hz);
    closeProgram(program);
}

// Deck A's line input in pass-through, as a controller switches it on (the shipped skins have no
// button for it): a tone the card captures plays out of the card whole, without a frame lost or
// repeated, once the input's start-up fill has passed. The card's capture brings its input as fast as the program
// asks for it, so the program's input FIFO holds it to the output's pace.
constexpr int kKeyLineInA = 'z';

TEST(ProgramSmoke, ALineInputPlaysTheCardsInputThroughWhole) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    std::filesystem::create_directories(data + "/Settings");
    std::filesystem::create_directories(home.file("music"));
    // A library of one track, so that no dialog asks for tracks to add.
    writeLibrary(data + "/Database/database.xml", {makeTone(home.file("music"), "tone.wav", kHighHz)});
    {
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("RoutingInDeckA", 1, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    // A key for deck A's line input, which no shipped skin has a button for.
    dravik::test::writeTextFile(data + "/Settings/shortcuts_kb.xml",
                                "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                "<settings version=\"2\">\n"
                                "<shortcut_kb action=\"deck_analogin\" deck=\"0\" keys=\"1\">\n"
                                "\t<key code=\"" +
                                    std::to_string(kKeyLineInA) +
                                    "\" shift=\"0\" ch=\"0\" />\n"
                                    "</shortcut_kb>\n"
                                    "</settings>\n");
    // A minute of the tone, more than the program takes in.
    const std::string input = home.file("input.raw");
    {
        std::vector<float> tone(2 * 60 * static_cast<size_t>(PacedAlsaCapture::kRate));
        for (size_t i = 0; i < tone.size() / 2; i++)
            tone[2 * i] = tone[2 * i + 1] = static_cast<float>(
                kToneAmplitude * std::sin(2 * M_PI * kLowHz * static_cast<double>(i) / PacedAlsaCapture::kRate));
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 4));
    }

    PacedAlsaCapture capture(home.path(), 0, input);
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.command("slider crossfader -1 0");
    // On by the key, off by the controller, on again by the key: the key turns over the state
    // whatever switched it last.
    const std::string key = "keycode " + std::to_string(kKeyLineInA) + " 0";
    program.command(key);
    program.command("controller setDeckAnalogIn 0 0");
    ASSERT_TRUE(program.waitForLog("test: controller command setDeckAnalogIn done", 20000)) << program.log();
    program.command(key);
    // The tone as the card played it, once it sounds: two seconds past the fades.
    constexpr size_t kLook = 4410;
    ASSERT_TRUE(dravik::test::waitFor(
        [&] {
            const std::vector<float> s = capture.samples();
            return s.size() >= 2 * kLook && std::fabs(*std::max_element(s.end() - 2 * kLook, s.end())) > 0.1f;
        },
        60000))
        << notableLines(program.log());
    const size_t from = capture.frames() + PacedAlsaCapture::kRate / 2;
    const size_t frames = 2 * PacedAlsaCapture::kRate;
    ASSERT_TRUE(dravik::test::waitFor([&] { return capture.frames() >= from + frames; }, 60000));
    const std::vector<float> played = capture.samples();
    dravik::test::PhaseJumps jumps(PacedAlsaCapture::kRate, kLowHz, 10, 0);
    jumps.feed(played.data() + 2 * from, static_cast<long>(frames), 2);
    EXPECT_LT(jumps.largest(), jumps.turn() / 4) << "a frame lost or repeated";
    const double hz =
        dravik::test::toneFrequency(played.data() + 2 * from, static_cast<long>(frames), 2, PacedAlsaCapture::kRate);
    EXPECT_NEAR(hz / kLowHz, 1.0, 2e-5) << hz << " Hz";
    // The line input on and well: the window says nothing of the devices.
    screenshot(program, "program_line_input_on.png");
    EXPECT_EQ(program.log().find("test: background text 'The line input"), std::string::npos);
    closeProgram(program);
    EXPECT_EQ(errorLines(program.log()), "");
}

// An output device whose writes fail (a file plug-in writing to a full disk in front of the
// paced card), then gone (its folder gone, it fails at once), then back (a folder to write in): the
// program goes on, says in the window that the output is gone while it is, opens it again once it
// answers and plays on, and logs the trouble once and its end once.
TEST(ProgramSmoke, AnOutputDeviceGoneIsSaidInTheWindowAndOpenedAgainOnceItIsBack) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    std::filesystem::create_directories(home.file("music"));
    writeLibrary(data + "/Database/database.xml", {makeTone(home.file("music"), "tone.wav", kHighHz)});
    PacedAlsaCapture capture(home.path());
    const std::string card = home.file("card");
    std::filesystem::create_directories(card);
    std::filesystem::create_symlink("/dev/full", card + "/out.raw");
    dravik::test::writeTextFile(home.file(".asoundrc"),
                                "pcm.dravikout {\n"
                                "    type file\n"
                                "    slave.pcm {\n"
                                "        type file\n"
                                "        slave.pcm \"null\"\n"
                                "        file \"" +
                                    home.file("played.pcm") +
                                    "\"\n"
                                    "        format \"raw\"\n"
                                    "    }\n"
                                    "    file \"" +
                                    card +
                                    "/out.raw\"\n"
                                    "    format \"raw\"\n"
                                    "    hint { show on description \"test output\" }\n"
                                    "}\n");
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("audio device: the output device dravikout is gone", 30000))
        << notableLines(program.log());
    // Gone: its folder goes, so it no longer opens. At once, by a rename: the program, opening the
    // device again every quarter second, makes its file anew, which a removal of the folder's files
    // one by one could find and then fail on.
    std::filesystem::rename(card, card + "-gone");
    std::error_code ignored;
    std::filesystem::remove_all(card + "-gone", ignored);
    ASSERT_TRUE(program.waitForLog("test: background text 'Audio output gone: waiting'", 30000))
        << notableLines(program.log());
    screenshot(program, "program_output_device_gone.png");
    // Back: it plays on, and the window says nothing more.
    std::filesystem::create_directories(card);
    ASSERT_TRUE(program.waitForLog("audio device: the output device dravikout is back", 30000))
        << notableLines(program.log());
    const size_t played = capture.frames();
    ASSERT_TRUE(dravik::test::waitFor([&] { return capture.frames() > played + PacedAlsaCapture::kRate; }, 30000));
    const std::string log = program.log();
    EXPECT_EQ(log.substr(log.rfind("test: background text")).substr(0, 24), "test: background text ''");
    closeProgram(program);
    size_t said = 0;
    const std::string gone = "the output device dravikout is gone; it opens again";
    for (size_t at = log.find(gone); at != std::string::npos; at = log.find(gone, at + 1))
        said++;
    EXPECT_EQ(said, 1u) << "said once";
    EXPECT_EQ(errorLines(program.log()), "");
}

TEST(ProgramSmoke, AFirstStartListsTheDemoSongsOnce) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    {
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("demo songs added to the library:", kStartMs)) << program.log();
        // The first song, from the track table, loaded and analysed.
        program.command("cursor playlist -100");
        program.command("click deck_load 0");
        EXPECT_TRUE(program.waitForLog("fn='" + data + "/DemoSongs/", 60000)) << notableLines(program.log());
        // The analysis's record of the song (the load's says it was played).
        EXPECT_TRUE(program.waitForLog("playedInThisSession=0", 90000)) << notableLines(program.log());
        // The deck's displays follow within a few frames.
        program.pause(2000);
        screenshot(program, "program_first_start.png");
        closeProgram(program);
        EXPECT_NE(program.log().find("ZUPulseLocker trying to reloadUser"), std::string::npos)
            << "the music service's client starts";
    }
    std::vector<std::string> demoSongs;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/DemoSongs"))
        demoSongs.push_back(entry.path().string());
    std::sort(demoSongs.begin(), demoSongs.end());
    ASSERT_GE(demoSongs.size(), 3u);
    EXPECT_EQ(readLibrary(data).rows, demoSongs);

    // The second start with the music service turned off in the settings.
    {
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        ASSERT_TRUE(settings.loadAll());
        settings.setValue("DisablePulselocker", 1, 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    {
        VirtualScreen screen(1920, 1200);
        ProgramRun program(home.path(), screen);
        EXPECT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        closeProgram(program);
        EXPECT_EQ(program.log().find("load default content"), std::string::npos) << "only a first start";
        EXPECT_EQ(program.log().find("ZUPulseLocker"), std::string::npos) << "no client of a service turned off";
    }
    const SavedLibrary library = readLibrary(data);
    EXPECT_EQ(library.rows, demoSongs);
    EXPECT_EQ(library.tracks, static_cast<int>(demoSongs.size()));
}

// Not a first start, and nothing in the current list: start-up asks for songs. Closing the
// window while it asks ends the question first, then closes as usual.
TEST(ProgramSmoke, ClosingWhileStartUpAsksForSongsClosesCleanly) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("FAddDialog", kStartMs)) << program.log();
    // The dialog's own loop runs the commands from then on; the dialog shows within a moment.
    program.pause(2000);
    screenshot(program, "program_add_songs_dialog.png");
    closeProgram(program);
    const std::string log = program.log();
    EXPECT_NE(log.find("closing after the open dialogs"), std::string::npos) << notableLines(log);
    EXPECT_NE(log.find("UninitializeApplication finished ok"), std::string::npos) << notableLines(log);
}

std::string trackElement(int id) {
    return "<track id=\"" + std::to_string(id) + "\" fnam=\"/music/" + std::to_string(id) + ".mp3\" titl=\"Song " +
           std::to_string(id) + "\" />\n";
}

// Sampler banks whose first slot holds a short tone: loading it looks its file up in the library.
void writeSamplerBanks(const std::string& data, const std::string& home) {
    std::filesystem::create_directories(data + "/Settings");
    const std::string tone = makeTone(home, "sample.wav", kLowHz, 2);
    dravik::test::writeTextFile(
        data + "/Settings/sampler.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sampler version=\"2\">\n<sample index=\"1\" "
        "file=\"" +
            tone +
            "\" beats=\"4\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"100\" />\n"
            "</sampler>\n");
}

// A library read slowly (the test holds its reading before each track while a gate file exists):
// the skin draws and says so, the sampler banks wait for the library without holding up
// start-up, and the lists fill once it is read. Closed meanwhile, the program saves none of it.
TEST(ProgramSmoke, TheSkinRunsWhileTheLibraryIsReadAndAQuitMeanwhileSavesNothing) {
    for (const bool quit : {false, true}) {
        TempDir home;
        const std::string data = dataFolder(home.path());
        std::filesystem::create_directories(data + "/Database");
        writeSamplerBanks(data, home.path());
        const std::string file = data + "/Database/database.xml";
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<database version=\"1\">\n<tracks>\n" +
                                 trackElement(0) + trackElement(1) + trackElement(2) +
                                 "</tracks>\n<lists>\n  <list name=\"Database\" type=\"200\" subtype=\"-1\" "
                                 "cursor=\"0\">\n    <item id=\"0\"/>\n    <item id=\"1\"/>\n    <item id=\"2\"/>\n"
                                 "  </list>\n</lists>\n</database>\n";
        dravik::test::writeTextFile(file, text);
        const std::string gate = home.file("library-gate");
        dravik::test::writeTextFile(gate, "");
        VirtualScreen screen(1920, 1080);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_LIBRARY_GATE", gate}});
        const std::string answer = "test: text background_tasks_remaining -1 '";
        std::string shown;
        dravik::test::waitFor(
            [&] {
                shown = dravik::test::ask(program, "early probe text background_tasks_remaining -1", answer, 10000);
                return shown.rfind("Loading the library: ", 0) == 0;
            },
            kStartMs);
        EXPECT_EQ(shown.rfind("Loading the library: ", 0), 0u) << shown << "\n" << notableLines(program.log());
        EXPECT_NE(program.log().find("every link installed"), std::string::npos) << "start-up went on";
        EXPECT_EQ(program.log().find("library ready"), std::string::npos);
        if (quit) {
            program.command("early close");
            EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
            const std::string log = program.log();
            EXPECT_NE(log.find("reading db stopped"), std::string::npos) << notableLines(log);
            EXPECT_EQ(log.find("db written"), std::string::npos) << notableLines(log);
            EXPECT_EQ(dravik::test::readTextFile(file), text);
            continue;
        }
        std::filesystem::create_directories(DRAVIK_TEST_ARTIFACTS);
        const std::string shot = std::string(DRAVIK_TEST_ARTIFACTS) + "/program_library_loading.png";
        EXPECT_TRUE(program.runAndWait("early shot " + shot, "test: screenshot " + shot + " saved")) << shot;
        std::filesystem::remove(gate);
        ASSERT_TRUE(program.waitForLog("library ready", 60000)) << notableLines(program.log());
        dravik::test::waitFor(
            [&] {
                return dravik::test::ask(program, "probe text background_tasks_remaining -1", answer, 10000) == "'";
            },
            20000);
        EXPECT_EQ(dravik::test::tableRows(program, "playlist", 20000), 3);
        screenshot(program, "program_library_read.png");
        closeProgram(program);
        const SavedLibrary saved = readLibrary(data);
        EXPECT_EQ(saved.rows, (std::vector<std::string>{"/music/0.mp3", "/music/1.mp3", "/music/2.mp3"}));
    }
}

// A named pipe in the library file's place (once start-up waited in its open for good, and the
// sampler banks on the main thread for the library): start-up goes on and says so, the program
// closes, and the pipe is still there.
TEST(ProgramSmoke, ALibraryFileThatIsNoRegularFileIsNeitherReadNorSavedOver) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    writeSamplerBanks(data, home.path());
    const std::string file = data + "/Database/database.xml";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("library ready", kStartMs)) << notableLines(program.log());
    EXPECT_TRUE(program.waitForLog("test: message 'The library file \"" + file + "\" is not a regular file", 20000))
        << notableLines(program.log());
    closeProgram(program);
    const std::string log = program.log();
    EXPECT_NE(log.find("not saving the library over"), std::string::npos) << notableLines(log);
    EXPECT_NE(log.find("UninitializeApplication finished ok"), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The settings files start-up reads from the data folder (besides the library file).
const std::vector<std::string> kSettingsFiles = {
    "Settings/preferences.xml",         "Settings/shortcuts_kb.xml",     "Settings/shortcuts_midi.xml",
    "Settings/fx_scanned.xml",          "Settings/sampler.xml",          "Database/favorites.xml",
    "Database/columns_currentlist.xml", "Database/columns_sidelist.xml",
};

// Named pipes at the places of the files start-up reads from the data folder (each once kept it
// waiting in an open for a writer, for good): start-up goes on as without them and tells the user
// of the settings files among them, the window shows, the close asks about those files (the
// session's changes in them would be lost), a quit without them ends the program, and every pipe
// is still there.
TEST(ProgramSmoke, SettingsFilesThatAreNoRegularFilesAreNeitherReadNorSavedOverAndSaid) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::vector<std::string> files = kSettingsFiles;
    files.push_back("Overlays/default.xml");
    files.push_back("Controllers/pipe.js");
    for (const std::string& file : files) {
        const std::string path = data + "/" + file;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    }
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << notableLines(program.log());
    // The banks are read with the library, a moment after the rest.
    EXPECT_TRUE(program.waitForLog("told the user that '" + data + "/Settings/sampler.xml'", 20000))
        << notableLines(program.log());
    screenshot(program, "program_settings_files_are_pipes.png");
    expectEveryLinkInstalled(program);
    program.command("answer yes");
    program.command("later close");
    ASSERT_TRUE(program.waitForLog("asking whether to try", 120000)) << notableLines(program.log());
    program.command("button Quit Without Saving");
    EXPECT_EQ(program.waitForExit(60000), 1) << notableLines(program.log());
    const std::string log = program.log();
    EXPECT_NE(log.find("UninitializeApplication finished ok"), std::string::npos) << notableLines(log);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string path = data + "/" + file;
        EXPECT_NE(log.find("'" + path + "' is not a regular file"), std::string::npos) << notableLines(log);
        const bool settings = file.rfind("Controllers/", 0) != 0;
        EXPECT_EQ(log.find("told the user that '" + path + "' could not be read nor saved") != std::string::npos,
                  settings);
        EXPECT_EQ(log.find("not saved at close: '" + path + "'") != std::string::npos, settings);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

// Damaged files at the places of the files start-up reads from the data folder (each was read as
// nothing and then saved over at the close, so what it held was lost): each is kept beside
// itself before anything saves over it.
TEST(ProgramSmoke, DamagedSettingsFilesAreKeptBeforeTheCloseSavesOverThem) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::vector<std::string>& files = kSettingsFiles;
    const std::string damaged = "<?xml version=\"1.0\"?>\n<settings><entry name=\"cut off";
    for (const std::string& file : files) {
        const std::string path = data + "/" + file;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        dravik::test::writeTextFile(path, damaged);
    }
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << notableLines(program.log());
    closeProgram(program);
    const std::string log = program.log();
    EXPECT_NE(log.find("UninitializeApplication finished ok"), std::string::npos) << notableLines(log);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string path = data + "/" + file;
        EXPECT_EQ(dravik::test::readTextFile(path + ".damaged"), damaged);
        EXPECT_NE(log.find("a copy is kept in '" + path + ".damaged'"), std::string::npos) << notableLines(log);
    }
}

// A second copy of the program on the same data folder says that the program runs already and
// ends before it touches any of the user's files; a copy that was killed leaves no lock behind.
TEST(ProgramSmoke, ASecondCopyOnTheSameDataFolderEndsAndTouchesNothing) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    VirtualScreen screen(1920, 1080);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    auto stores = [&] {
        std::string listing;
        for (const char* folder : {"/Database", "/Settings"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data + folder))
                listing += entry.path().string() + " " +
                           std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + " " +
                           std::to_string(entry.last_write_time().time_since_epoch().count()) + "\n";
        return listing;
    };
    ProgramRun first(home.path(), screen);
    ASSERT_TRUE(first.waitForLog("start-up's one-shot work done", kStartMs)) << first.log();
    ASSERT_TRUE(first.waitForLog("demo songs added to the library:", kStartMs)) << first.log();
    // The running copy saves the library once the demo songs are in; the stores stand still after.
    ASSERT_TRUE(first.waitForLog("library saved while running", 60000)) << first.log();
    const std::string before = stores();
    {
        ProgramRun second(home.path(), screen);
        EXPECT_GE(second.waitForExit(kStartMs), 0) << "it ends by itself: " << second.log();
        const std::string log = second.log();
        EXPECT_NE(log.find("test: message 'DRAVIK 3 LE is already running."), std::string::npos) << log;
        EXPECT_EQ(log.find("initApp"), std::string::npos) << log;
        EXPECT_EQ(log.find("db written"), std::string::npos) << log;
    }
    EXPECT_EQ(stores(), before);
    const int rows = dravik::test::tableRows(first, "playlist", 20000);
    EXPECT_GT(rows, 0);
    // Killed, the first copy holds nothing any more; a new copy starts and finds the library as
    // the first had it when it last saved (a killed copy saves nothing).
    kill(first.pid(), SIGKILL);
    EXPECT_EQ(first.waitForExit(20000), -1);
    ProgramRun third(home.path(), screen);
    ASSERT_TRUE(third.waitForLog("start-up's one-shot work done", kStartMs)) << third.log();
    EXPECT_EQ(third.log().find("already running"), std::string::npos);
    closeProgram(third);
}

TEST(ProgramSmoke, AScreenTooSmallStopsStartUpAndOverwritesNothing) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Settings");
    std::filesystem::create_directories(data + "/Database");
    const std::string settings = data + "/Settings/preferences.xml";
    const std::string library = data + "/Database/database.xml";
    dravik::test::writeTextFile(settings, "the user's settings");
    dravik::test::writeTextFile(library, "the user's library");

    VirtualScreen screen(899, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_DEBUG_LOG", "1"}});
    EXPECT_EQ(program.waitForExit(kStartMs), 0) << program.log();
    const std::string log = program.log();
    EXPECT_NE(log.find("test: message '"), std::string::npos) << "the user is told why";
    EXPECT_EQ(log.find("dbg1\n"), std::string::npos) << "nothing past the screen check ran";
    EXPECT_NE(log.find("UninitializeApplication finished ok"), std::string::npos);
    EXPECT_EQ(dravik::test::readTextFile(settings), "the user's settings");
    EXPECT_EQ(dravik::test::readTextFile(library), "the user's library");
}

// What start-up leaves in the slots of the lower libraries acts in the running program: the Help
// menu, the video crossfader, a controller's reverse, brake, reload, tempo and browsing
// commands, the tempo window opened from the tempo display and the controller list.
TEST(ProgramSmoke, EveryLinkActsInTheRunningProgram) {
    TempDir home;
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen, {{"DRAVIK_TEST_MIDI", "1"}});
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    expectEveryLinkInstalled(program);

    EXPECT_TRUE(program.runAndWait("menu about", "test: message '")) << notableLines(program.log());

    // The video crossfader follows its slider (and, locked, the audio one).
    for (const auto& [position, shown] : {std::pair{0, "0.000"}, {127, "1.000"}, {63, "0.496"}}) {
        program.command("slider cf_video -1 " + std::to_string(position));
        EXPECT_TRUE(program.runAndWait("probe videofader", "test: videofader "));
        EXPECT_EQ(lastLine(program.log(), "test: videofader "), std::string("test: videofader ") + shown);
    }

    // Reverse and brake pressed by a controller reach the controllers' notifications.
    for (const char* command : {"deckReverse 0 -1", "deckBrake 1 -1"})
        ASSERT_TRUE(program.runAndWait(std::string("controller ") + command, "test: controller command deck"));
    EXPECT_TRUE(program.runAndWait("probe notification reverse 0", "test: notification reverse 0 = 1"));
    EXPECT_TRUE(program.runAndWait("probe notification brake 1", "test: notification brake 1 = 1"));
    EXPECT_TRUE(program.runAndWait("probe notification brake 0", "test: notification brake 0 = 0"));
    ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
    EXPECT_TRUE(program.runAndWait("probe notification brake 1", "test: notification brake 1 = 0"));

    // The reload button's command re-initialises the controllers in the tick.
    EXPECT_TRUE(program.runAndWait("controller reloadMidi -1", "controllers re-initialised"))
        << notableLines(program.log());
    // The skin's reload command loads the skin again on the main thread while the tick goes on:
    // the commands that follow are done, and the skin is whole once it is drawn again.
    constexpr const char* kSkinDrawn = "skin drawn with its new textures";
    const size_t drawnBefore = dravik::test::countOf(program.log(), kSkinDrawn);
    ASSERT_TRUE(program.runAndWait("controller reloadSkin -1", "* * * ZUMainFrame::loadSkin * * *"))
        << notableLines(program.log());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"))
            << notableLines(program.log());
    EXPECT_TRUE(program.runAndWait("probe notification brake 1", "test: notification brake 1 = 0"));
    ASSERT_TRUE(dravik::test::waitFor([&] { return dravik::test::countOf(program.log(), kSkinDrawn) > drawnBefore; },
                                      program.waitMs(20000)))
        << notableLines(program.log());
    screenshot(program, "program_skin_reloaded_by_controller.png");
    // A device's pitch-fader messages, through the shipped generic mapping, move the deck's pitch
    // (the controllers and the skin were both loaded again above). A controller that was just
    // opened waits for its identity reply (some seconds) before a script serves it: until then its
    // messages are only MIDI shortcuts. Served once the script's start ran.
    const auto servedSinceReload = [&] {
        const std::string log = program.log();
        return log.find("js debug 'Generic 2-Deck MIDI: controller ", log.rfind("controllers re-initialised")) !=
               std::string::npos;
    };
    ASSERT_TRUE(dravik::test::waitFor(servedSinceReload, program.waitMs(20000))) << notableLines(program.log());
    ASSERT_TRUE(program.runAndWait("midilatency 0 5", "test: controller latency drawing"))
        << notableLines(program.log());
    EXPECT_NE(lastLine(program.log(), "test: controller latency").find(" n=5 "), std::string::npos)
        << lastLine(program.log(), "test: controller latency");
    EXPECT_NE(lastLine(program.log(), "test: controller latency").find("(0 lost)"), std::string::npos)
        << notableLines(program.log());

    // A click on the tempo display opens the tempo window; a controller's save closes it.
    program.command("click deck_bpm 0");
    EXPECT_TRUE(program.runAndWait("windows", "test: windows shown:"));
    EXPECT_NE(lastLine(program.log(), "test: windows shown:").find("'BPM'"), std::string::npos)
        << notableLines(program.log());
    screenshot(program, "program_tempo_window.png");
    ASSERT_TRUE(program.runAndWait("controller deckSaveBpm 0 127", "test: controller command deckSaveBpm done"));
    program.pause(500);
    EXPECT_TRUE(program.runAndWait("windows", "test: windows shown:"));
    EXPECT_EQ(lastLine(program.log(), "test: windows shown:").find("'BPM'"), std::string::npos)
        << notableLines(program.log());

    // A controller's add button: the add dialog goes to the main thread and the tick goes on
    // while it waits for the user (a controller's next command is done), whose Cancel closes it.
    ASSERT_TRUE(program.runAndWait("controller listAdd -1", "test: controller command listAdd done"))
        << notableLines(program.log());
    const auto addDialogShown = [&] {
        return program.runAndWait("windows", "test: windows shown:") &&
               lastLine(program.log(), "test: windows shown:").find("'Add tracks'") != std::string::npos;
    };
    EXPECT_TRUE(dravik::test::waitFor(addDialogShown, 20000)) << notableLines(program.log());
    screenshot(program, "program_add_dialog_from_controller.png");
    EXPECT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
    EXPECT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
    program.command("button Cancel");
    EXPECT_TRUE(dravik::test::waitFor([&] { return !addDialogShown(); }, 20000)) << notableLines(program.log());

    // With the browser focused, a controller's cursor command moves its cursor (to "User Lists",
    // the sixth line) and the deck's load command opens or closes the line there, loading nothing.
    constexpr int kUserListsLine = 5;
    ASSERT_TRUE(program.runAndWait("controller lbBrowserSelect 1", "test: controller command lbBrowserSelect done"));
    ASSERT_TRUE(program.runAndWait("probe browser", "test: browser cursor"));
    const std::string before = lastLine(program.log(), "test: browser cursor");
    EXPECT_NE(before.find(", focused"), std::string::npos) << before;
    const int cursor = std::atoi(before.c_str() + std::string("test: browser cursor ").size());
    ASSERT_TRUE(program.runAndWait("controller lbMoveCursor " + std::to_string(kUserListsLine - cursor),
                                   "test: controller command lbMoveCursor done"));
    ASSERT_TRUE(program.runAndWait("probe browser", "test: browser cursor"));
    const std::string moved = lastLine(program.log(), "test: browser cursor");
    EXPECT_EQ(moved.rfind("test: browser cursor " + std::to_string(kUserListsLine) + " of ", 0), 0u) << moved;
    ASSERT_TRUE(program.runAndWait("controller deckLBLoad 0", "test: controller command deckLBLoad done"));
    ASSERT_TRUE(program.runAndWait("probe browser", "test: browser cursor"));
    const std::string toggled = lastLine(program.log(), "test: browser cursor");
    EXPECT_NE(moved.find(", open") == std::string::npos, toggled.find(", open") == std::string::npos)
        << moved << " / " << toggled;
    EXPECT_NE(toggled.find(", focused"), std::string::npos) << toggled;
    EXPECT_EQ(program.log().find("requesting loading track"), std::string::npos) << "no deck loaded";

    // Typed into the search box, then a controller's stop, which runs in the tick: the box, which is
    // the main thread's, shows its placeholder again and has given the keyboard to the track table.
    const auto searchBox = [&](const std::string& shown) {
        return dravik::test::waitFor(
            [&] {
                return program.runAndWait("probe edit et_search", "test: edit et_search") &&
                       lastLine(program.log(), "test: edit et_search") == "test: edit et_search " + shown;
            },
            20000);
    };
    program.command("keycode 32 0");  // Space gives the search box the keyboard
    program.command("keycode 102 0");
    EXPECT_TRUE(searchBox("'f', focused")) << lastLine(program.log(), "test: edit et_search");
    ASSERT_TRUE(program.runAndWait("controller searchStop -1", "test: controller command searchStop done"));
    EXPECT_TRUE(searchBox("'Search...'")) << lastLine(program.log(), "test: edit et_search");

    // Help > Preferences... shows the settings with the list of connected controllers (none here).
    program.command("menu preferences");
    EXPECT_TRUE(program.runAndWait("listbox 10127", "test: list box 10127 has ")) << notableLines(program.log());
    screenshot(program, "program_preferences.png");
    closeProgram(program);
}

// The text of an XML attribute.
std::string xmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The shipped skin under another name, in the user's skins folder, with a script of its own.
void writeUserSkin(const std::string& data, const std::string& name, const std::string& script,
                   const std::string& onInit, const std::string& onNotification) {
    const std::filesystem::path shipped = std::filesystem::path(DRAVIK_SOURCE_TREE) / "resources/skins";
    const std::filesystem::path skins = data + "/Skins";
    std::filesystem::create_directories(skins);
    for (const auto& entry : std::filesystem::directory_iterator(shipped))
        if (entry.path().extension() == ".png")
            std::filesystem::copy_file(entry.path(), skins / entry.path().filename());
    std::string xml = dravik::test::readTextFile((shipped / "ziro-vodud.xml").string());
    const std::string shippedName = "skinname=\"Ziro Vodud (2 decks)\"";
    const size_t at = xml.find(shippedName);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, shippedName.size(),
                "skinname=\"" + name + "\" jscode=\"" + xmlAttribute(script) + "\" oninit=\"" + xmlAttribute(onInit) +
                    "\" onnotificationreceived=\"" + xmlAttribute(onNotification) + "\"");
    dravik::test::writeTextFile((skins / "hostile.xml").string(), xml);
}

// A skin's script as an attacker writes it, in the running program: its pauses are cut short,
// it writes the program's own settings only, it learns no address of the program's, and once
// it runs too long it is switched off (the user is told) while the program goes on.
TEST(ProgramSmoke, AHostileSkinScriptIsHeldInBoundsAndSwitchedOff) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    writeLibrary(data + "/Database/database.xml", {"/music/a track.mp3"});
    writeUserSkin(data, "Hostile", "function report(what, value) { debug(what + ' ' + value); }",
                  "report('engine', thisPointerParent);"
                  "setSetting('DisablePulselocker', 1); setSetting('BroadcastPass', 'stolen');"
                  "for (var i = 0; i < 100; ++i) setSetting('Invented' + i, i);"
                  "setSetting('VideoX', 40); report('videox', getSetting('VideoX'));"
                  "var t = Date.now(); for (var n = 0; n < 10; ++n) call('sleep', 1000);"
                  "report('slept', Date.now() - t);",
                  "if (name == 'brake' && param1 == 1) { report('spinning', deck); for (;;) {} }");
    {
        std::filesystem::create_directories(data + "/Settings");
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        settings.setValue("UserInterface", "Hostile [u]", 0, false, false);
        ASSERT_TRUE(settings.saveAll());
    }
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("js debug 'slept ", 20000)) << program.log();
    std::string log = program.log();
    const int slept = std::atoi(lastLine(log, "js debug 'slept ").substr(std::strlen("js debug 'slept ")).c_str());
    EXPECT_GE(slept, 190);
    EXPECT_LT(slept, program.waitMs(900))
        << "ten pauses of a second asked for; 100 ms each at most, 200 ms in one call";
    EXPECT_NE(log.find("pauses past 200 ms in one call into the script are skipped"), std::string::npos);
    const std::string engine = lastLine(log, "js debug 'engine ");
    EXPECT_TRUE(std::regex_search(engine, std::regex("^js debug 'engine 0x[0-9a-f]{16}'$"))) << engine;
    EXPECT_EQ(lastLine(log, "js debug 'videox "), "js debug 'videox 40'");
    for (const char* key : {"DisablePulselocker", "BroadcastPass", "Invented0", "Invented99"})
        EXPECT_NE(log.find(std::string("js setSetting: the setting '") + key + "' is not open to scripts"),
                  std::string::npos)
            << key;

    // A brake pressed sends the skin script a notification it loops on.
    ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
    EXPECT_TRUE(
        program.waitForLog("test: message 'The skin's script took too long to run and was switched off.'", 20000))
        << notableLines(program.log());
    // The program goes on, the script left out of it.
    ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
    EXPECT_TRUE(program.runAndWait("probe notification brake 1", "test: notification brake 1 = 0"));
    screenshot(program, "program_hostile_skin_script.png");
    closeProgram(program);
    log = program.log();
    EXPECT_EQ(dravik::test::countOf(log, "js debug 'spinning"), 1u);
    EXPECT_EQ(dravik::test::countOf(log, "the skin's script ran too long and was switched off"), 1u);

    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    ASSERT_TRUE(settings.loadAll());
    int value = -1;
    EXPECT_TRUE(settings.getValue("VideoX", value));
    EXPECT_EQ(settings.getValueType("Invented0"), kPreferenceAbsent);
    EXPECT_FALSE(settings.getValue("DisablePulselocker", value) && value == 1);
    char text[4096] = {};
    EXPECT_FALSE(settings.getValue("BroadcastPass", text) && std::string(text) == "stolen");
}

// The program's peak resident memory in MB since peakReset, from the kernel's count.
void peakReset(pid_t pid) {
    if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
long peakMB(pid_t pid) {
    const std::string status = dravik::test::readTextFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6) / 1024;
}

void writeSettings(const std::string& data, const std::vector<std::pair<const char*, const char*>>& values) {
    std::filesystem::create_directories(data + "/Settings");
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    for (const auto& [key, value] : values)
        settings.setValue(key, value, 0, false, false);
    ASSERT_TRUE(settings.saveAll());
}

// A skin's script that asks for a gigabyte in one call, in the running program: the call is
// refused at once, without the gigabyte, the script is switched off and the user told.
TEST(ProgramSmoke, ASkinScriptAskingForAGigabyteIsSwitchedOffAtOnce) {
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"a gibibyte typed array filled", "new Uint8Array(2 ** 30).fill(1)"},
        {"a character repeated 2^30 times", "'x'.repeat(2 ** 30)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string data = dataFolder(home.path());
        std::filesystem::create_directories(data + "/Database");
        writeLibrary(data + "/Database/database.xml", {"/music/a track.mp3"});
        writeUserSkin(data, "Hostile", "", "",
                      std::string("if (name == 'brake' && param1 == 1) { debug('grabbing'); var big = ") + c.body +
                          "; debug('grabbed ' + big.length); }");
        writeSettings(data, {{"UserInterface", "Hostile [u]"}});
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
        peakReset(program.pid());
        const long peakBefore = peakMB(program.pid());
        ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
        EXPECT_TRUE(
            program.waitForLog("test: message 'The skin's script used too much memory and was switched off.'", 20000))
            << notableLines(program.log());
        EXPECT_LT(peakMB(program.pid()) - peakBefore, 256) << "far from the gigabyte asked for";
        ASSERT_TRUE(program.runAndWait("controller deckBrake 1 -1", "test: controller command deckBrake done"));
        closeProgram(program);
        const std::string log = program.log();
        EXPECT_EQ(dravik::test::countOf(log, "js debug 'grabbing'"), 1u);
        EXPECT_EQ(log.find("js debug 'grabbed"), std::string::npos);
        EXPECT_NE(log.find("MB in one call, more than the 128 MB it may, and was stopped"), std::string::npos);
        EXPECT_EQ(dravik::test::countOf(log, "the skin's script used too much memory and was switched off"), 1u);
    }
}

// Files and settings an earlier run or a script left out of bounds, at the next start: twelve
// columns that would each have to be two million pixels wide, a bank save killed half way, and
// numbers a skin's script stored as decimals for settings that hold whole numbers in a range.
TEST(ProgramSmoke, AStartUpKeepsOutsizedColumnsStaleBankSavesAndScriptDecimalsInBounds) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    std::filesystem::create_directories(data + "/Database");
    writeLibrary(data + "/Database/database.xml", {"/music/a track.mp3"});
    std::string columns = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<columns version=\"1\">\n";
    for (const char* field :
         {"numb", "arti", "titl", "bpmt", "time", "genr", "pkey", "comm", "albm", "trck", "year", "fnam"})
        columns += std::string(
                       "<column name=\"\" visible=\"1\" allowhide=\"1\" width=\"2000000\" "
                       "minwidth=\"2000000\" maxwidth=\"2000000\" align=\"7\" actualColumn=\"") +
                   field + "\" />\n";
    dravik::test::writeTextFile(data + "/Database/columns_currentlist.xml", columns + "</columns>\n");
    std::filesystem::create_directories(data + "/Settings");
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string stale = data + "/Settings/sampler.xml.tmp-" + std::to_string(gone) + "-Qw3rTy";
    dravik::test::writeTextFile(stale, "<sampler version=\"2\">\n<sample index=\"1\" fi");
    writeUserSkin(data, "Hostile", "", "setSetting('PitchRange', 2.5e9); setSetting('CrossfaderCurve', 40.6);", "");
    writeSettings(data, {{"UserInterface", "Hostile [u]"}});

    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    EXPECT_LT(peakMB(program.pid()), 2048) << "the columns' canvases stay the width of a screen or so";
    EXPECT_FALSE(std::filesystem::exists(stale)) << "removed at start-up, not at the next save of the banks";
    screenshot(program, "program_outsized_columns.png");
    closeProgram(program);

    const std::string saved = dravik::test::readTextFile(data + "/Database/columns_currentlist.xml");
    EXPECT_EQ(dravik::test::countOf(saved, "minwidth=\"30\""), 12u) << saved;
    EXPECT_EQ(saved.find("2000000"), std::string::npos) << saved;
    ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
    ASSERT_TRUE(settings.loadAll());
    const struct {
        const char* key;
        int expected;
    } ranged[] = {{"PitchRange", 6}, {"CrossfaderCurve", 41}};
    for (const auto& r : ranged) {
        int value = -1;
        EXPECT_TRUE(settings.getValue(r.key, value)) << r.key << " kept as a whole number";
        EXPECT_EQ(value, r.expected) << r.key;
    }
}

}  // namespace
