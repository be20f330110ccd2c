#pragma once
// Handlers behind the library's buttons, the search box, the browser and the two track tables
// (the main table `playlist` and the side list table `sidelist`): sorting, importing and
// exporting lists, user lists, adding files and folders, clearing, removing and moving rows,
// the library search, highlight colours, the media-type filter, the tables' double clicks,
// keys and context menus, and queuing tracks for background analysis.
//
// Threads: the thread of the gesture, the main thread for mouse and keyboard (and every
// dialog), the render thread for controller commands. No lock of their own: lists and the
// browser lock themselves.

#include "base/common/ZUString.h"

#include <vector>

class ZUDrawNode;
class ZUList;
class ZUNodeBrowser;
class ZUNodeEditText;
class ZUNodeManager;
class ZUNodePlaylist;

// The skin's codes of the special keys these handlers take.
enum ZUListKey : int {
    kKeyLeft = 7169,
    kKeyRight = 7170,
    kKeyUp = 7171,
    kKeyDown = 7172,
    kKeyEnter = 7177,
    kKeyEsc = 7178,
    kKeyTab = 7179,
};

// What the handlers reach beyond the handler context; start-up's wiring fills it.
struct ZUListLinks {
    // Finds the tables, the browser and the search box, and moves the keyboard focus.
    ZUNodeManager* manager = nullptr;
    // Rebuilds the karaoke singers overlay from the side list. Null: none.
    void (*refreshKaraokeSingers)() = nullptr;
    // The iTunes import dialog for a list. Null: the library's own.
    void (*iTunesImport)(ZUList* list) = nullptr;
    // Hands track addresses to the streaming service to keep (or drop) offline copies: empty
    // when that started, else why not, for the user. Null: none.
    ZUString (*setOfflineStatus)(const std::vector<ZUString>& addresses, bool offline) = nullptr;
    // The resources' picture folder, with a trailing separator.
    ZUString imagesDir;
};
ZUListLinks& listLinks();

// Main thread: a song's download into the offline tracks has begun. The first time ever, the
// user is told that downloads take a while.
void noteOfflineDownloadStarted();

namespace listnodes {
ZUNodePlaylist* mainTable();
ZUNodePlaylist* sideTable();
ZUNodeBrowser* browser();
ZUNodeEditText* searchBox();
// The list the table shows, null without table or list.
ZUList* listOf(ZUNodePlaylist* table);
// The last focused table's list, else the main list.
ZUList* targetList();
void focus(ZUDrawNode* node);
}  // namespace listnodes

// ---- list buttons, search box and filters
void FSortList(int state, int param, int deck, ZUDrawNode* node);
// state 100 appends the file's tracks; anything else replaces the list's rows.
void FImportList(int state, int param, int deck, ZUDrawNode* node);
// The name an export writes: the chosen one, ".m3u" appended unless it already ends so.
ZUString exportFileName(const ZUString& chosen);
void FExportList(int state, int param, int deck, ZUDrawNode* node);
void FNewList(int state, int param, int deck, ZUDrawNode* node);
void FDeleteList(int state, int param, int deck, ZUDrawNode* node);
void FAddFiles(int state, int param, int deck, ZUDrawNode* node);
void FAddDir(int state, int param, int deck, ZUDrawNode* node);
// param 100: the first run's wording.
void FAddDialog(int state, int param, int deck, ZUDrawNode* node);
void FClearList(int state, int param, int deck, ZUDrawNode* node);
void FRemoveLine(int state, int param, int deck, ZUDrawNode* node);
void FDragLineUp(int state, int param, int deck, ZUDrawNode* node);
void FDragLineDown(int state, int param, int deck, ZUDrawNode* node);
void FDragLineTop(int state, int param, int deck, ZUDrawNode* node);
void FDragLineBottom(int state, int param, int deck, ZUDrawNode* node);
void FSearchStop(int state, int param, int deck, ZUDrawNode* node);
// code: 1 edited, 16 focus gained, 32 focus lost.
void OnFunctionEditText_Search(int code, int param, int deck, ZUDrawNode* node);
// True when the key was handled.
bool OnCharEditText_Search(int key, int modifiers, ZUDrawNode* node);
// param: -1 clears, 0..6 the list colours.
void FSetHighlightColor(int state, int param, int deck, ZUDrawNode* node);
// param: -1 all, 0 audio, 1 video, 2 karaoke.
void FSetFiltering(int state, int param, int deck, ZUDrawNode* node);
void SetFilteringForAllLists(int* genres, int mediaType, int yearMin, int yearMax, int bpmMin, int bpmMax,
                             const ZUString& artist, const ZUString& album, bool newOnly);
// value: the browser's list slot now shown.
void Browser_OnListChanged(int slot, int param, int deck, ZUDrawNode* node);
void OnSidelistChanged(ZUList* list);
void FSelectPlaylistTab(int state, int param, int deck, ZUDrawNode* node);
// The browser shows the streaming service's search list.
bool isOnStreamingSearchList();

// ---- track tables and browser
void OnDoubleClickPlaylist(int row, int param, int deck, ZUDrawNode* node);
void OnDoubleClickSidelist(int row, int param, int deck, ZUDrawNode* node);
void OnAddEditSingerNameSidelist(int row, int param, int deck, ZUDrawNode* node);
void OnMenuCommand_Browser(void* node, int unused, void* command);
void OnMenuCommand_Playlist_or_Sidelist(void* table, int unused, void* command);
bool OnCharPlaylist(int key, int modifiers, ZUDrawNode* node);
bool OnCharSidelist(int key, int modifiers, ZUDrawNode* node);
bool OnCharBrowser(int key, int modifiers, ZUDrawNode* node);

// ---- background analysis
void FAnalyzeSongFromCursor(int state, int param, int deck, ZUDrawNode* node);
void FAnalyzeAllSongsFromList(int state, int param, int deck, ZUDrawNode* node);
