// The program's controller host over the real node table: script commands reach the handlers
// of the wired nodes and the decks, and engine values read the nodes back.

#include "WiredNodes.h"
#include "program/appcore/ZUProgramControllerHost.h"
#include "program/controllers/ZUControllerHost.h"
#include "program/controllers/ZUEngineValues.h"
#include "program/controllers/ZUScriptCommands.h"
#include "skin/gui_nodes/ZUNodeButton.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"

#include <gtest/gtest.h>

namespace {

constexpr int kStatusPress = 144;
constexpr int kStatusMove = 176;

class ProgramHost : public handlertest::WiredNodes {
protected:
    void SetUp() override {
        WiredNodes::SetUp();
        if (IsSkipped()) return;
        wireAll();
    }
    void TearDown() override { WiredNodes::TearDown(); }
    static int action(const char* name) { return GetActionIndex(name); }
    int engineInt(const char* name, int deck) {
        int value = 0, kind = 0;
        double real = 0;
        char text[kEngineValueTextBytes] = {};
        GetEngineValue(programControllerHost(), name, deck, value, real, text, kind, 0);
        return kind == kEngineValueInt ? value : -9999;
    }
};

TEST_F(ProgramHost, ScriptCommandsReachTheHandlersOfTheirDeck) {
    // A controller's slider move on deck 1's gain: full scale is +12 dB on deck 1 only.
    controllerCallFunctionCallback(programControllerHost(), kControllerActionSlider, action("deck_gain"), 1, 127, 0);
    EXPECT_EQ(as<ZUNodeSliderKnob>("deck_gain", 1)->GetPos(), 120);
    EXPECT_NEAR(rig->mixer.GetChannelGain(1), 12.0f, 0.05f);
    EXPECT_NEAR(rig->mixer.GetChannelGain(0), 0.0f, 0.05f);

    // A click on a switch button runs its handler: talk-over on, then off again.
    auto* talk = as<ZUNodeButton>("talkover", -1);
    controllerCallFunctionCallback(programControllerHost(), kControllerActionClick, action("talkover"), -1, 0, 0);
    EXPECT_TRUE(talk->getSwitched());
    controllerCallFunctionCallback(programControllerHost(), kControllerActionSwitch, action("talkover"), -1, 0, 0);
    EXPECT_FALSE(talk->getSwitched());

    // Key down on deck 0 through the node's own handler and parameter.
    prefs->setValue("KeyStepperSemitone", 1, 0, false, false);
    controllerCallFunctionCallback(programControllerHost(), kControllerActionClick, action("deck_key_down"), 0, 0, 0);
    EXPECT_LT(as<ZUNodeSliderKnob>("deck_pitch_key", 0)->GetPos(), 0);
    EXPECT_EQ(as<ZUNodeSliderKnob>("deck_pitch_key", 1)->GetPos(), 0);
}

TEST_F(ProgramHost, CrossfaderSidesOfScriptsMeetTheMixersNumbering) {
    // deckCFAssign: 0 through, 1 left, 2 right.
    struct Case {
        int value, mixerSide;
    } cases[] = {{2, 1}, {1, 0}, {0, -1}};
    for (const Case& c : cases) {
        callDj_DeckCFAssign(programControllerHost(), c.value, 0, 1);
        EXPECT_EQ(rig->mixer.GetCrossfaderChannel(1), c.mixerSide) << c.value;
    }
    EXPECT_EQ(rig->mixer.GetCrossfaderChannel(0), 0);
}

TEST_F(ProgramHost, EngineValuesReadTheWiredNodes) {
    // The first effect unit of deck 0 starts on Flanger: its dry/wet slider at half reads 64.
    as<ZUNodeSliderKnob>("deck_fx_flanger_drywet", 0)->SetPos(500, false);
    EXPECT_EQ(engineInt("fx1DryWet", 0), 64);
    EXPECT_EQ(engineInt("fx2DryWet", 0), 0);
    // Deck 0 is cued after start-up, deck 1 is not.
    EXPECT_EQ(engineInt("monitor", 0), 1);
    EXPECT_EQ(engineInt("monitor", 1), 0);
}

TEST_F(ProgramHost, ListCommandsMoveTheKeyboardFocusBetweenTheTrackLists) {
    ZUControllerHost& host = programControllerHost();
    EXPECT_EQ(host.focusedList(), ZUControllerHost::kListOther);
    // From elsewhere the focus goes to the side list, from there to the current list.
    callDj_LBListSelect(programControllerHost(), 0, 0, -1);
    EXPECT_EQ(host.focusedList(), ZUControllerHost::kListSide);
    EXPECT_EQ(manager->getKBFocusNode(), nodeOf("sidelist", -1));
    callDj_LBListSelect(programControllerHost(), 0, 0, -1);
    EXPECT_EQ(host.focusedList(), ZUControllerHost::kListTracks);
    // A list without rows keeps its cursor where it is.
    callDj_MoveLBCursorInc(programControllerHost(), 3, 0, -1);
    EXPECT_EQ(host.focusedList(), ZUControllerHost::kListTracks);
}

TEST_F(ProgramHost, NodesOutsideTheTableOrTheSkinAreRefused) {
    ZUControllerHost& host = programControllerHost();
    EXPECT_TRUE(host.hasMainWindow());
    EXPECT_TRUE(host.nodeExists(actionNode(action("crossfader"), -1)));
    EXPECT_FALSE(host.nodeExists({kNodeTableSize, false}));
    EXPECT_FALSE(host.nodeExists({-1, false}));
    EXPECT_FALSE(host.nodeExists({5, true}));
    EXPECT_EQ(host.customNode("nothing").id, -1);
    host.nodeControllerEvent({kNodeTableSize + 3, false}, kStatusPress, 127, 0, 0);
    host.nodeControllerEvent(actionNode(action("crossfader"), -1), kStatusMove, 0, -1.0, -1);
    EXPECT_EQ(as<ZUNodeSliderKnob>("crossfader", -1)->GetPos(), 0);

    TZUDeckState state;
    EXPECT_TRUE(host.deckState(1, state));
    EXPECT_LT(state.lengthFrames, 1);
    EXPECT_FALSE(host.deckState(2, state));
    EXPECT_FALSE(host.deckState(-1, state));
}

}  // namespace
