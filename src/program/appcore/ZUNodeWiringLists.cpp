// The wiring of the library's buttons, the search box, the track tables, the browser, the
// track information buttons and the main window's file drops.

#include "base/actions_dj/TextIds.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"
#include "program/appcore/ZUApplication.h"
#include "program/appcore/ZUNodeWiring.h"
#include "program/appcore/ZUNodeWiringTable.h"
#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>

using namespace wiring;

namespace {

void searchKey(int key, int modifiers, ZUDrawNode* node) {
    OnCharEditText_Search(key, modifiers, node);
}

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

const Row kDeckTempoRows[] = {
    one("deck_edit_bpm", {release(FEditSongBPM), rightRelease(FEditSongBPM)}),
    one("deck_bpm", {release(FEditSongBPM), rightRelease(FEditSongBPM)}),
    one("deck_edit_bpm_value", {release(FEditSongBPM), rightRelease(FEditSongBPM)}),
};

void* commandData(int command) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(command));
}

void tableMenuCommand(ZUDrawNode* table, int index, int command) {
    OnMenuCommand_Playlist_or_Sidelist(table, index, commandData(command));
}

}  // namespace

// The iTunes chooser in the designer's one-choice layout: the whole library, then each playlist.
void importFromITunes(ZUList* list) {
    ZUiTunes* itunes = &list->library()->iTunesLibrary();
    if (!itunes->isFound()) {
        showMessageDialog(getTextName(txt_itunes_not_installed), ZUString());
        return;
    }
    wxDialog dialog(appObjects().mainFrame.load(), wxID_ANY, getTextName(txt_addsongs_title).toWx());
    LanguageDialogFunc(&dialog, true, true);
    auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(kIdLanguageChoice));
    if (!choice) return;
    choice->Clear();
    for (const ZUString& entry : iTunesChooserEntries(*itunes))
        choice->Append(entry.toWx());
    choice->SetSelection(0);
    // Fitted by its client size, as the Add tracks window: sized as a whole, it would wait for a
    // window manager's frame and then show at the screen's corner.
    if (wxSizer* sizer = dialog.GetSizer()) sizer->SetSizeHints(&dialog);
    dialog.Centre(wxBOTH);
    const int result = dialog.ShowModal();
    const int chosen = choice->GetSelection();
    if ((result == wxID_OK || result == wxID_YES) && chosen != wxNOT_FOUND) itunes->importIntoList(list, chosen - 1);
}

namespace {

std::atomic<bool> karaokeRefreshPosted{false};

void refreshKaraokeSingersNow() {
    // A change from now on posts another pass: this one may have read the list already.
    karaokeRefreshPosted = false;
    if (ZUSettingsWindow* w = getSettingsWindow()) w->refreshKaraokeSingersList();
}

}  // namespace

// The side list changes on the controllers thread too (automix in the tick, a controller's next
// singer) and on the library's worker, but the singers layer, the text canvas and the linked
// videos are the main thread's: the rebuild goes there, one pass for a run of changes.
void refreshKaraokeSingers() {
    if (wxThread::IsMain()) {
        refreshKaraokeSingersNow();
        return;
    }
    if (karaokeRefreshPosted.exchange(true)) return;
    if (wxTheApp)
        wxTheApp->CallAfter([] { refreshKaraokeSingersNow(); });
    else
        karaokeRefreshPosted = false;
}

namespace {

// The track tables' and the browser's own slots (their focus is wired with the other groups).
const Row kTableRows[] = {
    one("playlist", {columnMenu(showReorderColumnsDialog), listMenu(tableMenuCommand),
                     doubleClick(OnDoubleClickPlaylist), listKey(OnCharPlaylist)}),
    one("sidelist", {columnMenu(showReorderColumnsDialog), listMenu(tableMenuCommand),
                     doubleClick(OnDoubleClickSidelist), listKey(OnCharSidelist)}),
    one("browser", {browserMenu(OnMenuCommand_Browser), listKey(OnCharBrowser), listChanged(Browser_OnListChanged)}),
};

}  // namespace

void wireListNodes() {
    listLinks().imagesDir = getResourcesDir(ZUString("")) + ZUString("images/");
    apply(kListRows, -1);
    for (int deck = 0; deck < 2; ++deck)
        apply(kDeckTempoRows, deck);
    apply(kTableRows, -1);
    if (auto* b = dynamic_cast<ZUNodeBrowser*>(node("browser", -1))) {
        if (ZUList* side = b->getSpecialList(kSpecialAutomix)) {
            side->listChangedCallback = OnSidelistChanged;
            OnSidelistChanged(side);
        }
    }
}
