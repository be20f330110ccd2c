// Transport, hot cue and loop handlers on real decks played through the mixer.

#include "library/database/ZUDatabase.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;
using Access = CSoundSourceTestAccess;

namespace {

class TransportHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        dir_ = new dravik::test::TempDir;
        ASSERT_TRUE(
            decktest::encode(decktest::clickTrack(120, 30), dir_->file("120.wav"), dir_->path(), decktest::kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir_->path(), &library_);
        ASSERT_TRUE(decktest::loadFully(rig->deckA, dir_->file("120.wav")));
        handlerContext().engine->decks[0] = &rig->deckA;
        handlerContext().engine->decks[1] = &rig->deckB;
    }
    bool marked(int cue) { return scope.controls.marks[{GetActionIndex("deck_cuepos_1") + cue, 0}]; }
    int markedCount() {
        int n = 0;
        for (int i = 0; i < 16; i++)
            n += marked(i);
        return n;
    }
    std::vector<int> litLoopButtons() {
        std::vector<int> lit;
        for (int i = 0; i < 10; i++)
            if (scope.controls.switched[{GetActionIndex("deck_loop_sixteenth") + i, 0}]) lit.push_back(4 << i);
        return lit;
    }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
};
dravik::test::TempDir* TransportHandlers::dir_ = nullptr;

TEST_F(TransportHandlers, PlayPauseAndPositionDriveTheDeck) {
    CSoundSource& deck = rig->deckA;
    FDeck_Pos(1000, -1, 0, nullptr);  // 100000 frames
    FDeck_PlayPause(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(10));
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_NEAR(deck.GetCurrentPos(), 100000 + 10 * EngineRig::kBlock, 2 * EngineRig::kBlock);
    FDeck_PlayPause(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(2));
    EXPECT_FALSE(deck.isPlaying());
    FDeck_BackToTop(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(1));
    EXPECT_LT(deck.GetCurrentPos(), EngineRig::kBlock);

    // Reverse and brake also tell the controllers, which light their buttons from it.
    static std::vector<std::string> notes;
    notes.clear();
    handlerContext().notify = [](const char* name, int deck, int value) {
        notes.push_back(std::string(name) + " " + std::to_string(deck) + "=" + std::to_string(value));
    };
    FDeck_ReversePlay(1, -1, 0, nullptr);
    EXPECT_EQ(deck.GetDirection(), -1);
    FDeck_ReversePlay(0, -1, 0, nullptr);
    EXPECT_EQ(deck.GetDirection(), 1);
    FDeck_Brake(1, -1, 1, nullptr);
    FDeck_Brake(0, -1, 1, nullptr);
    EXPECT_EQ(notes, (std::vector<std::string>{"reverse 0=1", "reverse 0=0", "brake 1=1", "brake 1=0"}));
    FDeck_PlayPause(-1, -1, 3, nullptr);  // decks without an engine object are left alone
}

// Rev and fwd only count while held; pressing one cancels the other.
TEST_F(TransportHandlers, RewindAndFastForwardCounters) {
    ZUDeckHandlerState& s = handlerContext().deckState[1];
    FDeck_RevClick(-1, -1, 1, nullptr);
    EXPECT_EQ(s.searchLeft, 0);
    EXPECT_EQ(s.searchRight, -1);
    FDeck_FwdClick(-1, -1, 1, nullptr);
    EXPECT_EQ(s.searchLeft, -1);
    EXPECT_EQ(s.searchRight, 0);
    FDeck_FwdUnClick(-1, -1, 1, nullptr);
    EXPECT_EQ(s.searchRight, -1);
    FDeck_RevClick(-1, -1, 1, nullptr);
    FDeck_RevUnClick(-1, -1, 1, nullptr);
    EXPECT_EQ(s.searchLeft, -1);
}

TEST_F(TransportHandlers, HotCueStoresThenJumpsAndPlaysAndRightClickClears) {
    CSoundSource& deck = rig->deckA;
    ZUDeckHandlerState& s = handlerContext().deckState[0];
    Access::setPosition(deck, 123456);
    FDeck_CuePoint_Click(-1, 2, 0, nullptr);  // empty: stores the position
    EXPECT_EQ(deck.getCuePos(2), 123456);
    EXPECT_TRUE(marked(2));
    EXPECT_EQ(markedCount(), 1);
    EXPECT_EQ(s.cuePointTimer[2], 0);
    FDeck_CuePoint_UnClick(-1, 2, 0, nullptr);
    EXPECT_EQ(s.cuePointTimer[2], -1);
    EXPECT_FALSE(deck.isPlaying());

    Access::setPosition(deck, 400000);
    FDeck_CuePoint_Click(-1, 5, 0, nullptr);  // another empty cue: every set one stays lit
    EXPECT_EQ(markedCount(), 2);
    EXPECT_TRUE(marked(5));
    EXPECT_TRUE(marked(2));
    FDeck_CuePoint_Click(-1, 2, 0, nullptr);  // stored: jumps there and plays
    ASSERT_TRUE(rig->play(4));
    EXPECT_TRUE(deck.isPlaying());
    EXPECT_NEAR(deck.GetCurrentPos(), 123456 + 4 * EngineRig::kBlock, 2 * EngineRig::kBlock);
    EXPECT_EQ(deck.getCuePos(2), 123456);

    FDeck_CuePoint_RightClick(-1, 5, 0, nullptr);  // a cleared cue goes dark
    EXPECT_EQ(deck.getCuePos(5), 0);
    EXPECT_EQ(deck.getCuePos(2), 123456);
    EXPECT_FALSE(marked(5));
    EXPECT_TRUE(marked(2));

    // The mix-in and mix-out points are cues 16 and 17 and never show as marked.
    FDeck_CuePoint_Click(-1, 16, 0, nullptr);
    EXPECT_EQ(deck.GetCurrentCue(), 16);
    EXPECT_EQ(markedCount(), 1);
    FDeck_ClearCuePoint_Click(-1, 2, 0, nullptr);
    EXPECT_EQ(deck.getCuePos(2), 0);
    EXPECT_EQ(markedCount(), 0);
    FDeck_CuePoint_Click(-1, 18, 0, nullptr);  // out of range: ignored
    EXPECT_EQ(deck.GetCurrentCue(), 16);
}

// A cue holds its place from the track's first frame on; a freshly loaded track lights none.
TEST_F(TransportHandlers, HotCuesAtTheStartHoldTheirPlace) {
    CSoundSource& deck = rig->deckA;
    FDeck_CuePoint(-1, deck.GetCurrentCue(), 0, nullptr);  // as a load marks the current cue
    EXPECT_EQ(markedCount(), 0);
    struct Row {
        int cue, frame;
    } rows[] = {{0, 0}, {1, 1}, {2, 44}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.frame);
        Access::setPosition(deck, r.frame);
        FDeck_CuePoint_Click(-1, r.cue, 0, nullptr);
        EXPECT_TRUE(deck.hasCuePoint(r.cue));
        EXPECT_TRUE(marked(r.cue));
        Access::setPosition(deck, 300000);
        FDeck_CuePoint_Click(-1, r.cue, 0, nullptr);  // jumps back and plays
        ASSERT_TRUE(rig->play(2));
        EXPECT_TRUE(deck.isPlaying());
        EXPECT_NEAR(deck.GetCurrentPos(), r.frame + 2 * EngineRig::kBlock, EngineRig::kBlock);
        FDeck_PlayPause(-1, -1, 0, nullptr);
    }
    // Cleared, the cue at the start is free again and its button dark.
    FDeck_ClearCuePoint_Click(-1, 0, 0, nullptr);
    EXPECT_FALSE(deck.hasCuePoint(0));
    EXPECT_FALSE(marked(0));
    EXPECT_EQ(markedCount(), 2);
}

TEST_F(TransportHandlers, LoopSizeButtonsLightTheActiveSizeOnly) {
    CSoundSource& deck = rig->deckA;
    Access::setPosition(deck, 8 * 22050 + 300);
    FDeck_PlayPause(-1, -1, 0, nullptr);
    FDeck_LoopHalfBeats(-1, 64, 0, nullptr);
    ASSERT_TRUE(deck.isLoopActive());
    EXPECT_EQ(litLoopButtons(), std::vector<int>{64});
    ASSERT_TRUE(rig->play(20));
    // Resizes take effect in the next block; the tick then refreshes the buttons.
    FDeck_LoopMore(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(2));
    UpdateLoopButtonsState(0);
    EXPECT_EQ(litLoopButtons(), std::vector<int>{128});
    // A playing deck takes a resize when the loop comes round.
    FDeck_LoopLess(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(100));
    FDeck_LoopLess(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(100));
    UpdateLoopButtonsState(0);
    EXPECT_EQ(litLoopButtons(), std::vector<int>{32});

    // A saved three-beat loop counts as the nearest power of two, four beats.
    FDeck_LoopHalfBeats_RightRelease(-1, 32, 0, nullptr);
    EXPECT_FALSE(deck.isLoopActive());
    UpdateLoopButtonsState(0);
    EXPECT_TRUE(litLoopButtons().empty());
    const int start = deck.GetCurrentPos();
    deck.SetLoopNo(0, start, start + 3 * 22050 - 1);
    FDeck_LoopNo_Press(-1, 0, 0, nullptr);
    EXPECT_EQ(handlerContext().deckState[0].loopTimer[0], 0);
    ASSERT_TRUE(rig->play(2));
    ASSERT_TRUE(deck.isLoopActive());
    UpdateLoopButtonsState(0);
    EXPECT_EQ(litLoopButtons(), std::vector<int>{256});
    FDeck_LoopNo_Release(-1, 0, 0, nullptr);
    EXPECT_EQ(handlerContext().deckState[0].loopTimer[0], -1);
    FDeck_LoopNo_RightPress(-1, 0, 0, nullptr);
    EXPECT_EQ(deck.GetLoopNoStart(0), -1);
    FDeck_LoopOut(-1, -1, 0, nullptr);
    ASSERT_TRUE(rig->play(200));
    EXPECT_FALSE(deck.isLoopActive());
    FDeck_LoopHalfBeats(-1, 8192, 0, nullptr);  // beyond the sizes: ignored
    UpdateLoopButtonsState(0);
    EXPECT_TRUE(litLoopButtons().empty());
}

}  // namespace
