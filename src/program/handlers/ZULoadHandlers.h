#pragma once
// Handlers that put tracks onto the decks and the headphone preview player. Every load
// meets in FDeck_LoadFile, which asks before replacing a track that is audibly playing.
//
// Threads: the thread of the gesture (main thread for mouse and keyboard, render thread for
// controller commands and automix). Confirmations are asked on the main thread: reached
// elsewhere, a handler posts the question with the rest of its action and returns at once.

#include "base/common/ZUString.h"

#include <functional>

class ZUDrawNode;
struct TZUDatabaseTrack;
struct TZUDragDropData;

void FDeck_LoadFromCursor(int value, int param, int deck, ZUDrawNode* node);
// True when the deck accepted the request before returning; track may be null. whenLoaded runs
// once the deck accepted it: at once, or on the main thread after a confirmation asked for
// a caller off it (which then gets false).
bool FDeck_LoadFile(const ZUString& path, const ZUString& linkedFile, const TZUDatabaseTrack* track, int deck,
                    std::function<void()> whenLoaded = nullptr);
// The controls a new track starts with (pitch, direction, brake, cue; with the reset setting the
// equaliser, gain, filter and effects): called when the deck says its new track opened.
void resetDeckControlsForNewTrack(int deck);
bool FDeck_DropItem(ZUDrawNode* node, TZUDragDropData* data, float x, float y, bool query);
void FLoadNextSinger(int value, int param, int deck, ZUDrawNode* node);
void FDeck_LoadNext(int value, int param, int deck, ZUDrawNode* node);
void FDeck_Unload(int value, int param, int deck, ZUDrawNode* node);
// Blocks until the decks' threads have closed their tracks (only streams when onlyStreams).
void closeAllOpenedDecks(int ignored, bool onlyStreams);

// param 10: a list's own preview request, node the list.
void FPreview(int value, int param, int deck, ZUDrawNode* node);
// Asks the preview player for the file, or stops the preview; returns at once: the button and the
// slider follow once the file is open (FPreviewEvents).
void startStopTrackPreview(const ZUString& path, bool toggleSame);
// The preview player's events (ZUPreviewPlayer::kEvent..., or-ed), delivered on the thread that
// polls its position: an open done or failed shows on the button and the slider, an end closes it.
void FPreviewEvents(int events);
void FPreview_Pos(int value, int param, int deck, ZUDrawNode* node);
