#pragma once
// Which deck leads, keeping decks in beat with it, and automix: the automatic crossfade
// from the playing deck to the other one with the next track from the side list.
//
// Threads: the handlers run on the thread of the gesture; processAutoMix and the start
// check run in the tick, on the controllers thread.

#include <string>

class CSoundSource;
class ZUDrawNode;

// The deck that leads (exclude: a deck to skip, -1 none); 0 without a mixer.
int getMasterDeckIndex(int exclude);
// The leading deck for the sampler's sync; null unless both decks exist.
CSoundSource* GetMasterDeck();

// Tempo and beat sync of deck to other; match takes the tempo only. A tempo the deck could take
// only beyond the range a sync may set leaves the deck as it is (not started, its lock ended) and
// is posted for its title line (ZUDeckHandlerState::refusedMatchPitch).
void FDeck_Sync(int deck, int other);
void FDeck_Match(int deck, int other);
// Why a sync or match that needed this pitch (hundredths of a percent) did not happen, as the
// deck's title line says it.
std::string refusedMatchText(int pitch);

void FDeck_Sync(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Match(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SyncToA(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SyncToB(int value, int param, int deck, ZUDrawNode* node);
void FAutoMixSwitch(int value, int param, int deck, ZUDrawNode* node);
void FAutoMixNext(int value, int param, int deck, ZUDrawNode* node);
void FAutoDjToLeft(int value, int param, int deck, ZUDrawNode* node);
void FAutoDjToRight(int value, int param, int deck, ZUDrawNode* node);
// Automix switched on while neither deck plays (the settings callback): a track on the deck
// the crossfader lets be heard plays first, an empty other deck takes the next track, and
// the start check then waits for the playing track's end. Without a track on the heard deck
// a transition starts at once, as FAutoMixNext.
void automixSwitchedOn();

// The tick's automix start check for one deck.
void automixStartCheck(int deck);
// Every tick: beat phases, beat-difference displays, re-sync and the automix step.
void processAutoMix();
