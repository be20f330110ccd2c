#pragma once
// Handlers that move a deck by hand: scratching on the waveform display and the jog wheel,
// the jog wheel's scratch mode, pitch bend, search, and the switch between the track player,
// the deck's line input and timecode control; and the body of the "scratch" thread.
//
// Threads: the thread of the gesture (main for the mouse, render for controllers); the
// "scratch" thread advances the same decks every 25 ms. Nothing here takes a lock.

class ZUDrawNode;

// Waveform display (position handlers): value non-zero scratches along the vertical axis.
void FDeck_Scratch_Begin(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node);
void FDeck_Scratch_Move(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node);
void FDeck_Scratch_End(int value, int param, int deck, ZUDrawNode* node);
// Jog wheel: press and release, and the move with the wheel's own position.
void FDeck_Scratch_Begin_Wheel(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Scratch_Move_Wheel(int value, int x, int y, int button, int param, int deck, ZUDrawNode* node);
void FDeck_Scratch_End_Wheel(int value, int param, int deck, ZUDrawNode* node);
void FDeck_JogWheel_Scratch_Mode(int value, int param, int deck, ZUDrawNode* node);
// The "scratch" thread's pass: advances the scratch of decks 0 and 1. Always true.
bool scratch_thread_function(void* unused);

// Bend: deck -1 means both decks. A deck whose slow pitch reset runs ignores a bend press.
void FDeck_BendDown_Click(int deck);
void FDeck_BendUp_Click(int deck);
void FDeck_BendDown_UnClick(int deck);
void FDeck_BendUp_UnClick(int deck);
void FDeck_BendDown_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_BendUp_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_BendDown_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_BendUp_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SearchLeft_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SearchRight_Click(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SearchLeft_UnClick(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SearchRight_UnClick(int value, int param, int deck, ZUDrawNode* node);

// The param the two input handlers pass each other, so that neither undoes the other.
constexpr int kInputHandlerCall = 123;
// Line input on (value non-zero) or back to the track player.
void FDeck_AnalogIn(int value, int param, int deck, ZUDrawNode* node = nullptr);
// Timecode control on (which routes the line input) or off (which ends the line input too).
void FDeck_TimecodeIn(int value, int param, int deck, ZUDrawNode* node = nullptr);
void FDeck_TimecodeRelative(int value, int param, int deck, ZUDrawNode* node = nullptr);
