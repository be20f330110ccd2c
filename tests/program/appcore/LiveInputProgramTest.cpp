// The real program with a capture card on a clock of its own (an ALSA plug-in whose clock runs
// fast or slow against the paced output's, whose pointers move a whole period at a time, as most
// cards' do): deck A's line input in pass-through, switched on as a user does, plays the card's
// tone at the card's pitch, whole, at a latency that stays where it settled, at 44.1 and 48 kHz,
// in small and large capture periods and in bursts of two; a clock beyond what the input follows
// is said once in the window and kept whole by small slips. Measured on what the output played,
// after the input settled. After a restart (the capture stalled, overran, or pulled out and
// plugged in again, or the output card pulled out and plugged in again) the input is whole again
// within two seconds. And the latency from a click's capture to its playing, jack to jack, which
// comes back to the least it settled at within a few seconds of the output card's return and of a
// short gap in what the output plays, judged by the worst click. A run that fails is tried again
// only where the card says the machine held the program's audio threads off, and says so.

#include "HeldOff.h"
#include "LibraryFile.h"
#include "LineInputLatency.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "ToneMeasure.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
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
// The program's default output period, in the card's frames: the latency's drift may not exceed it.
constexpr int kOutputPeriod = 1184;
// How long the input settles after it first sounds, and how long it is measured then: longer
// where the output ran dry (a loaded machine), until so many seconds can be judged, or at most
// so long.
constexpr int kSettleSeconds = 5;
constexpr int kMeasuredSeconds = 30;
constexpr int kJudgedSeconds = 20;
constexpr int kLongestSeconds = 90;
// The pitch is judged in windows of this length, and must be the card's within this.
constexpr int kPitchWindowSeconds = 5;
constexpr double kPitchTolerance = 1e-4;
// Input lost or repeated, in any second: at most this.
constexpr double kMostLostMsPerSecond = 2.0;
// The tone is fitted in blocks of 10 ms. A block whose timing moved by more than kJumpMs against
// the one before lost or repeated input (a frame is 0.0227 ms); a block that strays from its fit,
// or whose level strays from the tone's, by more than kMostMiss of that level breaks the sine (a
// click). At most kMostMissedShare of the blocks may.
constexpr int kBlocksPerSecond = 100;
constexpr double kJumpMs = 0.01;
constexpr double kMostMiss = 0.02;
constexpr double kMostMissedShare = 0.005;
// After a restart, the input is whole from this long after it on, measured for so long.
constexpr int kWholeAfterRestartSeconds = 2;
constexpr int kAfterRestartSeconds = 10;
// Clicks timed from capture to playing, once a second for so long; a click is where the output
// is louder than this (a click of kAmplitude spread by the rate converters).
constexpr int kJackToJackSeconds = 10;
// The program's jack-to-jack latency is the benchmark's for the same card, within this.
constexpr double kSameLatencyMs = 10.0;
constexpr float kClickHeard = 0.1f;
// A click's timing: its energy's centre within so long of its peak.
constexpr double kClickSpanSeconds = 0.001;

constexpr int kKeyLineInA = 'z';

// A capture card: its clock's skew against the output's, the rate of both its sides, the only
// capture period it offers (0: any), and whether its capture's pointer moves two periods at a time.
struct CardRow {
    const char* name;
    double skew;
    int rate;
    int capturePeriod;
    bool bursts;
    bool beyondRange = false;  // beyond what the input's ratio follows (3 %)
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

// Where the card's playback ran dry, in frames of what it played, as it says in the log from `from`
// to `to`; offset: what it played before it said so (a card plugged in again counts from 0).
std::vector<size_t> dryFrames(const std::string& log, size_t from = 0, size_t to = std::string::npos,
                              size_t offset = 0) {
    std::vector<size_t> frames;
    const std::string said = "paced card: ran dry at frame ";
    for (size_t at = log.find(said, from); at != std::string::npos && at < to; at = log.find(said, at + 1))
        frames.push_back(offset + std::stoul(log.substr(at + said.size())));
    return frames;
}

// A run that failed is tried again, up to kAttempts runs, only where the card says the machine held
// the audio threads off since `from`; each retry says so with the card's words. A machine running
// the whole suite at once held them off in three runs in a row.
constexpr int kAttempts = 4;
bool triedAgain(const std::string& what, const std::string& log, size_t from, int attempt) {
    const std::string witness = dravik::test::heldOffLines(log, from);
    if (witness.empty())
        std::printf("%s: failed, and the card says nothing held the audio threads off\n", what.c_str());
    if (attempt >= kAttempts || witness.empty()) return false;
    std::printf("%s: attempt %d tried again, the machine having held the audio threads off:\n%s", what.c_str(), attempt,
                witness.c_str());
    std::printf("%s: what the program said meanwhile:\n", what.c_str());
    for (size_t at = log.find("audio device:", from); at != std::string::npos; at = log.find("audio device:", at + 1))
        std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
    return true;
}

// When a side of the card first started, on the monotonic clock, as it says in the log (side:
// "clocked" or "paced"); -1 when it did not say.
double firstStart(const std::string& log, const std::string& side) {
    const std::string said = side + " card: first started at ";
    const size_t at = log.find(said);
    return at == std::string::npos ? -1.0 : std::stod(log.substr(at + said.size()));
}

// The output's own underruns (the program came too late for the card) lose time whatever the
// input does, and start the input over as a restart does; the input needs a while to find its fill
// again. Stretches with one of them so little before them, or within them, say nothing of the
// input's path: where its pitch and latency are judged, kSettleSeconds; where only whether it is
// whole, kWholeAfterRestartSeconds.
struct Judged {
    int rate = PacedAlsaCapture::kRate;
    int afterDrySeconds = kSettleSeconds;
    std::vector<size_t> dryAt;  // in frames of the measured part's start
    bool clean(size_t from, size_t to) const {
        const size_t after = static_cast<size_t>(afterDrySeconds) * rate;
        return std::none_of(dryAt.begin(), dryAt.end(), [&](size_t at) { return at < to && at + after >= from; });
    }
    int cleanSeconds(size_t frames) const {
        int seconds = 0;
        for (size_t s = 0; (s + 1) * rate <= frames; s++)
            seconds += clean(s * rate, (s + 1) * rate) ? 1 : 0;
        return seconds;
    }
};

// What the input's path did to the tone, block by block, where the output did not run dry.
struct ToneFigures {
    int blocks = 0;
    int missed = 0;        // blocks that break the sine
    double worstMiss = 0;  // of the tone's level
    double lostMsPerSecond = 0;
    int jumps = 0;
    int seconds = 0;            // judged
    double latencyMovedMs = 0;  // the most the timing moved within a stretch between underruns
};

ToneFigures measureTone(const float* played, size_t frames, int rate, double hz, const Judged& judged) {
    const int blockFrames = rate / kBlocksPerSecond;
    const dravik::test::ToneBlocks tone =
        dravik::test::followTone(played, static_cast<long>(frames), 2, rate, hz, blockFrames);
    const size_t count = tone.lateMs.size();
    auto judgedBlock = [&](size_t b) { return judged.clean(b * blockFrames, (b + 1) * blockFrames); };
    // The tone's level, from the blocks themselves: the path's gain is not the measure.
    std::vector<double> levels;
    for (size_t b = 0; b < count; b++)
        if (judgedBlock(b)) levels.push_back(tone.amplitude[b]);
    if (levels.empty()) return {};
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
    const double level = std::max(levels[levels.size() / 2], 1e-9);

    ToneFigures figures;
    for (size_t b = 0; b < count; b++) {
        if (!judgedBlock(b)) continue;
        const double miss = std::max(tone.largestMiss[b], std::fabs(tone.amplitude[b] - level)) / level;
        figures.blocks++;
        figures.missed += miss > kMostMiss ? 1 : 0;
        figures.worstMiss = std::max(figures.worstMiss, miss);
    }
    // Each block not heard counts whole, each jump of the timing as far as it moved (what a
    // tone's phase can show: within half its period).
    for (size_t s = 0; s + kBlocksPerSecond <= count; s += kBlocksPerSecond) {
        if (!judged.clean(s * blockFrames, (s + kBlocksPerSecond) * blockFrames)) continue;
        figures.seconds++;
        double lost = 0;
        for (size_t b = s; b < s + kBlocksPerSecond; b++) {
            if (tone.amplitude[b] < level / 2) {
                lost += 1000.0 / kBlocksPerSecond;
            } else if (b > 0 && std::fabs(tone.lateMs[b] - tone.lateMs[b - 1]) > kJumpMs) {
                lost += std::fabs(tone.lateMs[b] - tone.lateMs[b - 1]);
                figures.jumps++;
            }
        }
        figures.lostMsPerSecond = std::max(figures.lostMsPerSecond, lost);
    }
    for (size_t b = 0, first = 0; b < count; b++) {
        if (!judgedBlock(b)) {
            first = b + 1;
            continue;
        }
        const auto begin = tone.lateMs.begin();
        const auto [least, most] =
            std::minmax_element(begin + static_cast<long>(first), begin + static_cast<long>(b) + 1);
        figures.latencyMovedMs = std::max(figures.latencyMovedMs, *most - *least);
    }
    return figures;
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

// The program on a card of a row, in a home and on a screen of its own, deck A's line input
// switched on in pass-through as a user does. The test pulls the card out, stalls it or makes it
// overrun by the files named here.
class LineInputRun {
public:
    explicit LineInputRun(const CardRow& row, bool clicks = false) : row_(row) {
        tone_.plugin = DRAVIK_CLOCKED_CAPTURE_PLUGIN;
        tone_.skew = row.skew;
        tone_.hz = kToneHz;
        tone_.amplitude = kAmplitude;
        tone_.rate = row.rate;
        tone_.capturePeriod = row.capturePeriod;
        tone_.bursts = row.bursts;
        tone_.clicks = clicks;
        tone_.unpluggedWhile = home_.file("pulled-out");
        tone_.stalledWhile = home_.file("stalled");
        tone_.overrunsWhen = home_.file("overrun");
        tone_.outputUnpluggedWhile = home_.file("output-pulled-out");
        tone_.outputPausedWhen = home_.file("output-paused");
    }

    // Starts the program and switches the line input on: it is heard once this returns.
    void start() {
        prepareHome(home_.path());
        if (testing::Test::HasFatalFailure()) return;
        card_.emplace(home_.path(), tone_);
        screen_.emplace(1920, 1200);
        ASSERT_FALSE(screen_->display().empty()) << "no X server";
        program_.emplace(home_.path(), *screen_);
        ASSERT_TRUE(program_->waitForLog("start-up's one-shot work done", kStartMs)) << notableLines(log());
        ASSERT_TRUE(program_->waitForLog("followed on a clock of its own", 10000)) << notableLines(log());
        program_->command("slider crossfader -1 0");
        program_->command("keycode " + std::to_string(kKeyLineInA) + " 0");
        ASSERT_TRUE(dravik::test::waitFor([&] { return sounds(); }, 60000)) << notableLines(log());
    }

    // Whether the output played the input lately: the tone in its last tenth of a second, or a
    // click in its last second and a bit.
    bool sounds() {
        const size_t look = static_cast<size_t>(tone_.clicks ? 1.2 * rate() : 0.1 * rate());
        const size_t frames = card_->frames();
        if (frames < 2 * look) return false;
        const std::vector<float> s = card_->samplesFrom(frames - look);
        return !s.empty() && *std::max_element(s.begin(), s.end()) > (tone_.clicks ? kClickHeard : 0.25f);
    }

    // Waits until the output played `seconds` from the frame `from` on, or more where it ran dry,
    // until judgedSeconds of them are clean of its underruns (as judged says) or it played
    // longestSeconds; the frames measured then, 0 when the output stopped.
    size_t awaitPlayed(size_t from, int seconds, int judgedSeconds, int longestSeconds, Judged& judged) {
        const size_t second = static_cast<size_t>(rate());
        size_t frames = seconds * second;
        for (;;) {
            if (!dravik::test::waitFor([&] { return card_->frames() >= from + frames; }, program_->waitMs(120000))) {
                ADD_FAILURE() << "the output stopped\n" << notableLines(log());
                return 0;
            }
            judged.rate = rate();
            judged.dryAt.clear();
            for (size_t at : playedDry())
                if (at + judged.afterDrySeconds * second >= from) judged.dryAt.push_back(at > from ? at - from : 0);
            if (judged.cleanSeconds(frames) >= judgedSeconds || frames >= longestSeconds * second) return frames;
            frames += 10 * second;
        }
    }

    // The output card is plugged in again: what it says from the log's `logAt` on counts its frames
    // after the `played` it played before.
    void outputBack(size_t logAt, size_t played) {
        outputBackLog_ = logAt;
        outputBackFrames_ = played;
    }

    // Where the output ran dry, in frames of all it played.
    std::vector<size_t> playedDry() const {
        const std::string said = log();
        std::vector<size_t> frames = dryFrames(said, 0, outputBackLog_);
        for (size_t at : dryFrames(said, outputBackLog_, std::string::npos, outputBackFrames_))
            frames.push_back(at);
        return frames;
    }

    // Closes the program as a user does: it ends by itself.
    void close() {
        program_->command("answer yes");
        program_->command("close");
        EXPECT_EQ(program_->waitForExit(60000), 0) << notableLines(log());
    }

    const CardRow& row() const { return row_; }
    int rate() const { return row_.rate; }
    double cardHz() const { return kToneHz * (1 + row_.skew); }
    PacedAlsaCapture& card() { return *card_; }
    ProgramRun& program() { return *program_; }
    std::string log() const { return program_ ? program_->log() : std::string(); }
    const PacedAlsaCapture::ClockedTone& tone() const { return tone_; }

private:
    CardRow row_;
    TempDir home_;
    PacedAlsaCapture::ClockedTone tone_;
    std::optional<PacedAlsaCapture> card_;
    std::optional<VirtualScreen> screen_;
    std::optional<ProgramRun> program_;
    size_t outputBackLog_ = std::string::npos;
    size_t outputBackFrames_ = 0;
};

class LiveInputProgram : public testing::TestWithParam<CardRow> {};

TEST_P(LiveInputProgram, ALineInputFollowsACardOnItsOwnClock) {
    const CardRow row = GetParam();
    for (int attempt = 1;; attempt++) {
        LineInputRun run(row);
        run.start();
        if (HasFatalFailure()) return;
        // The input's loop remembers a few seconds: what held the threads off while it settled counts.
        const size_t heard = run.log().size();
        const int rate = run.rate();
        const size_t second = static_cast<size_t>(rate);
        const size_t from = run.card().frames() + kSettleSeconds * second;
        Judged judged;
        const size_t frames = run.awaitPlayed(from, kMeasuredSeconds, kJudgedSeconds, kLongestSeconds, judged);
        ASSERT_GT(frames, 0u);
        const std::string shot = screenshot(run.program(), std::string("program_live_input_") + row.name + ".png");
        const std::vector<float> samples = run.card().samplesFrom(from);
        ASSERT_GE(samples.size(), 2 * frames);
        const float* played = samples.data();

        // Pitch: the card's, in every window (beyond the range the ratio stands at its limit and
        // the rest is slipped, so the pitch is not the card's there).
        const double cardHz = run.cardHz();
        double worstPitch = 0, worstTenSeconds = 0, heardHz = 0;
        int pitchWindows = 0;
        for (size_t w = 0; w + kPitchWindowSeconds * second <= frames; w += kPitchWindowSeconds * second) {
            if (!judged.clean(w, w + kPitchWindowSeconds * second)) continue;
            pitchWindows++;
            const double hz =
                dravik::test::toneFrequency(played + 2 * w, static_cast<long>(kPitchWindowSeconds * second), 2, rate);
            worstPitch = std::max(worstPitch, std::fabs(hz / cardHz - 1));
            heardHz += hz;
        }
        for (size_t w = 0; w + 10 * second <= frames; w += 10 * second) {
            if (!judged.clean(w, w + 10 * second)) continue;
            const double hz = dravik::test::toneFrequency(played + 2 * w, static_cast<long>(10 * second), 2, rate);
            worstTenSeconds = std::max(worstTenSeconds, std::fabs(hz / cardHz - 1));
        }
        heardHz /= std::max(pitchWindows, 1);

        // Whole: the sine unbroken, nothing lost or repeated, the latency where it settled. Beyond the
        // range, at the pitch heard.
        const ToneFigures tone = measureTone(played, frames, rate, row.beyondRange ? heardHz : cardHz, judged);
        const std::string log = run.log();
        const std::string alarm = "the input's clock is off by more than";
        const std::string shown = "test: background text 'Line input clock off > 3 %'";
        const size_t alarms = dravik::test::countOf(log, alarm), alarmsShown = dravik::test::countOf(log, shown);
        const double missedShare = tone.blocks > 0 ? static_cast<double>(tone.missed) / tone.blocks : 1.0;
        std::printf(
            "%s: %.4f Hz heard in %d s (card %.4f Hz); worst %d s window %.1f ppm, worst 10 s window %.1f ppm; "
            "%d of %d blocks (%.2f %%) break the sine, the worst by %.1f %% of its level; lost or repeated at most "
            "%.3f ms a second (%d jumps); latency moved %.3f ms; %zu alarms; %zu output underruns, %d of %d seconds "
            "judged\n",
            row.name, heardHz, pitchWindows * kPitchWindowSeconds, cardHz, kPitchWindowSeconds, worstPitch * 1e6,
            worstTenSeconds * 1e6, tone.missed, tone.blocks, 100 * missedShare, 100 * tone.worstMiss,
            tone.lostMsPerSecond, tone.jumps, tone.latencyMovedMs, alarms, judged.dryAt.size(), tone.seconds,
            static_cast<int>(frames / second));
        const double mostLatencyMovedMs = 1000.0 * kOutputPeriod / rate;
        const bool whole =
            pitchWindows >= 1 && tone.seconds >= kJudgedSeconds && tone.lostMsPerSecond <= kMostLostMsPerSecond &&
            (row.beyondRange ? alarms == 1 && alarmsShown == 1
                             : worstPitch <= kPitchTolerance && missedShare <= kMostMissedShare &&
                                   tone.latencyMovedMs <= mostLatencyMovedMs && alarms == 0 && alarmsShown == 0);
        if (!whole && triedAgain(row.name, log, heard, attempt)) {
            run.close();
            continue;
        }
        EXPECT_GE(pitchWindows, 1) << "the output ran dry too often to judge the pitch";
        EXPECT_GE(tone.seconds, kJudgedSeconds) << "the output ran dry too often to judge the input";
        if (row.capturePeriod > 0) {
            const std::string period = "captures in periods of " + std::to_string(row.capturePeriod) + " frames";
            EXPECT_NE(log.find(period), std::string::npos) << notableLines(log);
        }
        EXPECT_LE(tone.lostMsPerSecond, kMostLostMsPerSecond) << notableLines(log);
        if (row.beyondRange) {
            EXPECT_EQ(alarms, 1u) << notableLines(log);
            EXPECT_EQ(alarmsShown, 1u) << notableLines(log);
        } else {
            EXPECT_LE(worstPitch, kPitchTolerance) << notableLines(log);
            EXPECT_LE(missedShare, kMostMissedShare) << notableLines(log);
            EXPECT_LE(tone.latencyMovedMs, mostLatencyMovedMs) << notableLines(log);
            EXPECT_EQ(alarms, 0u) << "no false alarm\n" << notableLines(log);
            EXPECT_EQ(alarmsShown, 0u) << notableLines(log);
        }
        run.close();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Skews, LiveInputProgram,
                         testing::Values(CardRow{"InStep", 0.0, 44100, 1184, false},
                                         CardRow{"InStepCapturedIn256FramePeriods", 0.0, 44100, 256, false},
                                         CardRow{"TenthOfAPercentFastAt48kHzIn128FramePeriods", 0.001, 48000, 128,
                                                 false},
                                         CardRow{"TenthOfAPercentSlowIn256FrameBursts", -0.001, 44100, 256, true},
                                         CardRow{"HalfAPercentFast", 0.005, 44100, 1184, false},
                                         CardRow{"HalfAPercentSlow", -0.005, 44100, 1184, false},
                                         CardRow{"TwoPercentFastAt48kHzInBursts", 0.02, 48000, 1184, true},
                                         CardRow{"TwoPercentSlowAt48kHzIn128FrameBursts", -0.02, 48000, 128, true},
                                         CardRow{"FivePercentFast", 0.05, 44100, 1184, false, true}),
                         [](const testing::TestParamInfo<CardRow>& info) { return std::string(info.param.name); });

// The card the restarts happen to: one clock, the default period.
constexpr CardRow kOneClock{"InStep", 0.0, PacedAlsaCapture::kRate, kOutputPeriod, false};

// From kWholeAfterRestartSeconds after a restart at the output's frame `restart` on, the tone
// plays whole again: its sine unbroken in all but a few blocks, and, where `pitch` asks, at the
// card's pitch in every window. False, having judged nothing, where it did not and the card says
// the machine held the audio threads off since the log's `logFrom`: the run is tried again.
bool expectWholeAfter(LineInputRun& run, size_t restart, size_t logFrom, int attempt, const std::string& what,
                      bool pitch = false) {
    const int rate = run.rate();
    const size_t second = static_cast<size_t>(rate);
    const size_t from = restart + kWholeAfterRestartSeconds * second;
    Judged judged;
    judged.afterDrySeconds = kWholeAfterRestartSeconds;
    const size_t frames =
        run.awaitPlayed(from, kAfterRestartSeconds, kAfterRestartSeconds / 2, 3 * kAfterRestartSeconds, judged);
    EXPECT_GT(frames, 0u);
    const std::vector<float> played = run.card().samplesFrom(from);
    EXPECT_GE(played.size(), 2 * frames);
    if (frames == 0 || played.size() < 2 * frames) return true;
    const ToneFigures tone = measureTone(played.data(), frames, rate, run.cardHz(), judged);
    double worstPitch = 0;
    for (size_t w = 0; pitch && w + kPitchWindowSeconds * second <= frames; w += kPitchWindowSeconds * second) {
        if (!judged.clean(w, w + kPitchWindowSeconds * second)) continue;
        const double hz = dravik::test::toneFrequency(played.data() + 2 * w,
                                                      static_cast<long>(kPitchWindowSeconds * second), 2, rate);
        worstPitch = std::max(worstPitch, std::fabs(hz / run.cardHz() - 1));
    }
    const double missedShare = tone.blocks > 0 ? static_cast<double>(tone.missed) / tone.blocks : 1.0;
    std::printf(
        "after %s, from %d s on: %d of %d blocks (%.2f %%) break the sine, the worst by %.1f %% of its level; lost "
        "or repeated at most %.3f ms a second (%d jumps); latency moved %.3f ms; %zu output underruns\n",
        what.c_str(), kWholeAfterRestartSeconds, tone.missed, tone.blocks, 100 * missedShare, 100 * tone.worstMiss,
        tone.lostMsPerSecond, tone.jumps, tone.latencyMovedMs, judged.dryAt.size());
    if (pitch)
        std::printf("after %s: worst %d s window %.1f ppm\n", what.c_str(), kPitchWindowSeconds, worstPitch * 1e6);
    const int leastBlocks = kAfterRestartSeconds / 2 * kBlocksPerSecond;
    const bool whole = tone.blocks >= leastBlocks && missedShare <= kMostMissedShare && worstPitch <= kPitchTolerance;
    if (!whole && triedAgain("after " + what, run.log(), logFrom, attempt)) return false;
    EXPECT_GE(tone.blocks, leastBlocks) << "the output ran dry too often to judge\n" << notableLines(run.log());
    EXPECT_LE(missedShare, kMostMissedShare) << notableLines(run.log());
    EXPECT_LE(worstPitch, kPitchTolerance) << notableLines(run.log());
    return true;
}

// Lets the input settle: the output plays for kSettleSeconds.
void settle(LineInputRun& run) {
    const size_t settled = run.card().frames() + kSettleSeconds * static_cast<size_t>(run.rate());
    ASSERT_TRUE(dravik::test::waitFor([&] { return run.card().frames() >= settled; }, run.program().waitMs(60000)));
}

enum class Restart { Stall, Overrun };

struct RestartRow {
    const char* name;
    Restart restart;
};

class LiveInputProgramRestart : public testing::TestWithParam<RestartRow> {};

// A capture whose clock stopped delivering until the input fell silent, and one that overran
// once, as a card left unread does: each starts the input over.
TEST_P(LiveInputProgramRestart, TheInputIsWholeAgainTwoSecondsAfterARestart) {
    const RestartRow row = GetParam();
    for (int attempt = 1;; attempt++) {
        LineInputRun run(kOneClock);
        run.start();
        if (HasFatalFailure()) return;
        settle(run);
        if (HasFatalFailure()) return;
        size_t restart = 0;
        if (row.restart == Restart::Stall) {
            dravik::test::writeTextFile(run.tone().stalledWhile, "");
            EXPECT_TRUE(dravik::test::waitFor([&] { return !run.sounds(); }, run.program().waitMs(20000)))
                << "the input falls silent";
            std::filesystem::remove(run.tone().stalledWhile);
            restart = run.card().frames();
            EXPECT_TRUE(run.program().waitForLog("the input stalled", 20000)) << notableLines(run.log());
        } else {
            dravik::test::writeTextFile(run.tone().overrunsWhen, "");
            ASSERT_TRUE(dravik::test::waitFor([&] { return !std::filesystem::exists(run.tone().overrunsWhen); },
                                              run.program().waitMs(20000)))
                << "the card overran";
            restart = run.card().frames();
            EXPECT_TRUE(run.program().waitForLog("the input overran", 20000)) << notableLines(run.log());
        }
        // What the card says from here on is the machine's doing, not the restart's.
        const size_t said = run.log().size();
        ASSERT_TRUE(dravik::test::waitFor([&] { return run.sounds(); }, run.program().waitMs(20000)))
            << notableLines(run.log());
        const bool judged = expectWholeAfter(run, restart, said, attempt, row.name);
        run.close();
        if (judged) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, LiveInputProgramRestart,
                         testing::Values(RestartRow{"a stall", Restart::Stall},
                                         RestartRow{"an overrun", Restart::Overrun}),
                         [](const testing::TestParamInfo<RestartRow>& info) {
                             return info.param.restart == Restart::Stall ? std::string("Stall")
                                                                         : std::string("Overrun");
                         });

// The capture card pulled out while its line input plays, and plugged in again: the window says
// the device is gone while it is, and the tone is heard again within two seconds of its return
// (the device is looked for every quarter of a second; the input then fills to its start), whole
// from two seconds after it on.
TEST(LiveInputProgramUnplug, ACaptureCardPulledOutAndBackIsHeardAgain) {
    for (int attempt = 1;; attempt++) {
        LineInputRun run(kOneClock);
        run.start();
        if (HasFatalFailure()) return;
        ProgramRun& program = run.program();
        const std::string pulled = run.tone().unpluggedWhile;
        dravik::test::writeTextFile(pulled, "");
        EXPECT_TRUE(program.waitForLog("test: background text 'Line input device gone'", program.waitMs(20000)))
            << notableLines(run.log());
        EXPECT_TRUE(dravik::test::waitFor([&] { return !run.sounds(); }, 20000)) << "the input is silent";
        const size_t gone = run.log().size();
        program.pause(15000);  // a quarter of a minute out
        EXPECT_FALSE(run.sounds());
        // Said for as long as the card is out.
        EXPECT_EQ(run.log().find("test: background text", gone), std::string::npos) << run.log().substr(gone);
        screenshot(program, "program_live_input_card_pulled_out.png");

        // What the card says from here on is the machine's doing, not the unplugging's.
        const size_t said = run.log().size();
        std::filesystem::remove(pulled);
        const size_t back = run.card().frames();
        ASSERT_TRUE(dravik::test::waitFor([&] { return run.sounds(); }, program.waitMs(20000)))
            << notableLines(run.log());
        // The output plays in real time: the frames it played since say how long the tone took.
        const double seconds = static_cast<double>(run.card().frames() - back) / run.rate();
        std::printf("the tone was heard again %.2f s after the card came back\n", seconds);
        EXPECT_LE(seconds, 2.0) << notableLines(run.log());
        const bool judged = expectWholeAfter(run, back, said, attempt, "the card came back");
        run.close();
        if (judged) break;
    }
}

// The output card pulled out while the line input plays from a card half a percent fast, and
// plugged in again: the window says the output is gone while it is; its return starts the input
// over at its fill with the ratio it had learnt, as any restart does, so nothing says the input's
// clock is far off, in the log or the window, and the tone is whole and at the card's pitch from
// two seconds after the return on, with no glide back to it.
TEST(LiveInputProgramUnplug, AnOutputCardPulledOutAndBackKeepsTheInputsPitch) {
    const CardRow row{"HalfAPercentFast", 0.005, 44100, 1184, false};
    for (int attempt = 1;; attempt++) {
        LineInputRun run(row);
        run.start();
        if (HasFatalFailure()) return;
        settle(run);
        if (HasFatalFailure()) return;
        ProgramRun& program = run.program();
        const std::string pulled = run.tone().outputUnpluggedWhile;
        dravik::test::writeTextFile(pulled, "");
        EXPECT_TRUE(program.waitForLog("test: background text 'Audio output gone: waiting'", program.waitMs(20000)))
            << notableLines(run.log());
        program.pause(10000);
        EXPECT_EQ(program.log().find("test: background text 'Audio output gone: waiting'\n"),
                  program.log().rfind("test: background text '"))
            << "said for as long as the card is out\n"
            << notableLines(run.log());
        screenshot(program, "program_live_input_output_pulled_out.png");

        // The card plugged in again is one of its own: its frames count from its return.
        const size_t said = run.log().size();
        const size_t back = run.card().frames();
        run.outputBack(said, back);
        std::filesystem::remove(pulled);
        EXPECT_TRUE(program.waitForLog("the output device dravikout is back", program.waitMs(20000)))
            << notableLines(run.log());
        ASSERT_TRUE(dravik::test::waitFor([&] { return run.sounds(); }, program.waitMs(20000)))
            << notableLines(run.log());
        const bool judged = expectWholeAfter(run, back, said, attempt, "the output card came back", true);
        const std::string log = run.log();
        if (judged) {
            EXPECT_EQ(log.find("the input's clock is off by more than"), std::string::npos) << notableLines(log);
            EXPECT_EQ(log.find("test: background text 'Line input clock off"), std::string::npos) << notableLines(log);
            EXPECT_EQ(log.rfind("test: background text '"), log.rfind("test: background text ''"))
                << "the window says nothing once the card is back\n"
                << notableLines(log);
        }
        run.close();
        if (judged) break;
    }
}

// The program's latency from a click's capture to its playing, jack to jack: the card captures a
// click at each second of its clock, from its first start on, and plays frame n of what it played
// since it last was plugged in (its instance) n / rate seconds after that instance first started,
// both starts on the machine's monotonic clock (the log says when); each click heard in the output
// is timed against the last one captured before it (the latency is well under a second).
struct TimedClick {
    double playedAt;  // seconds of the monotonic clock
    double ms;
};

// The clicks in `played` (frames of the output from its frame `from` on, `frames` of them), whose
// instance began at the output's frame `instanceFrame` and first started at `playbackStart`; those
// where the output ran dry (judged, in frames from `from`) say nothing of the input and are left out.
std::vector<TimedClick> timeClicks(const std::vector<float>& played, size_t frames, size_t from, size_t instanceFrame,
                                   double playbackStart, double captureStart, double skew, int rate,
                                   const Judged& judged) {
    const long span = std::lround(kClickSpanSeconds * rate);
    const long count = static_cast<long>(std::min(frames, played.size() / 2));
    std::vector<TimedClick> clicks;
    for (long i = span; i + 2 * span < count; i++) {
        if (std::fabs(played[2 * i]) < kClickHeard) continue;
        long peak = i;
        for (long j = i; j < i + span; j++)
            if (std::fabs(played[2 * j]) > std::fabs(played[2 * peak])) peak = j;
        double energy = 0, moment = 0;
        for (long j = peak - span; j <= peak + span; j++) {
            const double e = static_cast<double>(played[2 * j]) * played[2 * j];
            energy += e;
            moment += e * static_cast<double>(j);
        }
        i = peak + rate / 2;  // the next click is a second on
        if (!judged.clean(static_cast<size_t>(peak - span), static_cast<size_t>(peak + span))) continue;
        const double frame = static_cast<double>(from) - static_cast<double>(instanceFrame) + moment / energy;
        const double playedAt = playbackStart + frame / rate;
        // Clicks are captured at whole seconds of the card's clock.
        const double capturedAt = captureStart + std::floor((playedAt - captureStart) * (1 + skew)) / (1 + skew);
        clicks.push_back({playedAt, 1000 * (playedAt - capturedAt)});
    }
    return clicks;
}

// When a side of the card last first started (the playback's instance plugged in last).
double lastStart(const std::string& log, const std::string& side) {
    const std::string said = side + " card: first started at ";
    const size_t at = log.rfind(said);
    return at == std::string::npos ? -1.0 : std::stod(log.substr(at + said.size()));
}

// The clicks the output played for `seconds` from its frame `from` on (more where it ran dry),
// its instance plugged in at its frame `instanceFrame`.
std::vector<TimedClick> clicksFrom(LineInputRun& run, size_t from, int seconds, size_t instanceFrame = 0) {
    Judged judged;
    const size_t frames = run.awaitPlayed(from, seconds, seconds / 2, 3 * seconds, judged);
    const std::string log = run.log();
    const double captureStart = firstStart(log, "clocked"), playbackStart = lastStart(log, "paced");
    EXPECT_GE(captureStart, 0.0) << notableLines(log);
    EXPECT_GE(playbackStart, 0.0) << notableLines(log);
    if (frames == 0 || captureStart < 0 || playbackStart < 0) return {};
    return timeClicks(run.card().samplesFrom(from), frames, from, instanceFrame, playbackStart, captureStart,
                      run.row().skew, run.rate(), judged);
}

double mostMs(const std::vector<TimedClick>& clicks) {
    double most = -1.0;
    for (const TimedClick& c : clicks)
        most = std::max(most, c.ms);
    return most;
}

// Measured for kJackToJackSeconds after the input settled, where the output did not run dry.
struct JackToJack {
    double medianMs = 0.0;
    double leastMs = 0.0;
    double mostMs = 0.0;
    int clicks = 0;
    // What the program says of its input's starts: how many, and the fill (engine frames) the
    // last was at beside the least it starts at.
    long starts = 0;
    int startedAt = 0;
    int leastStart = 0;
    std::string log;
};

// The program's last word on its input's starts, into figures.
void readStarts(const std::string& log, JackToJack& figures) {
    const std::string said = "audio device: the input started ";
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) {
        long since = 0, total = 0;
        int behind = 0, least = 0;
        if (std::sscanf(log.c_str() + at + said.size(),
                        "%ld times since the last report, %ld since it opened; it plays %d frames behind its "
                        "capture, %d at the least",
                        &since, &total, &behind, &least) == 4) {
            figures.starts = total;
            figures.startedAt = behind;
            figures.leastStart = least;
        }
    }
}

JackToJack measureJackToJack(const CardRow& row) {
    LineInputRun run(row, true);
    run.start();
    if (testing::Test::HasFatalFailure()) return {};
    const size_t from = run.card().frames() + kSettleSeconds * static_cast<size_t>(run.rate());
    std::vector<TimedClick> clicks = clicksFrom(run, from, kJackToJackSeconds);
    JackToJack figures;
    figures.log = run.log();
    run.close();
    readStarts(figures.log, figures);
    figures.clicks = static_cast<int>(clicks.size());
    if (clicks.empty()) return figures;
    std::vector<double> latencies;
    for (const TimedClick& c : clicks)
        latencies.push_back(c.ms);
    const auto [least, most] = std::minmax_element(latencies.begin(), latencies.end());
    figures.leastMs = *least;
    figures.mostMs = *most;
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(latencies.size() / 2), latencies.end());
    figures.medianMs = latencies[latencies.size() / 2];
    return figures;
}

class LiveInputProgramJackToJack : public testing::TestWithParam<CardRow> {};

// The latency the input settled at is the benchmark's for such a card, through the same path in
// the engine, whatever its input started at: a start above its least (a machine that held the
// capture's thread off, which then brought more at once) comes back down within a few seconds.
TEST_P(LiveInputProgramJackToJack, AClickIsPlayedAtTheLatencyItSettledAt) {
    const CardRow row = GetParam();
    dravik::test::ClickCard card;
    card.speed = 1 + row.skew;
    card.capturePeriod = row.capturePeriod;
    card.ownClock = true;
    const double simulated = dravik::test::jackToJackMs(card, kOutputPeriod);
    const double mostSpreadMs = 1000.0 * kOutputPeriod / row.rate;
    for (int attempt = 1;; attempt++) {
        const JackToJack latency = measureJackToJack(row);
        if (HasFatalFailure()) return;
        std::printf("live input jack-to-jack latency, %s: %.1f ms\n", row.name, latency.medianMs);
        std::printf(
            "%s: %d clicks, from %.1f to %.1f ms; the input started %ld times, the last %d frames behind, %d at the "
            "least; the benchmark's card says %.1f ms\n",
            row.name, latency.clicks, latency.leastMs, latency.mostMs, latency.starts, latency.startedAt,
            latency.leastStart, simulated);
        const bool right = latency.leastStart > 0 && latency.clicks >= kJackToJackSeconds / 2 &&
                           latency.mostMs - latency.leastMs <= mostSpreadMs &&
                           std::fabs(latency.medianMs - simulated) <= kSameLatencyMs;
        if (!right && triedAgain(row.name, latency.log, 0, attempt)) continue;
        ASSERT_GT(latency.leastStart, 0) << "the program says where its input started";
        // The clicks come through, and the latency stays within an output period of where it settled.
        EXPECT_GE(latency.clicks, kJackToJackSeconds / 2);
        EXPECT_LE(latency.mostMs - latency.leastMs, mostSpreadMs);
        EXPECT_NEAR(latency.medianMs, simulated, kSameLatencyMs);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, LiveInputProgramJackToJack,
                         testing::Values(kOneClock, CardRow{"HalfAPercentFast", 0.005, 44100, 1184, false}),
                         [](const testing::TestParamInfo<CardRow>& info) { return std::string(info.param.name); });

// After a trouble the latency is back at its least within kBackWithinSeconds and stays there:
// every click in the kAfterTroubleSeconds that follow is within kWithinLeastMs of the worst
// click of a settled stretch before it (the clicks' own spread is a few tenths of a millisecond;
// a step the program kept would be the gap's length or the output's buffer, 5 to 54 ms).
constexpr int kBackWithinSeconds = 5;
constexpr int kAfterTroubleSeconds = 6;
constexpr double kWithinLeastMs = 2.0;

// The least latency: the worst click of a settled stretch, from the output's frame `from` on.
double leastLatency(LineInputRun& run, size_t from, size_t instanceFrame = 0) {
    const double least = mostMs(clicksFrom(run, from, kAfterTroubleSeconds, instanceFrame));
    EXPECT_GT(least, 0.0) << "clicks heard\n" << notableLines(run.log());
    return least;
}

// The output card pulled out while the line input plays (1184-frame periods) and plugged in
// again, five times: the input starts over at its fill each time, and whatever it started at, its
// latency is back at its least within a few seconds of the return, to the end of each stretch.
TEST(LiveInputProgramLatency, AnOutputCardPulledOutAndBackComesBackToTheLeastLatencyEveryTime) {
    constexpr int kReturns = 5;
    for (int attempt = 1;; attempt++) {
        LineInputRun run(kOneClock, true);
        run.start();
        if (HasFatalFailure()) return;
        settle(run);
        if (HasFatalFailure()) return;
        ProgramRun& program = run.program();
        const size_t said = run.log().size();
        const double least = leastLatency(run, run.card().frames());
        std::vector<double> worst;
        for (int round = 0; round < kReturns && !HasFatalFailure(); round++) {
            const std::string pulled = run.tone().outputUnpluggedWhile;
            const size_t before = run.log().size();
            dravik::test::writeTextFile(pulled, "");
            EXPECT_TRUE(dravik::test::waitFor(
                [&] { return run.log().find("the output device dravikout is gone", before) != std::string::npos; },
                program.waitMs(20000)))
                << notableLines(run.log());
            program.pause(2000);  // two seconds out
            const size_t back = run.card().frames();
            run.outputBack(run.log().size(), back);
            std::filesystem::remove(pulled);
            ASSERT_TRUE(dravik::test::waitFor(
                [&] { return run.log().find("the output device dravikout is back", before) != std::string::npos; },
                program.waitMs(20000)))
                << notableLines(run.log());
            const std::vector<TimedClick> clicks = clicksFrom(
                run, back + kBackWithinSeconds * static_cast<size_t>(run.rate()), kAfterTroubleSeconds, back);
            EXPECT_GE(clicks.size(), static_cast<size_t>(kAfterTroubleSeconds / 2)) << notableLines(run.log());
            worst.push_back(mostMs(clicks));
            if (worst.back() > least + kWithinLeastMs) {
                std::printf("return %d, the clicks from %d s after it:", round + 1, kBackWithinSeconds);
                for (const TimedClick& c : clicks)
                    std::printf(" %.1f", c.ms);
                std::printf(" ms\n");
            }
        }
        std::printf("the least latency %.1f ms; the worst click from %d s after each return:", least,
                    kBackWithinSeconds);
        for (double w : worst)
            std::printf(" %.1f", w);
        std::printf(" ms\n");
        const bool right =
            std::all_of(worst.begin(), worst.end(), [&](double w) { return w <= least + kWithinLeastMs; });
        const std::string log = run.log();
        run.close();
        if (!right && triedAgain("the output pulled out and back", log, said, attempt)) continue;
        for (size_t r = 0; r < worst.size(); r++)
            EXPECT_LE(worst[r], least + kWithinLeastMs) << "return " << r + 1 << "\n" << notableLines(log);
        break;
    }
}

// What the output plays stops for 233 frames, and then for 655 (its card's clock lost that
// moment; no underrun says so): the input does not start over, and its latency is back at its
// least within a few seconds of each gap, to the end.
TEST(LiveInputProgramLatency, AShortGapInWhatTheOutputPlaysLeavesNoStepInTheLatency) {
    for (int attempt = 1;; attempt++) {
        LineInputRun run(kOneClock, true);
        run.start();
        if (HasFatalFailure()) return;
        settle(run);
        if (HasFatalFailure()) return;
        const size_t said = run.log().size();
        const double least = leastLatency(run, run.card().frames());
        std::vector<double> worst;
        for (const int gap : {233, 655}) {
            const std::string paused = run.tone().outputPausedWhen;
            dravik::test::writeTextFile(paused, std::to_string(gap));
            ASSERT_TRUE(
                dravik::test::waitFor([&] { return !std::filesystem::exists(paused); }, run.program().waitMs(20000)))
                << "the card paused";
            const size_t at = run.card().frames();
            const std::vector<TimedClick> clicks =
                clicksFrom(run, at + kBackWithinSeconds * static_cast<size_t>(run.rate()), kAfterTroubleSeconds);
            EXPECT_GE(clicks.size(), static_cast<size_t>(kAfterTroubleSeconds / 2)) << notableLines(run.log());
            worst.push_back(mostMs(clicks));
        }
        const std::string log = run.log();
        run.close();
        std::printf(
            "the least latency %.1f ms; the worst click from %d s after a gap of 233 frames %.1f ms, of 655 "
            "frames %.1f ms\n",
            least, kBackWithinSeconds, worst[0], worst[1]);
        const bool startedOver = log.find("the input started", said) != std::string::npos;
        const bool right = !startedOver && worst[0] <= least + kWithinLeastMs && worst[1] <= least + kWithinLeastMs;
        if (!right && triedAgain("a gap in what the output plays", log, said, attempt)) continue;
        EXPECT_EQ(log.find("underruns since the last report", said), std::string::npos) << notableLines(log);
        EXPECT_FALSE(startedOver) << notableLines(log);
        EXPECT_LE(worst[0], least + kWithinLeastMs) << notableLines(log);
        EXPECT_LE(worst[1], least + kWithinLeastMs) << notableLines(log);
        break;
    }
}

// The same gap of 655 frames while the line input plays a tone from a card half a percent fast:
// the tone is whole and at the card's pitch from two seconds after it on, with no glide back to
// it, and nothing says the input's clock is far off.
TEST(LiveInputProgramLatency, AShortGapInWhatTheOutputPlaysKeepsTheInputsPitch) {
    const CardRow row{"HalfAPercentFast", 0.005, 44100, 1184, false};
    for (int attempt = 1;; attempt++) {
        LineInputRun run(row);
        run.start();
        if (HasFatalFailure()) return;
        settle(run);
        if (HasFatalFailure()) return;
        const size_t said = run.log().size();
        const std::string paused = run.tone().outputPausedWhen;
        dravik::test::writeTextFile(paused, "655");
        ASSERT_TRUE(
            dravik::test::waitFor([&] { return !std::filesystem::exists(paused); }, run.program().waitMs(20000)))
            << "the card paused";
        const size_t at = run.card().frames();
        const bool judged = expectWholeAfter(run, at, said, attempt, "a gap of 655 frames", true);
        const std::string log = run.log();
        if (judged) {
            EXPECT_EQ(log.find("the input's clock is off by more than"), std::string::npos) << notableLines(log);
            EXPECT_EQ(log.find("the input started", said), std::string::npos) << notableLines(log);
        }
        run.close();
        if (judged) break;
    }
}

}  // namespace
