// Effect handlers on the real deck channels: each effect's toggle, dry/wet and parameter
// controls mirror each other, and the X/Y pad drives its two chosen effects.

#include "library/database/ZUDatabase.h"
#include "program/handlers/EngineRig.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUEffectHandlers.h"

#include <gtest/gtest.h>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

class EffectHandlers : public ::testing::Test {
protected:
    // Declared before the rig, which is given its address, so it is destroyed after the rig.
    ZUDatabase library_;
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir.path(), &library_);
        // The handlers find a deck's channel by index in the engine. Only 0 and 1 are filled here,
        // and a test below uses deck 2 as the one without a channel.
        handlerContext().engine->deckChannel[0] = &rig->channelA;
        handlerContext().engine->deckChannel[1] = &rig->channelB;
        // The lambda captures nothing and reaches the notes through this static pointer. It is set
        // again for each test, because every fixture object has its own vector.
        static std::vector<std::string>* sink;
        sink = &notes;
        handlerContext().notify = [](const char* name, int deck, int value) {
            sink->push_back(std::string(name) + ":" + std::to_string(deck) + ":" + std::to_string(value));
        };
        // Each effect's dry/wet slider runs its handler when moved.
        for (const TInternalFx& fx : internalFx)
            scope.controls.changeHandlers[{fx.dryWetAction, 1}] = [slot = fx.slot](int v, int d) {
                // This closes the circle: a handler that moves the slider gets its own dry/wet
                // handler called. The slot is captured by value, so the entry does not depend on
                // the loop variable.
                FDeck_FX_DryWet(v, slot, d, nullptr);
            };
    }
    std::string text(const char* action) { return scope.controls.texts[FakeControls::key(action, 1)]; }

    dravik::test::TempDir dir;
    ContextScope scope;
    std::unique_ptr<EngineRig> rig;
    std::vector<std::string> notes;
};

TEST_F(EffectHandlers, TheTableNamesEveryControlOfItsEffects) {
    for (const TInternalFx& fx : internalFx) {
        EXPECT_GT(fx.toggleAction, 0) << fx.name;
        for (int a : {fx.dryWetAction, fx.param1Action, fx.param2Action, fx.dryWetTextAction, fx.param1TextAction,
                      fx.param2TextAction})
            EXPECT_GT(a, 0) << fx.name;
        // Slot to row and back must give the same slot, which also shows that no two rows share
        // one.
        EXPECT_EQ(internalFx[internalFxRowOfSlot(fx.slot)].slot, fx.slot);
    }
    // 19 is no effect's slot, and the lookup answers -1 instead of a row.
    EXPECT_EQ(internalFxRowOfSlot(19), -1);
}

TEST_F(EffectHandlers, ToggleDryWetAndParametersMirrorEachOther) {
    const int echo = internalFx[3].slot;
    // Switching on moves the slider to 1000, the full range. The slider's handler then sets the
    // channel to 1.0 and writes the text, so one call is seen in all the places checked below.
    FDeck_FX(1, echo, 1, nullptr);
    EXPECT_EQ(scope.controls.positions[FakeControls::key("deck_fx_echo_drywet", 1)], 1000);
    EXPECT_NEAR(rig->channelB.GetFxDryWet(echo), 1.0f, 0.01f);
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "100%");
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    EXPECT_EQ(notes.front(), "fxEcho:1:1");

    // The mirror works the other way too: a slider at zero switches the toggle off, and any of the
    // later positions above zero switches it on again.
    FDeck_FX_DryWet(0, echo, 1, nullptr);
    EXPECT_FALSE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    EXPECT_EQ(notes.back(), "fxEcho:1:0");
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "0%");
    FDeck_FX_DryWet(355, echo, 1, nullptr);
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    // The percentage is cut, not rounded: 355 is 35.5 percent and shows as 35%.
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "35%");

    FDeck_FX_Param1(420, echo, 1, nullptr);
    EXPECT_NEAR(rig->channelB.GetFxParam1(echo), 0.42f, 0.01f);
    EXPECT_EQ(text("deck_fx_echo_param1_val"), "42%");
    FDeck_FX(1, echo, 2, nullptr);  // a deck without a channel: nothing
}

TEST_F(EffectHandlers, PadDrivesItsTwoEffectsAndReleaseSwitchesThemOff) {
    const int flanger = internalFx[2].slot;  // X at start
    const int lowPass = internalFx[0].slot;  // Y at start
    // The first argument tells the phase: 1 for the touch, -1 for a move while held, 0 for the
    // release. Positions run to 1000, so 250 and 750 become 0.25 and 0.75.
    FAudioPadFX_OnMove(1, 250, 750, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.25f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.75f, 0.01f);
    FAudioPadFX_OnMove(-1, 500, 100, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.5f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.1f, 0.01f);
    // The release still carries a position, but both effects go to zero regardless of it.
    FAudioPadFX_OnMove(0, 500, 100, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.0f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.0f, 0.01f);

    // A new X effect: the old pair goes off first; the same row again changes nothing.
    const int reverb = internalFx[5].slot;
    FAudioPadFX_OnMove(1, 300, 300, 0, -1, 0, nullptr);
    FAudioPadFX_OnChange(5, 0, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.0f, 0.01f);
    FAudioPadFX_OnMove(1, 600, 300, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(reverb), 0.6f, 0.01f);
    // The pad is still held here, so a needless switch-off would be heard as a drop from 0.6 to 0.
    FAudioPadFX_OnChange(5, 0, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(reverb), 0.6f, 0.01f);
    FAudioPadFX_OnChange(2, 0, 0, nullptr);  // back to the start for other tests
}

TEST_F(EffectHandlers, EffectPagesOfOtherSkinsPointToTheDefaultSkin) {
    // Set beforehand, so that the check below proves the handler switched the button back off.
    scope.controls.switched[FakeControls::key("fx_sel", 1)] = true;
    FDeck_SelectFXtab(1, -1, 1, nullptr);
    EXPECT_FALSE(scope.controls.switched[FakeControls::key("fx_sel", 1)]);
    FSamples_SelectTab(1, -1, -1, nullptr);
    FMaster_AddFx(1, -1, -1, nullptr);
    // One message for each of the three calls; the indexes below rely on that order.
    ASSERT_EQ(scope.dialogs.messages.size(), 3u);
    EXPECT_NE(scope.dialogs.messages[1].find("Sampler access"), std::string::npos);
    EXPECT_NE(scope.dialogs.messages[2].find("FX access"), std::string::npos);
}

}  // namespace

namespace {

// The FX units' and pad's choosers hold the ten effects and run their handlers, as start-up makes them.
void fillChoosers(FakeControls& c, int deck) {
    std::vector<ZUString> names;
    for (const TInternalFx& fx : internalFx)
        names.push_back(ZUString(fx.name));
    for (int unit = 0; unit < kFxUnits; unit++) {
        const char* chooser = unit == 0 ? "deck_fx1_choose_fx" : "deck_fx2_choose_fx";
        c.setItems(GetActionIndex(chooser), deck, names);
        // The bank rows are kept by the handlers and not by the fake controls, so the chooser
        // starts from the row they currently hold.
        c.selected[FakeControls::key(chooser, deck)] = currentFxBankRow(unit, deck);
        // The unit is captured by value because the handler runs long after the loop has ended.
        c.selectHandlers[FakeControls::key(chooser, deck)] = [unit](int row, int d) {
            FAudioFX_OnChange(row, unit, d, nullptr);
        };
    }
    for (int axis = 0; axis < 2; axis++) {
        const char* chooser = axis == 0 ? "deck_padfx_choose_px" : "deck_padfx_choose_py";
        c.setItems(GetActionIndex(chooser), deck, names);
        // The same start rows as the pad's own: 2 for X and 0 for Y.
        c.selected[FakeControls::key(chooser, deck)] = axis == 0 ? 2 : 0;
        c.selectHandlers[FakeControls::key(chooser, deck)] = [axis](int row, int d) {
            FAudioPadFX_OnChange(row, axis, d, nullptr);
        };
    }
}

TEST_F(EffectHandlers, FxUnitsMirrorTheirChosenEffect) {
    FakeControls& c = scope.controls;
    fillChoosers(c, 1);
    FAudioFX_OnChange(3, 0, 1, nullptr);  // FX1 and FX2 both show "Echo"
    EXPECT_EQ(text("deck_fx1_label"), "Echo");
    EXPECT_EQ(text("deck_fx1_param1_label"), "Speed");
    // The chooser for the second parameter is refilled for the new effect, and Echo offers a
    // single entry.
    EXPECT_EQ(c.items[FakeControls::key("deck_fx1_choose_p2", 1)], std::vector<std::string>{"Feed"});

    const int echo = internalFx[3].slot;
    // The effect is switched by its own toggle, not by a unit. Both units show it, so both have to
    // follow.
    FDeck_FX(1, echo, 1, nullptr);
    for (const char* toggle : {"deck_fx1_toggle", "deck_fx2_toggle"})
        EXPECT_TRUE(c.switched[FakeControls::key(toggle, 1)]) << toggle;
    EXPECT_EQ(c.positions[FakeControls::key("deck_fx2_drywet", 1)], 1000);
    EXPECT_EQ(text("deck_fx2_drywet_val"), "100%");

    // The unit's slider moves the effect's own one in a controller's steps: 500 is step 64 of 127.
    OnSliderTrack_DeckFX_DryWet(500, 1, 1, nullptr);
    // 500 * 127 / 1000 = 63.5 becomes step 64, and 64 * 1000 / 127 = 503.9 becomes 504. The text
    // then cuts 50.4 to 50%.
    EXPECT_EQ(c.positions[FakeControls::key("deck_fx_echo_drywet", 1)], 504);
    EXPECT_NEAR(rig->channelB.GetFxDryWet(echo), 0.504f, 0.002f);
    EXPECT_EQ(text("deck_fx1_drywet_val"), "50%");
    // Switching off through FX1 moves the effect's own slider to zero, and from there FX2's toggle
    // and the effect's own one are cleared.
    OnButtonPress_DeckFX_Toggle(0, 0, 1, nullptr);
    EXPECT_EQ(c.positions[FakeControls::key("deck_fx_echo_drywet", 1)], 0);
    EXPECT_FALSE(c.switched[FakeControls::key("deck_fx2_toggle", 1)]);
    EXPECT_FALSE(c.switched[FakeControls::key("deck_fx_echo", 1)]);

    // FX2's buttons cycle FX2's chooser alone, wrapping at both ends.
    OnButtonPress_DeckFX_Next(-1, 1, 1, nullptr);
    EXPECT_EQ(currentFxBankRow(1, 1), 4);
    EXPECT_EQ(currentFxBankRow(0, 1), 3);
    EXPECT_EQ(text("deck_fx2_label"), "Beat Waw");
    FAudioFX_OnChange(0, 1, 1, nullptr);
    // The handler was called directly, so the fake chooser is set to the same row by hand. Prev
    // then starts at row 0 and wraps to the last one.
    c.selected[FakeControls::key("deck_fx2_choose_fx", 1)] = 0;
    OnButtonPress_DeckFX_Prev(-1, 1, 1, nullptr);
    EXPECT_EQ(currentFxBankRow(1, 1), kInternalFxCount - 1);
    FAudioFX_OnChange(0, 2, 1, nullptr);  // no third unit
    FAudioFX_OnChange(0, 0, 2, nullptr);  // no third deck
    // Neither call with an index out of range may change FX1 on this deck.
    EXPECT_EQ(currentFxBankRow(0, 1), 3);
}

TEST_F(EffectHandlers, PadAxisButtonsStepWithoutWrapping) {
    FakeControls& c = scope.controls;
    fillChoosers(c, 1);
    const auto px = FakeControls::key("deck_padfx_choose_px", 1);
    const auto py = FakeControls::key("deck_padfx_choose_py", 1);
    // Y starts at row 0, so Prev stays there, unlike the FX units' buttons, which wrap.
    OnButtonPress_DeckFXPrevY(-1, 0, 1, nullptr);  // already the first
    EXPECT_EQ(c.selected[py], 0);
    OnButtonPress_DeckFXNextX(-1, 0, 1, nullptr);
    EXPECT_EQ(c.selected[px], 3);
    // The pad now drives Echo on X: a touch switches it on.
    FAudioPadFX_OnMove(1, 700, 0, 0, 0, 1, nullptr);
    // Row 3 was reached through the chooser's select handler, so the pad's X axis now drives Echo:
    // 700 gives 0.7.
    EXPECT_NEAR(rig->channelB.GetFxDryWet(internalFx[3].slot), 0.7f, 0.01f);
    // Jumps straight to the last row without running the handler, to test the upper end: Next
    // stays, Prev goes back by one.
    c.selected[px] = kInternalFxCount - 1;
    OnButtonPress_DeckFXNextX(-1, 0, 1, nullptr);
    EXPECT_EQ(c.selected[px], kInternalFxCount - 1);
    OnButtonPress_DeckFXPrevX(-1, 0, 1, nullptr);
    EXPECT_EQ(c.selected[px], kInternalFxCount - 2);
}

}  // namespace
