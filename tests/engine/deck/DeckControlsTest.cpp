// The deck's controls on real tracks: cue modes, pitch bend and search, loops on a click
// track played block by block, markers, mouse and jog-wheel scratching. Blocks render on a
// marked audio thread, so every step of the render path here is checked for locks and
// allocations too.

#include "base/common/ZURealtime.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace decktest;
using dravik::test::TempDir;

namespace {

constexpr int kBeat = 22050;  // 120 BPM

class DeckControls : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(encode(signal(12 * kRate), dir_->file("tone.wav"), dir_->path(), kWav));
        ASSERT_TRUE(encode(clickTrack(120, 30), dir_->file("120.wav"), dir_->path(), kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static ZUString folder() { return ZUString(dir_->path().c_str()); }

    static void render(CSoundSource& deck, int frames, int block = 512) {
        std::vector<float> out(2 * static_cast<size_t>(block));
        ZURealtime::AudioThreadScope audio;
        for (int done = 0; done < frames; done += block) {
            deck.BeforeGetSamples(0);
            deck.GetSamples(out.data(), std::min(block, frames - done));
        }
    }

    static TempDir* dir_;
};
TempDir* DeckControls::dir_ = nullptr;

// ---- cues -------------------------------------------------------------------------------

// One row per situation of each cue mode: the deck's state, the gesture, and where the
// deck stands one block later.
TEST_F(DeckControls, CueModesFollowTheirStateTable) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    struct Row {
        const char* what;
        int mode;
        bool playing;
        int position;
        int cue;  // cue 0, the current one
        std::function<void(CSoundSource&)> gesture;
        bool playingAfter;
        int positionAfter;  // after the gesture and one 512-frame block
        int cueAfter;
    };
    auto press = [](CSoundSource& d) {
        d.CUEClick();
        d.CUEUnClick();
    };
    const Row rows[] = {
        {"0: playing, cue stored: jumps and plays on", 0, true, 50000, 100000, press, true, 100512, 100000},
        {"0: stopped, cue stored: returns to it", 0, false, 50000, 100000, press, false, 100000, 100000},
        {"0: stopped, no cue: stores the position", 0, false, 30000, TZUDatabaseTrack::kNoCue, press, false, 30000,
         30000},
        {"0: stopped, cue at the first frame: returns to it", 0, false, 30000, 0, press, false, 0, 0},
        {"1: pausing stores the position", 1, true, 200000, 100000, [](CSoundSource& d) { d.PlayPause(0); }, false,
         200000, 200000},
        {"1: playing, cue: stops on the cue", 1, true, 200000, 100000, press, false, 100000, 100000},
        {"2: stopped on the cue: plays while held", 2, false, 100000, 100000, [](CSoundSource& d) { d.CUEClick(); },
         true, 100512, 100000},
        {"2: stopped away from the cue: returns", 2, false, 150000, 100000, press, false, 100000, 100000},
        {"2: playing away from the cue: returns and stops", 2, true, 150000, 100000, press, false, 100000, 100000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        deck.PlayPause(0);
        deck.setCueMode(r.mode);
        deck.SetCurrentCue(0);
        deck.setCuePos(r.cue, 0);
        Access::setPosition(deck, r.position);
        deck.PlayPause(r.playing ? 1 : 0);
        r.gesture(deck);
        render(deck, 512);
        EXPECT_EQ(deck.isPlaying(), r.playingAfter);
        EXPECT_NEAR(deck.GetCurrentPos(), r.positionAfter, 1);
        EXPECT_EQ(deck.getCuePos(0), r.cueAfter);
    }

    // Cue mode 2 held: releasing after the deck moved returns to the cue; releasing
    // within three frames of it keeps the deck playing.
    deck.PlayPause(0);
    deck.setCueMode(2);
    deck.setCuePos(100000, 0);
    Access::setPosition(deck, 100000);
    deck.CUEClick();
    render(deck, 512);
    deck.CUEUnClick();
    render(deck, 512);
    EXPECT_FALSE(deck.isPlaying());
    EXPECT_EQ(deck.GetCurrentPos(), 100000);
    deck.CUEClick();
    Access::setPosition(deck, 100003);
    deck.CUEUnClick();
    EXPECT_TRUE(deck.isPlaying());
    // The play button while held ends the hold: the deck plays on after the release.
    render(deck, 512);
    deck.PlayPause(1);
    deck.CUEUnClick();
    render(deck, 512);
    EXPECT_TRUE(deck.isPlaying());

    // Scratching a stopped deck arms the cue: the next press stores where it stands.
    deck.PlayPause(0);
    Access::setPosition(deck, 100000);
    deck.ScratchMouseBegin(100, 0);
    EXPECT_FALSE(deck.GetCanSetCuePointNow());
    deck.ScratchMouseMove(90);
    render(deck, 4096);
    EXPECT_TRUE(deck.GetCanSetCuePointNow());
    deck.ScratchMouseMove(88);  // slow at the end: no throw
    for (int tick = 0; tick < 8; tick++) {
        deck.ScratchTimerUpdate(7);
        render(deck, 1024);
    }
    deck.ScratchMouseEnd();
    render(deck, 512);
    const int there = deck.GetCurrentPos();
    EXPECT_NEAR(there, 100000 + 12 * 31, 20);
    deck.CUEClick();
    EXPECT_EQ(deck.getCuePos(0), there);
    EXPECT_FALSE(deck.isPlaying());
}

TEST_F(DeckControls, CuePointsColoursAndMixPoints) {
    CSoundSource deck(0, folder(), &library_);
    char color[8];
    deck.getCueColor(3, color);
    EXPECT_STREQ(color, "#000000");  // no track
    EXPECT_EQ(deck.getCuePos(0), 0);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    const int length = deck.GetLength();
    struct Colour {
        int cue;
        const char* text;
    };
    for (const Colour& c : {Colour{0, "#FF0000"}, Colour{3, "#FFFF00"}, Colour{11, "#3FFFFF"}, Colour{15, "#FFFFFF"},
                            Colour{17, "#FFFFFF"}, Colour{18, "#000000"}, Colour{-1, "#000000"}}) {
        deck.getCueColor(c.cue, color);
        EXPECT_STREQ(color, c.text) << c.cue;
    }
    deck.setCuePos(1000, 18);  // ignored
    deck.SetCurrentCue(20);
    EXPECT_EQ(deck.GetCurrentCue(), 0);
    deck.setCuePos(length / 4, 17);  // a mix-out in the first half is not a mix-out
    EXPECT_EQ(deck.GetMixOutCue(), length);
    deck.setCuePos(length - 1000, 17);
    EXPECT_EQ(deck.GetMixOutCue(), length - 1000);
    deck.setCuePos(length / 2 + 10, 16);
    EXPECT_EQ(deck.GetMixInCue(), 0);
    deck.setCuePos(4410, 16);
    EXPECT_EQ(deck.GetMixInCue(), 4410);
    Access::setPosition(deck, 7777.5);
    deck.SetCurrentCue(5);
    deck.SetCueAtCurrentPos();
    EXPECT_EQ(deck.getCuePos(-1), 7777);
    deck.ClearCurrentCue();
    EXPECT_EQ(deck.getCuePos(5), 0);

    // Back to the top stops the deck at frame 0; cue-play jumps to the cue and plays.
    deck.setCuePos(123456, 5);
    deck.PlayPause(1);
    deck.BackToTop();
    EXPECT_FALSE(deck.isPlaying());
    EXPECT_EQ(deck.GetCurrentPos(), 0);
    deck.CUEplay();
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_EQ(deck.GetCurrentPos(), 123456);

    // A cue at the track's first frame is set: the cue button then jumps back to it.
    deck.ClearCurrentCue();
    EXPECT_FALSE(deck.hasCuePoint(5));
    deck.setCueMode(0);
    deck.PlayPause(0);
    Access::setPosition(deck, 0);
    deck.CUE();
    EXPECT_TRUE(deck.hasCuePoint(5));
    deck.PlayPause(1);
    Access::setPosition(deck, 50000);
    deck.CUE();
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_EQ(deck.GetCurrentPos(), 0);
}

// A held bend grows by 2 % per tick plus 25 until a third of its range, then by 2 % only,
// and stops at the whole range; releasing restores the pitch.
TEST_F(DeckControls, BendGrowsInItsSequenceAndSearchJumpsGrow) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    deck.SetPitch(1000);
    deck.BendUp_Click();
    float a = 20;
    int ticks = 0;
    bool reachedMax = false;
    while (ticks < 400) {
        float next = a * 1.02f + (std::fabs(a) <= 9000 / 3 ? 25.0f : 0.0f);
        next = std::min(next, 9000.0f);
        deck.BendAndSearch_TimerFunction();
        ticks++;
        EXPECT_NEAR(Access::targetSpeed(deck), 1.0 + (1000 + std::lround(next)) / 10000.0, 1e-9) << "tick " << ticks;
        EXPECT_LE(Access::targetSpeed(deck), 2.0 + 1e-9);
        a = next;
        if (a == 9000.0f) {
            reachedMax = true;
            break;
        }
    }
    EXPECT_TRUE(reachedMax);
    // The first ticks: 20 × 1.02 + 25 = 45.4, then 45.4 × 1.02 + 25 = 71.3
    deck.BendUp_UnClick();
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), 1.1);
    EXPECT_EQ(deck.GetPitch(), 1000);
    deck.BendUp_Click();
    deck.BendAndSearch_TimerFunction();
    EXPECT_NEAR(Access::targetSpeed(deck), 1.1045, 1e-9);
    deck.BendAndSearch_TimerFunction();
    EXPECT_NEAR(Access::targetSpeed(deck), 1.1071, 1e-9);
    deck.BendUp_UnClick();

    // Search forward: one second per tick for the first two ticks, then count × 1 s.
    Access::setPosition(deck, 0);
    deck.SearchRight_Click();
    const int expected[] = {44100, 2 * 44100, 4 * 44100};
    for (int step : expected) {
        deck.BendAndSearch_TimerFunction();
        render(deck, 256);
        EXPECT_NEAR(deck.GetCurrentPos(), step, 1) << step;
    }
    deck.SearchRight_UnClick();
    deck.SearchLeft_Click();
    deck.BendAndSearch_TimerFunction();
    render(deck, 256);
    EXPECT_NEAR(deck.GetCurrentPos(), 3 * 44100, 1);

    // Held for hundreds of ticks, the search keeps jumping at its longest.
    for (int i = 0; i < 400; i++)
        deck.BendAndSearch_TimerFunction();
    Access::setPosition(deck, deck.GetLength() - 1);
    deck.BendAndSearch_TimerFunction();
    render(deck, 256);
    EXPECT_EQ(deck.GetCurrentPos(), 0);
    deck.SearchLeft_UnClick();
}

// ---- loops ------------------------------------------------------------------------------

class DeckLoops : public DeckControls {
protected:
    void SetUp() override {
        deck_ = std::make_unique<CSoundSource>(0, folder(), &library_);
        ASSERT_TRUE(loadFully(*deck_, file("120.wav")));
        ASSERT_NEAR(deck_->GetCurrentBeatSize(), kBeat, 30);
    }
    std::unique_ptr<CSoundSource> deck_;
};

TEST_F(DeckLoops, AFixedLoopWrapsBlockByBlockAndLeavesOnTheBeat) {
    CSoundSource& deck = *deck_;
    const int beat = static_cast<int>(std::lround(deck.GetCurrentBeatSize()));
    Access::setPosition(deck, 100000);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    EXPECT_EQ(deck.getLoopStart(), 100000);
    EXPECT_EQ(deck.getLoopEnd(), 100000 + beat - 1);
    EXPECT_EQ(deck.GetLoopSizeIn64Divisions(), 64);
    deck.PlayPause(1);
    for (int i = 0; i < 200; i++) {
        render(deck, 512);
        ASSERT_GE(deck.GetCurrentPos(), 100000);
        ASSERT_LE(deck.GetCurrentPos(), 100000 + beat);
    }
    EXPECT_GE(Access::loopRepeatCount(deck), 4);

    // A quarter-beat loop: pressing the same length again leaves it when its repeats add
    // up to a whole beat, at the loop's start.
    deck.ExitLoop(1);
    Access::setPosition(deck, 200000);
    ASSERT_TRUE(deck.DoLoopFixed(16, false));
    const int length = deck.GetCurrentLoopSize();
    EXPECT_EQ(length, 16 * beat / 64);
    while (Access::loopRepeatCount(deck) < 1)
        render(deck, 512);
    ASSERT_TRUE(deck.DoLoopFixed(16, false));  // the same button: exit at the next quantised moment
    int wraps = 1;
    int last = deck.GetCurrentPos();
    int blocks = 0;
    while (deck.isLoopActive() && blocks++ < 1000) {
        render(deck, 64);
        if (deck.GetCurrentPos() < last) wraps++;
        last = deck.GetCurrentPos();
    }
    EXPECT_FALSE(deck.isLoopActive());
    EXPECT_EQ(wraps, 4);
    EXPECT_GE(deck.GetCurrentPos(), 200000);
    EXPECT_LT(deck.GetCurrentPos(), 200000 + 64 + 1);
    render(deck, 20000);
    EXPECT_GT(deck.GetCurrentPos(), 200000 + length);  // playing on past the old loop
}

TEST_F(DeckLoops, LoopInOutResizeReloopAndSavedLoops) {
    CSoundSource& deck = *deck_;
    const int beat = static_cast<int>(std::lround(deck.GetCurrentBeatSize()));
    // Loop in snaps back to the beat within three quarters of one; out 0.3 beat later gives
    // 8/16 of a beat.
    Access::setPosition(deck, 4 * beat + 3000);
    ASSERT_TRUE(deck.DoLoopInEnd());
    EXPECT_FALSE(deck.isLoopActive());
    const int in = deck.getLoopStart();
    EXPECT_NEAR(in, 4 * beat, 300);
    Access::setPosition(deck, in + 0.3 * beat);
    ASSERT_TRUE(deck.DoLoopInEnd());
    EXPECT_TRUE(deck.isLoopActive());
    EXPECT_EQ(deck.GetCurrentLoopSize(), std::lround(in + beat * 8.0 / 16 - 1) - in + 1);

    // Resizing to 2/64 of a beat is refused; 4/64 is accepted.
    deck.ExitLoop(1);
    Access::setPosition(deck, 300000);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    const int length = deck.GetCurrentLoopSize();
    EXPECT_FALSE(deck.ResizeLoop(2 * beat / 64 - length));
    EXPECT_TRUE(deck.ResizeLoop(4 * beat / 64 - length));
    deck.ExitLoop(1);

    // A beat skip back inside a 4-beat loop from half a beat after its start wraps to half
    // a beat before its end.
    Access::setPosition(deck, 300000);
    ASSERT_TRUE(deck.DoLoopFixed(256, false));
    Access::setPosition(deck, 300000 + beat / 2);
    deck.SkipBeatPrev();
    EXPECT_NEAR(deck.GetCurrentPos(), deck.getLoopEnd() - beat / 2, 2);
    deck.ExitLoop(1);

    // Re-entering needs a last loop of at least 44 frames.
    deck.SetLoopNo(0, 1000, 1039);
    deck.SaveOrRecallLoopNo(0);
    EXPECT_TRUE(deck.isLoopActive());
    deck.ExitLoop(1);
    deck.ReLoop();
    EXPECT_FALSE(deck.isLoopActive());

    // Saving into an empty slot, recalling it, and recalling it again while it plays
    // leaves it.
    Access::setPosition(deck, 400000);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    deck.SaveOrRecallLoopNo(2);
    EXPECT_EQ(deck.GetLoopNoStart(2), 400000);
    deck.ExitLoop(1);
    deck.SaveOrRecallLoopNo(2);
    EXPECT_TRUE(deck.isLoopActive());
    EXPECT_TRUE(deck.isPlaying());
    deck.SaveOrRecallLoopNo(2);
    render(deck, 512);
    EXPECT_FALSE(deck.isLoopActive());
    EXPECT_EQ(deck.GetLoopNoStart(9), -1);
}

// In loop mode 1 loops end at the play position, and leaving one jumps ahead by the time
// spent looping, as if the deck had played on.
TEST_F(DeckLoops, InstantLoopsJumpAheadOnExit) {
    CSoundSource& deck = *deck_;
    const int beat = static_cast<int>(std::lround(deck.GetCurrentBeatSize()));
    deck.setLoopMode(1);
    Access::setPosition(deck, 200000);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    EXPECT_EQ(deck.getLoopEnd(), 200000);
    EXPECT_EQ(deck.getLoopStart(), 200000 - beat);
    const int length = deck.GetCurrentLoopSize();
    deck.PlayPause(1);
    while (Access::loopRepeatCount(deck) < 3)
        render(deck, 256);
    const double before = Access::position(deck);
    deck.ExitLoop(0);
    render(deck, 1);
    EXPECT_NEAR(Access::position(deck), before + 1 + 3 * length, 2);
}

// Played in reverse, the time spent looping lies behind the loop: leaving jumps back by it.
TEST_F(DeckLoops, AReversedInstantLoopJumpsBackOnExit) {
    CSoundSource& deck = *deck_;
    deck.setLoopMode(1);
    deck.SetDirection(-1);
    Access::setPosition(deck, 400000);
    deck.PlayPause(1);
    render(deck, 8192);  // at full speed backwards
    ASSERT_LT(Access::currentSpeed(deck), -0.99);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    const int length = deck.GetCurrentLoopSize();
    while (Access::loopRepeatCount(deck) < 3)
        render(deck, 256);
    const double before = Access::position(deck);
    deck.ExitLoop(0);
    render(deck, 1);
    EXPECT_NEAR(Access::position(deck), before - 1 - 3 * length, 2);
}

// Growing an instant loop that began near the track's start keeps it within the track: the
// deck never plays from before frame 0.
TEST_F(DeckLoops, AnInstantLoopGrownNearTheStartStaysInTheTrack) {
    CSoundSource& deck = *deck_;
    deck.setLoopMode(1);
    Access::setPosition(deck, 30000);
    ASSERT_TRUE(deck.DoLoopFixed(16, false));
    const int end = deck.getLoopEnd();
    deck.PlayPause(1);
    render(deck, 2048);
    ASSERT_TRUE(deck.DoLoopFixed(512, false));
    for (int i = 0; i < 200; i++) {
        render(deck, 256);
        ASSERT_GE(Access::position(deck), 0.0) << "block " << i;
    }
    EXPECT_EQ(deck.getLoopStart(), 0);
    EXPECT_EQ(deck.getLoopEnd(), end);
}

// ---- markers ----------------------------------------------------------------------------

TEST_F(DeckControls, MarkersListCuesAndLoopsInOrderWithinTheirSlots) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    const int length = deck.GetLength();
    deck.setCuePos(300000, 2);
    deck.setCuePos(100000, 0);
    deck.SetCurrentCue(0);
    TTrackMarker* markers = nullptr;
    int count = -1;
    auto list = [&] {
        deck.GetTrackMarkers(&markers, count);
        std::vector<std::pair<std::string, int>> got;
        for (int i = 0; i < count; i++)
            got.emplace_back(markers[i].label.toStdString(), markers[i].kind);
        return got;
    };
    // No mix-in, and the mix-out at the track's end: neither is listed.
    using List = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(list(), (List{{"1", 0x8}, {"3", 0x4}}));
    EXPECT_FLOAT_EQ(markers[0].position, 100000.0f / length);

    // Mix points only while automatic cues are on.
    deck.setCuePos(50000, 16);
    deck.setCuePos(length - 44100, 17);
    EXPECT_EQ(list(), (List{{"In", 0x1}, {"1", 0x8}, {"3", 0x4}, {"Out", 0x2}}));
    deck.setAutoCueEnabled(false);
    EXPECT_EQ(list(), (List{{"1", 0x8}, {"3", 0x4}}));
    deck.setAutoCueEnabled(true);

    // A saved loop equal to the active loop is listed once, as the active loop.
    Access::setPosition(deck, 200000);
    ASSERT_TRUE(deck.DoLoopFixed(64, false));
    deck.SaveOrRecallLoopNo(0);
    deck.SetLoopNo(1, 400000, 410000);
    EXPECT_EQ(
        list(),
        (List{{"In", 0x1}, {"1", 0x8}, {">", 0x40}, {"", 0x80}, {"3", 0x4}, {"2", 0x10}, {"", 0x20}, {"Out", 0x2}}));

    // Everything set asks for 36 entries: the list stays within its 32 slots, in order,
    // and never shows a loop's start without its end.
    for (int i = 0; i < 16; i++)
        deck.setCuePos(10000 + i * 1000, i);
    for (int n = 0; n < 8; n++)
        deck.SetLoopNo(n, 300000 + n * 20000, 305000 + n * 20000);
    list();
    EXPECT_EQ(count, CSoundSource::kMarkerSlots);
    int starts = 0, ends = 0;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            EXPECT_LE(markers[i - 1].position, markers[i].position);
        }
        starts += markers[i].kind == 0x10;
        ends += markers[i].kind == 0x20;
    }
    EXPECT_EQ(starts, ends);
}

// ---- scratching and jog wheels -----------------------------------------------------------

TEST_F(DeckControls, JogEncoderFormats) {
    struct Row {
        int value, previous, format, resolution, lastBackward;
        bool backward;
        float step;
    };
    const Row rows[] = {
        {-3, -100, -1, 88, -1, true, 66.0f},   // HID delta: |v| × 22 × 88 / r
        {1, -100, -1, 4000, -1, false, 1.0f},  // never below one unit
        {70, 0, 2, 0, -1, false, 60.0f},       {64, 0, 2, 0, -1, false, 0.0f},
        {60, 0, 2, 0, -1, true, 40.0f},        {61, 0, 0x8000, 0, -1, true, 9.0f},
        {66, 0, 0x10000, 0, -1, false, 12.0f}, {63, 0, 0x100000, 0, -1, true, 6.0f},
        {10, 5, 0, 0, -1, false, 30.0f},       {5, 10, 0, 0, -1, true, 30.0f},
        {5, 120, 0, 0, -1, false, 0.0f},  // a wrap: forward, too far for a step
        {120, 5, 0, 0, -1, true, 0.0f},        {64, 64, 0, 0, -1, true, 10.0f},
        {65, 65, 0, 0, -1, false, 10.0f},      {30, 30, 0, 0, 1, true, 0.0f},
        {30, 30, 0, 0, 0, false, 0.0f},
    };
    for (const Row& r : rows) {
        bool backward = !r.backward;
        float step = -1;
        CSoundSource::decodeJog(r.value, r.previous, r.format, r.resolution, r.lastBackward, backward, step);
        EXPECT_EQ(backward, r.backward) << r.value << " after " << r.previous << " format " << r.format;
        EXPECT_FLOAT_EQ(step, r.step) << r.value << " after " << r.previous << " format " << r.format;
    }
}

TEST_F(DeckControls, AThrowStartsAStoppedDeckAndADragDoesNot) {
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "throw" : "drag");
        CSoundSource deck(0, folder(), &library_);
        ASSERT_TRUE(loadFully(deck, file("tone.wav")));
        Access::setPosition(deck, 100000);
        deck.ScratchMouseBegin(500, 0);
        EXPECT_TRUE(deck.isScratching());
        // A drag of ten units to the left aims 310 frames ahead.
        deck.ScratchMouseMove(490);
        EXPECT_NEAR(Access::targetSpeed(deck), 310.0 / 2250.0, 1e-9);
        render(deck, 2048);
        deck.ScratchMouseMove(fast ? 460 : 480);
        render(deck, 512);
        const double moved = Access::position(deck) - 100000;
        EXPECT_GT(moved, 0);
        deck.ScratchMouseEnd();
        EXPECT_FALSE(deck.isScratching());
        EXPECT_EQ(deck.isPlaying(), fast);
        const double before = Access::position(deck);
        render(deck, 44100);
        if (fast) {
            EXPECT_GT(Access::position(deck), before + 20000);  // glides up to speed
        } else {
            EXPECT_EQ(Access::position(deck), before);
        }
    }
}

TEST_F(DeckControls, JogScratchReleasesAfterIdleTicksAndAnUntouchedWheelBends) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    struct Case {
        int previous;  // -100: HID delta
        int releaseTick;
    };
    for (const Case& c : {Case{63, 5}, Case{-100, 3}}) {
        SCOPED_TRACE(c.previous);
        deck.ScratchJogWheelMove(65, 64, 2, 1, 88);  // starts the scratch only
        ASSERT_TRUE(deck.isScratching());
        deck.ScratchJogWheelMove(c.previous == -100 ? 2 : 66, c.previous, 2, 1, 88);
        EXPECT_GT(Access::targetSpeed(deck), 0);
        int tick = 0;
        while (deck.isScratching() && tick < 20) {
            deck.ScratchTimerUpdate(7);
            tick++;
        }
        EXPECT_EQ(tick, c.releaseTick);
        EXPECT_FALSE(deck.isPlaying());  // stopped before the scratch, stopped after
    }
    // Touching holds the scratch however long the wheel rests.
    deck.ScratchJogWheelHold(1);
    for (int i = 0; i < 20; i++)
        deck.ScratchTimerUpdate(7);
    EXPECT_TRUE(deck.isScratching());
    deck.ScratchJogWheelHold(0);
    EXPECT_FALSE(deck.isScratching());

    // Untouched on a playing deck: +2 % for four ticks, then the pitch returns.
    deck.PlayPause(1);
    deck.ScratchJogWheelMove(66, 64, 2, 0, 88);
    EXPECT_FALSE(deck.isScratching());
    std::vector<double> speeds;
    for (int i = 0; i < 6; i++) {
        deck.BendAndSearch_TimerFunction();
        speeds.push_back(Access::targetSpeed(deck));
    }
    EXPECT_EQ(speeds, (std::vector<double>{1.0, 1.02, 1.02, 1.02, 1.0, 1.0}));
}

TEST_F(DeckControls, BrakeStopsTheDeckAndReleasingRestoresTheSpeed) {
    CSoundSource deck(0, folder(), &library_);
    ASSERT_TRUE(loadFully(deck, file("tone.wav")));
    deck.PlayPause(1);
    render(deck, 4096);
    deck.SetBrake(1);
    EXPECT_EQ(deck.GetBrake(), 1);
    render(deck, 70000);
    EXPECT_EQ(Access::currentSpeed(deck), 0.0);
    deck.SetBrake(0);
    EXPECT_DOUBLE_EQ(Access::targetSpeed(deck), 1.0);
    const double before = Access::position(deck);
    render(deck, 4096);
    EXPECT_GT(Access::position(deck), before + 2000);
}

}  // namespace
