// The real program as a DJ meets it on a first start, on its own X server with a temporary
// home: the shipped sampler pads play, the default keyboard map loads and plays the demo
// songs, the two songs at the default settings stay half a decibel below full scale at the
// output and in the recording, a typed key goes into the search box while it is active, the
// chosen effect comes back after a restart, and a clean run logs no error and no tracing line.

#include "ProgramProbes.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToolRunner.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dravik::test::countOf;
using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr int kReverbRow = 5;  // the effect lists' row of Reverb
// The default keyboard map's keys (the keyboard router's codes, no modifier).
constexpr int kKeyLoadA = 'a', kKeyLoadB = ';', kKeyPlayA = 'f', kKeyPlayB = 'j';
constexpr int kKeyHotCue2A = '2', kKeyHotCue2B = '7', kKeyCrossfaderRight = 'h', kKeySpace = ' ';
constexpr int kKeyEscape = 7178;

// Nothing leaves for the device or the recording closer than half a decibel to full scale:
// the master limiter's ceiling sits below it, with room for a lossy encoder's overshoot.
const float kBelowFullScale = std::pow(10.0f, -0.5f / 20.0f);

struct Level {
    float peak = 0;
    double overFullScale = 0;  // the share of samples beyond full scale
};

Level levelOf(const std::vector<float>& samples, size_t from) {
    Level level;
    size_t over = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        const float v = std::fabs(samples[i]);
        level.peak = std::max(level.peak, v);
        if (v > 1.0f) ++over;
    }
    if (samples.size() > from)
        level.overFullScale = static_cast<double>(over) / static_cast<double>(samples.size() - from);
    return level;
}

// Waits until the program has played this many more seconds.
void playFor(PacedAlsaCapture& capture, double seconds) {
    const size_t until = capture.frames() + static_cast<size_t>(seconds * PacedAlsaCapture::kRate);
    dravik::test::waitFor([&] { return capture.frames() >= until; }, static_cast<int>(seconds * 1000) + 30000);
}

// The log's lines that say "error" in any case, leaving out the test's own commands.
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("error") != std::string::npos && line.find("test: ") == std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

void key(ProgramRun& program, int code) {
    program.command("keycode " + std::to_string(code) + " 0");
}

void closeProgram(ProgramRun& program) {
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << program.log();
}

// The recorded file's samples as floats, converted by the ffmpeg tool.
std::vector<float> readRecording(const std::string& path, const std::string& raw) {
    EXPECT_TRUE(dravik::test::runProgram(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-f", "f32le", raw}));
    const std::string bytes = dravik::test::readTextFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(FirstStart, PadsKeysAndTheDemoSongsPlayWithoutClippingAndTheChosenEffectComesBack) {
    TempDir home;
    const std::string data = dataFolder(home.path());
    const std::string recording = home.file("mix.aif");
    {
        PacedAlsaCapture capture(home.path());
        VirtualScreen screen(1920, 1200);
        ASSERT_FALSE(screen.display().empty()) << "no X server";
        ProgramRun program(home.path(), screen);
        ASSERT_TRUE(program.waitForLog("demo songs added to the library:", kStartMs)) << program.log();
        ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();

        // The first pad, once its sample's name is written (each pad reads its file after the
        // start's one-shot work): the shipped bank plays, nothing asks for a file.
        ASSERT_TRUE(dravik::test::waitFor(
            [&] {
                const std::string first = dravik::test::padNames(program).front();
                return first != "Loading..." && first != "?" && !first.empty();
            },
            program.waitMs(30000)))
            << "pad 1 shows its sample's name";
        size_t from = capture.frames();
        program.command("click sampler1_play -1");
        playFor(capture, 1.5);
        EXPECT_GT(levelOf(capture.samples(), 2 * from).peak, 0.05f) << "the pad is heard";
        EXPECT_EQ(program.log().find("test: file chooser"), std::string::npos) << "a press on a full pad plays it";

        // The demo songs onto both decks and playing, by the default keys only; the mix recorded.
        program.command("cursor playlist -100");
        key(program, kKeyLoadA);
        program.command("cursor playlist 1");
        key(program, kKeyLoadB);
        // The analysis's record of a song says it was not played (the load's says it was).
        const auto analysedSongs = [&] {
            std::set<std::string> files;
            std::istringstream lines(program.log());
            for (std::string line; std::getline(lines, line);)
                if (const size_t at = line.find("playedInThisSession=0"); at != std::string::npos)
                    if (const size_t fn = line.find("fn='", at); fn != std::string::npos) files.insert(line.substr(fn));
            return files.size();
        };
        ASSERT_TRUE(dravik::test::waitFor([&] { return analysedSongs() >= 2; }, 120000))
            << "both decks analysed\n"
            << joined(errorLines(program.log()));
        program.command("answer file " + recording);
        program.command("click recording_audio -1");
        ASSERT_TRUE(program.waitForLog("test: file chooser", 20000));
        from = capture.frames();
        key(program, kKeyPlayA);
        key(program, kKeyPlayB);
        playFor(capture, 30);
        const Level played = levelOf(capture.samples(), 2 * from);
        std::printf("two demo songs at the centre: peak %.2f dBFS\n", 20 * std::log10(std::max(played.peak, 1e-9f)));
        EXPECT_GT(played.peak, 0.3f) << "both songs play";
        EXPECT_LE(played.peak, kBelowFullScale) << "the master at the default settings stays below full scale";
        EXPECT_EQ(played.overFullScale, 0.0);

        // Hot cue 2 of each deck set by its key and lit; the crossfader a few steps to the right.
        key(program, kKeyHotCue2A);
        key(program, kKeyHotCue2B);
        for (int i = 0; i < 8; ++i)
            key(program, kKeyCrossfaderRight);
        // The effect chosen for deck A's first unit.
        program.command("select deck_fx1_choose_fx 0 " + std::to_string(kReverbRow));
        // Space gives the search box the keyboard: "f" is then typed, deck A plays on.
        key(program, kKeySpace);
        key(program, kKeyPlayA);
        playFor(capture, 2);
        screenshot(program, "program_first_start_keys.png");
        from = capture.frames();
        playFor(capture, 1);
        EXPECT_GT(levelOf(capture.samples(), 2 * from).peak, 0.1f) << "the typed key did not stop the decks";
        key(program, kKeyEscape);
        program.command("click recording_audio -1");
        playFor(capture, 1);
        closeProgram(program);

        const std::string log = program.log();
        EXPECT_EQ(joined(errorLines(log)), "") << "a clean run logs no error";
        EXPECT_EQ(log.find("dbg1"), std::string::npos) << "tracing lines are off by default";
        EXPECT_EQ(log.find("comb::setsize"), std::string::npos);
    }

    const std::vector<float> recorded = readRecording(recording, home.file("mix.raw"));
    const Level inFile = levelOf(recorded, 0);
    std::printf("recording: peak %.2f dBFS\n", 20 * std::log10(std::max(inFile.peak, 1e-9f)));
    EXPECT_GT(recorded.size(), static_cast<size_t>(20 * 2 * PacedAlsaCapture::kRate)) << "the set was recorded";
    EXPECT_GT(inFile.peak, 0.3f);
    EXPECT_LE(inFile.peak, kBelowFullScale) << "the recording does not clip either";

    // What the first run chose and set up is there on the next start.
    {
        ZUPreferences settings((data + "/Settings/preferences.xml").c_str(), nullptr);
        ASSERT_TRUE(settings.loadAll());
        int row = -1;
        EXPECT_TRUE(settings.getValue("EffectUnit1A", row));
        EXPECT_EQ(row, kReverbRow);
        char device[4096] = {};
        EXPECT_TRUE(settings.getValue("AudioDevice2", device));
        EXPECT_STREQ(device, "No device") << "the second device list's entry for none";
    }
    EXPECT_NE(dravik::test::readTextFile(data + "/Settings/shortcuts_kb.xml").find("action=\"deck_play_pause\""),
              std::string::npos)
        << "the default keyboard map is saved as the user's";
    PacedAlsaCapture capture(home.path());  // the output's reader: without one, opening it waits
    VirtualScreen screen(1920, 1200);
    ProgramRun program(home.path(), screen);
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << program.log();
    program.pause(2000);
    screenshot(program, "program_second_start.png");
    closeProgram(program);
}

}  // namespace
