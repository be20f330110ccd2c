// The real program with a capture card on a clock of its own (an ALSA plug-in whose clock runs
// fast or slow against the paced output's): deck A's line input in pass-through, switched on as
// a user does, plays the card's tone at the card's pitch, whole, at a latency that stays where it
// settled; a clock beyond what the input follows is said once in the window and kept whole by
// small slips. Measured on what the output played, after the input settled. The card pulled out
// is said in the window while it is out, and heard again soon after it is back.

#include "LibraryFile.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToneMeasure.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using dravik::test::dataFolder;
using dravik::test::kStartMs;
using dravik::test::PacedAlsaCapture;
using dravik::test::ProgramRun;
using dravik::test::screenshot;
using dravik::test::TempDir;
using dravik::test::VirtualScreen;

constexpr double kToneHz = 1000;
constexpr double kAmplitude = 0.5;
constexpr int kRate = PacedAlsaCapture::kRate;
// The program's default output period: the latency's drift may not exceed it.
constexpr double kPeriodMs = 1184.0 * 1000 / kRate;
// How long the input settles after it first sounds, and how long it is measured then: longer
// where the output ran dry (a loaded machine), until so many seconds can be judged, or at most
// so long.
constexpr int kSettleSeconds = 10;
constexpr int kMeasuredSeconds = 30;
constexpr int kJudgedSeconds = 20;
constexpr int kLongestSeconds = 90;
// The pitch is judged in windows of this length, and must be the card's within this.
constexpr int kPitchWindowSeconds = 5;
constexpr double kPitchTolerance = 1e-4;
// Input lost or repeated, in any second: at most this.
constexpr double kMostLostMsPerSecond = 2.0;
// The phase is followed in blocks of 10 ms; a block whose timing moved by more than this against
// the one before lost or repeated input (a frame is 0.0227 ms).
constexpr int kBlockFrames = kRate / 100;
constexpr double kJumpMs = 0.01;

constexpr int kKeyLineInA = 'z';

struct SkewRow {
    const char* name;
    double skew;
    bool beyondRange;   // beyond what the input's ratio follows (3 %)
    int capturePeriod;  // the only capture period the card offers, in frames; 0: any
};

std::string notableLines(const std::string& log) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find("test:") != std::string::npos || line.find("audio device") != std::string::npos ||
            line.find("paced card") != std::string::npos || line.find("clocked card") != std::string::npos ||
            line.find("rror") != std::string::npos)
            out += line + "\n";
        start = end + 1;
    }
    return out;
}

// What the output played of the tone, block by block: its timing against a tone of hz that
// started with it (the latency's change since the first block, unwrapped), and whether it was
// there at all.
struct ToneTrack {
    std::vector<double> offsetMs;
    std::vector<bool> heard;
};

ToneTrack followTone(const float* samples, long frames, double hz) {
    ToneTrack track;
    const double w = 2 * std::numbers::pi * hz / kRate;
    double unwrapped = 0, last = 0;
    for (long b = 0; b + kBlockFrames <= frames; b += kBlockFrames) {
        std::complex<double> sum = 0;
        for (int i = 0; i < kBlockFrames; i++)
            sum += static_cast<double>(samples[2 * (b + i)]) * std::polar(1.0, -w * static_cast<double>(b + i));
        const double amplitude = 2 * std::abs(sum) / kBlockFrames;
        const double phase = std::arg(sum);
        if (!track.offsetMs.empty()) unwrapped += std::remainder(phase - last, 2 * std::numbers::pi);
        last = phase;
        // A later phase is an earlier tone: the output plays its input later, the latency grew.
        track.offsetMs.push_back(-unwrapped / (2 * std::numbers::pi * hz) * 1000);
        track.heard.push_back(amplitude > kAmplitude / 2);
    }
    return track;
}

// The output's own underruns (the program came too late for the card) lose time whatever the
// input does; the input needs a while to find its fill again. Windows with one of them this
// little before them, or within them, say nothing of the input's path.
constexpr size_t kAfterDryFrames = 5 * kRate;

struct Judged {
    std::vector<size_t> dryAt;  // in frames of the measured part's start
    bool clean(size_t from, size_t to) const {
        return std::none_of(dryAt.begin(), dryAt.end(),
                            [&](size_t at) { return at < to && at + kAfterDryFrames >= from; });
    }
    int cleanSeconds(size_t frames) const {
        int seconds = 0;
        for (size_t s = 0; (s + 1) * kRate <= frames; s++)
            seconds += clean(s * kRate, (s + 1) * kRate) ? 1 : 0;
        return seconds;
    }
};

// The most input lost or repeated in any second: each block not heard counts whole, each jump
// of the timing counts as far as it moved (what a tone's phase can show: within half its period).
double mostLostMsPerSecond(const ToneTrack& track, const Judged& judged, int* jumps, int* seconds) {
    constexpr size_t kBlocksPerSecond = kRate / kBlockFrames;
    double most = 0;
    for (size_t s = 0; s + kBlocksPerSecond <= track.offsetMs.size(); s += kBlocksPerSecond) {
        if (!judged.clean(s * kBlockFrames, (s + kBlocksPerSecond) * kBlockFrames)) continue;
        ++*seconds;
        double lost = 0;
        for (size_t b = s; b < s + kBlocksPerSecond; b++) {
            if (!track.heard[b]) {
                lost += 1000.0 * kBlockFrames / kRate;
            } else if (b > 0 && std::fabs(track.offsetMs[b] - track.offsetMs[b - 1]) > kJumpMs) {
                lost += std::fabs(track.offsetMs[b] - track.offsetMs[b - 1]);
                ++*jumps;
            }
        }
        most = std::max(most, lost);
    }
    return most;
}

// Where the card's playback ran dry, in frames of what it played, as it says in the log.
std::vector<size_t> dryFrames(const std::string& log) {
    std::vector<size_t> frames;
    const std::string said = "paced card: ran dry at frame ";
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
        frames.push_back(std::stoul(log.substr(at + said.size())));
    return frames;
}

// A home whose program routes deck A's line input and has a key to switch it on, with a library
// of one track, so that no dialog asks for tracks to add.
void prepareHome(const std::string& home) {
    const std::string data = dataFolder(home);
    std::filesystem::create_directories(data + "/Database");
    std::filesystem::create_directories(data + "/Settings");
    ASSERT_TRUE(dravik::test::writeLibrary(data + "/Database/database.xml", 1, [](int, TZUDatabaseTrack& track) {
        track.tags[TagFileName] = ZUString("/music/a track.mp3");
        track.tags[TagTitle] = ZUString("a track");
    }));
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
}

// Whether the output played the tone lately (its last tenth of a second).
bool toneSounds(PacedAlsaCapture& capture) {
    constexpr size_t kLook = kRate / 10;
    const std::vector<float> s = capture.samples();
    return s.size() >= 2 * kLook && std::fabs(*std::max_element(s.end() - 2 * kLook, s.end())) > 0.25f;
}

// Once the program started with its input on a clock of its own, deck A's line input switched on
// in pass-through as a user does, and the tone heard.
void switchLineInputOn(ProgramRun& program, PacedAlsaCapture& capture) {
    ASSERT_TRUE(program.waitForLog("start-up's one-shot work done", kStartMs)) << notableLines(program.log());
    ASSERT_TRUE(program.waitForLog("followed on a clock of its own", 10000)) << notableLines(program.log());
    program.command("slider crossfader -1 0");
    program.command("keycode " + std::to_string(kKeyLineInA) + " 0");
    ASSERT_TRUE(dravik::test::waitFor([&] { return toneSounds(capture); }, 60000)) << notableLines(program.log());
}

class LiveInputProgram : public testing::TestWithParam<SkewRow> {};

TEST_P(LiveInputProgram, ALineInputFollowsACardOnItsOwnClock) {
    const SkewRow row = GetParam();
    TempDir home;
    prepareHome(home.path());
    PacedAlsaCapture::ClockedTone tone;
    tone.plugin = DRAVIK_CLOCKED_CAPTURE_PLUGIN;
    tone.skew = row.skew;
    tone.hz = kToneHz;
    tone.amplitude = kAmplitude;
    tone.capturePeriod = row.capturePeriod;
    PacedAlsaCapture capture(home.path(), tone);
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    switchLineInputOn(program, capture);
    if (HasFatalFailure()) return;
    const size_t from = capture.frames() + kSettleSeconds * static_cast<size_t>(kRate);
    size_t frames = kMeasuredSeconds * static_cast<size_t>(kRate);
    Judged judged;
    for (;;) {
        ASSERT_TRUE(dravik::test::waitFor([&] { return capture.frames() >= from + frames; }, 120000));
        judged.dryAt.clear();
        for (size_t at : dryFrames(program.log()))
            if (at + kAfterDryFrames >= from) judged.dryAt.push_back(at > from ? at - from : 0);
        if (judged.cleanSeconds(frames) >= kJudgedSeconds || frames >= kLongestSeconds * static_cast<size_t>(kRate))
            break;
        frames += 10 * static_cast<size_t>(kRate);
    }
    const std::string shot = screenshot(program, std::string("program_live_input_") + row.name + ".png");
    const std::vector<float> samples = capture.samples();
    const float* played = samples.data() + 2 * from;

    // Pitch: the card's, in every window (beyond the range the ratio stands at its limit and
    // the rest is slipped, so the pitch is not the card's there).
    const double cardHz = kToneHz * (1 + row.skew);
    double worstPitch = 0, worstTenSeconds = 0;
    int pitchWindows = 0;
    for (size_t w = 0; w + kPitchWindowSeconds * kRate <= frames; w += kPitchWindowSeconds * kRate) {
        if (!judged.clean(w, w + kPitchWindowSeconds * kRate)) continue;
        pitchWindows++;
        const double hz =
            dravik::test::toneFrequency(played + 2 * w, static_cast<long>(kPitchWindowSeconds * kRate), 2, kRate);
        worstPitch = std::max(worstPitch, std::fabs(hz / cardHz - 1));
    }
    for (size_t w = 0; w + 10 * kRate <= frames; w += 10 * kRate) {
        if (!judged.clean(w, w + 10 * kRate)) continue;
        const double hz = dravik::test::toneFrequency(played + 2 * w, static_cast<long>(10 * kRate), 2, kRate);
        worstTenSeconds = std::max(worstTenSeconds, std::fabs(hz / cardHz - 1));
    }
    const double wholeHz = dravik::test::toneFrequency(played, static_cast<long>(frames), 2, kRate);

    // Whole: nothing lost or repeated; the latency where it settled.
    const ToneTrack track = followTone(played, static_cast<long>(frames), row.beyondRange ? wholeHz : cardHz);
    int jumps = 0, seconds = 0;
    const double lost = mostLostMsPerSecond(track, judged, &jumps, &seconds);
    // The latency's range over each stretch between the output's underruns.
    double drift = 0;
    for (size_t b = 0, first = 0; b < track.offsetMs.size(); b++) {
        if (!judged.clean(b * kBlockFrames, (b + 1) * kBlockFrames)) {
            first = b + 1;
            continue;
        }
        const auto begin = track.offsetMs.begin();
        const auto [least, most] =
            std::minmax_element(begin + static_cast<long>(first), begin + static_cast<long>(b) + 1);
        drift = std::max(drift, *most - *least);
    }
    std::printf(
        "%s: %.4f Hz over %d s (card %.4f Hz); worst %d s window %.1f ppm, worst 10 s window %.1f ppm; "
        "lost or repeated at most %.3f ms a second (%d jumps); latency moved %.3f ms; %zu output underruns, "
        "%d of %d seconds judged\n",
        row.name, wholeHz, static_cast<int>(frames / kRate), cardHz, kPitchWindowSeconds, worstPitch * 1e6,
        worstTenSeconds * 1e6, lost, jumps, drift, judged.dryAt.size(), seconds, static_cast<int>(frames / kRate));
    EXPECT_GE(seconds, kJudgedSeconds) << "the output ran dry too often to judge the input";
    EXPECT_GE(pitchWindows, 1) << "the output ran dry too often to judge the pitch";

    const std::string log = program.log();
    if (row.capturePeriod > 0) {
        const std::string period = "captures in periods of " + std::to_string(row.capturePeriod) + " frames";
        EXPECT_NE(log.find(period), std::string::npos) << notableLines(log);
    }
    EXPECT_LE(lost, kMostLostMsPerSecond) << notableLines(log);
    const std::string alarm = "the input's clock is off by more than";
    const std::string shown = "test: background text 'Line input clock off > 3 %'";
    if (row.beyondRange) {
        EXPECT_EQ(dravik::test::countOf(log, alarm), 1u) << notableLines(log);
        EXPECT_EQ(dravik::test::countOf(log, shown), 1u) << notableLines(log);
    } else {
        EXPECT_LE(worstPitch, kPitchTolerance) << notableLines(log);
        EXPECT_LE(drift, kPeriodMs) << notableLines(log);
        EXPECT_EQ(log.find(alarm), std::string::npos) << "no false alarm\n" << notableLines(log);
        EXPECT_EQ(log.find(shown), std::string::npos) << notableLines(log);
    }
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notableLines(program.log());
}

// The capture card pulled out while its line input plays, and plugged in again: the window says
// the device is gone while it is, and the tone is heard again within two seconds of its return
// (the device is looked for every quarter of a second; the input then fills to its start).
TEST(LiveInputProgramUnplug, ACaptureCardPulledOutAndBackIsHeardAgain) {
    TempDir home;
    prepareHome(home.path());
    const std::string pulled = home.file("pulled-out");
    PacedAlsaCapture::ClockedTone tone;
    tone.plugin = DRAVIK_CLOCKED_CAPTURE_PLUGIN;
    tone.skew = 0.0;
    tone.hz = kToneHz;
    tone.amplitude = kAmplitude;
    tone.unpluggedWhile = pulled;
    PacedAlsaCapture capture(home.path(), tone);
    VirtualScreen screen(1920, 1200);
    ASSERT_FALSE(screen.display().empty()) << "no X server";
    ProgramRun program(home.path(), screen);
    switchLineInputOn(program, capture);
    if (HasFatalFailure()) return;

    dravik::test::writeTextFile(pulled, "");
    EXPECT_TRUE(program.waitForLog("test: background text 'Line input device gone'", program.waitMs(20000)))
        << notableLines(program.log());
    EXPECT_TRUE(dravik::test::waitFor([&] { return !toneSounds(capture); }, 20000)) << "the input is silent";
    const size_t gone = program.log().size();
    program.pause(15000);  // a quarter of a minute out
    EXPECT_FALSE(toneSounds(capture));
    // Said for as long as the card is out.
    EXPECT_EQ(program.log().find("test: background text", gone), std::string::npos) << program.log().substr(gone);
    screenshot(program, "program_live_input_card_pulled_out.png");

    std::filesystem::remove(pulled);
    const size_t back = capture.frames();
    ASSERT_TRUE(dravik::test::waitFor([&] { return toneSounds(capture); }, program.waitMs(20000)))
        << notableLines(program.log());
    // The output plays in real time: the frames it played since say how long the tone took.
    const double seconds = static_cast<double>(capture.frames() - back) / kRate;
    std::printf("the tone was heard again %.2f s after the card came back\n", seconds);
    EXPECT_LE(seconds, 2.0) << notableLines(program.log());
    program.command("answer yes");
    program.command("close");
    EXPECT_EQ(program.waitForExit(60000), 0) << notableLines(program.log());
}

INSTANTIATE_TEST_SUITE_P(
    Skews, LiveInputProgram,
    testing::Values(SkewRow{"InStep", 0.0, false, 0}, SkewRow{"InStepCapturedIn256FramePeriods", 0.0, false, 256},
                    SkewRow{"TenthOfAPercentFast", 0.001, false, 0}, SkewRow{"TenthOfAPercentSlow", -0.001, false, 0},
                    SkewRow{"HalfAPercentFast", 0.005, false, 0}, SkewRow{"HalfAPercentSlow", -0.005, false, 0},
                    SkewRow{"TwoPercentFast", 0.02, false, 0}, SkewRow{"TwoPercentSlow", -0.02, false, 0},
                    SkewRow{"FivePercentFast", 0.05, true, 0}),
    [](const testing::TestParamInfo<SkewRow>& info) { return std::string(info.param.name); });

}  // namespace
