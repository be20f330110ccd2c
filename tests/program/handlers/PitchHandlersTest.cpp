// Pitch slider text, key shift steps and text, pitch reset and key lock on a real deck.

#include "TempDir.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "program/handlers/HandlerFakes.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "skin/gui/ZUPreferences.h"

#include <gtest/gtest.h>

#include <memory>

using handlertest::ContextScope;
using handlertest::FakeControls;

namespace {

// The slider counts hundredths of a percent and the text flips its sign, so 250 reads "-2.50%" and
// -1600 reads "16.00%". Values under one percent keep their leading zero and, for 5, the minus
// sign. Zero prints without a sign. The last row drops the percent sign but keeps the rest.
TEST(PitchText, ShowsTheSpeedChangeInPercent) {
    struct Row {
        int slider;
        bool percent;
        const char* text;
    } rows[] = {
        {250, true, "-2.50%"},   {-5, true, "0.05%"},     {0, true, "0.00%"},      {5, true, "-0.05%"},
        {1600, true, "-16.00%"}, {-1600, true, "16.00%"}, {-1207, true, "12.07%"}, {250, false, "-2.50"},
    };
    // The slider value goes into the failure message, since the rows share one assertion.
    for (const Row& r : rows)
        EXPECT_EQ(pitchText(r.slider, r.percent), r.text) << r.slider;
}

// Cents are shown as semitones with two decimals: 1200 reads "+12.00" and -5 reads "-0.05". A zero
// shift reads "=". The key follows in brackets, and an empty key leaves out the brackets and the
// space before them.
TEST(PitchKeyText, ShowsShiftAndKey) {
    struct Row {
        int cents;
        const char* key;
        const char* text;
    } rows[] = {
        {100, "8A", "+1.00 (8A)"}, {0, "8A", "= (8A)"},      {0, "", "="},
        {-250, "", "-2.50"},       {-5, "1B", "-0.05 (1B)"}, {1200, "", "+12.00"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(pitchKeyText(r.cents, r.key), r.text) << r.cents;
}

// The deck is declared last because it is built from the folder and the database, so it is also
// destroyed first, while both still exist.
class PitchHandlers : public ::testing::Test {
protected:
    ZUDatabase library_;
    void SetUp() override {
        prefs = std::make_unique<ZUPreferences>(dir.file("settings.xml").c_str(), nullptr);
        handlerContext().preferences = prefs.get();
        // Only deck 0 is filled in here. The slider test relies on slot 1 having no deck.
        handlerContext().engine->decks[0] = &deck;
        // The pitch and key sliders run their handlers when the handlers move them.
        scope.controls.changeHandlers[FakeControls::key("deck_pitch", 0)] = [](int v, int d) {
            // The fake passes the slider value and the deck number. The deck number goes into the
            // handler's third argument, the place the tests use when they call it directly.
            FDeck_Pitch(v, -1, d, nullptr);
        };
        scope.controls.changeHandlers[FakeControls::key("deck_pitch_key", 0)] = [](int v, int d) {
            FDeck_PitchKey(v, -1, d, nullptr);
        };
        scope.controls.present[FakeControls::key("deck_pitch_key", 0)] = true;
    }
    void setting(const char* key, int value) { prefs->setValue(key, value, 0, false, false); }

    ContextScope scope;
    dravik::test::TempDir dir;
    std::unique_ptr<ZUPreferences> prefs;
    CSoundSource deck{0, ZUString(dir.path().c_str()), &library_};
};

TEST_F(PitchHandlers, PitchSliderSetsTheNegatedPitchAndItsText) {
    FDeck_Pitch(250, -1, 0, nullptr);
    // The deck holds the opposite sign of the slider: 250 gives -250, and -300 below gives 300.
    EXPECT_EQ(deck.GetPitch(), -250);
    EXPECT_EQ(scope.controls.texts[FakeControls::key("deck_pitch_tempo", 0)], "-2.50%");
    scope.controls.flags["dontusepercentonpitch"] = true;
    FDeck_Pitch(-300, -1, 0, nullptr);
    EXPECT_EQ(deck.GetPitch(), 300);
    EXPECT_EQ(scope.controls.texts[FakeControls::key("deck_pitch_tempo", 0)], "3.00");
    FDeck_Pitch(100, -1, 1, nullptr);  // no deck 1: nothing happens
    // count() is used because indexing the map would itself create the entry that must be absent.
    EXPECT_EQ(scope.controls.texts.count(FakeControls::key("deck_pitch_tempo", 1)), 0u);
}

// The key shift snaps to the chosen step, truncating toward zero.
TEST_F(PitchHandlers, KeyShiftSnapsToTheStepSetting) {
    // One slider position is 25 cents. Step 3 keeps 25-cent steps, step 2 snaps to 50 and step 1
    // to 100. So -7 is -175 cents, which step 1 cuts to -100, and 3 is 75 cents, which step 1 cuts
    // to 0.
    struct Row {
        int step;
        int slider;
        int cents;
    } rows[] = {{3, 3, 75}, {3, -5, -125}, {2, 3, 50}, {2, -3, -50}, {1, 3, 0}, {1, 4, 100}, {1, -7, -100}};
    for (const Row& r : rows) {
        setting("KeyStepperSemitone", r.step);
        FDeck_PitchKey(r.slider, -1, 0, nullptr);
        EXPECT_EQ(deck.GetPitchKey(), r.cents) << r.step << " " << r.slider;
    }
    setting("KeyStepperSemitone", 1);
    FDeck_PitchKey(4, -1, 0, nullptr);
    EXPECT_EQ(scope.controls.texts[FakeControls::key("deck_pitch_key_label", 0)], "+1.00");
    FDeck_PitchKey(0, -1, 0, nullptr);
    EXPECT_EQ(scope.controls.texts[FakeControls::key("deck_pitch_key_label", 0)], "=");
}

TEST_F(PitchHandlers, KeyStepperMovesTheSliderAndWarnsOnceWithoutHighQuality) {
    const auto keySlider = FakeControls::key("deck_pitch_key", 0);
    // Step 2 is 50 cents, or two slider positions, so 10 becomes 12 and the deck gets 12 * 25 =
    // 300 cents through the slider's change handler.
    setting("KeyStepperSemitone", 2);
    scope.controls.positions[keySlider] = 10;
    FDeck_PitchKey_StepAdjust(0, 1, 0, nullptr);
    EXPECT_EQ(scope.controls.positions[keySlider], 12);
    EXPECT_EQ(deck.GetPitchKey(), 300);
    setting("KeyStepperSemitone", 1);
    // Step 1 is four positions. 46 + 4 would be 50, so the slider stops at 48, and one step down
    // from there gives 44.
    scope.controls.positions[keySlider] = 46;
    FDeck_PitchKey_StepAdjust(0, 1, 0, nullptr);
    EXPECT_EQ(scope.controls.positions[keySlider], 48);  // held at the slider's end
    FDeck_PitchKey_StepAdjust(0, -1, 0, nullptr);
    EXPECT_EQ(scope.controls.positions[keySlider], 44);
    setting("KeyStepperSemitone", 7);  // no such step: nothing moves
    FDeck_PitchKey_StepAdjust(0, -1, 0, nullptr);
    EXPECT_EQ(scope.controls.positions[keySlider], 44);
    FDeck_PitchKey_Track(0, -1, 0, nullptr);
    EXPECT_EQ(scope.dialogs.messages.size(), 1u);

    ContextScope::reset();  // a new start of the program, with high quality on
    // The reset emptied the handler context, so the deck, the preferences and the dialogs are put
    // back. The message list lives in the scope and keeps its one entry, which is why the count
    // below must still be 1.
    handlerContext().engine->decks[0] = &deck;
    handlerContext().preferences = prefs.get();
    handlerContext().dialogs = &scope.dialogs;
    setting("HighQualityTimeStretch", 1);
    FDeck_PitchKey_Track(0, -1, 0, nullptr);
    EXPECT_EQ(scope.dialogs.messages.size(), 1u);
}

TEST_F(PitchHandlers, ResetStartsTheSlowReturnThenJumpsToZero) {
    const auto pitchSlider = FakeControls::key("deck_pitch", 0);
    FDeck_Pitch(500, -1, 0, nullptr);
    // With the slow return on, the first press sets the flag and moves no slider, so the deck
    // stays at -500. A second press while the flag is set clears it and sends the slider to 0,
    // whose handler then zeroes the deck.
    setting("UseSlowPitchReset", 1);
    FDeck_ResetPitch(0, -1, 0, nullptr);
    EXPECT_EQ(handlerContext().deckState[0].slowResetPitch, 1);
    EXPECT_TRUE(scope.controls.moves.empty());
    EXPECT_EQ(deck.GetPitch(), -500);
    FDeck_ResetPitch(0, -1, 0, nullptr);
    EXPECT_EQ(handlerContext().deckState[0].slowResetPitch, 0);
    EXPECT_EQ(scope.controls.positions[pitchSlider], 0);
    EXPECT_EQ(deck.GetPitch(), 0);

    // A commit during the slow return stops it where the slider is.
    FDeck_ResetPitch(0, -1, 0, nullptr);
    FDeck_Pitch_Track(300, -1, 0, nullptr);
    EXPECT_EQ(handlerContext().deckState[0].slowResetPitch, 0);

    // With the slow return off, a single press is enough to reach zero.
    setting("UseSlowPitchReset", 0);
    FDeck_Pitch(500, -1, 0, nullptr);
    FDeck_ResetPitch(0, -1, 0, nullptr);
    EXPECT_EQ(deck.GetPitch(), 0);
}

TEST_F(PitchHandlers, KeyLockGoesThroughTheSettingAndTimeModeToggles) {
    // The button handler stores its value under a setting per deck: deck 1 under KeyLockB and deck
    // 0 under KeyLockA.
    FDeck_KeyLock(1, -1, 1, nullptr);
    FDeck_KeyLock(0, -1, 0, nullptr);
    FDeck_KeyLock(1, -1, 4, nullptr);  // no such deck
    int on = -1;
    ASSERT_TRUE(prefs->getValue("KeyLockB", on));
    EXPECT_EQ(on, 1);
    ASSERT_TRUE(prefs->getValue("KeyLockA", on));
    EXPECT_EQ(on, 0);

    setKeyLock(0, true);
    EXPECT_EQ(deck.GetMasterTempo(), 1);
    EXPECT_TRUE(scope.controls.switched[FakeControls::key("deck_key_lock", 0)]);
    // The button is lit without running its own handler.
    EXPECT_TRUE(scope.controls.switchedWithHandlers.empty());
    // Without a main window the call changes nothing, so the deck keeps the master tempo set
    // above.
    scope.controls.mainWindow = false;
    setKeyLock(0, false);
    EXPECT_EQ(deck.GetMasterTempo(), 1);

    // Each call stores the opposite of the current value. The setting was not stored before, and
    // the first toggle gives 1.
    FToggleTimeMode(0, -1, 0, nullptr);
    ASSERT_TRUE(prefs->getValue("RemainingTime", on));
    EXPECT_EQ(on, 1);
    FToggleTimeMode(0, -1, 0, nullptr);
    ASSERT_TRUE(prefs->getValue("RemainingTime", on));
    EXPECT_EQ(on, 0);
}

}  // namespace
