// The track tables' and the browser's double clicks, keys and context-menu commands, and the
// commands that queue tracks for background analysis.

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUList.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUListHandlers.h"
#include "program/handlers/ZULoadHandlers.h"
#include "program/handlers/ZUTrackInfoHandlers.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cstdint>
#include <vector>

using namespace handlers;

namespace {

// Turns double clicks, keys and menu choices on the two track tables and the browser into list
// operations, deck loads, previews and analysis requests. Queuing to the side list, offline copies
// and analysis share one rule: the selected rows are taken if there are any, else the row under
// the main cursor. A menu command starts from the table that raised it, but several are passed on
// to handlers that look up the list again by focus, so the focused table decides there. Analysis
// receives only file paths, through the engine's queue.
constexpr int kKaraokeMediaType = 2;
// FPreview compares its param with this value. With it the list is chosen by the node passed in,
// not by focus, and asking for a different file replaces the running preview instead of just
// stopping it.
constexpr int kPreviewFromList = 10;
// Offline states of a streamed track whose copy a single-row command changes.
constexpr int kOfflineStates[] = {kOfflineStored, kOfflineStreamedOnly, kOfflineInLockerNotHere};

// Numbers the table menu sends. The deck loads must stay contiguous, because the deck index is
// computed from the distance to the first one.
enum TableCommand : int {
    kCmdPreview = 100,
    kCmdNextTrack = 110,
    kCmdQueueInSideList = 120,
    kCmdAppendAllToSideList = 121,
    kCmdHistoryFilter = 125,
    kCmdSingerName = 130,
    kCmdLoadDeck1 = 200,
    kCmdLoadDeck4 = 203,
    kCmdMakeOffline = 251,
    kCmdRemoveOffline = 252,
    kCmdAnalyzeSelection = 300,
    kCmdAnalyzeList = 301,
    kCmdEditTags = 400,
    kCmdDeleteFiles = 500,
    kCmdRemoveDeadFiles = 510,
    kCmdAddDialog = 520,
    kCmdExport = 525,
    kCmdClear = 530,
};
// Same number as the tables' singer command. The two menus have separate handlers, so the value
// has no meaning without knowing which menu sent it.
constexpr int kBrowserExportCommand = 130;

// The number travels in the pointer value itself, so the pointer is never dereferenced. Going
// through intptr_t is needed because a 64-bit pointer cannot be cast straight to int.
int commandOf(void* data) {
    return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

ZUList* sideList() {
    return listnodes::listOf(listnodes::sideTable());
}

// Appends a copy of the row to the side list; a karaoke track asks for its singer first.
void queueRowInSideList(ZUList* from, int row) {
    ZUList* side = sideList();
    TZUListTrack entry;
    TZUDatabaseTrack record;
    // A negative or unreadable row ends here, before any question is put to the user.
    if (!from || !side || row < 0 || !from->getRowDataFull(row, &entry, &record)) return;
    // Only these four fields are carried over. A singer name on the source row is not, so the new
    // entry starts without one unless it is asked for below.
    TZUListTrack copy;
    copy.trackId = entry.trackId;
    copy.selected = entry.selected;
    copy.sortMark = entry.sortMark;
    copy.timeAdded = entry.timeAdded;
    // The question comes before the row is added, so the entry is complete when it reaches the
    // list. An empty answer still queues the track, without a name.
    if (record.mediaType == kKaraokeMediaType)
        copy.singerName = handlerDialogs().getText(ZUString("Singer's name"),
                                                   ZUString("Please enter the singer's name"), ZUString(""));
    side->addLine(copy, -1, true, true);
}

// The list of a table that last had the focus, or null.
ZUList* focusedList() {
    // The context may hold no node, or one that is not a track table; the cast turns both into
    // null.
    return listnodes::listOf(dynamic_cast<ZUNodePlaylist*>(handlerContext().lastFocusedPlaylist.load()));
}

void queueForAnalysis(const ZUString& path) {
    ZUBatchAnalysisQueue* queue = handlerContext().engine->analysisQueue;
    if (queue && !path.isEmpty()) queue->add(path);
}

// Walks the rows (only the selected ones when asked) and hands each record to visit.
template <class F>
void forEachRecord(ZUList* list, bool selectedOnly, F visit) {
    // One pair of buffers is reused for the whole walk, so visit must copy whatever it wants to
    // keep. It has no way to end the walk early, which keeps the start and stop calls paired.
    TZUListTrack entry;
    TZUDatabaseTrack record;
    list->startEnumeration(selectedOnly);
    while (list->getNextEnumerationElementFull(&entry, &record))
        visit(record);
    list->stopEnumeration();
}

// Needs a main cursor even when rows are selected. Selected rows are handed over whatever their
// offline state, while a lone cursor row counts only in one of kOfflineStates.
void changeOfflineCopies(ZUList* list, bool offline) {
    const int cursor = list->getMainCursor();
    if (cursor < 0) return;
    std::vector<ZUString> addresses;
    if (list->getTotalInserted() > 0) {
        forEachRecord(list, true, [&](const TZUDatabaseTrack& r) { addresses.push_back(r.tags[TagFileName]); });
    } else {
        TZUListTrack entry;
        TZUDatabaseTrack record;
        if (list->getRowDataFull(cursor, &entry, &record))
            for (int state : kOfflineStates)
                if (record.offlineStatus == state) addresses.push_back(record.tags[TagFileName]);
    }
    auto set = listLinks().setOfflineStatus;
    if (!set) return;
    // Nothing is promised that did not start.
    const ZUString refused = set(addresses, offline);
    // The note that downloads take a while waits for a download to begin (noteOfflineDownloadStarted).
    if (!refused.isEmpty())
        if (ZUHandlerDialogs* d = handlerContext().dialogs) d->message(refused, ZUString(""));
}

// The selected rows go over in one call, with true where the menu's whole-list command passes
// false. A cursor row takes the path that can ask for a singer.
void queueSelectionOrCursor(ZUList* list, ZUList* side) {
    if (list->getTotalInserted() > 0) {
        list->addAllLinesToList(side, true);
        return;
    }
    const int cursor = list->getMainCursor();
    if (cursor >= 0) queueRowInSideList(list, cursor);
}

}  // namespace

void noteOfflineDownloadStarted() {
    int shown = 0;
    // A setting that was never stored makes the read fail, which counts as not shown yet.
    if (settingInt("MsgInfoDownloadTracks", shown) && shown != 0) return;
    // Stored before the message, so another download beginning while the message is up finds the
    // note already given.
    storeSetting("MsgInfoDownloadTracks", 1);
    if (ZUHandlerDialogs* d = handlerContext().dialogs)
        d->message(ZUString("Note: it will take a while for the tracks to download in the background."), ZUString(""));
}

// Queues the clicked row alone, even when other rows are selected.
void OnDoubleClickPlaylist(int row, int, int, ZUDrawNode*) {
    ZUList* main = listnodes::listOf(listnodes::mainTable());
    if (row >= 0 && main && sideList()) queueRowInSideList(main, row);
}

// The clicked row is not used: what moves is decided by the list of the last focused table.
void OnDoubleClickSidelist(int, int, int, ZUDrawNode*) {
    if (ZUList* list = listnodes::targetList()) list->dragTop();
}

void OnAddEditSingerNameSidelist(int row, int, int, ZUDrawNode*) {
    ZULOG("OnAddEditSingerNameSidelist row=%d", row);
    ZUList* side = sideList();
    if (!side) return;
    const ZUString answer = handlerDialogs().getText(
        ZUString("Singer's name"), ZUString("Please enter the singer's name"), side->getSingerName(row));
    // An empty answer keeps the present name, so a name cannot be erased this way.
    if (answer.isEmpty()) return;
    side->setSingerName(row, answer);
    // Comes after the name is stored, because the overlay is rebuilt from the side list.
    if (auto refresh = listLinks().refreshKaraokeSingers) refresh();
}

void OnMenuCommand_Browser(void* node, int, void* command) {
    if (!node) return;
    if (commandOf(command) == kBrowserExportCommand)
        FExportList(-1, -1, -1, nullptr);
    else
        ZULOG("menu command not understood (OnMenuCommand_Browser)");
}

void OnMenuCommand_Playlist_or_Sidelist(void* tableNode, int, void* data) {
    // The void pointer must have been made from a ZUDrawNode pointer, since it is cast back to
    // exactly that. Only then can the dynamic cast tell whether it is a table.
    auto* table = dynamic_cast<ZUNodePlaylist*>(static_cast<ZUDrawNode*>(tableNode));
    if (!table) return;
    ZUList* list = table->getList();
    const int command = commandOf(data);
    const int cursor = list ? list->getMainCursor() : -1;
    // Command 202 gives 202 - 200, deck 2. The value -1 clears the deck's play-after-loading mark,
    // and the track comes from the last focused list, or failing that from the side list's first
    // row.
    if (command >= kCmdLoadDeck1 && command <= kCmdLoadDeck4) {
        FDeck_LoadFromCursor(-1, 0, command - kCmdLoadDeck1, nullptr);
        return;
    }
    switch (command) {
        case kCmdPreview:
            // The table goes along as the node so that FPreview can recognise the side table; for
            // other nodes it uses the main list.
            FPreview(-1, kPreviewFromList, -1, table);
            return;
        case kCmdNextTrack:
            if (list) list->setNextCursor(cursor, true);
            return;
        case kCmdQueueInSideList:
            if (ZUList* side = sideList(); list && side) queueSelectionOrCursor(list, side);
            return;
        case kCmdAppendAllToSideList:
            if (list) list->addAllLinesToList(sideList(), false);
            return;
        case kCmdHistoryFilter:
            FHistoryFilterDate(-1, -1, -1, nullptr);
            return;
        case kCmdSingerName:
            if (cursor >= 0) OnAddEditSingerNameSidelist(cursor, -1, -1, table);
            return;
        case kCmdMakeOffline:
        case kCmdRemoveOffline:
            if (list) changeOfflineCopies(list, command == kCmdMakeOffline);
            return;
        case kCmdAnalyzeSelection:
            // No table is passed on: this command and the whole-list one below work on the last
            // focused table's list.
            FAnalyzeSongFromCursor(-1, -1, -1, nullptr);
            return;
        case kCmdAnalyzeList:
            FAnalyzeAllSongsFromList(-1, -1, -1, nullptr);
            return;
        case kCmdEditTags:
            FEditFileInfo(-1, -1, -1, nullptr);
            return;
        case kCmdDeleteFiles:
            table->physicallyRemoveFiles();
            return;
        case kCmdRemoveDeadFiles:
            table->removeDeadFiles();
            return;
        case kCmdAddDialog:
            FAddDialog(-1, -1, -1, nullptr);
            return;
        case kCmdExport:
            FExportList(-1, -1, -1, nullptr);
            return;
        case kCmdClear:
            FClearList(-1, -1, -1, nullptr);
            return;
        default:
            ZULOG("menu command not understood (OnMenuCommand_Playlist_or_Sidelist)");
    }
}

// Without both lists even the focus keys are left unhandled. Left and right step between browser,
// main table and side table in that order, and Tab goes round the same three.
bool OnCharPlaylist(int key, int, ZUDrawNode*) {
    ZUList* main = listnodes::listOf(listnodes::mainTable());
    ZUList* side = sideList();
    if (!main || !side) return false;
    switch (key) {
        case kKeyLeft:
            listnodes::focus(listnodes::browser());
            return true;
        case kKeyRight:
        case kKeyTab:
            listnodes::focus(listnodes::sideTable());
            return true;
        case kKeyEnter:
            queueSelectionOrCursor(main, side);
            return true;
        default:
            return false;
    }
}

bool OnCharSidelist(int key, int, ZUDrawNode*) {
    switch (key) {
        case kKeyTab:
            listnodes::focus(listnodes::browser());
            return true;
        case kKeyLeft:
            listnodes::focus(listnodes::mainTable());
            return true;
        case kKeyEnter:
            // Enter does the same as a double click in this table.
            if (ZUList* list = listnodes::targetList()) list->dragTop();
            return true;
        default:
            return false;
    }
}

bool OnCharBrowser(int key, int, ZUDrawNode*) {
    if (key != kKeyTab && key != kKeyRight) return false;
    listnodes::focus(listnodes::mainTable());
    return true;
}

// Unlike targetList, this does not fall back to the main list: with no table focused so far,
// nothing is queued.
void FAnalyzeSongFromCursor(int, int, int, ZUDrawNode*) {
    ZUHandlerControls* c = controls();
    ZUList* list = focusedList();
    if (!c || !c->hasMainWindow() || !list) return;
    if (list->getTotalInserted() > 0) {
        forEachRecord(list, true, [](const TZUDatabaseTrack& r) { queueForAnalysis(r.tags[TagFileName]); });
        return;
    }
    const int cursor = list->getMainCursor();
    TZUListTrack entry;
    TZUDatabaseTrack record;
    // The cursor may point past the last row. With 5 rows, cursor 5 is refused and 4 is the last
    // accepted.
    if (cursor >= 0 && cursor < list->getCount() && list->getRowDataFull(cursor, &entry, &record))
        queueForAnalysis(record.tags[TagFileName]);
}

void FAnalyzeAllSongsFromList(int, int, int, ZUDrawNode*) {
    // The list is looked up inside the posted action, so the focus at the time of the question
    // counts, not at the time of the command.
    runWithDialogs([] {
        ZUList* list = focusedList();
        ZUHandlerDialogs* d = handlerContext().dialogs;
        // Without dialogs the question cannot be asked, so nothing is queued.
        if (!list || list->getCount() < 1 || !d) return;
        if (!d->confirm(getTextName(txt_confirm_analyze_all), ZUString(""))) return;
        // False walks the whole list, selected or not.
        forEachRecord(list, false, [](const TZUDatabaseTrack& r) { queueForAnalysis(r.tags[TagFileName]); });
    });
}
