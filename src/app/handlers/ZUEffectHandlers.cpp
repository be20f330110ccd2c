// Deck effect handlers and the effect table.

#include "app/handlers/ZUEffectHandlers.h"

#include "app/handlers/ZUHandlerSupport.h"
#include "soundio/mixer/CZUMixerChannel.h"

#include <atomic>
#include <cstdio>

using namespace handlers;

namespace {

// Sliders and pad axes run from 0 to 1000. Dividing by this gives the mixer's 0 to 1, and dividing
// by 10 gives percent: 250 becomes 0.25 and "25%".
constexpr int kSliderMax = 1000;
// Size of the pad selection arrays; channelOf is narrower and knows decks 0 to 2 only.
constexpr int kMaxDecks = 8;

// The actions of one effect's controls follow its toggle's name.
#define FX_ROW(name, p1, p2, slot, id, action)                                                                        \
    {                                                                                                                 \
        name, p1, p2, slot, id, GetActionIndex(action), GetActionIndex(action "_drywet"),                             \
            GetActionIndex(action "_param1"), GetActionIndex(action "_param2"), GetActionIndex(action "_drywet_val"), \
            GetActionIndex(action "_param1_val"), GetActionIndex(action "_param2_val")                                \
    }

// The deck check of the handlers below. Null means a deck outside 0 to 2 or a channel that is not
// linked, as after unlinkEngineObjects, and the handler then returns.
CZUMixerChannel* channelOf(int deck) {
    return deck >= 0 && deck < 3 ? handlerContext().deckChannel[deck] : nullptr;
}

void showPercent(int action, int deck, int percent) {
    // Room for any int: the longest text, "-2147483648%", takes 13 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    if (ZUHandlerControls* c = controls()) c->setText(action, deck, ZUString(text));
}

// Pad axes: the table rows driven by X and Y, per deck.
std::atomic<int> fxSelectedX[kMaxDecks] = {2, 2, 2, 2, 2, 2, 2, 2};
// Y starts on row 0, the LP Cutoff, and X on row 2, the Flanger. These are rows of internalFx, not
// mixer slots.
std::atomic<int> fxSelectedY[kMaxDecks] = {};

void enable(CZUMixerChannel* ch, int slot, bool on) {
    ch->EnableFx(slot, on ? 1 : 0, 1);
}

// Switches the tab buttons off again before the message, because the message may keep the caller
// waiting until the user closes it.
void tabMessage(const char* text) {
    if (ZUHandlerControls* c = controls()) {
        for (const char* tab : {"fx_sel", "fx_mic_sel", "fx_master_sel", "fx_samples_sel"}) {
            const int action = GetActionIndex(tab);
            // A global action has a single control under deck -1; the others have one for each of
            // the two decks.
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

// The row number is what the pad selects and the slot is what the mixer uses: row 2, the Flanger,
// is slot 4. Reordering the rows changes the pad's default effects and the meaning of the row
// given to FAudioPadFX_OnChange.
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

// Slot 17 gives row 0. A slot without a row, such as 2, gives -1; callers then still drive the
// mixer but skip the controls.
int internalFxRowOfSlot(int slot) {
    for (int row = 0; row < kInternalFxCount; row++)
        if (internalFx[row].slot == slot) return row;
    return -1;
}

// The toggle works as all or nothing: on moves the dry/wet slider to 1000 and its text to 100%,
// off moves both to 0.
void FDeck_FX(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    // The slot is checked before the first mixer call, because it comes from the wiring as a plain
    // number.
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    enable(ch, slot, value != 0);
    const int row = internalFxRowOfSlot(slot);
    if (row < 0) return;
    const TInternalFx& fx = internalFx[row];
    notify(fx.id, deck, value);
    if (ZUHandlerControls* c = controls()) c->setPosition(fx.dryWetAction, deck, value != 0 ? kSliderMax : 0);
    showPercent(fx.dryWetTextAction, deck, value != 0 ? 100 : 0);
}

void FDeck_FX_DryWet(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxDryWet(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row < 0) return;
    const TInternalFx& fx = internalFx[row];
    notify(fx.id, deck, value > 0 ? 1 : 0);
    // Any value above 0 shows the toggle as on, even where the text rounds down: 5 lights it and
    // shows "0%".
    if (ZUHandlerControls* c = controls()) c->setSwitched(fx.toggleAction, deck, value > 0, false);
    showPercent(fx.dryWetTextAction, deck, value / 10);
}

// Unlike the dry/wet handler it sends no notification and leaves the toggle alone; only the
// percent text follows.
void FDeck_FX_Param1(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxParam1(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row >= 0) showPercent(internalFx[row].param1TextAction, deck, value / 10);
}

// The counterpart of FDeck_FX_Param1 for the second parameter, with the same checks and scaling.
void FDeck_FX_Param2(int value, int slot, int deck, ZUDrawNode*) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || slot < 0 || slot >= CZUMixerChannel::kSlots) return;
    ch->SetFxParam2(slot, value / static_cast<float>(kSliderMax));
    const int row = internalFxRowOfSlot(slot);
    if (row >= 0) showPercent(internalFx[row].param2TextAction, deck, value / 10);
}

// Drives the two selected effects with x and y from 0 to 1. Without enableChange only the dry/wet
// amounts move. If both axes have the same row, its slot gets x and then y, so y is what remains.
void setXYeffect(int deck, bool enableChange, bool on, float x, float y) {
    CZUMixerChannel* ch = channelOf(deck);
    if (!ch || deck >= kMaxDecks) return;
    const int slotX = internalFx[fxSelectedX[deck].load()].slot;
    const int slotY = internalFx[fxSelectedY[deck].load()].slot;
    if (enableChange) {
        enable(ch, slotX, on);
        enable(ch, slotY, on);
    }
    ch->SetFxDryWet(slotX, x);
    ch->SetFxDryWet(slotY, y);
}

// State 1 switches both effects on at the touched point, -1 only moves them, and 0 switches them
// off and sets them dry. Other states are ignored.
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
    // Choosing the current row again returns early, so an effect that is sounding is not cut off.
    if (selected.load() == row) return;
    // Must come before the store: setXYeffect finds its slots through the selection, so afterwards
    // the old effect could no longer be reached and would stay on. The other axis is switched off
    // as well.
    setXYeffect(deck, true, false, 0.0f, 0.0f);
    selected.store(row);
}

// The tab handlers ignore their arguments: each one resets all tabs and shows a message.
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
// Shows the same text as the effect tabs but leaves the tab buttons as they are; without dialogs
// it does nothing.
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
