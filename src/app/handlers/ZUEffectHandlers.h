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

// The pad: x and y 0..1000; state 1 touch, -1 move, 0 release.
void FAudioPadFX_OnMove(int state, int x, int y, int button, int param, int deck, ZUDrawNode* node);
// axis 0 X, 1 Y.
void FAudioPadFX_OnChange(int row, int axis, int deck, ZUDrawNode* node);
void setXYeffect(int deck, bool enableChange, bool enable, float x, float y);

void FDeck_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FMic_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FMaster_SelectFXtab(int value, int param, int deck, ZUDrawNode* node);
void FSamples_SelectTab(int value, int param, int deck, ZUDrawNode* node);
void FDeck_AddFx(int value, int param, int deck, ZUDrawNode* node);
void FMic_AddFx(int value, int param, int deck, ZUDrawNode* node);
void FMaster_AddFx(int value, int param, int deck, ZUDrawNode* node);
