// Transport, cue-point and loop buttons of the decks.

#include "base/common/ZULogging.h"
#include "engine/deck/CSoundSource.h"
#include "program/handlers/ZUDeckHandlers.h"
#include "program/handlers/ZUHandlerSupport.h"

using namespace handlers;

namespace {

// Also the number of lamps markHotCueButtons refreshes each time, whichever cue was touched.
constexpr int kHotCues = 16;
constexpr int kLoopSizeButtons = 10;
// Loop sizes count in 64ths of a beat, so 64 is one beat and 4096 is 64 beats.
constexpr int kMaxLoopSize64 = 4096;

// Adds the index to the first action's number, so the sixteen hot-cue actions must follow one
// another in the action list; one put between them would light the wrong button.
int hotCueAction(int i) {
    return HANDLER_ACTION("deck_cuepos_1") + i;
}
// The loop-size buttons run from a sixteenth of a beat, doubling each time.
int loopSizeAction(int i) {
    // Needs the ten loop-size actions in a row and in rising size, because loopSizeOf derives the
    // size from the same index.
    return HANDLER_ACTION("deck_loop_sixteenth") + i;
}
// In 64ths of a beat: i = 0 gives 4 (a sixteenth), i = 4 gives 64 (one beat) and i = 9 gives 2048
// (32 beats).
int loopSizeOf(int i) {
    return 4 << i;
}

// Checks the range only: a size such as 3 that no button stands for also passes, and then no
// loop-size button lights.
bool validLoopSize(int size) {
    return size >= 1 && size <= kMaxLoopSize64;
}
// The slot indexes the loopTimer array, so handlers test it before they touch the timer.
bool validSlot(int slot) {
    return slot >= 0 && slot < ZUDeckHandlerState::kSavedLoops;
}

}  // namespace

// ---- transport ------------------------------------------------------------------------------

void FDeck_PlayPause(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->PlayPause(-1);
}

void FDeck_PlayLive(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->PlayPause(-1);
}

// A value other than 0 means backwards. The notification carries the raw value and goes out even
// when the deck does not exist.
void FDeck_ReversePlay(int value, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->SetDirection(value != 0 ? -1 : 1);
    notify("reverse", deck, value);
}

void FDeck_Brake(int value, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->SetBrake(value != 0 ? 1 : 0);
    notify("brake", deck, value);
}

void FDeck_BackToTop(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->BackToTop();
}

void FDeck_Pos(int value, int, int deck, ZUDrawNode*) {
    // The cast makes the product a double, so a large slider value is not multiplied in int.
    if (CSoundSource* d = anyDeck(deck)) d->SetPositionAsync(value * static_cast<double>(kFramesPerSliderUnit));
}

namespace {
// The jump is a template argument, so the four skip handlers share one guard: nothing moves
// without a deck, controls and a main window.
template <void (CSoundSource::*jump)()>
void skip(int deck) {
    CSoundSource* d = anyDeck(deck);
    ZUHandlerControls* c = controls();
    if (d && c && c->hasMainWindow()) (d->*jump)();
}
}  // namespace

void FDeck_SkipBeat_Prev(int, int, int deck, ZUDrawNode*) {
    skip<&CSoundSource::SkipBeatPrev>(deck);
}
void FDeck_SkipBeat_Next(int, int, int deck, ZUDrawNode*) {
    skip<&CSoundSource::SkipBeatNext>(deck);
}
void FDeck_SkipBar_Prev(int, int, int deck, ZUDrawNode*) {
    skip<&CSoundSource::SkipBarPrev>(deck);
}
void FDeck_SkipBar_Next(int, int, int deck, ZUDrawNode*) {
    skip<&CSoundSource::SkipBarNext>(deck);
}

// For both search directions 0 marks a button just pressed and -1 one that is not held. A press
// clears the other direction before it sets its own, so the last button pressed wins.
void FDeck_RevClick(int, int, int deck, ZUDrawNode*) {
    if (ZUDeckHandlerState* s = stateOf(deck)) {
        s->searchRight.store(-1);
        s->searchLeft.store(0);
    }
}
// Clears its own side only: with rewind pressed, then forward, letting go of rewind leaves the
// forward search running.
void FDeck_RevUnClick(int, int, int deck, ZUDrawNode*) {
    if (ZUDeckHandlerState* s = stateOf(deck)) s->searchLeft.store(-1);
}
void FDeck_FwdClick(int, int, int deck, ZUDrawNode*) {
    if (ZUDeckHandlerState* s = stateOf(deck)) {
        s->searchLeft.store(-1);
        s->searchRight.store(0);
    }
}
void FDeck_FwdUnClick(int, int, int deck, ZUDrawNode*) {
    if (ZUDeckHandlerState* s = stateOf(deck)) s->searchRight.store(-1);
}

// ---- cue ------------------------------------------------------------------------------------

void FDeck_SetCue(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->SetCueAtCurrentPos();
}
void FDeck_CueClick(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->CUEClick();
}
void FDeck_CueUnClick(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->CUEUnClick();
}
void FDeck_CuePlay(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->CUEplay();
}

// A hot cue is lit while it holds a place: the one a press would set shows dark.
void markHotCueButtons(int deck) {
    ZUHandlerControls* c = controls();
    if (!c) return;
    CSoundSource* d = anyDeck(deck);
    // Without a deck the loop still runs and turns all the lamps dark, so none stays lit from
    // before.
    for (int i = 0; i < kHotCues; i++)
        c->setMarked(hotCueAction(i), deck, d && d->hasCuePoint(i));
}

void FDeck_CuePoint(int, int index, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->SetCurrentCue(index);
    markHotCueButtons(deck);
}

// Plays the cue if it holds a place, otherwise sets it at the current position. With value -100
// that part is left out: the cue is only selected and its timer started. The index is checked
// first because it addresses cuePointTimer.
void FDeck_CuePoint_Click(int value, int index, int deck, ZUDrawNode* node) {
    ZUDeckHandlerState* s = stateOf(deck);
    if (!s || index < 0 || index >= ZUDeckHandlerState::kCuePoints) return;
    CSoundSource* d = anyDeck(deck);
    if (value != -100 && d) {
        // CUEplay and SetCueAtCurrentPos take no index and work on the current cue, so it must be
        // selected before either is called.
        d->SetCurrentCue(index);
        if (d->hasCuePoint(index))
            d->CUEplay();
        else
            d->SetCueAtCurrentPos();
    }
    // Comes after the cue was set, so that the refresh inside it already finds the new place and
    // lights the button.
    FDeck_CuePoint(0, index, deck, node);
    // 0 starts the press timer; FDeck_CuePoint_UnClick puts it back to -1.
    s->cuePointTimer[index].store(0);
}

void FDeck_CuePoint_UnClick(int, int index, int deck, ZUDrawNode*) {
    ZUDeckHandlerState* s = stateOf(deck);
    if (s && index >= 0 && index < ZUDeckHandlerState::kCuePoints) s->cuePointTimer[index].store(-1);
}

// ClearCurrentCue takes no index, so the cue is made current first. That step lights the buttons
// while the cue still holds its place, hence the second refresh after clearing.
void FDeck_CuePoint_RightClick(int, int index, int deck, ZUDrawNode* node) {
    CSoundSource* d = playerDeck(deck);
    if (!d) return;
    FDeck_CuePoint(0, index, deck, node);
    d->ClearCurrentCue();
    markHotCueButtons(deck);
}

void FDeck_CuePointClear(int, int, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d) return;
    d->ClearCurrentCue();
    markHotCueButtons(deck);
}

// Clears by index and, unlike the right click, does not select the cue first.
void FDeck_ClearCuePoint_Click(int, int index, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d || index < 0 || index >= ZUDeckHandlerState::kCuePoints) return;
    d->clearCuePoint(index);
    markHotCueButtons(deck);
}

// ---- loops ----------------------------------------------------------------------------------

void FDeck_LoopInEnd(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->DoLoopInEnd();
}
void FDeck_LoopOut(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->ExitLoop(0);
}
// A loop that is still pending counts as running, so a press then calls it off instead of asking
// for the last loop again.
void FDeck_LoopOutOrReloop(int, int, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d) return;
    if (d->isLoopActive() || d->isLoopPending())
        d->ExitLoop(0);
    else
        d->ReLoop();
}
void FDeck_LoopReloop(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->ReLoop();
}
// ResizeLoop takes the change in length, not the new length: a loop of 1000 is given -500 here and
// is halved, while FDeck_LoopMore gives it +1000 and doubles it.
void FDeck_LoopLess(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->ResizeLoop(-(d->GetCurrentLoopSize() / 2));
}
void FDeck_LoopMore(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->ResizeLoop(d->GetCurrentLoopSize());
}
// Moves by exactly one loop length, so the new loop ends where the old one began; FDeck_LoopNext
// is the mirror case.
void FDeck_LoopPrev(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->MoveLoop(-d->GetCurrentLoopSize());
}
void FDeck_LoopNext(int, int, int deck, ZUDrawNode*) {
    if (CSoundSource* d = anyDeck(deck)) d->MoveLoop(d->GetCurrentLoopSize());
}

// The size is checked before the deck sees it, and the lamps are refreshed after the call so that
// they show the size the deck then reports.
void FDeck_LoopHalfBeats(int, int size, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d || !validLoopSize(size)) return;
    d->DoLoopFixed(size, true);
    UpdateLoopButtonsState(deck);
}
void FDeck_LoopHalfBeats_RightPress(int, int size, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d || !validLoopSize(size)) return;
    d->DoInstantLoopFixed(size);
    UpdateLoopButtonsState(deck);
}
// Ends the loop that the right press began. The size is not needed to leave it, but a press with a
// size out of range started nothing, so its release must do nothing either.
void FDeck_LoopHalfBeats_RightRelease(int, int size, int deck, ZUDrawNode*) {
    CSoundSource* d = anyDeck(deck);
    if (!d || !validLoopSize(size)) return;
    d->ExitLoop(1);
    UpdateLoopButtonsState(deck);
}

// deckState is indexed with deck directly, so the playerDeck test has to come first. The timer
// runs from 0 while the button is held, as for the cue points.
void FDeck_LoopNo_Press(int, int slot, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (!d || !validSlot(slot)) return;
    d->SaveOrRecallLoopNo(slot);
    handlerContext().deckState[deck].loopTimer[slot].store(0);
}
void FDeck_LoopNo_Release(int, int slot, int deck, ZUDrawNode*) {
    if (playerDeck(deck) && validSlot(slot)) handlerContext().deckState[deck].loopTimer[slot].store(-1);
}
// Gives the slot -1 for both values, the same call as FDeck_ClearLoopPoint_Click, so a right press
// empties it.
void FDeck_LoopNo_RightPress(int, int slot, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (d && validSlot(slot)) d->SetLoopNo(slot, -1, -1);
}
// The right press has done all the work, so there is nothing to undo here.
void FDeck_LoopNo_RightRelease(int, int, int, ZUDrawNode*) {}
void FDeck_ClearLoopPoint_Click(int, int slot, int deck, ZUDrawNode*) {
    CSoundSource* d = playerDeck(deck);
    if (d && validSlot(slot)) d->SetLoopNo(slot, -1, -1);
}
// Only the setting changes, stored as 0 or 1 whatever value came in; no deck is told.
void FDeck_LoopMode_Click(int value, int, int, ZUDrawNode*) {
    storeSetting("UseSlipModeForLoops", value != 0 ? 1 : 0);
}

// Lights the one button whose size equals the deck's: a size of 64 lights index 4, the one-beat
// button, and a size between two buttons lights none. Without a player deck the lamps stay as they
// were.
void UpdateLoopButtonsState(int deck) {
    CSoundSource* d = playerDeck(deck);
    ZUHandlerControls* c = controls();
    if (!d || !c) return;
    const int size = d->GetLoopSizeIn64Divisions();
    for (int i = 0; i < kLoopSizeButtons; i++)
        c->setSwitched(loopSizeAction(i), deck, loopSizeOf(i) == size, false);
}

// ---- performance pads -----------------------------------------------------------------------

// They only say that they were pressed; their releases do nothing.
#define UNBUILT_PAD(pad)                                                                        \
    void pad##_Click(int value, int param, int deck, ZUDrawNode*) {                             \
        ZULOG(#pad "_Click param=%d, tag=%d, deck=%d", value, param, deck);                     \
        ZULogging::getInstance()->log(__FILE__, __LINE__, #pad "_Click", "TODO: IMPLEMENT ME"); \
    }                                                                                           \
    void pad##_UnClick(int, int, int, ZUDrawNode*) {}

UNBUILT_PAD(FDeck_SliceCue)
UNBUILT_PAD(FDeck_SliceLoopCue)
UNBUILT_PAD(FDeck_LoopCue)
UNBUILT_PAD(FDeck_LoopRoll)
UNBUILT_PAD(FDeck_PitchCue)
