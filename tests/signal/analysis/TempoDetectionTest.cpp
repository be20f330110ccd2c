#include "signal/analysis/ZUAudioDetection.h"

#include "AnalysisTestSupport.h"
#include "base/common/ZURealtime.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using dravik::test::BeatTrack;
using dravik::test::BeatTrackOptions;

namespace {

struct Analysis {
    float bpm = 0;
    std::vector<int> marks;  // grid indices
    float gain = 0;
    bool gainValid = false;
    std::string key;
};

// What a deck holds after feeding a track: the detection values and the display processor's
// low band, which is the mark array.
struct FedTrack {
    int count = 0;
    std::vector<float> detection, low;
};

// Feeds a detector as a deck does: one-second 16-bit stereo blocks, the detection values at
// 441 × block.
FedTrack feedStereo(ZUAudioDetection& detector, const std::vector<short>& stereo, int keyFrames = 0) {
    const int frames = static_cast<int>(stereo.size() / 2);
    const int blocks = (frames + 44099) / 44100;
    FedTrack fed;
    fed.count = static_cast<int>(std::lround(blocks * 44100 * 0.01));
    fed.detection.assign(static_cast<size_t>(fed.count) + 1, 0.0f);
    fed.low = fed.detection;
    std::vector<float> full(fed.detection), high(fed.detection);
    ZUAudioDisplayProcessing display(44100, true, true, true);
    detector.resetAndStartProcessing(frames, keyFrames);
    for (int b = 0; b < blocks; b++) {
        const int n = std::min(44100, frames - 44100 * b);
        const short* block = stereo.data() + 2L * 44100 * b;
        const size_t at = static_cast<size_t>(441 * b);
        display.process(block, n, 2, full.data() + at, fed.low.data() + at, high.data() + at);
        detector.process(block, n, 2, fed.detection.data() + at, b == 0);
    }
    return fed;
}

// The same with both channels the mono signal.
FedTrack feed(ZUAudioDetection& detector, const std::vector<float>& mono, int keyFrames = 0) {
    std::vector<short> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); i++)
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<short>(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767));
    return feedStereo(detector, stereo, keyFrames);
}

Analysis finish(ZUAudioDetection& detector, FedTrack fed, float suggestedBpm = -1) {
    Analysis result;
    EXPECT_TRUE(detector.detectAudioFeatures(fed.detection.data(), fed.count, suggestedBpm, fed.low.data()));
    result.bpm = detector.getAverageBPM();
    detector.getMarkedBeatsPositions(fed.low.data(), fed.count, result.marks);
    result.gain = detector.getAutoGain();
    result.gainValid = detector.isAutoGainValid();
    char key[64] = "junk";
    detector.getPitchKeyName(key);
    result.key = key;
    return result;
}

Analysis analyse(ZUAudioDetection& detector, const std::vector<float>& mono, float suggestedBpm = -1,
                 int keyFrames = 0) {
    return finish(detector, feed(detector, mono, keyFrames), suggestedBpm);
}

// The signed distance in ms from each mark to the nearest beat.
std::vector<double> markOffsetsMs(const std::vector<int>& marks, const std::vector<double>& beats) {
    std::vector<double> offsets;
    for (int m : marks) {
        const double at = m * 100.0;
        auto it = std::lower_bound(beats.begin(), beats.end(), at);
        double best = 1e9;
        if (it != beats.end()) best = at - *it;
        if (it != beats.begin() && std::fabs(at - *(it - 1)) < std::fabs(best)) best = at - *(it - 1);
        offsets.push_back(best / 44.1);
    }
    return offsets;
}

void expectMarksOnBeats(const Analysis& a, const BeatTrack& track, const char* what, double worstMs = 10) {
    const std::vector<double> offsets = markOffsetsMs(a.marks, track.beats);
    double sum = 0, worst = 0;
    for (size_t i = 0; i < offsets.size(); i++) {
        const double o = offsets[i];
        if (std::fabs(o) > 10) std::printf("  mark at %.3f s is %.2f ms from a beat\n", a.marks[i] / 441.0, o);
        sum += o;
        worst = std::max(worst, std::fabs(o));
    }
    const double mean = offsets.empty() ? 0 : sum / static_cast<double>(offsets.size());
    std::printf("%s: %zu marks for %zu beats, mean offset %+.2f ms, worst %.2f ms\n", what, a.marks.size(),
                track.beats.size(), mean, worst);
    EXPECT_LE(worst, worstMs) << what;
    // Every beat after the first second has its mark.
    EXPECT_GE(a.marks.size() + 2, track.beats.size()) << what;
}

struct SteadyCase {
    double bpm;
    double seconds;
    bool drums;
    double swing, noise;
};

TEST(TempoDetectionTest, SteadyTracksGiveTheirTempoAndBeatsInBothModes) {
    const SteadyCase cases[] = {
        {76, 30, false, 0, 0},      {90.5, 30, true, 0, 0}, {97.5, 40, false, 0, 0.05},   {110, 30, true, 0.33, 0},
        {123.4, 90, true, 0, 0.05}, {128, 30, false, 0, 0}, {141.7, 30, true, 0.2, 0.02}, {150, 30, false, 0, 0.1},
    };
    for (const SteadyCase& c : cases) {
        BeatTrackOptions options;
        options.bpm = c.bpm;
        options.seconds = c.seconds;
        options.drums = c.drums;
        options.swing = c.swing;
        options.noise = c.noise;
        const BeatTrack track = dravik::test::beatTrack(options);
        // One feed; the second detector analyses the same detection values (as after a
        // forced tempo), since the tempo stage reads only the caller's arrays.
        std::unique_ptr<ZUAudioDetection> fedDetector(ZUAudioDetection::create(true, false, true));
        const FedTrack fed = feed(*fedDetector, track.audio);
        for (bool steady : {true, false}) {
            char what[96];
            std::snprintf(what, sizeof(what), "%.1f BPM %s%s, %s", c.bpm, c.drums ? "drums" : "clicks",
                          c.noise > 0 ? " in noise" : "", steady ? "even grid" : "drifting grid");
            SCOPED_TRACE(what);
            std::unique_ptr<ZUAudioDetection> other(ZUAudioDetection::create(true, false, false));
            ZUAudioDetection* detector = steady ? fedDetector.get() : other.get();
            if (!steady) detector->resetAndStartProcessing(static_cast<int>(track.audio.size()), 0);
            detector->setMarkValues(55, 65);
            const Analysis a = finish(*detector, fed);
            EXPECT_NEAR(a.bpm, c.bpm, 0.05);
            EXPECT_EQ(detector->isBeatGridSuitableForAlwaysInSync(), steady);
            expectMarksOnBeats(a, track, what);
        }
    }
}

// Six minutes at a fractional tempo: the even grid stays on the beats to the end only when
// the tempo is right to a few thousandths of a BPM.
TEST(TempoDetectionTest, ALongSteadyTrackKeepsItsGridToTheEnd) {
    BeatTrackOptions options;
    options.bpm = 126.3;
    options.seconds = 360;
    options.drums = true;
    options.noise = 0.02;
    const BeatTrack track = dravik::test::beatTrack(options);
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
    const Analysis a = analyse(*detector, track.audio);
    EXPECT_NEAR(a.bpm, 126.3, 0.05);
    expectMarksOnBeats(a, track, "126.3 BPM drums, 6 minutes, even grid");
}

// A tempo wandering by 1.5 % up and down: the drifting grid follows the beats.
TEST(TempoDetectionTest, DriftingBeatsAreFollowed) {
    BeatTrackOptions options;
    options.bpm = 118;
    options.seconds = 120;
    options.drums = true;
    options.drift = 0.015;
    options.swing = 0.2;
    options.noise = 0.03;
    const BeatTrack track = dravik::test::beatTrack(options);
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
    const Analysis a = analyse(*detector, track.audio);
    EXPECT_NEAR(a.bpm, 118, 1.0);
    expectMarksOnBeats(a, track, "118 BPM drums drifting 1.5 %, drifting grid");
}

// Silence before the music: the drifting grid marks the music's beats and nothing in the
// silence.
TEST(TempoDetectionTest, NoBeatsAreMarkedInSilence) {
    BeatTrackOptions options;
    options.bpm = 104;
    options.seconds = 30;
    options.start = 8;
    options.drums = true;
    const BeatTrack track = dravik::test::beatTrack(options);
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
    const Analysis a = analyse(*detector, track.audio);
    EXPECT_NEAR(a.bpm, 104, 0.05);
    ASSERT_FALSE(a.marks.empty());
    EXPECT_GT(a.marks.front() * 100.0, track.beats.front() - 441);
    expectMarksOnBeats(a, track, "104 BPM drums after 8 s of silence, drifting grid");
}

TEST(TempoDetectionTest, TemposOutsideTheRangeAreFoldedIntoIt) {
    for (double bpm : {66.0, 58.5}) {
        BeatTrackOptions options;
        options.bpm = bpm;
        options.seconds = 30;
        const BeatTrack track = dravik::test::beatTrack(options);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        const Analysis a = analyse(*detector, track.audio);
        EXPECT_NEAR(a.bpm, bpm * 2, 0.05) << bpm;
    }
}

// A suggested tempo (the one a user typed) is the steady grid's tempo as it is, a whole number
// or not: the marks lie its period apart over the whole track.
TEST(TempoDetectionTest, SuggestedTempoSetsTheSteadyGrid) {
    for (float suggested : {120.0f, 135.11f, 99.95f}) {
        SCOPED_TRACE(suggested);
        BeatTrackOptions options;
        options.bpm = suggested - 0.4;
        options.seconds = 20;
        const BeatTrack track = dravik::test::beatTrack(options);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
        const Analysis a = analyse(*detector, track.audio, suggested);
        EXPECT_EQ(a.bpm, suggested);
        ASSERT_GT(a.marks.size(), 10u);
        const double period = 60.0 / suggested * 441;
        for (size_t i = 1; i < a.marks.size(); i++) {
            const int gap = a.marks[i] - a.marks[i - 1];
            EXPECT_TRUE(gap == std::floor(period) || gap == std::ceil(period)) << gap;
        }
        const double span = a.marks.back() - a.marks.front();
        EXPECT_NEAR(span / static_cast<double>(a.marks.size() - 1), period, 0.05);
    }
}

// A suggestion that is neither a range nor a tempo (a damaged library value) counts as none.
TEST(TempoDetectionTest, ASuggestionThatIsNoTempoCountsAsNone) {
    BeatTrackOptions options;
    options.bpm = 124.3;
    options.seconds = 20;
    options.drums = true;
    const BeatTrack track = dravik::test::beatTrack(options);
    for (float suggested : {0.0f, std::nanf(""), 1e9f}) {
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
        EXPECT_NEAR(analyse(*detector, track.audio, suggested).bpm, 124.3, 0.05) << suggested;
    }
}

// Near a whole number the steady grid takes it only where its grid stays on the song's beats
// over the whole song: songs at tempi a little off a whole number keep theirs, with marks on
// their beats to the end; songs at a whole number played with a little timing noise (hits a few
// milliseconds early or late, noise, swing) read the whole number.
TEST(TempoDetectionTest, TheSteadyGridTakesAWholeNumberOnlyWhereItStaysOnTheBeats) {
    using dravik::test::Groove;
    const std::vector<Groove> grooves = dravik::test::fourBeatGrooves();
    auto groove = [&](const char* name, double jitterMs) {
        return [&grooves, name, jitterMs](double bpm, double seconds) {
            dravik::test::PatternTrackOptions o;
            o.bpm = bpm;
            o.seconds = seconds;
            o.noise = 0.01;
            o.jitterMs = jitterMs;
            for (const Groove& g : grooves)
                if (std::string(g.name) == name) o.bar = g.bar;
            return dravik::test::patternTrack(o);
        };
    };
    auto drums = [](double bpm, double seconds) {
        BeatTrackOptions o;
        o.bpm = bpm;
        o.seconds = seconds;
        o.drums = true;
        o.noise = 0.05;
        o.swing = 0.1;
        return dravik::test::beatTrack(o);
    };
    // The plain four-on-the-floor of a DJ's library: its beats from the first sample on.
    auto fourOnTheFloor = [](double bpm, double seconds) {
        const std::vector<short> stereo = dravik::test::fourOnTheFloorSong(bpm, seconds);
        BeatTrack track;
        for (size_t i = 0; i < stereo.size() / 2; i++)
            track.audio.push_back(stereo[2 * i] / 32768.0f);
        for (double at = 0; at < seconds * 44100; at += 60.0 / bpm * 44100)
            track.beats.push_back(at);
        return track;
    };
    const struct {
        const char* what;
        double bpm, seconds;
        std::function<BeatTrack(double, double)> make;
    } cases[] = {
        {"four-on-the-floor", 135.11, 120, fourOnTheFloor},
        {"drums in noise", 124.9, 60, drums},
        {"2-3 clave, hits 3 ms off", 140.1, 90, groove("2-3 clave", 3)},
        {"breakbeat, hits 3 ms off", 99.93, 150, groove("breakbeat", 3)},
        {"four-on-the-floor, hits 8 ms off", 128, 120, groove("four-on-the-floor", 8)},
        {"half-time, hits 3 ms off", 100, 45, groove("half-time", 3)},
        {"drums in noise", 120, 30, drums},
        {"four-on-the-floor", 138, 90, fourOnTheFloor},
    };
    for (const auto& c : cases) {
        char what[96];
        std::snprintf(what, sizeof what, "%s at %.2f BPM, %.0f s", c.what, c.bpm, c.seconds);
        SCOPED_TRACE(what);
        const BeatTrack track = c.make(c.bpm, c.seconds);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, true));
        detector->setMarkValues(55, 65);
        const Analysis a = analyse(*detector, track.audio);
        if (c.bpm == std::round(c.bpm)) {
            EXPECT_EQ(a.bpm, static_cast<float>(c.bpm));
        } else {
            // 0.01 BPM moves the grid 4 ms a minute against the beats.
            EXPECT_NEAR(a.bpm, c.bpm, 0.01);
        }
        expectMarksOnBeats(a, track, what);
    }
}

TEST(TempoDetectionTest, ShortOrSilentTracksHaveNoTempo) {
    std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
    const Analysis silent = analyse(*detector, std::vector<float>(20 * 44100, 0.0f));
    EXPECT_EQ(silent.bpm, 0.0f);
    EXPECT_TRUE(silent.marks.empty());

    // 9.9 seconds: rectified, but too short for a tempo.
    BeatTrackOptions options;
    options.seconds = 9.9;
    const BeatTrack track = dravik::test::beatTrack(options);
    const Analysis shortTrack = analyse(*detector, track.audio);
    EXPECT_EQ(shortTrack.bpm, 0.0f);
    EXPECT_TRUE(shortTrack.marks.empty());
}

// A new track never sees audio of the previous one: feeding after a reset gives exactly the
// detection values of a fresh detector.
TEST(TempoDetectionTest, ResetForgetsThePreviousTrack) {
    BeatTrackOptions options;
    options.seconds = 3;
    options.noise = 0.3;
    const BeatTrack track = dravik::test::beatTrack(options);
    std::vector<short> block(44100);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<short>(track.audio[i] * 20000);
    std::vector<float> used(882, 0.0f), fresh(882, 0.0f), unused(882, 0.0f);

    std::unique_ptr<ZUAudioDetection> reused(ZUAudioDetection::create(true, false, false));
    reused->resetAndStartProcessing(44100, 0);
    reused->process(block.data(), 30050, 1, unused.data(), 1);  // ends inside a window
    reused->resetAndStartProcessing(88200, 0);
    std::unique_ptr<ZUAudioDetection> created(ZUAudioDetection::create(true, false, false));
    created->resetAndStartProcessing(88200, 0);
    for (int b = 0; b < 2; b++) {
        reused->process(block.data(), 44100, 1, used.data() + 441 * b, b == 0);
        created->process(block.data(), 44100, 1, fresh.data() + 441 * b, b == 0);
    }
    EXPECT_EQ(used, fresh);
    // Every block, the first included, fills its 441 values.
    EXPECT_GT(fresh[440], 0.0f);
    EXPECT_GT(fresh[881], 0.0f);
}

// Songs that counting four beats to a bar, a fixed choice among the estimators, a mix that
// cancels or a tone would get wrong, beside plain four-beat songs: each gets its tempo and
// its beats (no tempo and no beats for the tone), and the song in anti-phase its key.
TEST(TempoDetectionTest, HarderSongsGetTheirTempoAndBeats) {
    for (const dravik::test::TempoCase& c : dravik::test::harderTempoSet()) {
        std::unique_ptr<ZUAudioDetection> fedDetector(ZUAudioDetection::create(true, false, true));
        fedDetector->setMarkValues(55, 65);
        const FedTrack fed = feedStereo(*fedDetector, c.stereo, -1);
        for (bool steady : {true, false}) {
            const std::string what = c.name + (steady ? ", even grid" : ", drifting grid");
            SCOPED_TRACE(what);
            std::unique_ptr<ZUAudioDetection> other(ZUAudioDetection::create(true, false, false));
            other->setMarkValues(55, 65);
            const Analysis a = steady ? finish(*fedDetector, fed) : finish(*other, feedStereo(*other, c.stereo));
            EXPECT_TRUE(dravik::test::tempoIsRight(c, a.bpm)) << a.bpm;
            // The drifting grid lets a beat follow a nearby accent (the bar's other hits) now
            // and then: tens of milliseconds, never a beat.
            if (c.bpm > 0) {
                expectMarksOnBeats(a, BeatTrack{{}, c.beats}, what.c_str(), steady ? 10 : 60);
            } else {
                EXPECT_TRUE(a.marks.empty());
            }
            // The chords of the four-beat songs are in C major.
            if (steady && c.name.find("four-beat") == 0) {
                EXPECT_EQ(a.key, "08/C");
            }
        }
    }
}

// 7/8 played on a drum kit: 2 + 2 + 3 eighths, kick and snare on the groups, hi-hats on every
// eighth at three levels, the off eighths swung late, over chords. The mix repeats at the
// eighth, but its low and middle bands repeat more at four beats to the bar: in doubt, four
// beats. Its pulse (or the half of it), or its bar in four, never another count of it.
dravik::test::BeatTrack sevenEightOnAKit(double eighthsPerMinute) {
    using dravik::test::Hit;
    dravik::test::PatternTrackOptions o;
    o.bpm = eighthsPerMinute;
    o.beatsPerBar = 7;
    o.bar = {{0, Hit::Kick},        {0, Hit::Bass, 0.8}, {2, Hit::Snare, 0.9},   {4, Hit::Kick, 0.8},
             {6, Hit::Snare, 0.6},  {0, Hit::Hat},       {1.08, Hit::Hat, 0.4},  {2, Hit::Hat, 0.8},
             {3.08, Hit::Hat, 0.4}, {4, Hit::Hat, 0.8},  {5.08, Hit::Hat, 0.55}, {6.04, Hit::Hat, 0.4}};
    o.seconds = 40;
    o.noise = 0.01;
    dravik::test::BeatTrack track = dravik::test::patternTrack(o);
    const std::vector<float> chords = dravik::test::cadence(2, true, o.seconds);
    for (size_t i = 0; i < track.audio.size(); i++)
        track.audio[i] = 0.6f * track.audio[i] + 0.4f * chords[i];
    return track;
}

TEST(TempoDetectionTest, SevenEightOnADrumKitIsCountedInEighthsOrItsBarInFour) {
    for (double eighths : {220.0, 250.0, 180.0}) {
        SCOPED_TRACE(eighths);
        const dravik::test::BeatTrack track = sevenEightOnAKit(eighths);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        detector->setMarkValues(55, 65);
        const Analysis a = analyse(*detector, track.audio);
        const bool pulse = std::fabs(a.bpm - eighths) <= 0.01 * eighths;
        const bool half = std::fabs(a.bpm - eighths / 2) <= 0.01 * eighths / 2;
        const bool bar = std::fabs(a.bpm - 4 * eighths / 7) <= 0.01 * 4 * eighths / 7;
        EXPECT_TRUE(pulse || half || bar) << a.bpm << " (four beats to the bar: " << 4 * eighths / 7 << ")";
    }
}

// Dance music whose bass accents every third eighth (a dotted beat) across the bar line: the
// low band repeats every beat and a half, the kick and snare keep the beat. Read in the low
// band alone, the song is two thirds of its tempo.
TEST(TempoDetectionTest, ABassInDottedBeatsKeepsTheBeatOfTheDrums) {
    using dravik::test::Hit;
    for (double bpm : {141.0, 128.0, 112.0}) {
        SCOPED_TRACE(bpm);
        dravik::test::PatternTrackOptions o;
        o.bpm = bpm;
        // Three bars, in which the figure comes round again; bass and hats in sixteenths.
        o.beatsPerBar = 12;
        for (int sixteenth = 0; sixteenth < 48; sixteenth++) {
            const double at = sixteenth / 4.0;
            o.bar.push_back({at, Hit::Bass, sixteenth % 6 == 0 ? 1.0 : 0.35});
            o.bar.push_back({at, Hit::Hat, 0.2});
            if (sixteenth % 8 == 0) o.bar.push_back({at, Hit::Kick, 0.5});
            if (sixteenth % 8 == 4) o.bar.push_back({at, Hit::Snare, 0.4});
        }
        o.seconds = 40;
        o.noise = 0.01;
        const dravik::test::BeatTrack track = dravik::test::patternTrack(o);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        detector->setMarkValues(55, 65);
        const Analysis a = analyse(*detector, track.audio);
        EXPECT_NEAR(a.bpm, bpm, 0.01 * bpm) << "(the bass figure's: " << bpm * 2 / 3 << ")";
    }
}

// Four-beat grooves whose accents also repeat at two thirds, three quarters or four thirds of
// the beat (a bass on every other beat, a clave's figure): each keeps its own tempo, at tempi
// where some estimators count its bar otherwise (in the two-minute song, one hears the bass's
// beat pairs as a dotted figure at two thirds of the tempo).
TEST(TempoDetectionTest, FourBeatGroovesKeepTheirMeter) {
    const std::vector<dravik::test::Groove> grooves = dravik::test::fourBeatGrooves();
    const struct {
        size_t groove;
        double bpm;
        double seconds = 30;
    } cases[] = {{0, 128}, {0, 117}, {0, 145}, {0, 150}, {0, 151, 120}, {3, 120}, {4, 104}, {1, 133}, {2, 96}};
    for (const auto& c : cases) {
        const dravik::test::Groove& groove = grooves[c.groove];
        SCOPED_TRACE(std::string(groove.name) + " at " + std::to_string(c.bpm));
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        detector->setMarkValues(55, 65);
        const Analysis a = finish(*detector, feedStereo(*detector, dravik::test::grooveSong(groove, c.bpm, c.seconds)));
        EXPECT_NEAR(a.bpm, c.bpm, 0.01 * c.bpm);
    }
}

// A plain four-on-the-floor above the range reads its half, as a 90-second song. At 165 the
// comb filter hears the beat itself, above the range, and sides with the classic estimate at
// its half; at 162 and 167 six of its beats (four at two thirds of its tempo) once outvoted
// its half in the FFT autocorrelation.
TEST(TempoDetectionTest, AFourOnTheFloorAboveTheRangeReadsItsHalf) {
    for (double bpm : {162.0, 165.0, 167.0}) {
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        detector->setMarkValues(55, 65);
        const Analysis a = finish(*detector, feedStereo(*detector, dravik::test::fourOnTheFloorSong(bpm, 90)));
        EXPECT_NEAR(a.bpm, bpm / 2, 0.01 * bpm / 2) << bpm << " BPM";
    }
}

// A kick drum keeps time in the low band under loud hits at random moments above it: a song
// with drums has a tempo however little the other bands repeat; sound without periodic onsets
// (a tone, noise) has none.
TEST(TempoDetectionTest, OnlySoundWithoutPeriodicOnsetsHasNoTempo) {
    using dravik::test::Hit;
    dravik::test::PatternTrackOptions kick;
    kick.bpm = 126;
    kick.bar = {{0, Hit::Kick}, {1, Hit::Kick}, {2, Hit::Kick}, {3, Hit::Kick}};
    kick.seconds = 40;
    std::vector<float> drums = dravik::test::patternTrack(kick).audio;
    dravik::test::Noise noise(7);
    dravik::test::PatternTrackOptions hit;
    hit.bpm = 60;
    hit.beatsPerBar = 1;
    hit.seconds = 0.4;
    hit.start = 0;
    for (double at = 0.1; at < kick.seconds - 0.5; at += 0.08 + 0.25 * (noise.next() + 1)) {
        hit.bar = {{0, noise.next() > 0 ? Hit::Snare : Hit::Hat, 1.2 + noise.next()}};
        const std::vector<float> one = dravik::test::patternTrack(hit).audio;
        const size_t from = static_cast<size_t>(at * 44100);
        for (size_t i = 0; i < one.size() && from + i < drums.size(); i++)
            drums[from + i] += one[i];
    }
    std::vector<float> tone(40 * 44100), hiss(tone.size());
    for (size_t i = 0; i < tone.size(); i++) {
        const double t = static_cast<double>(i) / 44100.0;
        tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        hiss[i] = 0.3f * noise.next();
    }
    const struct {
        const char* what;
        const std::vector<float>& audio;
        double bpm;
    } cases[] = {{"kick under random hits", drums, 126}, {"tone", tone, 0}, {"noise", hiss, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZUAudioDetection> detector(ZUAudioDetection::create(true, false, false));
        detector->setMarkValues(55, 65);
        const Analysis a = analyse(*detector, c.audio);
        if (c.bpm > 0) {
            EXPECT_NEAR(a.bpm, c.bpm, 0.01 * c.bpm);
        } else {
            EXPECT_EQ(a.bpm, 0.0f);
        }
    }
}

// The first detector version, chosen through the factory, on the same click and drum tracks.
std::unique_ptr<ZUAudioDetection> makeVersion1() {
    std::unique_ptr<ZUAudioDetection> d(ZUAudioDetection::create(true, true, false));
    d->setMarkValues(55, 65);
    return d;
}

// Version 1 hears the beats through their low band only: loud noise (the last case of
// version 2's table) throws its beat tracking off, so its table has less noise there.
TEST(TempoDetectionV1Test, SteadyTracksGiveTheirTempoAndBeats) {
    const SteadyCase cases[] = {
        {76, 30, false, 0, 0},      {90.5, 30, true, 0, 0}, {97.5, 40, false, 0, 0.05},   {110, 30, true, 0.33, 0},
        {123.4, 90, true, 0, 0.05}, {128, 30, false, 0, 0}, {141.7, 30, true, 0.2, 0.02}, {150, 30, false, 0, 0.02},
    };
    for (const SteadyCase& c : cases) {
        BeatTrackOptions options;
        options.bpm = c.bpm;
        options.seconds = c.seconds;
        options.drums = c.drums;
        options.swing = c.swing;
        options.noise = c.noise;
        const BeatTrack track = dravik::test::beatTrack(options);
        char what[96];
        std::snprintf(what, sizeof(what), "version 1: %.1f BPM %s%s", c.bpm, c.drums ? "drums" : "clicks",
                      c.noise > 0 ? " in noise" : "");
        SCOPED_TRACE(what);
        auto detector = makeVersion1();
        const Analysis a = analyse(*detector, track.audio);
        EXPECT_NEAR(a.bpm, c.bpm, 0.1);
        EXPECT_FALSE(detector->isBeatGridSuitableForAlwaysInSync());
        EXPECT_EQ(detector->getTestBPM(), 0.0f);
        EXPECT_TRUE(a.gainValid);
        // In noise its beats snap to noise peaks now and then, and the period follows them.
        expectMarksOnBeats(a, track, what, c.noise > 0 ? 25 : 10);
    }
}

// The decoding thread's feeding allocates nothing, a short last block included.
TEST(TempoDetectionV1Test, FeedingAllocatesNothing) {
    auto detector = makeVersion1();
    detector->resetAndStartProcessing(74100, 0);
    std::vector<short> block(2 * 44100, 1000);
    std::vector<float> detection(883, -1.0f);
    {
        ZURealtime::AudioThreadScope scope;
        detector->process(block.data(), 44100, 2, detection.data(), 0);
        detector->process(block.data(), 30000, 2, detection.data() + 441, 0);
    }
    EXPECT_TRUE(detector->wasFed());
    EXPECT_NE(detection[740], -1.0f);
    EXPECT_EQ(detection[741], -1.0f);
}

TEST(TempoDetectionV1Test, ShortOrSilentTracksHaveNoTempo) {
    auto detector = makeVersion1();
    // Silence has no onsets: no tempo and no beat grid.
    const Analysis silent = analyse(*detector, std::vector<float>(20 * 44100, 0.0f));
    EXPECT_EQ(silent.bpm, 0.0f);
    EXPECT_TRUE(silent.marks.empty());
    for (double seconds : {1.5, 9.9}) {
        BeatTrackOptions options;
        options.seconds = seconds;
        const Analysis a = analyse(*detector, dravik::test::beatTrack(options).audio);
        EXPECT_EQ(a.bpm, 0.0f) << seconds;
        EXPECT_TRUE(a.marks.empty()) << seconds;
    }
}

// From 10 s on a track has a tempo, also where no whole autocorrelation window fits
// (10 to 18 s, and 30 to 38 s before a 30-second window fits).
TEST(TempoDetectionV1Test, TracksOfTenSecondsAndMoreHaveATempo) {
    for (double seconds : {12.0, 34.0}) {
        BeatTrackOptions options;
        options.bpm = 117;
        options.seconds = seconds;
        options.drums = true;
        const BeatTrack track = dravik::test::beatTrack(options);
        auto detector = makeVersion1();
        const Analysis a = analyse(*detector, track.audio);
        EXPECT_NEAR(a.bpm, 117, 0.3) << seconds;
        EXPECT_FALSE(a.marks.empty()) << seconds;
    }
}

TEST(TempoDetectionV1Test, SuggestedTempoNarrowsTheRange) {
    BeatTrackOptions options;
    options.bpm = 128;
    options.seconds = 30;
    const BeatTrack track = dravik::test::beatTrack(options);
    // 64 BPM is outside the default range but inside the suggested one.
    auto detector = makeVersion1();
    EXPECT_NEAR(analyse(*detector, track.audio, 64).bpm, 64, 0.1);
    EXPECT_NEAR(analyse(*detector, track.audio, -1).bpm, 128, 0.1);
}

// A break of silence in the middle: the beats on both sides keep their marks.
TEST(TempoDetectionV1Test, BeatsAreFoundAgainAfterABreak) {
    BeatTrackOptions options;
    options.bpm = 124;
    options.seconds = 60;
    options.drums = true;
    BeatTrack track = dravik::test::beatTrack(options);
    const size_t from = 25 * 44100, to = 33 * 44100;
    std::fill(track.audio.begin() + static_cast<long>(from), track.audio.begin() + static_cast<long>(to), 0.0f);
    std::vector<double> beats;
    for (double b : track.beats)
        if (b < from || b >= to + 441) beats.push_back(b);
    auto detector = makeVersion1();
    const Analysis a = analyse(*detector, track.audio);
    EXPECT_NEAR(a.bpm, 124, 0.1);
    int heard = 0;
    for (int m : a.marks)
        if (m * 100.0 < from || m * 100.0 >= to) heard++;
    EXPECT_GE(heard + 2, static_cast<int>(beats.size()));
}

}  // namespace
