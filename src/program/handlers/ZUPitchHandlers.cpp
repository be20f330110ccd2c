// Pitch slider, key shift, key lock and the time display toggle.

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "engine/deck/CSoundSource.h"
#include "engine/liveinput/CLiveInputSource.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "signal/dspcore/PitchKeys.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace handlers;

namespace {

// 48 quarters are 12 semitones, one octave either way, or 1200 cents in FDeck_PitchKey.
constexpr int kKeySliderLimit = 48;  // quarter semitones

// Quarter-semitone slider units per step of the "KeyStepperSemitone" setting:
// 1 whole semitone, 2 half, 3 quarter.
int keyStepUnits(int setting) {
    switch (setting) {
        case 1:
            return 4;
        case 2:
            return 2;
        case 3:
            return 1;
        default:
            // Zero tells FDeck_PitchKey_StepAdjust not to move at all.
            return 0;
    }
}

// The setting is tested first, so the one warning is not used up while high quality is on. The
// exchange reads and sets the flag in one step, so two threads cannot both show it.
void showHqWarningWhenDue() {
    if (settingOn("HighQualityTimeStretch")) return;
    ZUHandlerContext& context = handlerContext();
    if (context.hqTimePitchWarningShown.exchange(true)) return;
    if (context.dialogs) context.dialogs->message(getTextName(txt_please_enable_hq_time_pitch), ZUString(""));
}

}  // namespace

// Takes the slider's value in hundredths of a percent, whose sign is opposite to the deck's pitch.
// So 805 gives "-8.05%" and -50 gives "0.50%"; a rise has no plus sign.
std::string pitchText(int v, bool withPercent) {
    char text[32];
    const int whole = std::abs(v) / 100;
    std::snprintf(text, sizeof text, "%s%d.%02d%s", v > 0 ? "-" : "", whole, std::abs(v % 100), withPercent ? "%" : "");
    return text;
}

// Shows cents as semitones: 150 with key Am gives "+1.50 (Am)", and no shift gives "= (Am)".
// Without a key name the brackets are left out.
std::string pitchKeyText(int cents, const std::string& keyName) {
    char text[64];
    const char sign = cents > 0 ? '+' : cents < 0 ? '-' : ' ';
    const int c = std::abs(cents);
    if (cents != 0 && !keyName.empty())
        std::snprintf(text, sizeof text, "%c%d.%02d (%s)", sign, c / 100, c % 100, keyName.c_str());
    else if (cents != 0)
        std::snprintf(text, sizeof text, "%c%d.%02d", sign, c / 100, c % 100);
    else if (!keyName.empty())
        std::snprintf(text, sizeof text, "= (%s)", keyName.c_str());
    else
        std::snprintf(text, sizeof text, "=");
    return text;
}

namespace {

void showPitchText(int deck, int sliderValue) {
    if (ZUHandlerControls* c = controls()) {
        const bool percent = !c->skinFlag("dontusepercentonpitch");
        c->setText(HANDLER_ACTION("deck_pitch_tempo"), deck, ZUString(pitchText(sliderValue, percent).c_str()));
    }
}

}  // namespace

void FDeck_Pitch(int value, int, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    if (deck >= 0 && deck < ZUHandlerContext::kDecks) {
        std::atomic<int>& heldAt = handlerContext().deckState[deck].pitchFaderHeldAt;
        // showDeckPitch may place the fader at its end for a pitch beyond its range. With a range
        // of -800..800 and a deck pitch of 1200, the fader arrives here with -800; setting that
        // would cut the pitch to 800, so only the text is renewed, as 12.00.
        if (value == heldAt.load()) {
            // The fader only shows where it ends: the deck keeps the pitch beyond it.
            showPitchText(deck, -d->GetPitch());
            return;
        }
        // Any other position means the fader has really moved. The hold is dropped, so that a
        // later return to the end does set the pitch.
        heldAt.store(ZUDeckHandlerState::kFaderFollows);
    }
    d->SetPitch(-value);
    showPitchText(deck, value);
}

// Brings the fader to the pitch the deck already has, without letting the fader's limits change
// that pitch.
void showDeckPitch(int deck) {
    CSoundSource* d = playerDeck(deck);
    ZUHandlerControls* c = controls();
    if (!d || !c || deck < 0 || deck >= ZUHandlerContext::kDecks) return;
    const int action = HANDLER_ACTION("deck_pitch");
    const int value = -d->GetPitch();
    int low = 0, high = 0;
    // Without a slider there is no range to clamp to, and the value passes as it is.
    const int shown = c->getRange(action, deck, low, high) ? std::clamp(value, low, high) : value;
    // Has to be stored before setPosition, because FDeck_Pitch compares against it when the move
    // reaches it.
    handlerContext().deckState[deck].pitchFaderHeldAt.store(shown != value ? shown : ZUDeckHandlerState::kFaderFollows);
    c->setPosition(action, deck, value);
}

// Touching the fader calls off a slow reset that is under way.
void FDeck_Pitch_Track(int, int, int deck, ZUDrawNode*) {
    if (!playerDeck(deck)) return;
    handlerContext().deckState[deck].slowResetPitch.store(0);
}

void FDeck_ResetPitch(int, int, int deck, ZUDrawNode*) {
    FDeck_ResetPitch(deck);
}

// With slow reset on, the first call starts the glide and a second one during it ends it and jumps
// to 0. With the setting off, each call jumps. Both bends are released either way.
void FDeck_ResetPitch(int deck) {
    if (deck != 0 && deck != 1) return;
    ZUDeckHandlerState& state = handlerContext().deckState[deck];
    if (state.slowResetPitch.load() == 0 && settingOn("UseSlowPitchReset")) {
        state.slowResetPitch.store(1);
    } else {
        state.slowResetPitch.store(0);
        if (ZUHandlerControls* c = controls()) c->setPosition(HANDLER_ACTION("deck_pitch"), deck, 0);
    }
    if (CSoundSource* d = playerDeck(deck)) {
        d->BendDown_UnClick();
        d->BendUp_UnClick();
    }
}

void FDeck_PitchKey(int value, int, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    int step = 3;
    settingInt("KeyStepperSemitone", step);
    // Coarser steps round toward zero by integer division. Slider 7 gives 175 cents in quarter
    // steps, 150 in half steps and 100 in whole ones, and -7 gives -100 in whole steps. Settings
    // other than 1 and 2 act as quarters.
    int cents = value * 25;
    if (step == 2) cents = (value / 2) * 50;
    if (step == 1) cents = (value / 4) * 100;
    d->SetPitchKey(cents);
    UpdatePitchKeyLabel(deck);
}

void FDeck_PitchKey_Track(int, int, int deck, ZUDrawNode*) {
    if (playerDeck(deck)) showHqWarningWhenDue();
}

// Param is the signed number of steps. Only the slider is moved, and it is held within its limit:
// from 46, one whole semitone would reach 50 and stops at 48.
void FDeck_PitchKey_StepAdjust(int, int param, int deck, ZUDrawNode*) {
    if (!playerDeck(deck)) return;
    showHqWarningWhenDue();
    ZUHandlerControls* c = controls();
    const int action = HANDLER_ACTION("deck_pitch_key");
    int setting = 0;
    if (!c || !c->hasControl(action, deck) || !settingInt("KeyStepperSemitone", setting)) return;
    const int units = keyStepUnits(setting);
    if (units == 0) return;
    const int target = c->getPosition(action, deck) + units * param;
    c->setPosition(action, deck, std::max(-kKeySliderLimit, std::min(kKeySliderLimit, target)));
}

void UpdatePitchKeyLabel(int deck) {
    CSoundSource* d = playerDeck(deck);
    ZUHandlerControls* c = controls();
    if (!d || !c) return;
    std::string key;
    // The deck keeps the key of the track before until a new one is open: a deck that loads (or
    // waits for a streamed song) names none.
    if (!d->isLoadPending() && d->GetLength() > 0) {
        char name[16] = {};
        getPitchKeyNameForUI(d->GetCurrentKeyIndex(), name, false, false);
        key = name;
        // A name that starts with a space counts as no key, so the label shows the shift alone.
        if (!key.empty() && key[0] == ' ') key.clear();
    }
    const int cents = static_cast<int>(d->GetPitchKey());
    c->setText(HANDLER_ACTION("deck_pitch_key_label"), deck, ZUString(pitchKeyText(cents, key).c_str()));
}

// Only stores the choice under the deck's own setting; setKeyLock is what changes the deck and its
// button.
void FDeck_KeyLock(int value, int, int deck, ZUDrawNode*) {
    static const char* const kKeys[ZUHandlerContext::kDecks] = {"KeyLockA", "KeyLockB", "KeyLockC", "KeyLockD"};
    if (deck < 0 || deck >= ZUHandlerContext::kDecks) return;
    storeSetting(kKeys[deck], value != 0 ? 1 : 0);
}

void setKeyLock(int deck, bool on) {
    CSoundSource* d = playerDeck(deck);
    ZUHandlerControls* c = controls();
    if (!d || !c || !c->hasMainWindow()) return;
    // The deck comes first, since the live input then takes its state over from the source. The
    // button is switched without handlers, so showing the state does not store the setting again.
    d->SetMasterTempo(on ? 1 : 0);
    if (CLiveInputSource* in = handlerContext().engine->deckLiveIn[deck])
        in->UpdateMasterTempoStateFromOriginalSource();
    c->setSwitched(HANDLER_ACTION("deck_key_lock"), deck, on, false);
}

// Flips the stored setting and ignores the control's value, so the setting alone decides the next
// state.
void FToggleTimeMode(int, int, int, ZUDrawNode*) {
    storeSetting("RemainingTime", settingOn("RemainingTime") ? 0 : 1);
}
