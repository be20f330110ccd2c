// Scratch, bend, search and input handlers on real decks, and timecode control switched from
// the handlers with a synthetic timecode steering the deck.

#include "base/common/ZURealtime.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "library/database/ZUDatabase.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUScratchHandlers.h"
#include "signal/timecode/TimecodeSignal.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;
using Access = CSoundSourceTestAccess;

namespace {

// A channel that remembers the sources it was handed.
class RecordingChannel : public CZUMixerChannel {
public:
    // The null arguments leave the base channel without its collaborators, enough here because
    // only source changes are observed.
    RecordingChannel() : CZUMixerChannel(nullptr, nullptr, 0) {}
    // The source is noted before the call goes on to the base class, so real routing still
    // happens. The list holds plain pointers and owns nothing.
    void ChangeSource(ZUAudioSignalSource* source) override {
        sources.push_back(source);
        CZUMixerChannel::ChangeSource(source);
    }
    std::vector<ZUAudioSignalSource*> sources;
};

class ScratchHandlers : public ::testing::Test {
protected:
    // Declared ahead of rig, which is given its address, so it is built first and destroyed last.
    ZUDatabase library_;
    static void SetUpTestSuite() {
        // Encoding the click track once for the suite spares each test that work; the tests only
        // load the file.
        dir_ = new dravik::test::TempDir;
        ASSERT_TRUE(
            decktest::encode(decktest::clickTrack(120, 40), dir_->file("click.wav"), dir_->path(), decktest::kWav));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir_->path(), &library_);
        ASSERT_TRUE(decktest::loadFully(rig->deckA, dir_->file("click.wav")));
        // The live input is handed deckA's address, so it is declared after rig and destroyed
        // before it.
        live = std::make_unique<CLiveInputSource>(&rig->deckA, 4410);
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->deckLiveIn[0] = live.get();
        c.engine->deckChannel[0] = &channel;
        // A static local can be named in a lambda without captures. It is pointed at the current
        // fixture's notes in each SetUp, as every test gets a new fixture object.
        static std::vector<std::string>* sink;
        sink = &notes;
        c.notify = [](const char* name, int deck, int value) {
            sink->push_back(std::string(name) + ":" + std::to_string(deck) + ":" + std::to_string(value));
        };
    }
    // The channel is a fixture member and dies with the test, so the engine slot must let go of
    // its address first.
    void TearDown() override { handlerContext().engine->deckChannel[0] = nullptr; }
    bool lit(const char* action) { return scope.controls.switched[FakeControls::key(action, 0)]; }

    static dravik::test::TempDir* dir_;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<CLiveInputSource> live;
    RecordingChannel channel;
    std::vector<std::string> notes;
};
dravik::test::TempDir* ScratchHandlers::dir_ = nullptr;

TEST_F(ScratchHandlers, BendIsIgnoredDuringASlowPitchResetButAlwaysEnds) {
    CSoundSource& d = rig->deckA;
    d.PlayPause(1);
    // The handlers only request a bend; the timer function applies it. Ten passes are run by hand
    // before the target speed is read.
    auto bentSpeed = [&] {
        for (int i = 0; i < 10; i++)
            d.BendAndSearch_TimerFunction();
        return Access::targetSpeed(d);
    };
    handlerContext().deckState[0].slowResetPitch = 1;
    FDeck_BendDown_Click(-1, 0, 0, nullptr);
    EXPECT_DOUBLE_EQ(bentSpeed(), 1.0);
    handlerContext().deckState[0].slowResetPitch = 0;
    FDeck_BendUp_Click(-1);  // both decks
    EXPECT_GT(bentSpeed(), 1.0);
    FDeck_BendUp_UnClick(-1, 0, 0, nullptr);
    EXPECT_DOUBLE_EQ(bentSpeed(), 1.0);
    FDeck_BendDown_Click(-1, 0, 0, nullptr);
    EXPECT_LT(bentSpeed(), 1.0);
    // The reset flag is raised while the bend is still held. If the release were ignored like a
    // press, the deck would stay slow.
    handlerContext().deckState[0].slowResetPitch = 1;
    FDeck_BendDown_UnClick(-1);
    EXPECT_DOUBLE_EQ(bentSpeed(), 1.0);
}

// A key (or a quick click) presses and releases at once: the bend still sounds for a moment.
TEST_F(ScratchHandlers, AStepOnABendButtonBendsForAFewPassesThenEnds) {
    CSoundSource& d = rig->deckA;
    d.PlayPause(1);
    auto speedAfter = [&](int passes) {
        for (int i = 0; i < passes; i++)
            d.BendAndSearch_TimerFunction();
        return Access::targetSpeed(d);
    };
    // No timer pass runs between press and release, so a bend that ended with the release would
    // never reach the speed.
    FDeck_BendUp_Click(-1, 0, 0, nullptr);
    FDeck_BendUp_UnClick(-1, 0, 0, nullptr);
    EXPECT_GT(speedAfter(3), 1.0);
    // These 20 passes follow the 3 above, so the bend must be over within 23 passes of the click.
    EXPECT_DOUBLE_EQ(speedAfter(20), 1.0);
    FDeck_BendDown_Click(-1, 0, 0, nullptr);
    FDeck_BendDown_UnClick(-1, 0, 0, nullptr);
    EXPECT_LT(speedAfter(3), 1.0);
    EXPECT_DOUBLE_EQ(speedAfter(20), 1.0);
}

TEST_F(ScratchHandlers, SearchJumpsAndScratchModeNeedsAPlayingDeck) {
    CSoundSource& d = rig->deckA;
    // Starting at ten seconds leaves room for a one-second jump in either direction. A block is
    // run before start is read, because the position is set asynchronously.
    d.SetPositionAsync(44100.0 * 10);
    ASSERT_TRUE(rig->play(1));
    const int start = d.GetCurrentPos();
    FDeck_SearchRight_Click(-1, 0, 0, nullptr);
    d.BendAndSearch_TimerFunction();
    FDeck_SearchRight_UnClick(-1, 0, 0, nullptr);
    d.BendAndSearch_TimerFunction();
    ASSERT_TRUE(rig->play(1));
    // One timer pass with the button down jumps 44100 frames, one second. The jump left below must
    // cancel it, so the deck ends near start again.
    EXPECT_NEAR(d.GetCurrentPos() - start, 44100, 2 * EngineRig::kBlock);
    FDeck_SearchLeft_Click(-1, 0, 0, nullptr);
    d.BendAndSearch_TimerFunction();
    FDeck_SearchLeft_UnClick(-1, 0, 0, nullptr);
    ASSERT_TRUE(rig->play(1));
    EXPECT_NEAR(d.GetCurrentPos() - start, 0, 3 * EngineRig::kBlock);

    FDeck_JogWheel_Scratch_Mode(-1, 0, 0, nullptr);  // stopped: no change
    EXPECT_EQ(d.getJogScratchMode(), 0);
    d.PlayPause(1);
    FDeck_JogWheel_Scratch_Mode(-1, 0, 0, nullptr);
    EXPECT_EQ(d.getJogScratchMode(), 1);

    // A mouse scratch takes the screen position along the display's axis.
    static int mouseX, mouseY;
    handlerContext().mouseScreenPosition = [](int& x, int& y) {
        x = mouseX;
        y = mouseY;
    };
    // Only mouseY changes between Begin and Move, from 40 to 80, so the drag is 40 pixels along
    // one axis.
    mouseX = 300;
    mouseY = 40;
    FDeck_Scratch_Begin(1, 0, 0, 0, 0, 0, nullptr);
    EXPECT_TRUE(d.isScratching());
    FDeck_JogWheel_Scratch_Mode(-1, 0, 0, nullptr);  // scratching: no change
    EXPECT_EQ(d.getJogScratchMode(), 1);
    mouseY = 80;
    FDeck_Scratch_Move(1, 0, 0, 0, 0, 0, nullptr);
    // The scratch thread's step is called directly, which keeps the test free of thread timing.
    EXPECT_TRUE(scratch_thread_function(nullptr));
    FDeck_Scratch_End(-1, 0, 0, nullptr);
    // The scratch may run on after the button is let go, so up to 40 steps are allowed before it
    // must have ended.
    for (int i = 0; i < 40; i++)
        scratch_thread_function(nullptr);
    EXPECT_FALSE(d.isScratching());
    FDeck_Scratch_Begin_Wheel(-1, 0, 0, nullptr);
    EXPECT_TRUE(d.isScratching());
    FDeck_Scratch_Move_Wheel(500, 0, 0, 0, 0, 0, nullptr);
    FDeck_Scratch_End_Wheel(-1, 0, 0, nullptr);
}

TEST_F(ScratchHandlers, TimecodeImpliesTheLineInputAndSteersTheDeck) {
    CSoundSource& d = rig->deckA;
    // The key lock is switched on first so that the test can see timecode force it off and later
    // restore it.
    d.SetMasterTempo(1);
    FDeck_TimecodeIn(1, 0, 0);
    EXPECT_TRUE(lit("deck_analogin"));
    EXPECT_EQ(live->timeCodeMode(), 1);
    EXPECT_EQ(d.GetMasterTempo(), 0);  // timecode forces the key lock off
    ASSERT_EQ(channel.sources.size(), 1u);
    EXPECT_EQ(channel.sources[0], live.get());
    // The implied switch reports first: timecode turns on the line input, whose notice comes
    // before timecode's own. Switching off from either button below follows the same rule.
    EXPECT_EQ(notes, (std::vector<std::string>{"analogIn:0:1", "timecodeIn:0:1"}));

    // A turntable plays the record at normal speed: the deck follows it.
    const tcsig::Medium medium(900);
    // tau counts frames on the record. The loop advances it by 512 for 512 output frames, which is
    // normal speed, for 258 blocks or about 3 seconds.
    double tau = 400 * tcsig::kSymbol;
    std::vector<float> out(2 * 512);
    for (int b = 0; b < 258; b++) {
        float* in = live->GetInputBuffer();
        for (int i = 0; i < 512; i++)
            medium.sample(tau + i, in[2 * i], in[2 * i + 1]);
        tau += 512;
        // The audio thread mark covers only GetSamples; the synthetic signal is generated before
        // it.
        ZURealtime::AudioThreadScope audio;
        live->GetSamples(out.data(), 512);
    }
    EXPECT_TRUE(d.isPlaying());
    EXPECT_NEAR(Access::targetSpeed(d), 1.0, 0.02);
    // The deck must stand where the record does, within 0.1 s, so the absolute position is checked
    // as well as the speed.
    EXPECT_NEAR(d.GetCurrentPos() / 44100.0, tau / 44100.0, 0.1);

    // The line input switched off ends timecode too; neither button stays lit.
    scope.controls.switched[FakeControls::key("deck_timecodein", 0)] = true;
    scope.controls.switched[FakeControls::key("deck_analogin", 0)] = false;
    notes.clear();
    FDeck_AnalogIn(0, 0, 0);
    EXPECT_FALSE(lit("deck_timecodein"));
    EXPECT_FALSE(lit("deck_analogin"));
    EXPECT_EQ(live->timeCodeMode(), 0);
    EXPECT_EQ(d.GetMasterTempo(), 1);  // the saved key lock is back
    EXPECT_EQ(channel.sources.back(), &d);
    EXPECT_EQ(notes, (std::vector<std::string>{"timecodeIn:0:0", "analogIn:0:0"}));
    EXPECT_FALSE(scope.controls.texts[FakeControls::key("deck_pitch_tempo", 0)].empty());

    // Timecode off from its own button routes the deck back once.
    FDeck_TimecodeIn(1, 0, 0);
    channel.sources.clear();
    notes.clear();
    FDeck_TimecodeIn(0, 0, 0);
    EXPECT_FALSE(lit("deck_analogin"));
    EXPECT_EQ(channel.sources, (std::vector<ZUAudioSignalSource*>{&d}));
    EXPECT_EQ(notes, (std::vector<std::string>{"analogIn:0:0", "timecodeIn:0:0"}));

    // The timecode type setting chooses the decoder when timecode is switched on.
    ZUPreferences prefs(dir_->file("settings.xml").c_str(), nullptr);
    // The context keeps a raw pointer to this local object, so it is reset to null after the loop.
    handlerContext().preferences = &prefs;
    struct Type {
        // Settings 1 and 6 and the unknown 42 all give kind 1, generation 4, so an unlisted value
        // falls back to that decoder.
        int setting, kind, generation;
    } types[] = {{0, 0, 4}, {2, 2, 5}, {3, 1, 1}, {6, 1, 4}, {1, 1, 4}, {42, 1, 4}};
    for (const Type& t : types) {
        prefs.setValue("TimecodeType", t.setting, 0, false, false);
        FDeck_TimecodeIn(1, 0, 0);
        EXPECT_EQ(live->decoderKind(), t.kind) << t.setting;
        EXPECT_EQ(live->vinylGeneration(), t.generation) << t.setting;
        // Switching off again makes the next pass choose its decoder anew, since the setting is
        // read on switching on.
        FDeck_TimecodeIn(0, 0, 0);
    }
    handlerContext().preferences = nullptr;

    // Timecode is off at this point, yet the relative mode is still stored in the live input.
    FDeck_TimecodeRelative(1, 0, 0);
    EXPECT_EQ(live->relativeMode.load(), 1);

    // Without a main window the line input does nothing.
    scope.controls.mainWindow = false;
    // Emptying the list first means that a single routing call from the handler would show.
    channel.sources.clear();
    FDeck_AnalogIn(1, 0, 0);
    EXPECT_TRUE(channel.sources.empty());
}

}  // namespace
