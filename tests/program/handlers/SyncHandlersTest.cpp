// Sync and the master deck on real decks with click tracks, and automix over fixed-length
// ticks through the mixer with the next tracks from the side list.

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "program/handlers/ZUSyncHandlers.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;
using Access = CSoundSourceTestAccess;

namespace {

class SyncHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new dravik::test::TempDir;
        for (int bpm : {120, 126})
            ASSERT_TRUE(decktest::encode(decktest::clickTrack(bpm, 30), dir_->file(std::to_string(bpm) + ".wav"),
                                         dir_->path(), decktest::kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir_->path(), &library_);
        prefs = std::make_unique<ZUPreferences>(dir_->file("settings.xml").c_str(), nullptr);
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->mixer = &rig->mixer;
        c.engine->deckChannel[0] = &rig->channelA;
        c.engine->deckChannel[1] = &rig->channelB;
        c.preferences = prefs.get();
        c.engine->library = &library_;
        c.sideList = side;
        // The crossfader runs its handler when moved, as the skin's slider does.
        scope.controls.changeHandlers[FakeControls::key("crossfader", -1)] = [](int v, int) {
            FCrossFader(v, -1, -1, nullptr);
        };
        setCrossfader(0);
    }
    void TearDown() override {
        ZUList::removeList(side);
        delete side;
    }
    static std::string file(int bpm) { return dir_->file(std::to_string(bpm) + ".wav"); }
    void setCrossfader(int v) { scope.controls.positions[FakeControls::key("crossfader", -1)] = v; }
    int crossfader() { return scope.controls.positions[FakeControls::key("crossfader", -1)]; }
    void setting(const char* key, int value) { prefs->setValue(key, value, 0, false, false); }
    void addToSideList(int bpm) {
        const ZUString path(file(bpm).c_str());
        library_.addFileNow(path, nullptr);
        TZUListTrack row;
        row.trackId = library_.findTrackId(-1, path);
        side->addLine(row, -1, false, true);
    }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<ZUPreferences> prefs;
    ZUList* side = ZUList::create(&library_, ZUString("side"), false, 3, 0);
};
dravik::test::TempDir* SyncHandlers::dir_ = nullptr;

TEST_F(SyncHandlers, SyncTakesTheOtherTempoUnlessBeyondHalfSpeed) {
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(126)));
    handlerContext().deckState[1].slowResetPitch = 1;
    FDeck_Sync(0, 1);
    EXPECT_EQ(rig->deckA.GetPitch(), 500);
    EXPECT_EQ(scope.controls.positions[FakeControls::key("deck_pitch", 0)], -500);
    EXPECT_EQ(handlerContext().deckState[1].slowResetPitch, 0);
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(rig->deckA.isPlaying());

    // Following 126 BPM played 45 % faster would need +52 %: refused, the pitch stays.
    rig->deckB.SetPitch(4500);
    rig->deckA.SetPitch(-300);
    FDeck_Sync(0, 1);
    EXPECT_EQ(rig->deckA.GetPitch(), -300);
    EXPECT_EQ(scope.controls.positions[FakeControls::key("deck_pitch", 0)], 300);
    FDeck_Match(0, 1);
    EXPECT_EQ(rig->deckA.GetPitch(), -300);
    FDeck_Sync(0, 0);  // a deck never follows itself
    FDeck_SyncToA(-1, -1, 0, nullptr);
    EXPECT_EQ(rig->deckA.GetPitch(), -300);
}

// A sync beyond the pitch fader's reach (±16 % here): the deck plays the synced pitch and the fader
// shows its end, which keeps the deck's pitch (a range change moves it there again), until the
// fader is moved; a move takes the fader's pitch, the end included.
TEST_F(SyncHandlers, ASyncBeyondThePitchFaderStaysUntilTheFaderMoves) {
    const auto fader = FakeControls::key("deck_pitch", 0);
    scope.controls.ranges[fader] = {-1600, 1600};
    scope.controls.changeHandlers[fader] = [](int v, int d) { FDeck_Pitch(v, 0, d, nullptr); };
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(126)));
    rig->deckB.SetPitch(-3000);  // 88.2 BPM: 120 follows at -26.5 %
    FDeck_Sync(0, 1);
    const auto text = [&] { return scope.controls.texts[FakeControls::key("deck_pitch_tempo", 0)]; };
    EXPECT_EQ(rig->deckA.GetPitch(), -2650);
    EXPECT_EQ(scope.controls.positions[fader], 1600);
    EXPECT_EQ(text(), "-26.50%");
    scope.controls.setPosition(fader.first, 0, 1600);  // the range set again
    EXPECT_EQ(rig->deckA.GetPitch(), -2650);
    FDeck_Sync(0, 1);  // the lock keeping it in step
    EXPECT_EQ(rig->deckA.GetPitch(), -2650);

    struct Move {
        int to, pitch;
        const char* shown;
    } moves[] = {{1500, -1500, "-15.00%"}, {1600, -1600, "-16.00%"}, {0, 0, "0.00%"}};
    for (const Move& m : moves) {
        scope.controls.setPosition(fader.first, 0, m.to);
        EXPECT_EQ(rig->deckA.GetPitch(), m.pitch) << m.to;
        EXPECT_EQ(text(), m.shown) << m.to;
    }
    // Within the fader's reach a sync moves the fader as before.
    rig->deckB.SetPitch(0);
    FDeck_Sync(0, 1);
    EXPECT_EQ(rig->deckA.GetPitch(), 500);
    EXPECT_EQ(scope.controls.positions[fader], -500);
    EXPECT_EQ(text(), "5.00%");
}

// SYNC turning always-in-sync on during automix, which keeps the tick from holding a deck in
// step: the deck takes the master's tempo at once and plays.
TEST_F(SyncHandlers, AlwaysInSyncTurnedOnDuringAutomixSyncsAtOnce) {
    setting("AutoMixOn", 1);
    rig->deckB.setSteadyBpmDetectionMode(true);  // a steady grid, as the program's default
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(126)));
    ASSERT_TRUE(rig->deckB.getIsBeatGridSuitableForAlwaysInSync());
    rig->deckA.PlayPause(1);
    setCrossfader(0);
    ASSERT_EQ(getMasterDeckIndex(-1), 0);
    FDeck_Sync(-1, -1, 1, nullptr);
    ASSERT_TRUE(rig->play(2));
    EXPECT_TRUE(rig->deckB.getIsAlwaysInSync());
    EXPECT_TRUE(rig->deckB.isPlaying());
    EXPECT_NEAR(rig->deckB.GetPitch(), 10000.0 * (120.0 / 126.0 - 1), 2);
}

// A tempo that SYNC could reach only beyond ±50 %: pressed on a stopped deck, nothing lights,
// starts or moves, and the deck is given the pitch it would have needed to say why; a lock whose
// leader moves out of reach ends the same way. Within reach SYNC locks and plays as ever.
TEST_F(SyncHandlers, ASyncBeyondHalfSpeedNeitherLightsNorStartsAndSaysWhatItNeeded) {
    std::atomic<int>& refused = handlerContext().deckState[1].refusedMatchPitch;
    rig->deckB.setSteadyBpmDetectionMode(true);  // a grid good enough for the lock
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(126)));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(120)));
    ASSERT_TRUE(rig->deckB.getIsBeatGridSuitableForAlwaysInSync());
    rig->deckA.SetPitch(5000);  // 189 BPM: 120 would need +57.5 %
    rig->deckA.PlayPause(1);
    setCrossfader(0);

    FDeck_Sync(-1, -1, 1, nullptr);
    ASSERT_TRUE(rig->play(4));
    EXPECT_FALSE(rig->deckB.getIsAlwaysInSync());
    EXPECT_FALSE(rig->deckB.isPlaying());
    EXPECT_EQ(rig->deckB.GetPitch(), 0);
    EXPECT_EQ(refused.exchange(ZUDeckHandlerState::kNoRefusal), 5750);
    EXPECT_EQ(refusedMatchText(5750), "Not synced: needs +57.50% (at most 50%)");
    FDeck_SyncToA(-1, -1, 1, nullptr);  // the one-shot sync alike
    FDeck_Match(-1, -1, 1, nullptr);
    ASSERT_TRUE(rig->play(4));
    EXPECT_FALSE(rig->deckB.isPlaying());
    EXPECT_EQ(rig->deckB.GetPitch(), 0);
    EXPECT_EQ(refused.exchange(ZUDeckHandlerState::kNoRefusal), 5750);

    rig->deckA.SetPitch(500);  // 132.3 BPM: +10.25 %
    FDeck_Sync(-1, -1, 1, nullptr);
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(rig->deckB.getIsAlwaysInSync());
    EXPECT_TRUE(rig->deckB.isPlaying());
    EXPECT_EQ(rig->deckB.GetPitch(), 1025);
    EXPECT_EQ(refused.load(), ZUDeckHandlerState::kNoRefusal);

    // The leader goes beyond reach while the lock holds: the lock's next sync ends it.
    rig->deckA.SetPitch(-6000);  // 50.4 BPM: -58 %
    FDeck_Sync(1, 0);
    ASSERT_TRUE(rig->play(2));
    EXPECT_FALSE(rig->deckB.getIsAlwaysInSync());
    EXPECT_TRUE(rig->deckB.isPlaying()) << "a playing deck plays on";
    EXPECT_EQ(rig->deckB.GetPitch(), 1025);
    EXPECT_EQ(refused.load(), -5800);
    EXPECT_EQ(refusedMatchText(-5800), "Not synced: needs -58.00% (at most 50%)");
}

TEST_F(SyncHandlers, MasterDeckFollowsTheCrossfaderAndPhasesWrap) {
    EXPECT_EQ(getMasterDeckIndex(-1), 0);  // nothing plays
    EXPECT_EQ(getMasterDeckIndex(0), 1);
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(120)));
    rig->deckB.PlayPause(1);
    struct Row {
        int crossfader;
        int sideOfB;
        int master;
    } rows[] = {{0, 1, 0}, {32, 1, 0}, {33, 1, 1}, {100, 1, 1}, {0, -1, 1}};
    for (const Row& r : rows) {
        setCrossfader(r.crossfader);
        rig->mixer.SetCrossfaderChannel(r.sideOfB, 1);
        EXPECT_EQ(getMasterDeckIndex(-1), r.master) << r.crossfader << " " << r.sideOfB;
    }
    setCrossfader(100);
    EXPECT_EQ(GetMasterDeck(), &rig->deckB);
    setCrossfader(10);
    EXPECT_EQ(GetMasterDeck(), &rig->deckB);  // deck 0 holds no track
    rig->deckB.PlayPause(0);
    EXPECT_EQ(GetMasterDeck(), &rig->deckA);

    // Phases 0.95 and 0.05 are a tenth of a beat apart, not nine tenths.
    Access::setBeat(rig->deckA, 0.95f, 22050);
    Access::setBeat(rig->deckB, 0.05f, 22050);
    processAutoMix();
    EXPECT_NEAR(handlerContext().theDiff, 0.25f * -0.1f, 1e-5f);
    EXPECT_EQ(scope.controls.indicators[FakeControls::key("beatdiff", -1)], 0.0f);  // not both playing
}

// A transition of 1 s at 60 ticks a second crosses in about 60 ticks, ends at 127 and then
// loads the next side-list row into the deck faded out.
TEST_F(SyncHandlers, AutomixCrossesInTheFadeTimeAndLoadsTheNextRow) {
    addToSideList(120);
    addToSideList(126);
    addToSideList(120);
    setting("AutoMixFadeTime", 10);
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    rig->deckA.PlayPause(1);
    FAutoMixNext(-1, -1, -1, nullptr);  // deck 1 is empty: it gets the first row
    EXPECT_EQ(side->getCount(), 2);
    ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckB.isLoadPending() && rig->deckB.GetLength() > 0; }));
    EXPECT_GT(handlerContext().automix.load().velocity, 0.0f);
    int ticks = 0;
    int last = crossfader();
    while (handlerContext().automix.load().velocity != 0.0f && ticks < 1000) {
        processAutoMix();
        ASSERT_TRUE(rig->play(1));
        EXPECT_GE(crossfader(), last);
        last = crossfader();
        ticks++;
    }
    EXPECT_NEAR(ticks, 60, 2);
    EXPECT_EQ(crossfader(), 127);
    EXPECT_TRUE(rig->deckB.isPlaying());
    EXPECT_EQ(side->getCount(), 1);  // the next row went to deck 0
    ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckA.isLoadPending(); }));
    EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file(126));

    // A fade time of 0 ends a transition on its first step, back toward deck 0.
    setting("AutoMixFadeTime", 0);
    FAutoMixNext(-1, -1, -1, nullptr);
    const float velocity = handlerContext().automix.load().velocity;
    EXPECT_TRUE(std::isfinite(velocity));
    EXPECT_LT(velocity, 0.0f);
    processAutoMix();
    EXPECT_EQ(crossfader(), 0);
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
}

// Switched on while nothing plays: a track on the heard deck plays first and the empty deck
// takes the next row; a heard deck without a track starts a transition at once.
TEST_F(SyncHandlers, AutomixSwitchedOnPlaysTheHeardTrackAndFillsTheEmptyDeck) {
    addToSideList(126);
    addToSideList(120);
    setting("AutoMixFadeTime", 10);
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));

    setCrossfader(100);  // deck 1 heard, and empty: toward deck 0, whose track is kept
    automixSwitchedOn();
    EXPECT_LT(handlerContext().automix.load().velocity, 0.0f);
    EXPECT_EQ(side->getCount(), 2);
    handlerContext().automix.store({});

    setCrossfader(63);  // centred, as at start: deck 0 heard
    automixSwitchedOn();
    EXPECT_TRUE(rig->deckA.isPlaying());
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f) << "the transition waits for the track's end";
    ASSERT_TRUE(decktest::waitFor([&] { return !rig->deckB.isLoadPending() && rig->deckB.GetLength() > 0; }));
    EXPECT_EQ(rig->deckB.GetFileName().toStdString(), file(126));
    EXPECT_FALSE(rig->deckB.isPlaying());
    EXPECT_EQ(side->getCount(), 1);
    EXPECT_EQ(rig->deckA.GetFileName().toStdString(), file(120));
}

TEST_F(SyncHandlers, OnlyTheAudibleDeckStartsATransitionNearItsEnd) {
    setting("AutoMixOn", 1);
    setting("AutoMixFadeTime", 10);  // due in the last second
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    ASSERT_TRUE(decktest::loadFully(rig->deckB, file(120)));
    const int length = rig->deckB.GetLength();
    Access::setPosition(rig->deckB, length - 30000);
    automixStartCheck(1);  // faded out at crossfader 0
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
    Access::setPosition(rig->deckA, length - 50000);
    automixStartCheck(0);  // more than a second left
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
    Access::setPosition(rig->deckA, length - 40000);
    automixStartCheck(0);
    EXPECT_GT(handlerContext().automix.load().velocity, 0.0f);

    // A track limit of 4 (two minutes) counts from the mix-in point, whatever the end.
    handlerContext().automix.store({});
    setting("AutoMixLimitTrack", 4);
    setting("AutoMixFadeTime", 0);
    ASSERT_TRUE(decktest::loadFully(rig->deckA, file(120)));
    Access::setPosition(rig->deckA, 1000);
    automixStartCheck(0);
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
}

}  // namespace
