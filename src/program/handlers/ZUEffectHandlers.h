#pragma once
// Handlers of the deck effects: one set of controls per effect of the effect table, the X/Y
// pad driving two chosen effects, and the tab buttons of skins without effect pages.
//
// Threads: the thread of the gesture; nothing here takes a lock.

class ZUDrawNode;

// One effect of the deck channels and the skin actions of its own controls.
struct TInternalFx {
    char name[16];
    char param1Name[16];
    char param2Name[16];
    int slot;
    char id[16];  // the controller notification
    int toggleAction;
    int dryWetAction;
    int param1Action;
    int param2Action;
    int dryWetTextAction;
    int param1TextAction;
    int param2TextAction;
};
constexpr int kInternalFxCount = 10;
extern const TInternalFx internalFx[kInternalFxCount];
// The table row of an effect slot, -1 for none.
int internalFxRowOfSlot(int slot);

// param: the effect slot.
void FDeck_FX(int value, int slot, int deck, ZUDrawNode* node);
void FDeck_FX_DryWet(int value, int slot, int deck, ZUDrawNode* node);
void FDeck_FX_Param1(int value, int slot, int deck, ZUDrawNode* node);
void FDeck_FX_Param2(int value, int slot, int deck, ZUDrawNode* node);

// FX units FX1 and FX2 of a deck (param: unit 0 or 1): each shows one chosen effect's controls.
constexpr int kFxUnits = 2;
void FAudioFX_OnChange(int row, int unit, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFX_Prev(int value, int unit, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFX_Next(int value, int unit, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFX_Toggle(int value, int unit, int deck, ZUDrawNode* node);
void OnSliderTrack_DeckFX_DryWet(int value, int unit, int deck, ZUDrawNode* node);
void OnSliderTrack_DeckFX_Param1(int value, int unit, int deck, ZUDrawNode* node);
void OnSliderTrack_DeckFX_Param2(int value, int unit, int deck, ZUDrawNode* node);
// Shows the unit's chosen effect: its toggle state, slider positions, value texts and names.
void updateToggleEffectsControlsForBank(int unit, int deck);
// The effect-table row a unit shows; -1 outside the units and decks.
int currentFxBankRow(int unit, int deck);
// The row a unit had chosen when the settings were last saved; currentFxBankRow without one.
int storedFxBankRow(int unit, int deck);

// The pad: x and y 0..1000; state 1 touch, -1 move, 0 release.
void FAudioPadFX_OnMove(int state, int x, int y, int button, int param, int deck, ZUDrawNode* node);
// axis 0 X, 1 Y.
void FAudioPadFX_OnChange(int row, int axis, int deck, ZUDrawNode* node);
void setXYeffect(int deck, bool enableChange, bool enable, float x, float y);
// The previous or next entry of the pad's X or Y chooser; no wrap.
void OnButtonPress_DeckFXPrevX(int value, int param, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFXNextX(int value, int param, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFXPrevY(int value, int param, int deck, ZUDrawNode* node);
void OnButtonPress_DeckFXNextY(int value, int param, int deck, ZUDrawNode* node);

void FDeck_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FMic_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FMaster_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FSamples_SelectTab(int value, int param, int deck, ZUDrawNode* node);
void FDeck_AddFx(int value, int param, int deck, ZUDrawNode* node);
void FMic_AddFx(int value, int param, int deck, ZUDrawNode* node);
void FMaster_AddFx(int value, int param, int deck, ZUDrawNode* node);
