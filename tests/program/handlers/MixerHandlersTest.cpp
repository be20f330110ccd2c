// Mixer handlers on the real mixer and its channels: value mappings, level texts, kills,
// the crossfader's copies, the headphone cue rule and talk-over.

#include "library/database/ZUDatabase.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUMixerHandlers.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

// Returns the text as std::string so that the table compares contents and not the address of the
// local buffer.
std::string levelText(float dB) {
    char text[32];
    dB_to_char(dB, text);
    return text;
}

TEST(MixerTexts, LevelTextsAndMappings) {
    // The rows sit around the edges of the format. -37.9 is still a number while -38 and below
    // read "- oo". -0.04 keeps its minus sign after rounding to zero, but -0.005 loses it. 3.25 is
    // an exact tie and must give 3.3, where round-half-to-even formatting would give 3.2.
    struct Row {
        float dB;
        const char* text;
    } rows[] = {{-36.0f, "-36.0 dB"}, {12.0f, "12.0 dB"}, {-0.04f, "-0.0 dB"},  {-0.005f, "0.0 dB"},
                {-38.0f, "- oo"},     {-90.0f, "- oo"},   {-37.9f, "-37.9 dB"}, {-1.56f, "-1.6 dB"},
                {0.0f, "0.0 dB"},     {3.25f, "3.3 dB"}};
    for (const Row& r : rows)
        EXPECT_EQ(levelText(r.dB), r.text) << r.dB;
    // A null buffer has to be accepted; the check is simply that the call returns.
    dB_to_char(1.0f, nullptr);

    // The slider has two slopes that meet at 0: 0.3 dB a step below it (-10 gives -3 dB, -120
    // gives -36 dB) and 0.1 dB a step above it (120 gives 12 dB).
    EXPECT_FLOAT_EQ(eqSliderToDb(-120), -36.0f);
    EXPECT_FLOAT_EQ(eqSliderToDb(-10), -3.0f);
    EXPECT_FLOAT_EQ(eqSliderToDb(120), 12.0f);
    EXPECT_FLOAT_EQ(eqSliderToDb(0), 0.0f);
    // These values fit (slider + 64) / 127 with the numerator held at 1 or more: -63 gives 1 /
    // 127, -64 would give 0 and is raised to the same 1 / 127, and 0 gives 64 / 127.
    EXPECT_FLOAT_EQ(cutoffSliderToDryWet(-64), 1.0f / 127);
    EXPECT_FLOAT_EQ(cutoffSliderToDryWet(-63), 1.0f / 127);
    EXPECT_FLOAT_EQ(cutoffSliderToDryWet(0), 64.0f / 127);
}

class MixerHandlers : public ::testing::Test {
protected:
    // Declared before the rig, which is given its address, so that it is destroyed after it.
    ZUDatabase library_;
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir.path(), &library_);
        prefs = std::make_unique<ZUPreferences>(dir.file("settings.xml").c_str(), nullptr);
        ZUHandlerContext& c = handlerContext();
        c.engine->decks[0] = &rig->deckA;
        c.engine->decks[1] = &rig->deckB;
        c.engine->mixer = &rig->mixer;
        c.engine->deckChannel[0] = &rig->channelA;
        c.engine->deckChannel[1] = &rig->channelB;
        c.preferences = prefs.get();
        // The callbacks capture nothing, so they reach the running test's vectors through static
        // pointers. SetUp must aim these again for each test, as every test has a fixture object
        // of its own.
        static std::vector<float>* faders;
        faders = &videoFader;
        c.setVideoFader = [](float v) { faders->push_back(v); };
        static std::vector<std::string>* sink;
        sink = &notes;
        c.notify = [](const char* name, int deck, int value) {
            sink->push_back(std::string(name) + ":" + std::to_string(deck) + ":" + std::to_string(value));
        };
    }
    // Runs before the members are destroyed, so the shared context lets go of the mixer and
    // channels while the rig still owns them. The lock goes back to 1 because a test here releases
    // it.
    void TearDown() override {
        handlerContext().engine->mixer = nullptr;
        handlerContext().engine->deckChannel[0] = handlerContext().engine->deckChannel[1] = nullptr;
        handlerContext().setVideoFader = nullptr;
        handlerContext().crossfadersLocked = 1;
    }
    // Indexing creates a missing entry, so a control that was never written reads as "" here and
    // as 0 in position(). Use count() to prove that nothing was written.
    std::string text(const char* action, int deck) { return scope.controls.texts[FakeControls::key(action, deck)]; }
    int position(const char* action) { return scope.controls.positions[FakeControls::key(action, -1)]; }

    dravik::test::TempDir dir;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<ZUPreferences> prefs;
    std::vector<float> videoFader;
    std::vector<std::string> notes;
};

TEST_F(MixerHandlers, EqualiserKillGainAndFilterReadBackFromTheChannel) {
    FDeck_EqLow(-120, -1, 0, nullptr);
    EXPECT_FLOAT_EQ(rig->channelA.GetEq(1), -36.0f);
    EXPECT_EQ(text("deck_eq_low_val", 0), "-36.0 dB");
    FDeck_EqHigh(120, -1, 1, nullptr);
    EXPECT_FLOAT_EQ(rig->channelB.GetEq(3), 12.0f);
    EXPECT_EQ(text("deck_eq_high_val", 1), "12.0 dB");

    // A kill sets the band to -90 dB, which is under the -38 dB edge and so shows as "- oo". The
    // mid slider was not moved in this test, so the release reads 0.0 dB.
    FDeck_KillMid(1, -1, 0, nullptr);
    EXPECT_FLOAT_EQ(rig->channelA.GetEq(2), -90.0f);
    EXPECT_EQ(text("deck_eq_mid_val", 0), "- oo");
    FDeck_KillMid(0, -1, 0, nullptr);
    EXPECT_EQ(text("deck_eq_mid_val", 0), "0.0 dB");
    EXPECT_EQ(notes, (std::vector<std::string>{"killMid:0:1", "killMid:0:0"}));

    // Deck gain counts in tenths of a dB: -65 is -6.5 dB.
    FGainDeck(-65, -1, 1, nullptr);
    EXPECT_NEAR(rig->mixer.GetChannelGain(1), -6.5f, 0.05f);  // the mixer keeps its own steps
    EXPECT_EQ(text("deck_gain_val", 1), "-6.5 dB");

    FDeck_Cutoff(-64, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(19), 1.0f / 127, 0.001f);
    EXPECT_FALSE(text("deck_cutoff", 0).empty());

    // The microphone channel is missing: its handlers change nothing and show nothing.
    FMic_EqLow(-120, -1, -1, nullptr);
    // Counted rather than read through text(), which would create the entry itself.
    EXPECT_EQ(scope.controls.texts.count(FakeControls::key("mic_eq_low_val", -1)), 0u);
    FDeck_Cutoff(-10, -1, 2, nullptr);  // no channel: the text is emptied
    EXPECT_EQ(text("deck_cutoff", 2), "");
}

TEST_F(MixerHandlers, CrossfaderDrivesItsCopiesWhileLockedOnly) {
    FCrossFader(100, -1, -1, nullptr);
    EXPECT_EQ(position("cf_audio"), 100);
    EXPECT_EQ(position("cf_video"), 100);
    EXPECT_EQ(position("cf_video_alt"), 100);
    ASSERT_EQ(videoFader.size(), 1u);
    EXPECT_FLOAT_EQ(videoFader[0], 100 / 127.0f);

    // The node passed as the sender makes the press come from the alternate lock button, and the
    // main button is the one read afterwards.
    ZUDrawNode lockAlt(nullptr, nullptr, 1.0f, GetActionIndex("lock_crossfaders_alt"), -1, -1);
    FLockCrossfaders(0, -1, -1, &lockAlt);
    EXPECT_FALSE(scope.controls.switched[FakeControls::key("lock_crossfaders", -1)]);
    videoFader.clear();
    FCrossFader(20, -1, -1, nullptr);
    // Still 100 from the locked move above; the move to 20 did not reach it.
    EXPECT_EQ(position("cf_video"), 100);
    EXPECT_TRUE(videoFader.empty());

    // Unlocked, a video fader moves its twin and the video, never the audio crossfader.
    ZUDrawNode video(nullptr, nullptr, 1.0f, GetActionIndex("cf_video"), -1, -1);
    // Emptied so that the exact list below shows the twin as the one control moved, with neither
    // the sender nor the audio crossfader in it.
    scope.controls.moves.clear();
    FCFVideoTrack(40, -1, -1, &video);
    EXPECT_EQ(position("cf_video_alt"), 40);
    EXPECT_EQ(scope.controls.moves, (std::vector<FakeControls::Key>{FakeControls::key("cf_video_alt", -1)}));
    ASSERT_EQ(videoFader.size(), 1u);
    EXPECT_FLOAT_EQ(videoFader[0], 40 / 127.0f);

    // Moving the crossfader by hand must stop a running automix, seen as a velocity of 0.
    handlerContext().automix.store({2.0f, 40.0f});
    FCrossFaderTrack(40, -1, -1, nullptr);
    EXPECT_EQ(handlerContext().automix.load().velocity, 0.0f);
}

TEST_F(MixerHandlers, AtLeastOneDeckStaysCued) {
    const auto mon0 = FakeControls::key("deck_monitor", 0);
    const auto mon1 = FakeControls::key("deck_monitor", 1);
    // Ties the fader to its own handler, so a move made by the monitor handler also sets both cue
    // buttons from the new mix.
    scope.controls.changeHandlers[FakeControls::key("cue_pfl_mix", -1)] = [](int v, int) {
        FCuePflMixFader(v, -1, -1, nullptr);
    };
    // on0 and on1 are the buttons as the press left them. With both on, the mix goes to the
    // middle, 63; with one on, to that deck's end, 0 or 127. If the press put out the last one,
    // the other deck is cued: deck 1 pressed with both off gives mix 0 and deck 0 on.
    struct Row {
        bool on0, on1;
        int pressedDeck;
        int mix;
        bool after0, after1;
    } rows[] = {
        {true, true, 0, 63, true, true},   {true, false, 1, 0, true, false},    {false, true, 0, 127, false, true},
        {false, false, 1, 0, true, false}, {false, false, 0, 127, false, true},
    };
    for (const Row& r : rows) {
        scope.controls.switched[mon0] = r.on0;
        scope.controls.switched[mon1] = r.on1;
        FDeck_Monitor(0, -1, r.pressedDeck, nullptr);
        EXPECT_EQ(position("cue_pfl_mix"), r.mix);
        EXPECT_EQ(scope.controls.switched[mon0], r.after0);
        EXPECT_EQ(scope.controls.switched[mon1], r.after1);
    }
    // The fader alone also picks the cued decks: up to 29 just deck 0, from 30 both, and at 98
    // just deck 1.
    FCuePflMixFader(29, -1, -1, nullptr);
    EXPECT_TRUE(scope.controls.switched[mon0] && !scope.controls.switched[mon1]);
    FCuePflMixFader(30, -1, -1, nullptr);
    EXPECT_TRUE(scope.controls.switched[mon0] && scope.controls.switched[mon1]);
    FCuePflMixFader(98, -1, -1, nullptr);
    EXPECT_TRUE(!scope.controls.switched[mon0] && scope.controls.switched[mon1]);
}

TEST_F(MixerHandlers, AssignTalkOverAndSettings) {
    // The mixer stores the side as -1 for thru, 0 for left and 1 for right, whichever deck is
    // assigned.
    FDeck_CFAssignToThru(-1, -1, 0, nullptr);
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(0), -1);
    FDeck_CFAssignToRight(-1, -1, 0, nullptr);
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(0), 1);
    FDeck_CFAssignToLeft(-1, -1, 1, nullptr);
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(1), 0);

    FTalkOver(1, -1, -1, nullptr);
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("onair", -1)]);
    EXPECT_EQ(scope.controls.switchedWithHandlers, (std::vector<FakeControls::Key>{FakeControls::key("onair", -1)}));
    EXPECT_EQ(notes, std::vector<std::string>{"talkOver:-1:1"});

    // Monitor gain moves in whole dB, unlike the deck gain's tenths, and its second slider is
    // brought to the same value.
    FGainMonitor(-12, 0, -1, nullptr);
    EXPECT_FLOAT_EQ(rig->mixer.GetMonitorGain(), -12.0f);
    EXPECT_EQ(text("monitor_gain_val", -1), "-12.0 dB");
    EXPECT_EQ(position("monitor_gain2"), -12);

    FCFCurve(70, -1, -1, nullptr);
    FRandom(1, -1, -1, nullptr);
    // The limiter is kept as a switch, so 5 is stored as 1.
    FAudioMasterLimiter(5, -1, -1, nullptr);
    int v = 0;
    // getValue fills v before the right side of && reads it, so one variable serves all three
    // checks.
    EXPECT_TRUE(prefs->getValue("CrossfaderCurve", v) && v == 70);
    EXPECT_TRUE(prefs->getValue("Random", v) && v == 1);
    EXPECT_TRUE(prefs->getValue("Limiter", v) && v == 1);
}

}  // namespace
