// The track table's input: presses, moves and releases with sorting and column resizing in the
// header, touch scrolling, row drags and reordering, selection with modifier keys, the keys,
// drops of tracks from other tables and the context, header and sort menus. Main thread (mouse,
// keys, menus, drops); controller actions come on the render thread.

#include "base/actions_dj/ActionVocabulary.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Modifiers arrive as a bit mask and are tested with a bitwise and, so Shift and the command key
// together give 20 and count as both.
constexpr int kModifierShift = 4;
constexpr int kModifierCommand = 16;

constexpr int kKeyUp = 7171;
constexpr int kKeyDown = 7172;
constexpr int kKeyPageUp = 7173;
constexpr int kKeyPageDown = 7174;
constexpr int kKeyHome = 7175;
constexpr int kKeyEnd = 7176;
constexpr int kKeyDelete = 7181;
constexpr int kKeyInsert = 7182;
constexpr int kKeyCharA = 65;
// With the command key held, the letter may arrive as 65 or as control character 1; handleKey
// takes both as select all.
constexpr int kKeyCharCtrlA = 1;
constexpr int kPageRows = 10;

constexpr int kCursorNormal = 0;
constexpr int kCursorResize = 4;

// Drags: a row drag starts after this much travel in the left three quarters; while one runs,
// the rows scroll when the pointer is this close to the top or bottom edge.
constexpr float kDragStart = 2;
// A row drag starts in the left 75 percent of the width: in a table 400 wide, at x below 300.
// Moves further right go to the table view.
constexpr float kDragArea = 0.75f;
constexpr float kEdgeScroll = 64;
constexpr float kEdgeSlack = 16;
// A drop in the lower part of a row (offset above this) lands after it.
constexpr int kDropAfterOffset = 21;

constexpr int kSideListAction = 705;
constexpr const char* kTrackDragKind = "trackid";

// Menu item parameters.
enum : int {
    // These values identify a menu item, not its position. The context and header menus both use
    // 100 and 200, which cannot clash because each menu has its own callback.
    kItemPrelisten = 100,
    kItemSendToSideList = 120,
    kItemSendAllToSideList = 121,
    kItemFilterHistory = 125,
    kItemSingerName = 130,
    kItemLoadDeck1 = 200,
    kItemLoadDeck2 = 201,
    kItemOfflineToggle = 250,
    kItemOfflineDownload = 251,
    kItemOfflineRemove = 252,
    kItemAnalyze = 300,
    kItemAnalyzeAll = 301,
    kItemEditInfo = 400,
    kItemRemoveDeadFiles = 510,
    kItemAddToList = 520,
    kItemExportList = 525,
    kItemClearList = 530,
    kItemSort = 540,
    kItemToggleView = 600,
    kHeaderChangeOrder = 100,
    kHeaderLockSorting = 110,
    kHeaderLockSize = 120,
    // A column's item carries 200 plus its position in the full column list, hidden columns
    // included, so 203 is column 3.
    kHeaderColumnBase = 200,
    kSortReset = 490,
    kSortFieldBase = 500,
};

// The number travels in the pointer value itself and is never dereferenced. Separators pass null,
// which paramOf turns into 0, a value no item uses.
void* param(int value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

int paramOf(void* data) {
    return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

}  // namespace

// ---- events ---------------------------------------------------------------------------------

bool ZUNodePlaylist::executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int, int,
                                   int, wchar_t, int) {
    ZUList* const list = currentList.load();
    float tableY = y;
    {
        ViewGuard view(viewMutex);
        // Rows start below the header in the list format: with a header of 19, y = 30 becomes 11
        // in the table. The lock ends with this block, so the handlers called from the switch do
        // not run under it.
        if (drawnDisplayMode == kDisplayListFormat) tableY = y - static_cast<float>(headerHeight);
    }
    // Selection and cursor are noted before the event is handled. The release and key code needs
    // the state from before the click, because passing the event to the table view can move the
    // cursor.
    const int selectedAtEntry = list ? list->getTotalInserted() : 0;
    const int cursorAtEntry = list ? list->getMainCursor() : -1;
    const int rowCount = list ? list->getCount() : 0;
    switch (type) {
        case kEventPress:
            return handlePress(x, y, tableY, button);
        case kEventMove:
            return handleMove(x, y, tableY);
        case kEventRelease:
            return handleRelease(x, y, tableY, button, modifiers, cursorAtEntry, selectedAtEntry);
        case kEventDoubleClick:
            if (doubleClickHandler) doubleClickHandler(list ? list->getMainCursor() : -1, handlerParam, deck, this);
            return true;
        case kEventEnter:
        case kEventLeave:
        case kEventWheelVertical:
        case kEventWheelHorizontal: {
            ViewGuard view(viewMutex);
            if (!tableView) return true;
            if (type == kEventEnter) tableView->actionEnter();
            if (type == kEventLeave) tableView->actionLeave();
            if (type == kEventWheelVertical) tableView->actionScrollV(static_cast<float>(value));
            if (type == kEventWheelHorizontal) tableView->actionScrollH(static_cast<float>(value));
            // Without this the resize cursor set over a column border would stay after the pointer
            // has left the table.
            if (type == kEventLeave && manager) manager->changeCursor(kCursorNormal);
            return true;
        }
        case kEventFocusGained:
        case kEventFocusLost:
            keyboardFocus = type == kEventFocusGained;
            {
                // The guard has its own block so that it is released before focusHandler runs
                // program code.
                ViewGuard view(viewMutex);
                if (tableView) tableView->refreshWholeDisplay();
            }
            if (focusHandler) focusHandler(keyboardFocus ? 1 : 0, handlerParam, deck, this);
            return true;
        case kEventKey:
            return handleKey(key, modifiers, cursorAtEntry, selectedAtEntry, rowCount);
        default:
            return false;
    }
}

// A press on a row is noted as the possible start of a drag and passed to the table view; a left
// press in the header sorts or starts a column resize. The press position and pressInHeader stay
// valid for the moves and the release that follow.
bool ZUNodePlaylist::handlePress(float x, float y, float tableY, int button) {
    ViewGuard view(viewMutex);
    // Decided once at the press: later moves and the release go by where the button went down, not
    // by where the pointer is now. The new format has no header, so there it is false.
    pressInHeader =
        drawnDisplayMode == kDisplayListFormat && apartineFloat(x, y, 0, 0, width, static_cast<float>(headerHeight));
    if (button == 0) {
        leftButtonDown = true;
        pressX = x;
        pressY = y;
        // Cleared first, so a press that finds no row or has no table view cannot leave the row of
        // an earlier press behind.
        pressedRow = -1;
        pressedList = nullptr;
    }
    if (!pressInHeader) {
        if (!tableView) return true;
        if (button == 1) {
            // The row under a right click becomes the cursor before its menu opens.
            tableView->actionPress(x, tableY, 1);
            // The right click is completed in the view at once, since handleRelease does not
            // forward the release of this button.
            tableView->actionRelease(x, tableY, 1);
        } else if (button == 0) {
            tableView->actionPress(x, tableY, 0);
            int yInRow = 0;
            // Rounding down keeps a point just above the rows outside them: -0.4 becomes -1, while
            // a plain cast would give 0, the first pixel.
            tableView->getRowAtPixelFromDisplay(static_cast<int>(std::floor(tableY)), pressedRow, yInRow);
            pressedList = currentList.load();
        }
        return true;
    }
    if (button != 0) return true;
    int column = -1, resize = -1, columnWidth = 0;
    TagFieldTypes field = TagNumber;
    getColumnToResizeOrSort(x, column, resize, &field, &columnWidth);
    // The border takes precedence over sorting. A press on the grip therefore never sorts, and
    // with sizes locked it does nothing.
    if (resize < 0) {
        if (!sortLocked) sortByField(field);
    } else if (!resizeLocked) {
        resizingColumn = resize;
        // The width at the press is the base for the whole drag; handleMove adds the full distance
        // from pressX each time, so rounding errors do not add up.
        resizingWidthAtPress = columnWidth;
    }
    return true;
}

// Choosing the same field again reverses the order: the first call passes true to sort, the second
// finds the list ascending on that field and passes false, the third passes true again. TagNumber
// stands for the list's own order and drops the sorting instead.
void ZUNodePlaylist::sortByField(TagFieldTypes field) {
    ZUList* const list = currentList.load();
    if (!list) return;
    if (field == TagNumber) {
        list->resetSortOrder();
        return;
    }
    const bool sortedAscending = list->getSortField() == field && list->getSortDirection() == 1;
    list->sort(field, !sortedAscending);
}

// A running column resize is served first, then a row drag, and what remains goes to the table
// view as an ordinary move.
bool ZUNodePlaylist::handleMove(float x, float y, float tableY) {
    ViewGuard view(viewMutex);
    ZUList* const list = currentList.load();
    if (drawnDisplayMode == kDisplayListFormat && manager) {
        if (resizingColumn >= 0) {
            // A column 100 wide, pressed at x = 250 and dragged to x = 270, is asked to become 270
            // - 250 + 100 = 120 wide.
            resizeColumn(resizingColumn, static_cast<int>(std::lrint(x - pressX + resizingWidthAtPress)));
            if (!resizeLocked) manager->changeCursor(kCursorResize);
        } else {
            int column = -1, resize = -1;
            getColumnToResizeOrSort(x, column, resize, nullptr, nullptr);
            // The column lookup knows x alone, so y has to be checked here; otherwise the resize
            // cursor would also appear over the rows below a border.
            const bool overBorder = y >= 0 && y <= static_cast<float>(headerHeight) && resize >= 0 && !resizeLocked;
            manager->changeCursor(overBorder ? kCursorResize : kCursorNormal);
        }
    } else if (resizingColumn >= 0) {
        // A resize goes on without cursor changes when there is no manager or when the list format
        // is no longer the one drawn.
        resizeColumn(resizingColumn, static_cast<int>(std::lrint(x - pressX + resizingWidthAtPress)));
    }
    if (!leftButtonDown || pressInHeader || !tableView || tableView->isSliderGrabbed()) return true;
    if (rowDragInProgress) {
        const double position = tableView->getScrollPosition();
        if (y > -kEdgeSlack && y < height + kEdgeSlack && position > 0 && position < 1) {
            // The scroll amount grows towards the edge: in a table 500 high, y = 20 gives 20 - 64
            // = -44 and y = 480 gives 480 - 436 = 44.
            if (y < kEdgeScroll)
                tableView->actionScrollV(y - kEdgeScroll);
            else if (y > height - kEdgeScroll)
                tableView->actionScrollV(y - (height - kEdgeScroll));
        }
        return true;
    }
    // Travel is measured from the press and either axis is enough. Up to 2 units the move still
    // goes to the view, so a slightly shaky click does not become a drag.
    if (x < kDragArea * width && (std::fabs(x - pressX) > kDragStart || std::fabs(y - pressY) > kDragStart)) {
        const int row = pressedRow;
        TZUListTrack entry;
        // The render thread may have taken over another list since the press. The row number would
        // then mean a different track, so no drag is started.
        if (list && list == pressedList && row >= 0) {
            // The dragged row has to be the main cursor, because handleRelease moves the main
            // cursor's row when it is dropped in this table.
            list->setMainCursor(row, false, true);
            if (list->getRowData(row, &entry)) {
                TZUDragDropData data;
                std::strncpy(data.kind, kTrackDragKind, sizeof(data.kind) - 1);
                data.value = entry.trackId;
                data.source = this;
                // If the drag cannot be started the flag stays false, and the next move far enough
                // from the press tries again.
                rowDragInProgress = startDrag(data);
            }
        }
        return true;
    }
    tableView->actionMove(x, tableY);
    return true;
}

// A right release opens the header or context menu. A left release ends a drag, a resize or a
// click; for a click it applies the modifier keys to the selection, comparing the cursor after the
// view handled the release with the state at entry.
bool ZUNodePlaylist::handleRelease(float x, float y, float tableY, int button, int modifiers, int cursorAtEntry,
                                   int selectedAtEntry) {
    ZUList* const list = currentList.load();
    if (button == 1) {
        // Menus are placed in window coordinates, so the node's own position is added. The point
        // is kept because the sort menu, chosen from the context menu, opens at the same place.
        menuX = x + posX;
        menuY = y + posY;
        if (pressInHeader) {
            showHeaderMenu();
        } else {
            int row = -1, yInRow = 0;
            {
                // The lock covers just the row lookup; the menu must open without it.
                ViewGuard view(viewMutex);
                if (tableView) tableView->getRowAtPixelFromDisplay(static_cast<int>(std::floor(tableY)), row, yInRow);
            }
            createContextMenuIfNeeded();
            prepareContextMenu(row);
            contextMenu->showMenu(menuX, menuY);
        }
        return true;
    }
    if (button != 0) return true;
    ViewGuard view(viewMutex);
    leftButtonDown = false;
    if (!pressInHeader && tableView) {
        // Both states are read before the flag is cleared and the view gets its release, because
        // the selection step below still depends on them.
        const bool sliderGrabbed = tableView->isSliderGrabbed();
        const bool dragged = rowDragInProgress;
        if (dragged && !sliderGrabbed && list && x >= 0 && x <= width && tableY >= 0 && tableY <= height) {
            int row = -1, offset = 0;
            tableView->getRowAtPixelFromDisplay(static_cast<int>(std::floor(tableY)), row, offset);
            if (row < 0) row = 0;
            ZULOG("dropped on row %d (offset %d)", row, offset);
            // With an offset of 30 in row 5 the target is 6, with 10 it is 5; exactly 21 still
            // counts as before the row.
            list->moveTo(list->getMainCursor(), offset > kDropAfterOffset ? row + 1 : row);
        }
        rowDragInProgress = false;
        tableView->actionRelease(x, tableY, 0);
        if (!sliderGrabbed && !dragged && list) {
            const int cursor = list->getMainCursor();
            const bool shift = (modifiers & kModifierShift) != 0, command = (modifiers & kModifierCommand) != 0;
            if (!shift && !command) {
                // A plain click drops an existing selection. The argument true means clear, as in
                // toggleSelectAll.
                if (selectedAtEntry > 0) list->insertAll(true);
            } else if (shift && !command) {
                // Shift selects from the old cursor to the clicked row: from 3 to 7 gives rows 3
                // to 7. An existing selection is widened instead: with 5 to 8 selected, a click on
                // 2 gives 2 to 8, and a click on 6 keeps 5 to 8.
                int first = std::min(cursor, cursorAtEntry), last = std::max(cursor, cursorAtEntry);
                if (selectedAtEntry > 0) {
                    first = std::min(cursor, list->getFirstInsertedLine());
                    last = std::max(cursor, list->getLastInsertedLine());
                }
                // The start is -1 when there was neither a cursor nor a selection before the
                // click; then there is no range to select.
                if (first >= 0) list->insertLines(first, last, 1);
            } else {
                // The first command click also brings in the row the cursor was on, so that row
                // and the clicked one are selected together. Shift with the command key takes this
                // branch too.
                if (selectedAtEntry == 0 && cursorAtEntry >= 0) list->insert(cursorAtEntry, -1);
                if (cursor >= 0) list->insert(cursor, -1);
            }
        }
    }
    // Done on every left release, wherever it happens; a column left set here would keep following
    // the pointer after the button is up.
    resizingColumn = -1;
    return true;
}

// With 10 of 10 rows selected insertAll gets true and clears them; with 4 of 10 it gets false and
// selects the rest. The row count test keeps an empty list, where 0 equals 0, from counting as
// fully selected. The list must exist, which handleKey checks first.
void ZUNodePlaylist::toggleSelectAll(int rowCount) {
    ZUList* const list = currentList.load();
    list->insertAll(list->getTotalInserted() == rowCount && rowCount > 0);
}

bool ZUNodePlaylist::handleKey(int key, int modifiers, int cursorAtEntry, int selectedAtEntry, int rowCount) {
    ZUList* const list = currentList.load();
    const bool shift = (modifiers & kModifierShift) != 0, command = (modifiers & kModifierCommand) != 0;
    auto toHandler = [&] { return keyHandler ? keyHandler(key, modifiers, this) : false; };
    const bool tableKey = key == kKeyUp || key == kKeyDown || key == kKeyPageUp || key == kKeyPageDown ||
                          key == kKeyHome || key == kKeyEnd || key == kKeyDelete || key == kKeyInsert;
    // A plain letter A is not a table key and goes to the program's handler, like any other key.
    // This happens before the list is checked, so the handler also gets keys while no list is
    // shown.
    if (!tableKey && !((key == kKeyCharA || key == kKeyCharCtrlA) && command)) return toHandler();
    if (!list) return false;
    // Shift with Up or Down grows the selection by the row the cursor goes to.
    auto extend = [&](int step) {
        // With nothing selected the cursor's own row is selected first. With 10 rows and the
        // cursor on 3, Shift and Down selects 3 and then 4; on the last row, 9, the check below
        // stops the move and just row 9 is selected.
        if (selectedAtEntry == 0) list->insert(-1, 1);
        if ((step < 0 && cursorAtEntry > 0) || (step > 0 && cursorAtEntry < rowCount - 1)) {
            moveCursor(step);
            list->insert(-1, 1);
        }
    };
    // The selection is cleared before the action, so after a plain cursor key the next Shift step
    // starts afresh from the new cursor row.
    auto clearThen = [&](auto action) {
        list->insertAll(true);
        action();
    };
    switch (key) {
        case kKeyUp:
        case kKeyDown: {
            const int step = key == kKeyUp ? -1 : 1;
            if (command)
                clearThen([&] { step < 0 ? list->dragUp() : list->dragDown(); });
            else if (shift)
                extend(step);
            else
                clearThen([&] { moveCursor(step); });
            return true;
        }
        case kKeyPageUp:
            clearThen([&] { command ? list->dragTop() : moveCursor(-kPageRows); });
            return true;
        case kKeyPageDown:
            // With the command key the selected rows go down one place only.
            clearThen([&] { command ? list->dragDown() : moveCursor(kPageRows); });
            return true;
        case kKeyHome:
            clearThen([&] { command ? list->dragTop() : list->setMainCursor(0, true, true); });
            return true;
        case kKeyEnd:
            clearThen([&] { command ? list->dragBottom() : list->setMainCursor(rowCount - 1, true, true); });
            return true;
        case kKeyDelete:
            // A selection is removed after a confirmation. With nothing selected the plain key
            // removes without asking, and with the command key nothing happens.
            if (selectedAtEntry > 0) {
                // With or without the command key, the rows asked about are the ones removed.
                if (showConfirmationDialog(getTextName(txt_confirm_remove_items), getTextName(txt_confirm_remove)))
                    list->remove(-1, 0, true);
            } else if (!command) {
                list->remove(-1, 0, true);
            }
            return true;
        case kKeyInsert:
            if (command)
                toggleSelectAll(rowCount);
            else
                extend(1);
            // Without the command key, Insert does the same as Shift and Down.
            return true;
        default:  // A or 1 with the command key
            toggleSelectAll(rowCount);
            return true;
    }
}

// ---- drops ----------------------------------------------------------------------------------

bool ZUNodePlaylist::dropCallback(TZUDragDropData* data, float, float, bool query) {
    ZUList* const list = currentList.load();
    // A drag that began in this table is refused here, since handleRelease does the reordering
    // within one table.
    if (!acceptsTracksDrop || !data || !data->source || data->source == this ||
        std::strncmp(data->kind, kTrackDragKind, sizeof(data->kind)) != 0)
        return false;
    if (!list) {
        // Nothing could receive the rows.
        if (!query) ZULOG("WARNING: theList is NOT set");
        return false;
    }
    // A query is answered before anything is changed or asked, so the pointer can hover over the
    // table without side effects.
    if (query) return true;
    auto* sourceTable = dynamic_cast<ZUNodePlaylist*>(data->source);
    // If the source table has selected rows, its list hands them over and the track id in the drag
    // data is not used. A source that is not a track table, or has nothing selected, falls through
    // to the single track.
    if (sourceTable && sourceTable->getList() && sourceTable->getList()->getTotalInserted() > 0) {
        sourceTable->getList()->addAllLinesToList(list, true);
        return true;
    }
    TZUDatabaseTrack track;
    // A track the library does not know refuses the drop, and no row is added.
    if (!list->library()->getTrackIdData(data->value, &track)) return false;
    TZUListTrack row;
    row.trackId = data->value;
    row.selected = false;
    row.timeAdded = -1;
    // The singer's name is asked for before the row is added, so the row enters the list complete.
    if (track.mediaType == kKaraokeMediaType)
        row.singerName = showGetTextFromUserDialog(ZUString("Please enter the singer's name"),
                                                   ZUString("Singer's name"), ZUString());
    list->addLine(row, -1, true, true);
    return true;
}

// ---- menus ----------------------------------------------------------------------------------

void ZUNodePlaylist::createContextMenuIfNeeded() {
    // The items are built once; what depends on the clicked row is set by prepareContextMenu at
    // each opening. The side list gets fewer items, so positions differ between tables and items
    // must be found by their parameter.
    if (contextMenu) return;
    contextMenu = new ZUMenu(manager, this, scale, nodeId, deck, handlerParam);
    contextMenu->setCallback(menuCallbackFunctionForPlaylist, this);
    auto add = [&](const ZUString& text, int value) { contextMenu->addItem(text, param(value), false); };
    auto separator = [&] { contextMenu->addItem(ZUString(), nullptr, false); };
    add(getTextName(txt_menu_prelistensong), kItemPrelisten);
    if (nodeId == kSideListAction) {
        add(ZUString("Add/edit singer name"), kItemSingerName);
    } else {
        add(ZUString("Send to Sidelist/Automix"), kItemSendToSideList);
        add(ZUString("Send all to Sidelist/Automix"), kItemSendAllToSideList);
        add(ZUString("Filter history by date"), kItemFilterHistory);
    }
    separator();
    add(getTextName(txt_menu_loaddeck) + ZUString(" 1"), kItemLoadDeck1);
    add(getTextName(txt_menu_loaddeck) + ZUString(" 2"), kItemLoadDeck2);
    separator();
    // The text, parameter and enabled state of this item are provisional: prepareContextMenu
    // replaces them before the menu is shown.
    add(ZUString("Toggle offline/online"), kItemOfflineToggle);
    separator();
    add(getTextName(txt_menu_analyze), kItemAnalyze);
    add(getTextName(txt_menu_analyze_all), kItemAnalyzeAll);
    separator();
    add(getTextName(txt_menu_editfileinfo), kItemEditInfo);
    separator();
    add(getTextName(txt_menu_removedeadfiles), kItemRemoveDeadFiles);
    add(getTextName(txt_menu_addtolist), kItemAddToList);
    add(getTextName(txt_menu_exportplaylist), kItemExportList);
    add(getTextName(txt_menu_clearlist), kItemClearList);
    add(ZUString("Sort"), kItemSort);
    separator();
    add(ZUString("Toggle view mode"), kItemToggleView);
}

// Without a manager or a browser node the result is empty, which the caller reads as not blocked.
ZUString ZUNodePlaylist::offlineCommandsBlockedBecause() const {
    auto* browser =
        manager ? dynamic_cast<ZUNodeBrowser*>(manager->getNodeForAction(GetActionIndex("browser"), -1)) : nullptr;
    return browser ? browser->whyPulselockerOfflineCopiesCannotChange() : ZUString();
}

// The menu must already exist, so createContextMenuIfNeeded has to run first. A row of -1 means
// the click hit no track.
void ZUNodePlaylist::prepareContextMenu(int row) {
    ZUList* const list = currentList.load();
    // The side list's menu has no history item to look up.
    if (nodeId != kSideListAction) {
        const int filter = contextMenu->getItemIndexFromParam(param(kItemFilterHistory));
        contextMenu->setItemEnabled(filter, list && list->getType() == kHistoryListType);
    }
    int offline = -1;
    // This single item changes its parameter with the row last clicked, so it is searched under
    // each of the three values it may carry.
    for (int value : {kItemOfflineToggle, kItemOfflineDownload, kItemOfflineRemove})
        if (offline < 0) offline = contextMenu->getItemIndexFromParam(param(value));
    if (offline < 0) return;
    TZUListTrack entry;
    TZUDatabaseTrack track;
    // The status stays -1 without a list, a row or a library entry, which leads to the disabled
    // branch below.
    int status = -1;
    if (list && row >= 0 && list->getRowData(row, &entry) && list->library()->getTrackIdData(entry.trackId, &track))
        status = track.offlineStatus;
    if (status == kOfflineStored || status == kOfflineStreamedOnly || status == kOfflineInLockerNotHere) {
        // A track that is merely streamed offers the download; the other two states offer the
        // removal.
        const bool keep = status == kOfflineStreamedOnly;
        ZUString text(keep ? "Download to Offline tracks" : "Remove from Offline tracks");
        // Greyed with the reason while the service cannot carry the command out.
        const ZUString why = offlineCommandsBlockedBecause();
        if (!why.isEmpty()) text = ZUString((text.toStdString() + " (" + why.toStdString() + ")").c_str());
        contextMenu->setItem(offline, text);
        contextMenu->setItemParam(offline, param(keep ? kItemOfflineDownload : kItemOfflineRemove));
        contextMenu->setItemEnabled(offline, why.isEmpty());
    } else {
        // The neutral text and parameter are put back, otherwise the wording chosen for an earlier
        // row would remain.
        contextMenu->setItem(offline, ZUString("Toggle offline/streaming"));
        contextMenu->setItemParam(offline, param(kItemOfflineToggle));
        contextMenu->setItemEnabled(offline, false);
    }
}

void ZUNodePlaylist::createHeaderMenuIfNeeded() {
    if (!headerMenu) {
        headerMenu = new ZUMenu(manager, this, scale, nodeId, deck, handlerParam);
        headerMenu->setCallback(menuCallbackHeaderForPlaylist, this);
    }
    // The menu object is made once but its items are rebuilt at each call, because columns, their
    // order and the locks may have changed since.
    headerMenu->clearItems();
    headerMenu->addItem(ZUString("Change columns order"), param(kHeaderChangeOrder), false);
    headerMenu->addItem(getTextName(txt_menu_lockcolumnsorting), param(kHeaderLockSorting), true);
    // The fixed positions 1 and 2 follow from the order in which the items are added; an item
    // inserted before them shifts both.
    headerMenu->setItemChecked(1, sortLocked);
    headerMenu->addItem(getTextName(txt_menu_lockcolumnsize), param(kHeaderLockSize), true);
    headerMenu->setItemChecked(2, resizeLocked);
    headerMenu->addItem(ZUString(), nullptr, false);
    std::vector<TZUColumn> shown = getColumns();
    for (size_t i = 0; i < shown.size(); ++i) {
        // The count before adding is the new item's position: after three commands and a separator
        // the first column gets 4.
        const int index = headerMenu->getCount();
        headerMenu->addItem(shown[i].name, param(kHeaderColumnBase + static_cast<int>(i)), true);
        headerMenu->setItemChecked(index, shown[i].visible);
        headerMenu->setItemEnabled(index, shown[i].canHide);
    }
    headerMenuStale = false;
}

void ZUNodePlaylist::showHeaderMenu() {
    createHeaderMenuIfNeeded();
    headerMenu->showMenu(menuX, menuY);
}

void ZUNodePlaylist::showSortMenu(float x, float y) {
    ZUList* const list = currentList.load();
    if (!sortMenu) {
        sortMenu = new ZUMenu(manager, this, scale, nodeId, deck, handlerParam);
        sortMenu->setCallback(menuCallbackSortForPlaylist, this);
        // The items carry 500 plus the field. They do not depend on the list, so they are built
        // once, and just the reset item is refreshed at each opening.
        for (int field = TagArtist; field < kTagFieldCount; ++field)
            sortMenu->addItem(getTextName(static_cast<int>(txt_tag_no) + field), param(kSortFieldBase + field), false);
        sortMenu->addItem(ZUString(), nullptr, false);
        sortMenu->addItem(ZUString("Reset sort order"), param(kSortReset), false);
    }
    sortMenu->setItemEnabled(sortMenu->getItemIndexFromParam(param(kSortReset)), list && list->canResetSortOrder());
    sortMenu->showMenu(x, y);
}

// The menu stores a plain function and a context pointer; the context is the node given to
// setCallback, and the call is passed on to it.
void ZUNodePlaylist::menuCallbackFunctionForPlaylist(void* context, int index, void* itemData) {
    if (context) static_cast<ZUNodePlaylist*>(context)->menuItemCallback(index, paramOf(itemData));
}

void ZUNodePlaylist::menuCallbackHeaderForPlaylist(void* context, int index, void* itemData) {
    if (context) static_cast<ZUNodePlaylist*>(context)->menuItemCallbackHeader(index, paramOf(itemData));
}

void ZUNodePlaylist::menuCallbackSortForPlaylist(void* context, int index, void* itemData) {
    if (context) static_cast<ZUNodePlaylist*>(context)->menuItemCallbackSort(index, paramOf(itemData));
}

void ZUNodePlaylist::menuItemCallback(int index, int value) {
    if (value == kItemToggleView) {
        // The request is flipped, not the drawn mode, so choosing the command twice before a frame
        // is drawn returns to the starting mode.
        requestedDisplayMode =
            requestedDisplayMode.load() == kDisplayNewFormat ? kDisplayListFormat : kDisplayNewFormat;
    } else if (value == kItemSort) {
        showSortMenu(menuX, menuY);
    } else if (contextMenuHandler) {
        contextMenuHandler(this, index, value);
    }
}

void ZUNodePlaylist::menuItemCallbackHeader(int index, int value) {
    if (!headerMenu) return;
    if (value == kHeaderLockSorting) {
        // The item's check mark is taken as the new state of the lock.
        sortLocked = headerMenu->getItemChecked(index);
    } else if (value == kHeaderLockSize) {
        resizeLocked = headerMenu->getItemChecked(index);
    } else if (value == kHeaderChangeOrder) {
        if (changeColumnOrderHandler) changeColumnOrderHandler(-1, -1, -1, this);
    } else if (value >= kHeaderColumnBase) {
        setVisibleColumn(value - kHeaderColumnBase, headerMenu->getItemChecked(index));
    }
}

void ZUNodePlaylist::menuItemCallbackSort(int, int value) {
    // Values outside the reset and field range, such as a separator's 0, are ignored. The sort
    // lock is not consulted here, as it applies to presses in the header.
    ZUList* const list = currentList.load();
    if (!list) return;
    if (value == kSortReset)
        list->resetSortOrder();
    else if (value > kSortFieldBase && value < kSortFieldBase + kTagFieldCount)
        sortByField(static_cast<TagFieldTypes>(value - kSortFieldBase));
}
