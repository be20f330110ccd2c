#pragma once
// Handlers of the window buttons, the about box, the track information panel that follows
// the cursor of the last focused track list, the waveform zoom buttons, list focus and shuffle.
//
// Threads: the window buttons, focus and shuffle on the main thread; updateTrackInfoGraphics
// in the tick (the controllers thread).

#include <string>

class ZUDrawNode;

// `playlist` and `sidelist` focus: value non-zero when the node gained the keyboard focus.
void OnKBFocusPlaylistOrSideList(int value, int param, int deck, ZUDrawNode* node);
void FMinimizeApp(int value, int param, int deck, ZUDrawNode* node);
void FMaximizeApp(int value, int param, int deck, ZUDrawNode* node);
void FCloseApp(int value, int param, int deck, ZUDrawNode* node);
void FAboutApp(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SoundDisplayZoomLess(int value, int param, int deck, ZUDrawNode* node);
void FDeck_SoundDisplayZoomMore(int value, int param, int deck, ZUDrawNode* node);
void FShuffle(int value, int param, int deck, ZUDrawNode* node);
// Rebuilds the information panel when the focused list or its cursor row changed.
void updateTrackInfoGraphics();

// The about box's text.
std::string aboutText(bool runFromIDE);
// r filled stars for the rounded rating r, then empty ones up to five.
std::string ratingStars(float rating);
// The waveform zoom after one press of the zoom-out (less) or zoom-in (more) button.
int zoomLess(int zoom);
int zoomMore(int zoom);
