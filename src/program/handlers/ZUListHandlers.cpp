// The list buttons, the search box, the media-type filter and the browser's list changes.

#include "program/handlers/ZUListHandlers.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUSaveProblems.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/intl.h>

#include <atomic>
#include <vector>

using namespace handlers;

namespace {

// Compared with FImportList's state: this value makes it pass false as importList's second
// argument, any other value true. FAddDialog imports with it.
constexpr int kAppendImport = 100;
// The same number as kAppendImport but compared with another argument, FAddDialog's param, where
// it picks the first message text.
constexpr int kFirstRunWording = 100;
constexpr const char* kListFilter = "List (*.kwl, *.m3u)|*.kwl;*.m3u";
constexpr const char* kExportFilter = "List (*.m3u)|*.m3u";
constexpr const char* kExportExtension = ".m3u";
// Starts with the separator because FAddFiles puts the translated description in front of it; a wx
// filter is made of description|patterns pairs.
constexpr const char* kMediaFilter =
    "|*.mp3;*.wav;*.wma;*.ogg;*.m4a;*.mp4;*.aif;*.aiff;*.flac;*.cda;*.mpg;*.mpe;*.m4v;*.avi;*.asf;*.wmv;*.m2v;"
    "*.mkv;*.flv;*.mpeg;*.mov;*.zip;*.aac;*.divx|MPEG Layer 3 (*.mp3)|*.mp3";

// Set by Browser_OnListChanged (main thread, or the render thread for a controller); read by the
// search box's handlers.
std::atomic<bool> onSpecialListPulselockerSearch{false};

// The three media-type filter buttons, by the request each stands for.
constexpr const char* kFilterButtons[] = {"list_filter_audio", "list_filter_video", "list_filter_karaoke"};
// Must equal the number of entries in kFilterButtons, since FSetFiltering checks its index against
// this before reading the array.
constexpr int kFilterKinds = 3;

// Null when no node manager is linked, when no node has the action, or when the node is of another
// type than T. The node is looked up on each call, so no pointer is kept over a skin load.
template <class T>
T* globalNode(const char* action) {
    ZUNodeManager* m = listLinks().manager;
    return m ? dynamic_cast<T*>(m->getNodeForAction(GetActionIndex(action), -1)) : nullptr;
}

ZUList* mainList() {
    return listnodes::listOf(listnodes::mainTable());
}

// Takes the ZUList method to call, so the four drag handlers share the choice of list and its null
// check.
void dragLine(void (ZUList::*drag)()) {
    if (ZUList* list = listnodes::targetList()) (list->*drag)();
}

// The list the export and import buttons act on, the search ended first when it is the
// search-results list.
ZUList* importExportTarget() {
    // The list is picked before the search ends, and that same list is returned. FImportList calls
    // this; FExportList uses targetList() directly and so leaves a search running.
    ZUList* target = listnodes::targetList();
    ZUNodeBrowser* b = listnodes::browser();
    if (target && b && target == b->getSpecialList(kSpecialSearch)) FSearchStop(-1, -1, -1, nullptr);
    return target;
}

}  // namespace

// One object for the whole program, made on first use. Callers get a reference and read the links
// at the time of use, so a link set later takes effect at once.
ZUListLinks& listLinks() {
    static ZUListLinks links;
    return links;
}

namespace listnodes {

ZUNodePlaylist* mainTable() {
    return globalNode<ZUNodePlaylist>("playlist");
}
ZUNodePlaylist* sideTable() {
    return globalNode<ZUNodePlaylist>("sidelist");
}
ZUNodeBrowser* browser() {
    return globalNode<ZUNodeBrowser>("browser");
}
ZUNodeEditText* searchBox() {
    return globalNode<ZUNodeEditText>("et_search");
}
ZUList* listOf(ZUNodePlaylist* table) {
    return table ? table->getList() : nullptr;
}
// The list of the playlist that last had the focus, else the main table's. The fallback also
// applies when the focused playlist has no list. Null when neither gives one, so callers must
// check.
ZUList* targetList() {
    auto* focused = dynamic_cast<ZUNodePlaylist*>(handlerContext().lastFocusedPlaylist.load());
    if (ZUList* list = listOf(focused)) return list;
    return listOf(mainTable());
}
void focus(ZUDrawNode* node) {
    if (ZUNodeManager* m = listLinks().manager; m && node) m->changeKBFocusToNode(node);
}

}  // namespace listnodes

// "party" becomes "party.m3u" and "party.M3U" stays as it is, while "party.kwl" becomes
// "party.kwl.m3u": another extension is kept and added to, not replaced.
ZUString exportFileName(const ZUString& chosen) {
    if (chosen.endsWithNoCase(ZUString(kExportExtension))) return chosen;
    return chosen + ZUString(kExportExtension);
}

// Unlike targetList() this has no fallback to the main table: until a playlist has had the focus,
// nothing happens. Without a "list_sort" node the menu opens at 0, 0.
void FSortList(int, int, int, ZUDrawNode*) {
    auto* table = dynamic_cast<ZUNodePlaylist*>(handlerContext().lastFocusedPlaylist.load());
    if (!table) return;
    ZUDrawNode* anchor = globalNode<ZUDrawNode>("list_sort");
    table->showSortMenu(anchor ? anchor->posX : 0, anchor ? anchor->posY : 0);
}

void FImportList(int state, int, int, ZUDrawNode*) {
    // Only state is captured, by value, because the step may run after this handler has returned.
    runWithDialogs([state] {
        if (!listnodes::mainTable()) return;
        ZUList* target = importExportTarget();
        const std::vector<ZUString> chosen =
            handlerDialogs().chooseFiles(getTextName(txt_load_list_title), ZUString(kListFilter), false);
        // An empty result means the user cancelled. The target was fixed before the chooser
        // opened, so the import goes to the list that was current then.
        if (chosen.empty() || !target) return;
        target->importList(chosen.front(), state != kAppendImport);
    });
}

void FExportList(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        if (!listnodes::mainTable()) return;
        ZUList* target = listnodes::targetList();
        const ZUString chosen =
            handlerDialogs().chooseSaveFile(getTextName(txt_saveas_list_title), ZUString(kExportFilter));
        if (chosen.isEmpty() || !target) return;
        const ZUString file = exportFileName(chosen);
        // Throws away a failure left by an earlier save, so that the one taken after exportList()
        // belongs to this export.
        takeLastSaveFailure();
        if (target->exportList(file)) return;
        ZUSaveFailure failure = takeLastSaveFailure();
        // A failure without a path gets the export file's, so the message has a file to name.
        if (failure.path.empty()) failure.path = file.toStdString();
        handlerDialogs().message(ZUString(wxGetTranslation("The list could not be saved:")) + ZUString("\n") +
                                     describeSaveFailures({failure}),
                                 ZUString(""));
    });
}

void FNewList(int, int, int, ZUDrawNode*) {
    if (ZUNodeBrowser* b = listnodes::browser()) b->addList(ZUString(""), nullptr);
}

void FDeleteList(int, int, int, ZUDrawNode*) {
    if (ZUNodeBrowser* b = listnodes::browser()) b->deleteList(-1, true);
}

// Adds to the main table's list, whichever playlist had the focus last. Cancelling gives no paths,
// so the loop adds nothing.
void FAddFiles(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUList* list = mainList();
        if (!list) return;
        const ZUString filter = getTextName(txt_all_supported_files) + ZUString(kMediaFilter);
        for (const ZUString& path : handlerDialogs().chooseFiles(getTextName(txt_addfile_title), filter, true))
            list->addFile(path);
    });
}

void FAddDir(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUList* list = mainList();
        if (!list) return;
        const ZUString folder = handlerDialogs().chooseFolder(getTextName(txt_addfolder_title));
        if (!folder.isEmpty()) list->addFolder(folder, true);
    });
}

// Only param affects what is done; state and deck are just logged.
void FAddDialog(int state, int param, int deck, ZUDrawNode*) {
    ZULOG("FAddDialog param=%d, tag=%d, deck=%d", state, param, deck);
    runWithDialogs([param] {
        if (!listnodes::mainTable()) return;
        // A param of 100 shows msg1 followed by msg3, any other value msg2 followed by msg3.
        const ZUString message = getTextName(param == kFirstRunWording ? txt_add_dialog_msg1 : txt_add_dialog_msg2) +
                                 getTextName(txt_add_dialog_msg3);
        // This step already runs on the main thread, so the handlers called below run their own
        // dialogs at once, after the add dialog has ended.
        switch (handlerDialogs().runAddDialog(getTextName(txt_addsongs_title), message)) {
            case kAddDialogFiles:
                FAddFiles(-1, -1, -1, nullptr);
                return;
            case kAddDialogFolder:
                FAddDir(-1, -1, -1, nullptr);
                return;
            case kAddDialogITunes:
                // An import function set in the links takes the place of iTunesImportDialog;
                // either one gets the main list.
                if (ZUList* list = mainList())
                    (listLinks().iTunesImport ? listLinks().iTunesImport : iTunesImportDialog)(list);
                return;
            case kAddDialogImportList:
                FImportList(kAppendImport, -1, -1, nullptr);
                return;
            case kAddDialogClosed:
                return;
        }
    });
}

void FClearList(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUList* list = listnodes::targetList();
        ZUHandlerDialogs* d = handlerContext().dialogs;
        // An empty list is not asked about, and without dialogs to confirm with, nothing is
        // cleared.
        if (!list || list->getCount() < 1 || !d) return;
        if (d->confirm(getTextName(txt_confirm_clear_list), getTextName(txt_confirm_clear))) list->clear();
    });
}

void FRemoveLine(int, int, int, ZUDrawNode*) {
    if (ZUList* list = listnodes::targetList()) list->remove(-1, 0, true);
}

void FDragLineUp(int, int, int, ZUDrawNode*) {
    dragLine(&ZUList::dragUp);
}
void FDragLineDown(int, int, int, ZUDrawNode*) {
    dragLine(&ZUList::dragDown);
}
void FDragLineTop(int, int, int, ZUDrawNode*) {
    dragLine(&ZUList::dragTop);
}
void FDragLineBottom(int, int, int, ZUDrawNode*) {
    dragLine(&ZUList::dragBottom);
}

// The search box's text, caret and focus are the main thread's. A controller's stop button and
// the box's automatic Enter reach these handlers on the render thread: the whole step is posted
// there, and the box is looked up again when it runs (a skin load may have replaced it).

void FSearchStop(int, int, int, ZUDrawNode*) {
    runWithDialogs([] {
        ZUNodeEditText* box = listnodes::searchBox();
        if (!box) return;
        // While the streaming search list is showing, the browser's search is not exited; only the
        // focus and the caption are reset.
        if (!onSpecialListPulselockerSearch.load())
            if (ZUNodeBrowser* b = listnodes::browser()) b->exitSearch(false);
        listnodes::focus(listnodes::mainTable());
        // The same text that OnFunctionEditText_Search compares with when the box gains focus, so
        // this prompt vanishes there while a typed query stays.
        box->setCaption(getTextName(txt_search_song_msg));
    });
}

// Handles the box's focus and edit events by code; other codes do nothing. A node that is null or
// not an edit box is replaced by the skin's search box.
void OnFunctionEditText_Search(int code, int, int, ZUDrawNode* node) {
    auto* box = dynamic_cast<ZUNodeEditText*>(node);
    if (!box) box = listnodes::searchBox();
    if (!box) return;
    const ZUString text = box->getCaption();
    if (code == ZUNodeEditText::kFocusLost) {
        // A box left empty ends the search and gets its prompt back; a box left with text keeps
        // its search.
        if (text.isEmpty()) FSearchStop(-1, -1, -1, nullptr);
    } else if (code == ZUNodeEditText::kFocusGained) {
        if (text == getTextName(txt_search_song_msg)) box->setCaption(ZUString(""));
    } else if (code == ZUNodeEditText::kTextEdited) {
        // On the streaming search list, typing starts no search; that waits for Enter in
        // OnCharEditText_Search.
        if (onSpecialListPulselockerSearch.load()) return;
        if (ZUNodeBrowser* b = listnodes::browser()) b->search(text, true, false);
    }
}

// Returns true when the key was used here. Keys that lead into the table end by moving the focus
// to it; other keys return false and change nothing.
bool OnCharEditText_Search(int key, int modifiers, ZUDrawNode* node) {
    // Off the main thread the key is reported as used before it has been looked at, since the
    // caller does not wait. The node is not passed on, as it may be gone when the step runs; null
    // makes the step look the box up.
    if (!onMainThreadNow()) {
        runWithDialogs([key, modifiers] { OnCharEditText_Search(key, modifiers, nullptr); });
        return true;
    }
    ZUNodePlaylist* table = listnodes::mainTable();
    if (!table) return false;
    auto* box = dynamic_cast<ZUNodeEditText*>(node);
    if (!box) box = listnodes::searchBox();
    switch (key) {
        case kKeyUp:
        case kKeyDown:
            table->moveCursor(key == kKeyUp ? -1 : 1);
            break;
        case kKeyEnter:
            // On the streaming search list Enter sends the query and returns before the focus
            // change, so the user stays in the box. Elsewhere Enter acts like Tab.
            if (onSpecialListPulselockerSearch.load()) {
                if (ZUNodeBrowser* b = listnodes::browser(); b && box) b->search(box->getCaption(), true, true);
                return true;
            }
            [[fallthrough]];
        case kKeyTab:
            // The cursor is moved only when no row has it (below 0), so a row chosen earlier is
            // kept.
            if (ZUList* list = table->getList(); list && list->getMainCursor() < 0) table->moveCursor(-1);
            break;
        case kKeyEsc:
            // Returns at once because FSearchStop moves the focus to the table itself.
            FSearchStop(-1, -1, -1, nullptr);
            return true;
        default:
            return false;
    }
    listnodes::focus(table);
    return true;
}

void FSetHighlightColor(int, int colour, int, ZUDrawNode*) {
    if (ZUList* list = listnodes::targetList()) list->setHighlight(colour, -1);
}

// Applies one filter to the library's lists, with the side list first told not to allow filtering.
// The engine must be set; without a library only that first step is done.
void SetFilteringForAllLists(int* genres, int mediaType, int yearMin, int yearMax, int bpmMin, int bpmMax,
                             const ZUString& artist, const ZUString& album, bool newOnly) {
    // When the skin has no side table, or the table has no list, the browser's automix list is
    // exempted in its place.
    ZUList* side = listnodes::listOf(listnodes::sideTable());
    if (!side)
        if (ZUNodeBrowser* b = listnodes::browser()) side = b->getSpecialList(kSpecialAutomix);
    if (side) side->setAllowFiltering(false);
    if (ZUDatabase* library = handlerContext().engine->library)
        library->lists().filterAll(genres, mediaType, yearMin, yearMax, bpmMin, bpmMax, artist, album, newOnly, -1, -1,
                                   false);
}

// Handles a press on a filter button, or the end of filtering when which is -1. Values outside -1
// to 2 are ignored.
void FSetFiltering(int, int which, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    if (!c || which < -1 || which >= kFilterKinds) return;
    int request = -1;
    // The button's present state decides: switched on, its index is the media type to filter by;
    // switched off, request stays -1 and filtering ends. With which 1 and the video button on,
    // request is 1.
    if (which >= 0 && c->getSwitched(GetActionIndex(kFilterButtons[which]), -1)) request = which;
    if (request >= 0)
        SetFilteringForAllLists(nullptr, request, -1, -1, -1, -1, ZUString(""), ZUString(""), false);
    else if (ZUDatabase* library = handlerContext().engine->library)
        library->lists().endFilteringForAll(false);
    // Sets all three buttons from request, so at most one is on: request 1 leaves only video on,
    // and -1 turns them all off.
    for (int kind = 0; kind < kFilterKinds; ++kind)
        c->setSwitched(GetActionIndex(kFilterButtons[kind]), -1, kind == request, false);
}

// Keeps the streaming search flag in step with the list that the browser shows. A type outside the
// known range is logged and counts as not streaming.
void Browser_OnListChanged(int slot, int, int, ZUDrawNode* node) {
    auto* b = dynamic_cast<ZUNodeBrowser*>(node);
    if (!b) b = listnodes::browser();
    if (!b) return;
    const ESpecialListType type = b->getSpecialListType(slot);
    bool streamingSearch = false;
    if (type == kSpecialStreamingSearch) {
        ZULOG("specialListPulselockerSearch");
        streamingSearch = true;
    } else if (type < kSpecialDatabase || type > kSpecialSearch) {
        ZULOG("unknown");
    }
    // exchange() stores the new state and returns the old one in a single step. Moving between two
    // ordinary lists gives false both times, and the search box is left alone.
    if (streamingSearch == onSpecialListPulselockerSearch.exchange(streamingSearch)) return;
    // A controller moving the browser's cursor gets here on the render thread; the box's switch is
    // the main thread's, which takes the latest state when the step runs.
    runWithDialogs([] {
        if (ZUNodeEditText* box = listnodes::searchBox()) box->setAllowAutoEnter(onSpecialListPulselockerSearch.load());
    });
}

// Lets other files read the flag that Browser_OnListChanged keeps.
bool isOnStreamingSearchList() {
    return onSpecialListPulselockerSearch.load();
}

// The list passed in is not used. The singers display is refreshed through a link, and nothing
// happens while that link is null.
void OnSidelistChanged(ZUList*) {
    ZULOG("OnSidelistChanged (refreshKaraokeSingersList)");
    if (auto refresh = listLinks().refreshKaraokeSingers) refresh();
}

void FSelectPlaylistTab(int, int, int, ZUDrawNode*) {}
