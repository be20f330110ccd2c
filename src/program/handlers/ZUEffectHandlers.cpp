// Deck effect handlers and the effect table.

#include "program/handlers/ZUEffectHandlers.h"

#include "output/mixer/CZUMixerChannel.h"
#include "program/handlers/ZUHandlerSupport.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

using namespace handlers;

namespace {

// Effect sliders and the pad's axes run 0..1000: dividing by this gives the channel's 0..1,
// dividing by 10 the percent shown.
constexpr int kSliderMax = 1000;
constexpr int kMaxDecks = 8;

// The actions of one effect's controls follow its toggle's name.
#define FX_ROW(name, p1, p2, slot, id, action)                                                                        \
    {                                                                                                                 \
        name, p1, p2, slot, id, GetActionIndex(action), GetActionIndex(action "_drywet"),                             \
            GetActionIndex(action "_param1"), GetActionIndex(action "_param2"), GetActionIndex(action "_drywet_val"), \
            GetActionIndex(action "_param1_val"), GetActionIndex(action "_param2_val")                                \
    }

// Null for a deck outside 0..2 as well as for a missing channel, so one test in each handler
// covers both.
CZUMixerChannel* channelOf(int deck) {
    return deck >= 0 && deck < 3 ? handlerContext().engine->deckChannel[deck] : nullptr;
}

// Every int fits the buffer: at most 11 characters, the percent sign and the terminator take 13 of
// the 16.
void showPercent(int action, int deck, int percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    if (ZUHandlerControls* c = controls()) c->setText(action, deck, ZUString(text));
}

// Pad axes: the table rows driven by X and Y, per deck.
std::atomic<int> fxSelectedX[kMaxDecks] = {2, 2, 2, 2, 2, 2, 2, 2};
// Y starts on row 0, "LP Cutoff", while X starts on row 2, "Flanger".
std::atomic<int> fxSelectedY[kMaxDecks] = {};

// The effect-table row each FX unit shows, per deck; FX1 starts on "Flanger", FX2 on "Echo".
std::atomic<int> currentFxBank[kFxUnits][kMaxDecks] = {{2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3}};

// The actions of one FX unit's nodes.
struct FxUnitActions {
    int chooser, toggle, dryWet, param1, param2, dryWetText, param1Text, param2Text, label, dryWetLabel, param1Label,
        param2Label, param1Chooser, param2Chooser;
};
#define FX_UNIT(u)                                                                                                   \
    {                                                                                                                \
        GetActionIndex(u "_choose_fx"), GetActionIndex(u "_toggle"), GetActionIndex(u "_drywet"),                    \
            GetActionIndex(u "_param1"), GetActionIndex(u "_param2"), GetActionIndex(u "_drywet_val"),               \
            GetActionIndex(u "_param1_val"), GetActionIndex(u "_param2_val"), GetActionIndex(u "_label"),            \
            GetActionIndex(u "_drywet_label"), GetActionIndex(u "_param1_label"), GetActionIndex(u "_param2_label"), \
            GetActionIndex(u "_choose_p1"), GetActionIndex(u "_choose_p2")                                           \
    }
// The caller checks unit first, as the index is used unchecked. The local static is filled once,
// even if the main and render threads arrive here together.
const FxUnitActions& unitActions(int unit) {
    static const FxUnitActions units[kFxUnits] = {FX_UNIT("deck_fx1"), FX_UNIT("deck_fx2")};
    return units[unit];
}

// Narrower than channelOf, which also accepts deck 2: the units belong to decks 0 and 1 only.
// Passing this test also keeps the indices inside currentFxBank.
bool validUnit(int unit, int deck) {
    return unit >= 0 && unit < kFxUnits && (deck == 0 || deck == 1);
}

// Redraws both units without asking which effect changed, since either or both may be showing it.
void refreshUnits(int deck) {
    if (deck != 0 && deck != 1) return;
    for (int unit = 0; unit < kFxUnits; unit++)
        updateToggleEffectsControlsForBank(unit, deck);
}

// A controller's move of an effect's own slider to where the unit's slider stands (0..1000):
// the controller's 0..127 steps, scaled back onto the slider.
void moveAsController(int action, int deck, int value) {
    constexpr int kControllerMax = 127;
    // Rounds to the nearest controller step and back: 500 gives 63.5, so step 64, which lands on
    // 504. The ends are exact: 0 stays 0 and 1000 gives step 127 and 1000 again.
    const long step = std::lround(value * static_cast<double>(kControllerMax) / kSliderMax);
    const long target = std::lround(step * static_cast<double>(kSliderMax) / kControllerMax);
    if (ZUHandlerControls* c = controls()) c->setPosition(action, deck, static_cast<int>(target));
}

// Steps the drop-down itself, with its selection handlers on, so a button press takes the same
// path as a pick from the list.
void selectNeighbour(int chooser, int deck, int step, bool wrap) {
    ZUHandlerControls* c = controls();
    if (!c) return;
    int item = c->getSelectedItem(chooser, deck) + step;
    const int count = c->getItemCount(chooser, deck);
    // Adding count keeps the remainder from going negative: with 10 items, -1 from item 0 becomes
    // 9, and +1 from item 9 becomes 0. An empty list is left out, as it would divide by zero.
    if (wrap && count > 0) item = (item + count) % count;
    c->selectItem(chooser, deck, item, true);
}

void enable(CZUMixerChannel* ch, int slot, bool on) {
    ch->EnableFx(slot, on ? 1 : 0, 1);
}

// Releases all four tab buttons, whichever was pressed, so that none stays lit for a page that is
// not shown. The handlers stay off, or releasing a button could bring the message up again.
void tabMessage(const char* text) {
    if (ZUHandlerControls* c = controls()) {
        for (const char* tab : {"fx_sel", "fx_mic_sel", "fx_master_sel", "fx_samples_sel"}) {
            const int action = GetActionIndex(tab);
            // A global action has one control, addressed as deck -1; otherwise each of the two
            // decks has its own.
            if (GetActionGlobal(action)) {
                c->setSwitched(action, -1, false, false);
            } else {
                c->setSwitched(action, 0, false, false);
                c->setSwitched(action, 1, false, false);
            }
        }
    }
    if (ZUHandlerDialogs* d = handlerContext().dialogs) d->message(ZUString(text), ZUString("Info"));
}

const char* const kFxMessage = "Please change to the default skin (user interface) if you need FX access";

}  // namespace

// The row number is the effect's identity outside this table: the choosers, the pad's axes and the
// saved unit choices all hold it, so reordering rows changes what a saved choice means. The slot
// is the channel's own number and unrelated to the order: row 3, "Echo", drives slot 9.
const TInternalFx internalFx[kInternalFxCount] = {
    FX_ROW("LP Cutoff", "Resonance", "-", 17, "fxCutoffLP", "deck_fx_cutofflp"),
    FX_ROW("HP Cutoff", "Resonance", "-", 18, "fxCutoffHP", "deck_fx_cutoffhp"),
    FX_ROW("Flanger", "Speed", "Feed", 4, "fxFlanger", "deck_fx_flanger"),
    FX_ROW("Echo", "Speed", "Feed", 9, "fxEcho", "deck_fx_echo"),
    FX_ROW("Beat Waw", "Speed", "-", 0, "fxBeatwaw", "deck_fx_beatwaw"),
    FX_ROW("Reverb", "Size", "Feed", 8, "fxReverb", "deck_fx_reverb"),
    FX_ROW("Bit Crusher", "-", "-", 15, "fxBitCrusher", "deck_fx_bitcrusher"),
    FX_ROW("Autopan", "Speed", "-", 1, "fxPan", "deck_fx_pan"),
    FX_ROW("Robot Delay", "Rate", "-", 7, "fxDelay", "deck_fx_delay"),
    FX_ROW("Tremolo", "Speed", "Feed", 6, "fxTremolo", "deck_fx_tremolo"),
};

// Slot 9 gives row 3, while slot 2 has no row and gives -1. The handlers still drive such a slot
// on the channel but have no controls to update for it.
int internalFxRowOfSlot(int slot) {
    for (int row = 0; row < kInternalFxCount; row++)
        if (internalFx[row].slot == slot) return row;
    return -1;
}

// Switches the slot, then brings the effect's own dry-wet slider and text to 1000 and "100%" or to
// 0 and "0%". The units are refreshed last because they copy those controls.
void FDeck_FX(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    enable(ch, slot, value != 0);
    const int row = internalFxRowOfSlot(slot);
    if (row < 0) return;
    const TInternalFx& fx = internalFx[row];
    notify(fx.id, deck, value);
    // Moving the slider also runs its change handler, so the wet amount follows the toggle without
    // being set here.
    if (ZUHandlerControls* c = controls()) c->setPosition(fx.dryWetAction, deck, value != 0 ? kSliderMax : 0);
    showPercent(fx.dryWetTextAction, deck, value != 0 ? 100 : 0);
    refreshUnits(deck);
}

// The counterpart of FDeck_FX: here the slider leads and the toggle follows, on for any value
// above 0. A value of 755 sets 0.755 on the channel and shows "75%", as the integer division drops
// the rest.
void FDeck_FX_DryWet(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxDryWet(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row < 0) return;
    const TInternalFx& fx = internalFx[row];
    notify(fx.id, deck, value > 0 ? 1 : 0);
    // Switched without its handlers: otherwise FDeck_FX could answer by throwing the slider to 0
    // or 1000 while it is being dragged.
    if (ZUHandlerControls* c = controls()) c->setSwitched(fx.toggleAction, deck, value > 0, false);
    showPercent(fx.dryWetTextAction, deck, value / 10);
    refreshUnits(deck);
}

// The channel gets the value even for a slot without a table row; only the percent text needs the
// row. 640 sets 0.64 and shows "64%".
void FDeck_FX_Param1(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxParam1(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row >= 0) showPercent(internalFx[row].param1TextAction, deck, value / 10);
    refreshUnits(deck);
}

void FDeck_FX_Param2(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxParam2(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row >= 0) showPercent(internalFx[row].param2TextAction, deck, value / 10);
    refreshUnits(deck);
}

// Drives the dry-wet of the two chosen effects, x for one and y for the other. With enableChange
// false, on is ignored and only the amounts change, which is what a move needs. If both axes hold
// the same effect, y is written last and stands.
void setXYeffect(int deck, bool enableChange, bool on, float x, float y) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || deck >= kMaxDecks) return;
    // The rows need no check here: FAudioPadFX_OnChange, the one place that stores them, refuses
    // any outside the table.
    const int slotX = internalFx[fxSelectedX[deck].load()].slot;
    const int slotY = internalFx[fxSelectedY[deck].load()].slot;
    if (enableChange) {
        enable(ch, slotX, on);
        enable(ch, slotY, on);
    }
    ch->SetFxDryWet(slotX, x);
    ch->SetFxDryWet(slotY, y);
}

// Position 250 on an axis becomes 0.25. A release ignores the last position and passes zeros, so
// both effects end switched off and dry.
void FAudioPadFX_OnMove(int state, int x, int y, int, int, int deck, ZUDrawNode*) {
    const float fx = x / static_cast<float>(kSliderMax);
    const float fy = y / static_cast<float>(kSliderMax);
    if (state == 1)
        setXYeffect(deck, true, true, fx, fy);
    else if (state == -1)
        setXYeffect(deck, false, false, fx, fy);
    else if (state == 0)
        setXYeffect(deck, true, false, 0.0f, 0.0f);
}

void FAudioPadFX_OnChange(int row, int axis, int deck, ZUDrawNode*) {
    if (deck < 0 || deck >= kMaxDecks || row < 0 || row >= kInternalFxCount || (axis != 0 && axis != 1)) return;
    std::atomic<int>& selected = axis == 0 ? fxSelectedX[deck] : fxSelectedY[deck];
    // Picking the same effect again must not cut off one that the pad is holding on.
    if (selected.load() == row) return;
    // Has to come before the store: setXYeffect looks up the chosen rows, so afterwards it would
    // switch off the new effect and leave the old one sounding. It silences both axes, not just
    // the one that changes.
    setXYeffect(deck, true, false, 0.0f, 0.0f);
    selected.store(row);
}

void FDeck_SelectFXtab(int, int, int, ZUDrawNode*) {
    tabMessage(kFxMessage);
}
void FMic_SelectFXtab(int, int, int, ZUDrawNode*) {
    tabMessage(kFxMessage);
}
void FMaster_SelectFXtab(int, int, int, ZUDrawNode*) {
    tabMessage(kFxMessage);
}
void FSamples_SelectTab(int, int, int, ZUDrawNode*) {
    tabMessage("Please change to the default skin (user interface) if you need Sampler access");
}

namespace {
// Unlike tabMessage it leaves the tab buttons as they are.
void fxMessage() {
    if (ZUHandlerDialogs* d = handlerContext().dialogs) d->message(ZUString(kFxMessage), ZUString("Info"));
}
}  // namespace

void FDeck_AddFx(int, int, int, ZUDrawNode*) {
    fxMessage();
}
void FMic_AddFx(int, int, int, ZUDrawNode*) {
    fxMessage();
}
void FMaster_AddFx(int, int, int, ZUDrawNode*) {
    fxMessage();
}

// ---- FX units ------------------------------------------------------------------------------------

int currentFxBankRow(int unit, int deck) {
    return validUnit(unit, deck) ? currentFxBank[unit][deck].load() : -1;
}

namespace {
// The settings key that keeps a unit's choice from one run to the next ("EffectUnit1A").
std::string fxChoiceKey(int unit, int deck) {
    // Units count from 1 and decks from A, so unit 1 of deck 1 gives "EffectUnit2B". The cast is
    // needed because 'A' + deck is an int, which would not append as a letter.
    return "EffectUnit" + std::to_string(unit + 1) + static_cast<char>('A' + deck);
}
}  // namespace

int storedFxBankRow(int unit, int deck) {
    if (!validUnit(unit, deck)) return -1;
    int row = -1;
    // A saved number outside the table is treated like a missing one, so the result can index
    // internalFx whenever unit and deck are valid.
    if (settingInt(fxChoiceKey(unit, deck).c_str(), row) && row >= 0 && row < kInternalFxCount) return row;
    return currentFxBank[unit][deck].load();
}

// Copies one way, from the chosen effect's own controls to the unit's. The unit keeps no values of
// its own, so switching effects loses nothing: each effect's sliders still hold its settings.
void updateToggleEffectsControlsForBank(int unit, int deck) {
    ZUHandlerControls* c = controls();
    if (!c || !validUnit(unit, deck)) return;
    const TInternalFx& fx = internalFx[currentFxBank[unit][deck].load()];
    const FxUnitActions& u = unitActions(unit);
    const int dryWet = c->getPosition(fx.dryWetAction, deck);
    const int param1 = c->getPosition(fx.param1Action, deck);
    const int param2 = c->getPosition(fx.param2Action, deck);
    // The toggle is worked out from the dry-wet position, not read from the effect's own toggle,
    // and is set without handlers so that a refresh does not act as a press.
    c->setSwitched(u.toggle, deck, dryWet > 0, false);
    c->setPosition(u.dryWet, deck, dryWet);
    c->setPosition(u.param1, deck, param1);
    c->setPosition(u.param2, deck, param2);
    c->setText(u.dryWetText, deck, c->getText(fx.dryWetTextAction, deck));
    c->setText(u.param1Text, deck, c->getText(fx.param1TextAction, deck));
    c->setText(u.param2Text, deck, c->getText(fx.param2TextAction, deck));
    c->setText(u.dryWetLabel, deck, ZUString("dry-wet"));
    c->setText(u.param1Label, deck, ZUString(fx.param1Name));
    c->setText(u.param2Label, deck, ZUString(fx.param2Name));
    c->setText(u.label, deck, ZUString(fx.name));
    // Each parameter chooser offers a single entry, the parameter's name. Replacing the items
    // leaves the selection open, hence the selectItem after it.
    c->setItems(u.param1Chooser, deck, {ZUString(fx.param1Name)});
    c->selectItem(u.param1Chooser, deck, 0, true);
    c->setItems(u.param2Chooser, deck, {ZUString(fx.param2Name)});
    c->selectItem(u.param2Chooser, deck, 0, true);
}

void FAudioFX_OnChange(int row, int unit, int deck, ZUDrawNode*) {
    if (!validUnit(unit, deck) || row < 0 || row >= kInternalFxCount) return;
    // Stored before the refresh, which reads the row from here to know which effect to show.
    currentFxBank[unit][deck].store(row);
    storeSetting(fxChoiceKey(unit, deck).c_str(), row);
    updateToggleEffectsControlsForBank(unit, deck);
}

void OnButtonPress_DeckFX_Prev(int, int unit, int deck, ZUDrawNode*) {
    if (validUnit(unit, deck)) selectNeighbour(unitActions(unit).chooser, deck, -1, true);
}

void OnButtonPress_DeckFX_Next(int, int unit, int deck, ZUDrawNode*) {
    if (validUnit(unit, deck)) selectNeighbour(unitActions(unit).chooser, deck, 1, true);
}

// Works through the dry-wet amount: on means 1000, off means 0. An amount set earlier is not
// restored when the unit is switched on again.
void OnButtonPress_DeckFX_Toggle(int value, int unit, int deck, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    if (!c || !validUnit(unit, deck)) return;
    const int position = value != 0 ? kSliderMax : 0;
    c->setPosition(unitActions(unit).dryWet, deck, position);
    // The unit's slider has only its commit handler, which is this one.
    OnSliderTrack_DeckFX_DryWet(position, unit, deck, nullptr);
}

// Moves the slider of the effect the unit shows instead of the channel. That slider's change
// handler does the work, and its refresh brings the rounded position back to the unit: a drag to
// 500 settles at 504.
void OnSliderTrack_DeckFX_DryWet(int value, int unit, int deck, ZUDrawNode*) {
    if (validUnit(unit, deck)) moveAsController(internalFx[currentFxBank[unit][deck].load()].dryWetAction, deck, value);
}

void OnSliderTrack_DeckFX_Param1(int value, int unit, int deck, ZUDrawNode*) {
    if (validUnit(unit, deck)) moveAsController(internalFx[currentFxBank[unit][deck].load()].param1Action, deck, value);
}

void OnSliderTrack_DeckFX_Param2(int value, int unit, int deck, ZUDrawNode*) {
    if (validUnit(unit, deck)) moveAsController(internalFx[currentFxBank[unit][deck].load()].param2Action, deck, value);
}

// The four pad buttons step the chooser and leave fxSelectedX and fxSelectedY alone; those change
// in FAudioPadFX_OnChange, which first silences the old effects.
void OnButtonPress_DeckFXPrevX(int, int, int deck, ZUDrawNode*) {
    selectNeighbour(HANDLER_ACTION("deck_padfx_choose_px"), deck, -1, false);
}
void OnButtonPress_DeckFXNextX(int, int, int deck, ZUDrawNode*) {
    selectNeighbour(HANDLER_ACTION("deck_padfx_choose_px"), deck, 1, false);
}
void OnButtonPress_DeckFXPrevY(int, int, int deck, ZUDrawNode*) {
    selectNeighbour(HANDLER_ACTION("deck_padfx_choose_py"), deck, -1, false);
}
void OnButtonPress_DeckFXNextY(int, int, int deck, ZUDrawNode*) {
    selectNeighbour(HANDLER_ACTION("deck_padfx_choose_py"), deck, 1, false);
}
