#pragma once
// Handlers of the deck's transport, cue, loop, pitch and key controls. Each node handler
// takes (value, param, deck, node): value is the control's state or position, param the
// integer fixed when the node was wired, deck 0 or 1.
//
// Threads: the thread of the gesture (main or render); nothing here takes a lock.

#include "base/common/ZUString.h"

#include <string>

class ZUDrawNode;

// ---- transport
void FDeck_PlayPause(int value, int param, int deck, ZUDrawNode* node);
void FDeck_PlayLive(int value, int param, int deck, ZUDrawNode* node);
void FDeck_ReversePlay(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Brake(int value, int param, int deck, ZUDrawNode* node);
void FDeck_BackToTop(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Pos(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SkipBeat_Prev(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SkipBeat_Next(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SkipBar_Prev(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SkipBar_Next(int value, int param, int deck, ZUDrawNode* node);
void FDeck_RevClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_RevUnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_FwdClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_FwdUnClick(int value, int param, int deck, ZUDrawNode* node);

// ---- cue
void FDeck_SetCue(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CueClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CueUnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CuePlay(int value, int param, int deck, ZUDrawNode* node);
// param: cue index 0..15 hot cues, 16 mix-in, 17 mix-out.
void FDeck_CuePoint_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CuePoint_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CuePoint_RightClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_CuePointClear(int value, int param, int deck, ZUDrawNode* node);
void FDeck_ClearCuePoint_Click(int value, int param, int deck, ZUDrawNode* node);
// Makes index the current cue point and lights the hot cues that hold a place.
void FDeck_CuePoint(int value, int index, int deck, ZUDrawNode* node);
// Lights exactly the deck's hot cues that hold a place; the tick runs it too, as the cue button,
// a controller or a pause in cue mode 1 set cues without a hot-cue handler.
void markHotCueButtons(int deck);

// ---- loops
void FDeck_LoopInEnd(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopOut(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopOutOrReloop(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopReloop(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopLess(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopMore(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopPrev(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopNext(int value, int param, int deck, ZUDrawNode* node);
// param: the loop size in 64ths of a beat.
void FDeck_LoopHalfBeats(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopHalfBeats_RightPress(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopHalfBeats_RightRelease(int value, int param, int deck, ZUDrawNode* node);
// param: saved-loop slot 0..7.
void FDeck_LoopNo_Press(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopNo_Release(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopNo_RightPress(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopNo_RightRelease(int value, int param, int deck, ZUDrawNode* node);
void FDeck_ClearLoopPoint_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopMode_Click(int value, int param, int deck, ZUDrawNode* node);
// Lights the loop-size button of the deck's loop size and no other.
void UpdateLoopButtonsState(int deck);

// ---- performance pads: not built; they only log
void FDeck_SliceCue_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SliceLoopCue_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopCue_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopRoll_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_PitchCue_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SliceCue_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SliceLoopCue_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopCue_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoopRoll_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_PitchCue_UnClick(int value, int param, int deck, ZUDrawNode* node);

// ---- pitch, key and key lock
void FDeck_Pitch(int value, int param, int deck, ZUDrawNode* node);
// Moves the deck's pitch fader to the deck's pitch. A pitch beyond the fader's range (a sync
// goes to ±50 %) stays the deck's, with the fader at its end, until the fader is moved.
void showDeckPitch(int deck);
void FDeck_Pitch_Track(int value, int param, int deck, ZUDrawNode* node);
void FDeck_ResetPitch(int value, int param, int deck, ZUDrawNode* node);
void FDeck_ResetPitch(int deck);
void FDeck_PitchKey(int value, int param, int deck, ZUDrawNode* node);
void FDeck_PitchKey_Track(int value, int param, int deck, ZUDrawNode* node);
// param: +1 key up, -1 key down.
void FDeck_PitchKey_StepAdjust(int value, int param, int deck, ZUDrawNode* node);
void UpdatePitchKeyLabel(int deck);
void FDeck_KeyLock(int value, int param, int deck, ZUDrawNode* node);
void setKeyLock(int deck, bool on);
void FToggleTimeMode(int value, int param, int deck, ZUDrawNode* node);

// The pitch slider's text: the speed change in percent for slider value v (the negative of
// the deck's pitch in hundredths of a percent).
std::string pitchText(int sliderValue, bool withPercent);
// The key-shift text: shift in cents and the key's display name ("" when unknown).
std::string pitchKeyText(int cents, const std::string& keyName);
