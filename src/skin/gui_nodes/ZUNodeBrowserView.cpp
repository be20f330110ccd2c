// The browser's face: rows drawn through its table view, mouse, wheel, keys and focus, the
// context menus and their commands, and track rows dropped on list lines.
#include "base/actions_dj/TextIds.h"
#include "base/common/CZUParameterList.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "drawing/gl/ZUDrawContext.h"
#include "library/database/ZUList.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Floor for the skin's "linesize": a value of 4 gives rows of 10, so a zero or negative entry
// cannot leave the table with rows of no height.
constexpr int kMinLineHeight = 10;
constexpr int kDepthIndent = 10;
constexpr int kIconLeft = 8;
constexpr int kIconTop = 6;
constexpr int kTextGap = 6;
constexpr int kPageLines = 10;
constexpr int kMoveToEnd = 100;

enum : int {
    kKeyUp = 7171,
    kKeyDown = 7172,
    kKeyPageUp = 7173,
    kKeyPageDown = 7174,
    kKeyHome = 7175,
    kKeyEnd = 7176,
    kKeyEnter = 7177,
    kKeyBackspace = 7180,
};

// Packs a command number into the pointer-sized parameter a menu item carries. It points at
// nothing and must not be dereferenced; menuItemCallback turns it back through intptr_t.
void* param(int command) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(command));
}

void setColors(ZUDrawContext* dc, const ZUColorFloat& pen, const ZUColorFloat& fill) {
    dc->setPenColor(pen.r, pen.g, pen.b, pen.a);
    dc->setFillColor(fill.r, fill.g, fill.b, fill.a);
}

}  // namespace

// The menus take a plain function and a context pointer, so this forwards to the member. The
// context is the browser that createMenu passed to setCallback.
void menuCallbackFunctionForBrowser(void* browser, int itemIndex, void* command) {
    if (browser) static_cast<ZUNodeBrowser*>(browser)->menuItemCallback(itemIndex, command);
}

// ---- node

void ZUNodeBrowser::refreshCoordinates(CZUParameterList* attributes) {
    ZUDrawNode::refreshCoordinates(attributes);
    // Without attributes only the base class's part runs; the table, its size and the colours stay
    // as they were.
    if (!attributes) return;
    Guard guard(lock);
    const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    // The table is made at the first refresh with attributes and only resized later. Until then
    // tableView is null, which is why its users here test it first.
    if (!tableView)
        tableView = new ZUTableView(w, h, this, scale);
    else
        tableView->changeSize(w, h, w, scale);
    lineHeight = std::max(kMinLineHeight, attributes->GetInt("linesize", 28));
    fontName = attributes->GetStr("fontname", ZUString("Arial"));
    fontSize = attributes->GetFloat("fontsize", 14);
    ZUColorFloat black{0, 0, 0, 1};
    // 0x19 is 25, so this is a grey of about 0.1 per channel, the fallback for the even rows.
    ZUColorFloat dark{0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    fontColor = attributes->GetColorFloat("fontcolor", &black);
    cursorColor = attributes->GetColorFloat("cursorcolor", &black);
    cursorColorActive = attributes->GetColorFloat("cursorcoloractive", &black);
    lineColor1 = attributes->GetColorFloat("linecolor1", &black);
    lineColor2 = attributes->GetColorFloat("linecolor2", &dark);
    // The -1 defaults switch the icons off: drawBrowserIcon draws nothing while either coordinate
    // is negative.
    iconX = attributes->GetFloat("iconx", -1);
    iconY = attributes->GetFloat("icony", -1);
    iconSize = attributes->GetFloat("iconsize", 16);
    iconSpace = attributes->GetFloat("iconspace", 0);
    needsRebuild = true;
}

void ZUNodeBrowser::render(double dt) {
    // While hidden or without a texture, neither the late initialisation nor the table's drawing
    // runs.
    if (!shown || !mainTexture()) return;
    forceInitWhenNotVisible();
    {
        // Held for the whole table pass, because the table asks back for row count and row
        // contents, which must come from the same set of lines. The callbacks lock again, which
        // the recursive lock allows. It is released before the base class draws.
        Guard guard(lock);
        if (tableView) tableView->render(posX, posY, static_cast<float>(dt));
    }
    ZUDrawNode::render(dt);
}

void ZUNodeBrowser::destroyTexture() {
    {
        Guard guard(lock);
        if (tableView) tableView->destroyTextures();
    }
    ZUDrawNode::destroyTexture();
}

// ---- rows

int ZUNodeBrowser::numberOfRows(ZUTableView*) {
    Guard guard(lock);
    return static_cast<int>(visible.size());
}

// One height for every row, as hasFixedRowHeight promises the table; a height that varied by row
// would break that promise.
int ZUNodeBrowser::rowHeight(int, ZUTableView*) {
    return lineHeight;
}

void ZUNodeBrowser::drawRow(ZUTableViewRow* row, ZUTableView*) {
    Guard guard(lock);
    ZUDrawContext* dc = row->drawContext;
    // The row object belongs to the table and may carry an index from before the lines were
    // rebuilt, so it is checked against the present lines.
    if (!dc || row->row < 0 || row->row >= static_cast<int>(visible.size())) return;
    const float w = static_cast<float>(row->width), h = static_cast<float>(row->height);
    // Row 0 is even and takes lineColor2, row 1 takes lineColor1, and so on in turn.
    const ZUColorFloat& background = (row->row % 2) ? lineColor1 : lineColor2;
    setColors(dc, background, background);
    // The background comes first, since it covers the row. It starts half a unit outside the row
    // and is both filled and stroked in one colour, so that the edges are covered too.
    dc->drawFilledRect(-0.5f, -0.5f, w + 0.5f, h + 0.5f, 1);
    dc->fill();
    dc->drawFilledRect(-0.5f, -0.5f, w + 0.5f, h + 0.5f, 1);
    dc->stroke();
    // The frame's colour depends on the focus, so a focus change has to mark the cursor's row for
    // redrawing; executeAction does that.
    if (row->row == cursor) {
        const ZUColorFloat& frame = hasFocus ? cursorColorActive : cursorColor;
        dc->setPenColor(frame.r, frame.g, frame.b, frame.a);
        dc->drawRectWithSize(0, 0, w, h);
        dc->stroke();
    }
    const TVisibleLine& line = visible[row->row];
    // At depth 2 the indent is 10 * 2 + 8 = 28. With icons of 16 the text then starts at 16 + 28 +
    // 6 = 50, and a row 200 wide leaves it 200 - 50 - 6 = 144.
    const float indent = static_cast<float>(kDepthIndent * line.depth + kIconLeft);
    dc->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
    // A name longer than the row (a branch's caption with its progress) ends at a whole character
    // with an ellipsis, inside the row, rather than cut off by the row's edge.
    const float textX = iconSize + indent + kTextGap;
    const int box = static_cast<int>(w - textX - kTextGap);
    // A deep line in a narrow row can leave no width at all; the text is then skipped, but the
    // icon is still drawn.
    if (box > 0)
        dc->drawText(textX, 0, dc->fitText(line.line.name, fontName, fontSize, textStylePlain, box), fontName, fontSize,
                     textStylePlain, textAlignLeft, box, static_cast<int>(h));
    drawBrowserIcon(dc, static_cast<int>(indent), kIconTop, row->row);
}

void ZUNodeBrowser::drawBrowserIcon(ZUDrawContext* canvas, int x, int y, int row) {
    Guard guard(lock);
    if (iconX < 0 || iconY < 0 || row < 0 || row >= static_cast<int>(visible.size())) return;
    const TVisibleLine& line = visible[row];
    // A line without an icon for its expanded state (iconExpanded -1, as a favourite without
    // subfolders has) keeps its normal icon when expanded. An index of 0 or less means no icon.
    const int index = line.expanded && line.line.iconExpanded >= 0 ? line.line.iconExpanded : line.line.icon;
    if (index <= 0) return;
    // An image set through setIconImage wins over the skin's; with neither that nor a manager,
    // nothing is drawn.
    const ZUSkinImage* image = iconImage ? iconImage : (manager ? &manager->getSkinImage() : nullptr);
    if (!image || !image->frames || !image->frames[0]) return;
    // Scaled after the sum, so that rounding does not add up along the strip: with iconX 100, size
    // 16, space 2 and scale 2, icon 9 starts at (100 + 9 * 18) * 2 = 524.
    const int srcX = static_cast<int>((iconX + index * (iconSize + iconSpace)) * scale);
    const int srcY = static_cast<int>(iconY * scale);
    const int side = static_cast<int>(iconSize * scale);
    // The strip may run past the image's edge: only pixels inside it are read.
    if (srcX >= image->width || srcY >= image->height) return;
    // Source and target are given in scaled pixels, so x and y, which drawRow passes unscaled, are
    // multiplied here.
    canvas->copySubImageFromBufferInRGBA(image->frames[0], srcX, srcY, side, side, image->width, image->height,
                                         static_cast<int>(x * scale), static_cast<int>(y * scale), true);
}

void ZUNodeBrowser::rowClicked(int row, float, float, int button, ZUTableView*) {
    Guard guard(lock);
    if (row < 0 || row >= static_cast<int>(visible.size())) return;
    // Set before the calls below, because ExpandNode(-1) works on the cursor's line.
    cursor = row;
    // The node id is taken before expanding: an expansion can change the visible lines and shift
    // their indexes, while the id still names the clicked line.
    const int node = visible[row].nodeId;
    // Only the left button expands. The right one just selects, so that the context menu opened on
    // release finds the clicked line under the cursor.
    if (button == 0) ExpandNode(-1);
    SelectNode(node);
}

// ---- events

bool ZUNodeBrowser::executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int, int,
                                  int, wchar_t, int) {
    // True means the event is used up. False comes back only for event types not listed here and
    // for keys that keyHandler refuses or that find no handler.
    switch (type) {
        case kEventPress:
            if (button == 0 || button == 1) {
                Guard guard(lock);
                if (tableView) tableView->actionPress(x, y, button);
            }
            return true;
        case kEventRelease: {
            if (button != 0 && button != 1) return true;
            TBrowserLine line;
            bool haveLine = false;
            {
                Guard guard(lock);
                if (tableView) tableView->actionRelease(x, y, button);
                // Read after the table has handled the release, since that can lead to rowClicked,
                // which moves the cursor.
                if (button == 1 && cursor >= 0 && cursor < static_cast<int>(visible.size())) {
                    // A copy, because the menu or the plug-in is called after the lock is released
                    // and the visible lines may be rebuilt by then.
                    line = visible[cursor].line;
                    haveLine = true;
                }
            }
            // No line chosen: no menu.
            if (!haveLine) return true;
            // The event's position is relative to this node; adding the node's own position gives
            // the coordinates the menus are opened at.
            const float menuX = x + posX, menuY = y + posY;
            // A plug-in answers for its own lines with its own menu; the fixed menus serve the
            // rest.
            if (line.plugin)
                line.plugin->clicked(line, true, menuX, menuY);
            else
                popupMenuDependingOnElement(menuX, menuY);
            return true;
        }
        case kEventDoubleClick:
            return true;
        case kEventEnter:
        case kEventLeave: {
            Guard guard(lock);
            if (tableView) type == kEventEnter ? tableView->actionEnter() : tableView->actionLeave();
            return true;
        }
        case kEventMove: {
            Guard guard(lock);
            // Passed on only while the left button is down, so that hovering does not move the
            // table.
            if (tableView && pressed[0]) tableView->actionMove(x, y);
            return true;
        }
        case kEventWheelVertical:
        case kEventWheelHorizontal: {
            Guard guard(lock);
            if (tableView) {
                if (type == kEventWheelVertical)
                    tableView->actionScrollV(static_cast<float>(value));
                else
                    tableView->actionScrollH(static_cast<float>(value));
            }
            return true;
        }
        case kEventKey:
            switch (key) {
                case kKeyUp:
                    moveCursor(-1);
                    return true;
                case kKeyDown:
                    moveCursor(1);
                    return true;
                case kKeyPageUp:
                    moveCursor(-kPageLines);
                    return true;
                case kKeyPageDown:
                    moveCursor(kPageLines);
                    return true;
                case kKeyHome:
                    moveCursor(-kMoveToEnd);
                    return true;
                case kKeyEnd:
                    moveCursor(kMoveToEnd);
                    return true;
                case kKeyEnter:
                case kKeyBackspace:
                    ExpandNode(-1);
                    return true;
                default:
                    // Other keys go to the program's handler, whose answer decides whether the key
                    // counts as used.
                    return keyHandler && keyHandler(key, modifiers, this);
            }
        case kEventFocusGained:
        case kEventFocusLost: {
            {
                Guard guard(lock);
                hasFocus = type == kEventFocusGained;
                // Redraws the cursor's row, whose frame changes colour with the focus.
                if (tableView && cursor >= 0) tableView->markRowAsDirty(cursor);
            }
            // Called after the lock is released, so the handler does not run under it. It gets 1
            // for focus gained and 0 for lost.
            if (focusHandler) focusHandler(type == kEventFocusGained ? 1 : 0, handlerParam, deck, this);
            return true;
        }
        // Entering and leaving drags are only logged; whether a drop is accepted is decided in
        // dropCallback.
        case kEventDragEntered:
            ZULOG("browser mt_DRAGDROP_ENTER");
            return true;
        case kEventDragEnded:
            ZULOG("browser mt_DRAGDROP_LEAVE");
            return true;
        default:
            return false;
    }
}

// ---- menus

ZUMenu* ZUNodeBrowser::createMenu(int which) {
    // Each menu is built once and kept, with the texts of that moment. Both callers hold the lock,
    // without which two threads could build the same menu twice.
    if (menus[which]) return menus[which];
    auto* menu = new ZUMenu(manager, this, scale, -1, deck, handlerParam);
    menu->setCallback(menuCallbackFunctionForBrowser, this);
    auto add = [&](int text, int command) { menu->addItem(getTextName(text), param(command), false); };
    auto separator = [&] { menu->addItem(ZUString(), nullptr, false); };
    switch (which) {
        case kMenuPlaylist:
            add(txt_menu_deleteplaylist, kBrowserDeleteList);
            add(txt_menu_renameplaylist, kBrowserRenameList);
            add(txt_menu_exportplaylist, kBrowserExportList);
            separator();
            break;
        case kMenuExplorer:
            add(txt_menu_addtofavorites, kBrowserAddFavorite);
            separator();
            add(txt_menu_addtodatabase, kBrowserAddFolderToDatabase);
            add(txt_menu_newplaylistfromfolder, kBrowserNewListFromFolder);
            separator();
            break;
        case kMenuStreaming:
            add(txt_pl_menu_login_out, kBrowserStreamingLogin);
            separator();
            add(txt_pl_menu_force_sync, kBrowserStreamingSync);
            // Stored and returned here rather than by a break, which would add the "new playlist"
            // item that ends the other menus.
            menus[which] = menu;
            return menu;
        case kMenuFavorite:
            add(txt_menu_removefromfavorites, kBrowserRemoveFavorite);
            separator();
            add(txt_menu_addtodatabase, kBrowserAddFolderToDatabase);
            add(txt_menu_newplaylistfromfolder, kBrowserNewListFromFolder);
            separator();
            break;
        // The database menu and the one for other lines have no items of their own and get only
        // "new playlist" below.
        default:
            break;
    }
    add(txt_menu_newplaylist, kBrowserNewList);
    menus[which] = menu;
    return menu;
}

ZUMenu* ZUNodeBrowser::menuForKind(int kind) {
    Guard guard(lock);
    switch (kind) {
        case kLineDatabase:
        case kLineHistory:
            return createMenu(kMenuDatabase);
        case kLineUserList:
            return createMenu(kMenuPlaylist);
        case kLineRoot:
        case kLineFinder:
        case kLineFavorites:
        case kLineSpecialLists:
        case kLineUserLists:
        case kLineAutomix:
        case kListType213:
        case kListType214:
        case kLineSearch:
        case kListType216:
            return createMenu(kMenuOthers);
        case kLineVolume:
        case kLineFolder:
        case kLineFolderWithSubs:
            return createMenu(kMenuExplorer);
        case kLineFavoriteFolder:
        case kLineFavorite:
            return createMenu(kMenuFavorite);
        // Kinds without a menu, such as kLinePlugin, end here, and popupMenuDependingOnElement
        // then shows nothing.
        default:
            return nullptr;
    }
}

ZUMenu* ZUNodeBrowser::createContextMenuIfNeeded_Pulselocker() {
    ZUMenu* menu;
    {
        // Only the making of the menu needs the lock. The service's state is asked afterwards, at
        // every call, so a menu made once still shows the present state.
        Guard guard(lock);
        menu = createMenu(kMenuStreaming);
    }
    // Nothing to synchronise signed out, nobody to ask offline: greyed with the reason.
    const int sync = menu->getItemIndexFromParam(param(kBrowserStreamingSync));
    if (sync >= 0) {
        const ZUString why = whyPulselockerOfflineCopiesCannotChange();
        // Built from the plain caption each time, so that a reason added by an earlier call is
        // replaced and not appended to.
        std::string text = getTextName(txt_pl_menu_force_sync).toStdString();
        if (!why.isEmpty()) text += " (" + why.toStdString() + ")";
        menu->setItem(sync, ZUString(text.c_str()));
        menu->setItemEnabled(sync, why.isEmpty());
    }
    return menu;
}

void ZUNodeBrowser::popupMenuDependingOnElement(float x, float y) {
    ZUMenu* menu = nullptr;
    {
        Guard guard(lock);
        if (cursor < 0 || cursor >= static_cast<int>(visible.size())) return;
        menu = menuForKind(visible[cursor].line.kind);
    }
    // Shown without the lock: the menu may run its own event loop.
    if (menu) menu->showMenu(x, y);
}

// Runs without the lock, on the caller's copy of the line, because both branches end in a message
// dialog.
void ZUNodeBrowser::runFolderCommand(int command, const TBrowserLine& line) {
    if (command == kBrowserAddFolderToDatabase) {
        // The message tells the folder is being added: only true when the database list exists.
        ZUList* database = getSpecialList(kSpecialDatabase);
        if (!database) return;
        database->addFolder(line.path, true);
        showMessageDialog(getTextName(txt_folderaddtodb), ZUString(""));
        return;
    }
    const ZUString path = line.path;
    const int slot = addList(line.name, nullptr);
    // A negative slot means that no list was made, so no message may claim one.
    if (slot < 0) return;
    if (ZUList* list = getListNo(slot)) list->addFolder(path, true);
    showMessageDialog(getTextName(txt_anewplaylistwascreatedfromfolder), ZUString(""));
}

void ZUNodeBrowser::menuItemCallback(int itemIndex, void* commandParam) {
    const int command = static_cast<int>(reinterpret_cast<intptr_t>(commandParam));
    TBrowserLine line;
    int node = -1;
    {
        // The line and its id are copied under the lock, as the commands below may open dialogs
        // while other threads change the lines. Without a line at the cursor node stays -1, and
        // the commands that need one do nothing.
        Guard guard(lock);
        if (cursor >= 0 && cursor < static_cast<int>(visible.size())) {
            line = visible[cursor].line;
            node = visible[cursor].nodeId;
        }
    }
    switch (command) {
        case kBrowserNewList:
            addList(ZUString(""), nullptr);
            return;
        case kBrowserDeleteList:
            // The kind is tested again, since the cursor may have moved after the menu was opened;
            // only user lists can be deleted or renamed from here.
            if (node >= 0 && line.kind == kLineUserList) deleteList(node, true);
            return;
        case kBrowserRenameList:
            if (node >= 0 && line.kind == kLineUserList) renameList(node, ZUString(""));
            return;
        case kBrowserAddFavorite:
            // A plain folder (110) becomes kLineFavoriteFolder (111); a volume (100) or a folder
            // with subfolders (120) becomes kLineFavorite (121). This type is what saveFavorites
            // writes to the file.
            if (node >= 0)
                addFavorite(line.name, line.path, line.kind == kLineFolder ? kLineFavoriteFolder : kLineFavorite, 0, 0);
            return;
        case kBrowserRemoveFavorite:
            if (node >= 0) removeFavorite(line.path, node);
            return;
        case kBrowserAddFolderToDatabase:
        case kBrowserNewListFromFolder:
            if (node >= 0) runFolderCommand(command, line);
            return;
        case kBrowserStreamingLogin:
            showPulselockerLoginWindow(true);
            return;
        case kBrowserStreamingSync:
            if (ZUBrowserStreamingPlugin* plugin = streamingPlugin()) plugin->updatePlaylists();
            return;
        default:
            // Commands unknown here go on to the program's handler with the parameter unchanged.
            if (menuHandler) menuHandler(this, itemIndex, commandParam);
            return;
    }
}

// ---- drops

bool ZUNodeBrowser::dropCallback(TZUDragDropData* data, float, float y, bool query) {
    // With query set the caller only asks whether a drop would be accepted, and nothing is added.
    // Drags that started in the browser itself are refused.
    if (!data || data->source == this) return false;
    ZUList* target = nullptr;
    {
        Guard guard(lock);
        if (!tableView) return false;
        int row = -1, offset = 0;
        // floor keeps a position just above the table negative: -0.5 gives -1, where a plain cast
        // would give 0, the first pixel. row stays -1 when no row is found.
        tableView->getRowAtPixelFromDisplay(static_cast<int>(std::floor(y)), row, offset);
        if (row < 0 || row >= static_cast<int>(visible.size())) return false;
        const TBrowserLine& line = visible[row].line;
        // Only the database, user lists and the automix list take tracks; history, search, folders
        // and plug-in lines refuse them.
        if (line.kind != kLineDatabase && line.kind != kLineUserList && line.kind != kLineAutomix) return false;
        target = getListNo(line.listSlot);
    }
    auto* sourceTable = dynamic_cast<ZUNodePlaylist*>(data->source);
    // The drag must come from a track table, and a list is not dropped onto itself.
    if (!target || !sourceTable || sourceTable->getList() == target) return false;
    // The whole word has to match within the field's size: "trackids" is refused.
    if (std::strncmp(data->kind, "trackid", sizeof(data->kind)) != 0) return false;
    // Answered only after all the checks, so that the reply to a query and the real drop follow
    // the same rules.
    if (query) return true;
    ZUList* source = sourceTable->getList();
    // With a positive count the source list adds its lines to the target itself and the dragged id
    // is not used. Otherwise the single track named by the drag's value is added below.
    if (source && source->getTotalInserted() > 0) {
        source->addAllLinesToList(target, true);
        return true;
    }
    TZUListTrack row;
    row.trackId = data->value;
    row.selected = false;
    target->addLine(row, -1, true, true);
    return true;
}
