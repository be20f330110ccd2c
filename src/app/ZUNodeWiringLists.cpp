// The wiring of the library's buttons, the search box, the track tables, the browser, the
// track information buttons and the main window's file drops.

#include "app/ZUApplication.h"
#include "app/ZUNodeWiring.h"
#include "app/ZUNodeWiringTable.h"
#include "app/handlers/ZUListHandlers.h"
#include "app/handlers/ZUTrackInfoHandlers.h"
#include "database/ZUList.h"
#include "gui/ZUMainFrame.h"
#include "gui/settings/ZUSettingsLinks.h"
#include "gui_nodes/ZUNodeBrowser.h"
#include "gui_nodes/ZUNodePlaylist.h"

#include <cstdint>

using namespace wiring;

namespace {

// Adapter that puts the search box's key handler into the form the key() entry of the table takes.
void searchKey(int key, int modifiers, ZUDrawNode* node) {
    OnCharEditText_Search(key, modifiers, node);
}

// Applied with deck -1, the same index under which wireTable and the browser lookup find the
// library's nodes.
const Row kListRows[] = {
    one("list_sort", {release(FSortList)}),
    one("list_import", {release(FImportList)}),
    one("list_export", {release(FExportList)}),
    one("list_new", {release(FNewList)}),
    one("list_delete", {release(FDeleteList)}),
    one("add", {release(FAddDialog)}),
    one("add_dir", {release(FAddDir)}),
    one("remove", {press(FRemoveLine)}),
    one("clear", {release(FClearList)}),
    one("drag_top", {press(FDragLineTop)}),
    one("drag_bottom", {press(FDragLineBottom)}),
    one("drag_up", {press(FDragLineUp)}),
    one("drag_down", {press(FDragLineDown)}),
    one("et_search", {textEvent(OnFunctionEditText_Search), key(searchKey)}),
    one("search_stop", {press(FSearchStop)}),
    one("playlist_sel", {release(FSelectPlaylistTab)}),
    one("list_tag_edit", {release(FEditFileInfo)}),
    one("show_info_window", {release(FShowInfoWindow)}),
    // list_color_clear, list_color_1 .. list_color_7: -1 clears, then the seven colours.
    {"list_color_clear", 8, -1, 1, {press(FSetHighlightColor)}},
    // list_filter_all, _audio, _video, _karaoke.
    {"list_filter_all", 4, -1, 1, {press(FSetFiltering)}},
};

// Applied once per deck; the left and the right button both lead to the same BPM editor.
const Row kDeckTempoRows[] = {
    one("deck_edit_bpm", {release(FEditSongBPM), rightRelease(FEditSongBPM)}),
    one("deck_edit_bpm_value", {release(FEditSongBPM), rightRelease(FEditSongBPM)}),
};

// The number itself travels in the pointer, widened through intptr_t first. Nothing is allocated,
// and the result must never be dereferenced.
void* commandData(int command) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(command));
}

void tableMenuCommand(ZUDrawNode* table, int index, int command) {
    OnMenuCommand_Playlist_or_Sidelist(table, index, commandData(command));
}

// Asks for the settings window at each call, because uninstallProgramLinks sets it to null while
// this callback may still be stored.
void refreshKaraokeSingers() {
    if (ZUSettingsWindow* w = getSettingsWindow()) w->refreshKaraokeSingersList();
}

bool dropOnWindow(int x, int y, const wxArrayString& files, ZUMainFrame* frame) {
    return FMainWindowOnDropFiles(x, y, files, frame);
}

// The cast gives null both for a skin without this node and for a node of another type, and then
// nothing is wired. The two tables share the column and menu handlers and differ in double click
// and keys.
void wireTable(const char* action, ZUNodeHandler doubleClick, ZUNodePlaylist::KeyHandler keys) {
    auto* table = dynamic_cast<ZUNodePlaylist*>(node(action, -1));
    if (!table) return;
    table->changeColumnOrderHandler = showReorderColumnsDialog;
    table->contextMenuHandler = tableMenuCommand;
    table->doubleClickHandler = doubleClick;
    table->keyHandler = keys;
}

}  // namespace

// The links are filled before the first handler is attached, so a handler finds the manager and
// the image folder in place.
void wireListNodes() {
    ZUListLinks& links = listLinks();
    links.manager = manager();
    links.refreshKaraokeSingers = refreshKaraokeSingers;
    // The parts are joined without a separator, so getResourcesDir has to return a path that ends
    // in one.
    links.imagesDir = getResourcesDir(ZUString("")) + ZUString("images/");
    apply(kListRows, -1);
    // Only decks 0 and 1 have tempo rows, although the deck arrays have room for four.
    for (int deck = 0; deck < 2; ++deck)
        apply(kDeckTempoRows, deck);
    wireTable("playlist", OnDoubleClickPlaylist, OnCharPlaylist);
    wireTable("sidelist", OnDoubleClickSidelist, OnCharSidelist);
    if (auto* b = dynamic_cast<ZUNodeBrowser*>(node("browser", -1))) {
        b->menuHandler = OnMenuCommand_Browser;
        b->keyHandler = OnCharBrowser;
        b->listChangedHandler = Browser_OnListChanged;
        if (ZUList* side = b->getSpecialList(kSpecialAutomix)) {
            side->listChangedCallback = OnSidelistChanged;
            // The callback reports later changes only, so one call by hand covers what the list
            // holds already.
            OnSidelistChanged(side);
        }
    }
    // The atomic is loaded once, so the pointer tested is the pointer used.
    if (ZUMainFrame* frame = appObjects().mainFrame.load())
        if (ZUFileDropTarget* target = frame->getDropTarget()) target->dropCallback = dropOnWindow;
}
