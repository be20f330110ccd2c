#pragma once
// What joins video mixing to the rest of the program: the two overlay layers the program puts
// over the video output (the user's overlay list and the karaoke singers display, built from
// the first rows of the skin's singers side list), the skin's overlay-file drop-down and the
// overlay editor's detail controls, the linked videos that audio tracks get when they load, the
// video window's place, and the skin's video buttons and drop-downs.
//
// Thread: main thread only. The layers reach the render thread only through their commits;
// their visibility is a flag the render thread reads.

#include "base/common/ZUString.h"

#include <atomic>
#include <vector>

struct TZUDatabaseTrack;
class ZUDrawNode;
class ZUList;
class ZUNodeManager;
class ZUOverlayGraphicsLayer;
class ZUVideoPreviewFrame;
class wxWindow;

// What the handlers take from the program; start-up installs it before the first refresh.
// deinitStarted: raised when shut-down begins (null: never). overlaysDir: the user's
// "Overlays" folder with its trailing separator.
void installVideoHandlers(const std::atomic<bool>* deinitStarted, const ZUString& overlaysDir);
// The skin whose video nodes the handlers fill; null (the default): the main window's.
void setVideoHandlersNodeManager(ZUNodeManager* manager);
// The video window the handlers show, hide and place; null (the default): the main window's.
void setVideoHandlersWindow(ZUVideoPreviewFrame* window);
// The user's "Overlays" folder as installed.
ZUString videoOverlaysFolder();

// ---- the user's overlays
// Rebuilds and commits the layer from the context's overlay list; with the overlay editor (dialog) also
// refills its check list and, with select, selects row.
void refreshSimpleOverlays(wxWindow* dialog, int row, bool select);
// Shows overlay row's details in the editor's controls.
void updateOverlayGraphicsDialog(wxWindow* dialog, int row);
// Rescans folder's ".xml" lists into the drop-down; keepCurrent selects the current list.
void refreshVideoOverlaysFiles(const ZUString& folder, bool keepCurrent);

// The current overlay list: the one chosen this session (kept in memory when its path is too
// long for the store), else "CurrentOverlaysFilename", else "default.xml" of the Overlays folder.
ZUString currentOverlaysFilename();
// Loads or saves the overlay list and, on success, makes path the current list (stored when
// it fits the store) and the list the shut-down save writes to. A failure shows a message and
// changes no setting.
bool loadOverlaysList(const ZUString& path, const ZUString& mediaFolder);
bool saveOverlaysListAs(const ZUString& path);
// Start-up: loads the current list (quietly when it fails) and shows it.
void loadCurrentOverlays();
// Shut-down: saves the list where it was last loaded or saved; without such a place, to the
// current list path only when no file is there (a list that could not be read stays as it is).
bool saveCurrentOverlays();
// Where saveCurrentOverlays writes now.
ZUString currentOverlaysSavePath();

// ---- linked videos
void refreshLinkVideoFiles(const ZUString& folder);
// Gives an audio track without a linked file the next linked video when "LinkVideoEnabled".
// path is not used.
void linkVideoIfNeeded(ZUString& path, ZUString& linkedFile, const TZUDatabaseTrack* track);

// ---- the karaoke singers display
void refreshKaraokeSingersList();
// Where the display reads its singers; null (the default): the skin's "sidelist" table.
void setKaraokeSideListSource(ZUList* (*source)());
// The singer lines' texts: "N. singer: artist - title" with long values cut (at a character
// boundary) and "..." added. Exposed for the display and its tests.
ZUString karaokeSingerLine(int number, const ZUString& singer, const ZUString& artist, const ZUString& title);

// ---- the video window and the skin's video controls
// Places the video window as stored; stored as off, it hides once the render thread draws.
void loadVideoWindowSettings();
void saveVideoWindowSettings();
void enableVideoWindow(int, int, int, ZUDrawNode*);
void updateEnableVideoButton();
void setVisibleVideoOverlays(int value, int, int, ZUDrawNode*);
void FVideoOverlaysOnChange(int param, int tag, int deck, ZUDrawNode*);
void FVideoFXOnChange(int param, int tag, int deck, ZUDrawNode*);
void FVideoTransitionOnChange(int param, int tag, int deck, ZUDrawNode*);
