// Effect handlers on the real deck channels: each effect's toggle, dry/wet and parameter
// controls mirror each other, and the X/Y pad drives its two chosen effects.

#include "EngineRig.h"
#include "HandlerFakes.h"
#include "app/handlers/ZUEffectHandlers.h"

#include <gtest/gtest.h>

using handlertest::ContextScope;
using handlertest::EngineRig;
using handlertest::FakeControls;

namespace {

// Puts two real channels into the handler context as decks 0 and 1 and records what the handlers
// do to the fake controls, dialogs and notifications. The slider handlers and text() are wired for
// deck 1 only, which is channelB.
class EffectHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<EngineRig>(dir.path());
        handlerContext().deckChannel[0] = &rig->channelA;
        handlerContext().deckChannel[1] = &rig->channelB;
        // The static pointer lets the notify lambda work without a capture. It is set again in
        // every SetUp because each test has its own notes; an entry reads name:deck:value, such as
        // "fxEcho:1:1".
        static std::vector<std::string>* sink;
        sink = &notes;
        handlerContext().notify = [](const char* name, int deck, int value) {
            sink->push_back(std::string(name) + ":" + std::to_string(deck) + ":" + std::to_string(value));
        };
        // Each effect's dry/wet slider runs its handler when moved.
        for (const TInternalFx& fx : internalFx)
            scope.controls.changeHandlers[{fx.dryWetAction, 1}] = [slot = fx.slot](int v, int d) {
                FDeck_FX_DryWet(v, slot, d, nullptr);
            };
    }
    std::string text(const char* action) { return scope.controls.texts[FakeControls::key(action, 1)]; }

    // Members are destroyed in reverse order, so the rig goes before the context scope and before
    // the folder it was built on.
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
        // Slot to row and back to slot must give the same slot, so no two rows can share one
        // unnoticed by the lookup.
        EXPECT_EQ(internalFx[internalFxRowOfSlot(fx.slot)].slot, fx.slot);
    }
    // Slot 19 belongs to no row, and the lookup says so with -1.
    EXPECT_EQ(internalFxRowOfSlot(19), -1);
}

TEST_F(EffectHandlers, ToggleDryWetAndParametersMirrorEachOther) {
    const int echo = internalFx[3].slot;
    FDeck_FX(1, echo, 1, nullptr);
    // Switching the effect on also moves its slider to the top: position 1000 is a dry/wet of 1.0
    // and reads "100%".
    EXPECT_EQ(scope.controls.positions[FakeControls::key("deck_fx_echo_drywet", 1)], 1000);
    EXPECT_NEAR(rig->channelB.GetFxDryWet(echo), 1.0f, 0.01f);
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "100%");
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    EXPECT_EQ(notes.front(), "fxEcho:1:1");

    // The link works the other way too: a slider at 0 switches the toggle off, and the next value
    // above 0 switches it on again.
    FDeck_FX_DryWet(0, echo, 1, nullptr);
    EXPECT_FALSE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    EXPECT_EQ(notes.back(), "fxEcho:1:0");
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "0%");
    FDeck_FX_DryWet(355, echo, 1, nullptr);
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("deck_fx_echo", 1)]);
    // 355 of 1000 is 35.5 %, and the expected text drops the half.
    EXPECT_EQ(text("deck_fx_echo_drywet_val"), "35%");

    FDeck_FX_Param1(420, echo, 1, nullptr);
    EXPECT_NEAR(rig->channelB.GetFxParam1(echo), 0.42f, 0.01f);
    EXPECT_EQ(text("deck_fx_echo_param1_val"), "42%");
    FDeck_FX(1, echo, 2, nullptr);  // a deck without a channel: nothing
}

// Pad coordinates run on the same 0 to 1000 scale as the sliders, so 250 and 750 become 0.25 and
// 0.75. First arguments 1 and -1 both set the two effects, while 0 takes both to zero even though
// the coordinates still say 500 and 100.
TEST_F(EffectHandlers, PadDrivesItsTwoEffectsAndReleaseSwitchesThemOff) {
    const int flanger = internalFx[2].slot;  // X at start
    const int lowPass = internalFx[0].slot;  // Y at start
    FAudioPadFX_OnMove(1, 250, 750, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.25f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.75f, 0.01f);
    FAudioPadFX_OnMove(-1, 500, 100, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.5f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.1f, 0.01f);
    FAudioPadFX_OnMove(0, 500, 100, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.0f, 0.01f);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(lowPass), 0.0f, 0.01f);

    // A new X effect: the old pair goes off first; the same row again changes nothing.
    const int reverb = internalFx[5].slot;
    FAudioPadFX_OnMove(1, 300, 300, 0, -1, 0, nullptr);
    // The first argument is a row of internalFx: row 5 takes the X axis over from row 2.
    FAudioPadFX_OnChange(5, 0, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(flanger), 0.0f, 0.01f);
    FAudioPadFX_OnMove(1, 600, 300, 0, -1, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(reverb), 0.6f, 0.01f);
    FAudioPadFX_OnChange(5, 0, 0, nullptr);
    EXPECT_NEAR(rig->channelA.GetFxDryWet(reverb), 0.6f, 0.01f);
    FAudioPadFX_OnChange(2, 0, 0, nullptr);  // back to the start for other tests
}

TEST_F(EffectHandlers, EffectPagesOfOtherSkinsPointToTheDefaultSkin) {
    // Switched on beforehand, so that the check below shows the handler clearing it.
    scope.controls.switched[FakeControls::key("fx_sel", 1)] = true;
    FDeck_SelectFXtab(1, -1, 1, nullptr);
    EXPECT_FALSE(scope.controls.switched[FakeControls::key("fx_sel", 1)]);
    FSamples_SelectTab(1, -1, -1, nullptr);
    FMaster_AddFx(1, -1, -1, nullptr);
    // One message for each of the three calls; the assertion also guards the indexes used next.
    ASSERT_EQ(scope.dialogs.messages.size(), 3u);
    EXPECT_NE(scope.dialogs.messages[1].find("Sampler access"), std::string::npos);
    EXPECT_NE(scope.dialogs.messages[2].find("FX access"), std::string::npos);
}

}  // namespace
