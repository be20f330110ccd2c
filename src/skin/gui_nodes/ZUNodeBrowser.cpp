/*
 * Keeps the browser's tree of lines, a fixed table of list slots that lines refer to by index, and
 * a flat copy of the lines now in view. Tree changes raise needsRebuild, and
 * forceInitWhenNotVisible later refills the flat copy and applies a waiting selection. Selecting a
 * line shows its list in the main table, tells its plug-in, and for a folder refills the shared
 * explorer list. Methods that hold the lock call others that take it, so it must allow the same
 * thread in twice. Dialogs and the streaming plug-in's search and login run without it.
 */
#include "skin/gui_nodes/ZUNodeBrowser.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui_nodes/ZUBrowserPluginiTunes.h"
#include "skin/gui_nodes/ZUMenu.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <wx/utils.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kIconFolder = 9;
constexpr int kIconFolderOpen = 10;
constexpr int kIconFolderWithSubs = 11;
// Positions in the plugins array, which are also what getPlugin takes.
constexpr int kPluginSlotStreaming = 0;
constexpr int kPluginSlotITunes = 1;
// A cursor step of plus or minus this value is a jump to the last or first line, not a distance;
// see moveCursor.
constexpr int kMoveToEnd = 100;
// Draw modes of the main track table for the lines it shows.
constexpr int kDrawModeTracks = 0;
// Used for a selected line's own list unless that line is the Library or the search results.
constexpr int kDrawModeOther = -1;

// Counts default-named lists over the whole run; not stored.
int listNameDefaultNumber = 0;

// An empty folder becomes "/", so callers can append a name without a test.
ZUString withTrailingSlash(const ZUString& folder) {
    std::string text = folder.toStdString();
    if (text.empty() || text.back() != '/') text += '/';
    return ZUString(text.c_str());
}

}  // namespace

// The static is created at the first call, so it is ready whatever the start order of other
// globals. It has to be filled before a browser is constructed, because buildFixedTree asks it
// only once.
ZUNodeBrowser::PluginFactory& ZUNodeBrowser::streamingPluginFactory() {
    static PluginFactory factory;
    return factory;
}

ZUNodeBrowser::ZUNodeBrowser(ZUDatabase* library, ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId,
                             int deck, int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam), library_(library), slots(kMaxSlots) {
    visible.reserve(64);
    // Must be set before buildFixedTree, whose rescan builds the Desktop and Home paths from it.
    homeFolder = withTrailingSlash(ZUString(wxGetHomeDir().utf8_str().data()));
    refreshCoordinates(nullptr);
    buildFixedTree();
}

ZUNodeBrowser::~ZUNodeBrowser() {
    for (int i = 0; i < kMaxSlots; ++i)
        freeSlot(i);
    delete tableView;
    for (ZUMenu* menu : menus)
        delete menu;
    // Taken by reference so that each slot is null as soon as its plug-in is gone; plug-in lookups
    // skip null slots.
    for (ZUBrowserPlugin*& plugin : plugins) {
        delete plugin;
        plugin = nullptr;
    }
}

// ---- fixed tree

int ZUNodeBrowser::addFixedLine(const ZUString& name, int kind, bool expandable, int icon, int iconExpanded,
                                int parent) {
    // Adds a line without a list. Lines that own a list go through AddNewList, which also takes a
    // slot.
    TBrowserLine line;
    line.name = name;
    line.kind = kind;
    line.expandable = expandable;
    line.icon = icon;
    line.iconExpanded = iconExpanded;
    return tree.AddNode(line, true, parent);
}

void ZUNodeBrowser::buildFixedTree() {
    Guard guard(lock);
    rootNode = addFixedLine(getTextName(txt_globalbrowser), kLineRoot, false, 0, -1, -1);
    TBrowserLine line;
    line.name = getTextName(txt_database);
    line.kind = kLineDatabase;
    line.icon = 1;
    // The Library comes straight after the root. Other methods set the cursor to 1 to mean this
    // line, so a line added before it would break them.
    AddNewList(line.name, true, rootNode, &line, true, &databaseNode, kLineDatabase, -1, kSpecialDatabase);
    specialListsNode = addFixedLine(ZUString("Special Lists"), kLineSpecialLists, false, 2, -1, rootNode);
    userListsNode = addFixedLine(ZUString("User Lists"), kLineUserLists, true, 6, -1, rootNode);

    // The factory makes none while the service is switched off.
    if (streamingPluginFactory()) plugins[kPluginSlotStreaming] = streamingPluginFactory()(this);
    plugins[kPluginSlotITunes] = new ZUBrowserPluginiTunes(this);
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin) plugin->init(rootNode);

    favoritesNode = addFixedLine(ZUString("Favorites"), kLineFavorites, true, 8, -1, rootNode);
    line = TBrowserLine();
    line.name = ZUString("Finder");
    line.kind = kLineFinder;
    line.expandable = true;
    line.icon = kIconFolder;
    line.iconExpanded = kIconFolderOpen;
    // Folder lines get no list of their own. They share this one, which selectVisible clears and
    // fills again for the folder chosen.
    AddNewList(line.name, false, rootNode, &line, true, &finderNode, kLineFinder, -1, kSpecialExplorer);

    line = TBrowserLine();
    line.name = getTextName(txt_automixplaylist);
    line.kind = kLineAutomix;
    line.icon = 2;
    // With parent -1 the list gets a slot but no line in the tree. No node leads to it, so the
    // slot number is kept in automixSlot.
    automixSlot = AddNewList(line.name, true, -1, &line, true, nullptr, kLineAutomix, -1, kSpecialAutomix);

    line = TBrowserLine();
    line.name = getTextName(txt_history);
    line.kind = kLineHistory;
    line.icon = 4;
    AddNewList(line.name, true, specialListsNode, &line, true, &historyNode, kLineHistory, -1, kSpecialHistory);

    line = TBrowserLine();
    line.name = ZUString("Search results");
    line.kind = kLineSearch;
    line.icon = 5;
    AddNewList(line.name, false, specialListsNode, &line, true, &searchNode, kLineSearch, -1, kSpecialSearch);
    // Comes last because it needs the Finder node and the Library and automix slots made above.
    RescanDisks();
}

void ZUNodeBrowser::RescanDisks() {
    Guard guard(lock);
    // No line is current while the Finder's children are being replaced.
    cursor = -1;
    tree.DeleteNodeChildrenOnly(finderNode);
    TBrowserLine folder;
    folder.kind = kLineFolderWithSubs;
    // Zero means not read yet: ExpandNode reads the folder when it is first opened, so a rescan
    // does not walk the drives.
    folder.childrenLoaded = 0;
    folder.expandable = true;
    folder.icon = kIconFolderWithSubs;
    folder.iconExpanded = kIconFolderOpen;
    folder.name = ZUString("Desktop");
    folder.path = homeFolder + ZUString("Desktop");
    tree.AddNode(folder, false, finderNode);
    folder.name = ZUString("Home");
    folder.path = homeFolder;
    tree.AddNode(folder, false, finderNode);

    const int volumes = RescanAndGetTotalVolumes();
    for (int i = 0; i < volumes; ++i) {
        char name[256] = {0};
        char path[512] = {0};
        int kind = -1;
        GetVolume(i, name, path, kind);
        if (kind == -1) continue;
        folder.name = ZUString(name);
        folder.path = ZUString(path);
        folder.kind = kLineVolume;
        tree.AddNode(folder, false, finderNode);
    }
    cursor = 1;
    // A rescan also puts the tables back to their starting lists, the Library in the main one and
    // the automix list in the side one.
    const int databaseSlot = getSpecialListNo(kSpecialDatabase);
    if (mainTable) {
        mainTable->setDrawMode(kDrawModeTracks);
        if (databaseSlot >= 0) showSlotInMainTable(databaseSlot, kDrawModeTracks);
    }
    if (sideTable) {
        sideTable->setDrawMode(kDrawModeTracks);
        sideTable->changeList(getListNo(automixSlot));
    }
    needsRebuild = true;
}

// ---- lists

int ZUNodeBrowser::AddNewList(const ZUString& name, bool saved, int parentId, TBrowserLine* line, bool expanded,
                              int* outNodeId, int listType, int listSubtype, ESpecialListType specialType,
                              std::shared_ptr<ZUBrowserCustomData> data) {
    Guard guard(lock);
    // Set before anything can fail, so the caller sees -1 for a full table, a failed list, or a
    // list without a line.
    if (outNodeId) *outNodeId = -1;
    int slot = 0;
    // The lowest free slot is taken, so a number freed by a deletion can later stand for a
    // different list. Do not keep slot numbers across deletions.
    while (slot < kMaxSlots && slots[slot].list)
        ++slot;
    if (slot == kMaxSlots) {
        ZULOG("no empty space found");
        return -1;
    }
    ZUList* list = ZUList::create(library_, name, saved, listType, listSubtype);
    if (!list) {
        ZULOG("constructor memory failed");
        return -1;
    }
    // The Library lists each of its tracks once, however often a file is added.
    if (specialType == kSpecialDatabase) list->setHoldsEachTrackOnce();
    TListSlot& entry = slots[slot];
    entry.list = list;
    entry.nodeId = -1;
    // The slot number goes into the line before it is added, because the tree is handed the line's
    // contents at that point.
    if (parentId >= 0 && line) {
        line->listSlot = slot;
        entry.nodeId = tree.AddNode(*line, expanded, parentId);
        if (outNodeId) *outNodeId = entry.nodeId;
    }
    entry.specialType = specialType;
    entry.customData = std::move(data);
    ++listCount;
    return slot;
}

void ZUNodeBrowser::freeSlot(int slot) {
    // Leaves the tree alone: lines that still hold this slot number must be removed by the caller.
    // Empty slots are skipped, which lets the destructor sweep the whole table.
    TListSlot& entry = slots[slot];
    if (!entry.list) return;
    ZUList::removeList(entry.list);
    delete entry.list;
    // Resetting the whole entry also lets go of its custom data and marks the slot free for
    // AddNewList.
    entry = TListSlot();
    --listCount;
}

ZUList* ZUNodeBrowser::getListNo(int slot) {
    Guard guard(lock);
    // A slot of -1 gives null, so the failure value of the slot lookups can be passed straight in.
    return slot >= 0 && slot < kMaxSlots ? slots[slot].list : nullptr;
}

ESpecialListType ZUNodeBrowser::getSpecialListType(int slot) {
    Guard guard(lock);
    return slot >= 0 && slot < kMaxSlots ? slots[slot].specialType : kSpecialNone;
}

std::shared_ptr<ZUBrowserCustomData> ZUNodeBrowser::getSlotCustomData(int slot) {
    Guard guard(lock);
    return slot >= 0 && slot < kMaxSlots ? slots[slot].customData : nullptr;
}

int ZUNodeBrowser::getListNoFromNodeId(int nodeId) {
    Guard guard(lock);
    // A negative id, an empty tree and an unknown node are logged and give -1.
    if (nodeId < 0 || !tree.getRoot()) {
        ZULOG("ERROR: getnode nodeId=%d", nodeId);
        return -1;
    }
    TBrowserLine line;
    bool expanded = false;
    if (!tree.GetNode(nodeId, line, expanded)) {
        ZULOG("ERROR: getnode stop (-1)");
        return -1;
    }
    return line.listSlot;
}

ZUList* ZUNodeBrowser::getListAtNodeId(int nodeId) {
    return getListNo(getListNoFromNodeId(nodeId));
}

int ZUNodeBrowser::getSpecialListNo(ESpecialListType type) {
    Guard guard(lock);
    switch (type) {
        case kSpecialDatabase:
            return getListNoFromNodeId(databaseNode);
        case kSpecialExplorer:
            return getListNoFromNodeId(finderNode);
        case kSpecialHistory:
            return getListNoFromNodeId(historyNode);
        case kSpecialSearch:
            return getListNoFromNodeId(searchNode);
        case kSpecialAutomix:
            // The automix list has no line in the tree, so its slot is known directly and not
            // through a node.
            return automixSlot;
        case kSpecialUnused4:
        case kSpecialUnused5:
        case kSpecialUnused7:
            // These types have no node. Asking with -1 logs an error and returns -1, while an
            // unknown type returns -1 silently.
            return getListNoFromNodeId(-1);
        default:
            return -1;
    }
}

ZUList* ZUNodeBrowser::getSpecialList(ESpecialListType type) {
    return getListNo(getSpecialListNo(type));
}

int ZUNodeBrowser::getListCount() {
    Guard guard(lock);
    return listCount;
}

ZUList* ZUNodeBrowser::loadListCallback(const ZUString& name, int listType, int listSubtype) {
    Guard guard(lock);
    // The fixed lists already exist and are handed back as they are, so loading does not make a
    // second Library or History. Only a user list is created here, and an unknown type gives null.
    switch (listType) {
        case kLineFinder:
            return getSpecialList(kSpecialExplorer);
        case kLineDatabase:
            return getSpecialList(kSpecialDatabase);
        case kLineHistory:
            return getSpecialList(kSpecialHistory);
        case kLineAutomix:
            return getSpecialList(kSpecialAutomix);
        case kListType213:
            return getSpecialList(kSpecialUnused4);
        case kListType214:
            return getSpecialList(kSpecialUnused5);
        case kLineSearch:
            return getSpecialList(kSpecialSearch);
        case kListType216:
            return getSpecialList(kSpecialUnused7);
        case kLineUserList:
            return getListNo(addUserList(name, listSubtype, nullptr));
        default:
            return nullptr;
    }
}

ZUList* ZUNodeBrowser::loadListInBrowser(const ZUString& name, int listType, int listSubtype, void* browser) {
    // The pointer has lost its type on the way through the callback, so it must be the very
    // ZUNodeBrowser pointer that was given out.
    return browser ? static_cast<ZUNodeBrowser*>(browser)->loadListCallback(name, listType, listSubtype) : nullptr;
}

// ---- user lists

int ZUNodeBrowser::addUserList(const ZUString& name, int subtype, int* outNodeId) {
    TBrowserLine line;
    line.name = name;
    line.kind = kLineUserList;
    line.icon = 6;
    // Subtype -1 is what addList passes; loadListCallback passes on the one it was given.
    return AddNewList(name, true, userListsNode, &line, false, outNodeId, kLineUserList, subtype, kSpecialNone);
}

int ZUNodeBrowser::addList(const ZUString& requested, int* outNodeId) {
    ZUString name = requested;
    if (name.isEmpty()) {
        // Asked before the lock is taken: the render thread keeps drawing behind the dialog.
        const ZUString preset = getTextName(txt_newplaylist_default_name);
        name = showGetTextFromUserDialog(getTextName(txt_list_name), getTextName(txt_enter_new_playlist_name), preset);
        // An unchanged preset gets the next number: with a preset of "List" the first becomes
        // "List1" and the second "List2". Names already in the tree are not compared.
        if (!name.isEmpty() && name.cmp(preset) == 0)
            name = preset + ZUString(std::to_string(++listNameDefaultNumber).c_str());
    }
    if (outNodeId) *outNodeId = -1;
    if (name.isEmpty()) return -1;
    Guard guard(lock);
    int nodeId = -1;
    const int slot = addUserList(name, -1, &nodeId);
    if (outNodeId) *outNodeId = nodeId;
    if (slot < 0) return -1;
    const int userLists = visibleIndexOf(userListsNode);
    // ExpandNode toggles, so it may be called only while the branch is closed; otherwise it would
    // hide the new line.
    if (userLists >= 0 && !visible[userLists].expanded) ExpandNode(userListsNode);
    cursor = -1;
    // The new line is not in the flat copy yet, so it cannot be selected here.
    // forceInitWhenNotVisible selects it after the rebuild.
    pendingSelectNode = nodeId;
    needsRebuild = true;
    return slot;
}

void ZUNodeBrowser::deleteList(int nodeId, bool confirm) {
    int id = -1;
    {
        Guard guard(lock);
        // An id of -1 means the line under the cursor.
        const int index = resolveVisible(nodeId);
        if (index < 0 || visible[index].line.kind != kLineUserList) return;
        // The node id is kept and not the index, because the flat copy may be rebuilt while the
        // dialog is open.
        id = visible[index].nodeId;
    }
    if (confirm && !showConfirmationDialog(getTextName(txt_confirm_delete_list), ZUString(""))) return;
    Guard guard(lock);
    TBrowserLine line;
    bool expanded = false;
    // The dialog let other threads run: the line must still be a user list.
    if (!tree.GetNode(id, line, expanded) || line.kind != kLineUserList) return;
    const int databaseSlot = getSpecialListNo(kSpecialDatabase);
    if (databaseSlot >= 0 && mainTable) mainTable->changeList(getListNo(databaseSlot));
    if (line.listSlot >= 0 && line.listSlot < kMaxSlots) freeSlot(line.listSlot);
    tree.DeleteNodeAndChildren(id);
    cursor = 1;
    needsRebuild = true;
}

void ZUNodeBrowser::renameList(int nodeId, const ZUString& requested) {
    int id = -1;
    ZUString current;
    {
        // The lock is released at the end of this block, so the dialog below does not hold up
        // other threads. The id and the old name are copied out for use afterwards.
        Guard guard(lock);
        const int index = resolveVisible(nodeId);
        if (index < 0 || visible[index].line.kind != kLineUserList) return;
        id = visible[index].nodeId;
        current = visible[index].line.name;
    }
    ZUString name = requested;
    if (name.isEmpty())
        name = showGetTextFromUserDialog(getTextName(txt_edit_list_name), getTextName(txt_enter_new_playlist_name),
                                         current);
    if (name.isEmpty()) return;
    Guard guard(lock);
    TBrowserLine line;
    bool expanded = false;
    if (!tree.GetNode(id, line, expanded) || line.kind != kLineUserList) return;
    line.name = name;
    // The name is held in three places: the list, the tree's line and the flat copy. All three are
    // changed under one lock.
    if (ZUList* list = getListNo(line.listSlot)) list->setName(name);
    tree.SetNode(id, line, expanded);
    const int index = visibleIndexOf(id);
    if (index >= 0) visible[index].line.name = name;
    needsRebuild = true;
}

void ZUNodeBrowser::renameNode(int nodeId, const ZUString& name, bool refresh) {
    Guard guard(lock);
    TBrowserLine line;
    bool expanded = false;
    if (!tree.GetNode(nodeId, line, expanded)) return;
    // Changes the tree's line only, not the name of a list behind it. With refresh false, a caller
    // can rename several lines and then ask for one rebuild through setTreeChanged.
    line.name = name;
    tree.SetNode(nodeId, line, expanded);
    if (refresh) needsRebuild = true;
}

void ZUNodeBrowser::deleteNodeChildren(int nodeId, bool freeLists) {
    Guard guard(lock);
    auto* node = tree.FindNodeRecursive(tree.getRoot(), nodeId);
    if (!node) return;
    bool shownWent = false;
    if (freeLists) {
        // Slots and names are collected first and freed after the walk, so the walk itself changes
        // nothing. The node's own list is left out because only its children go.
        std::vector<std::pair<int, ZUString>> listSlots;
        tree.EnumerateNodesRecursive(
            node,
            [&](const TBrowserLine& line, int id, int, bool) {
                if (id != nodeId && line.listSlot >= 0 && line.listSlot < kMaxSlots)
                    listSlots.emplace_back(line.listSlot, line.name);
            },
            0, true);
        ZUList* shown = mainTable ? mainTable->getList() : nullptr;
        for (const auto& [slot, name] : listSlots) {
            // The main table must not keep showing a list that goes.
            if (shown && shown == slots[slot].list) {
                const int databaseSlot = getSpecialListNo(kSpecialDatabase);
                mainTable->changeList(getListNo(databaseSlot));
                // Taken over now, not at the next frame: the list is deleted below.
                mainTable->forceInitWhenNotVisible();
                // The list is deleted below, so its address must not be compared with later
                // entries.
                shown = nullptr;
                shownWent = true;
                // Remembered so that lineAddedUnder can recognise the same line when the branch is
                // filled again.
                replacedShownParent = nodeId;
                replacedShownName = name;
            }
            freeSlot(slot);
        }
    }
    tree.DeleteNodeChildrenOnly(nodeId);
    needsRebuild = true;
    // When the table kept its list, the cursor needs no move and the rebuild can wait for the next
    // frame.
    if (!shownWent) return;
    // The browser marks what the table shows: the Library, until the line comes back.
    rebuildVisibleLines();
    const int library = visibleIndexOf(databaseNode);
    if (library < 0) return;
    cursor = library;
    MakeDisplayedLineVisible(library);
}

void ZUNodeBrowser::lineAddedUnder(int parentNodeId, const ZUString& name, int slot) {
    Guard guard(lock);
    // Acts only when a shown list was removed from under this same parent and the new line has the
    // same name. A parent of -1 means that nothing is being waited for.
    if (replacedShownParent < 0 || parentNodeId != replacedShownParent ||
        name.toStdString() != replacedShownName.toStdString())
        return;
    int found = -1;
    if (auto* parent = tree.FindNodeRecursive(tree.getRoot(), parentNodeId))
        tree.EnumerateNodesRecursive(
            parent,
            [&](const TBrowserLine& line, int id, int, bool) {
                // The first line below the parent that holds this slot is taken; the parent itself
                // does not count.
                if (found < 0 && id != parentNodeId && line.listSlot == slot) found = id;
            },
            0, true);
    if (found < 0) return;
    rebuildVisibleLines();
    // Selecting also resets replacedShownParent through selectVisible, so a line comes back only
    // once.
    SelectNode(found);
}

// ---- visible lines

void ZUNodeBrowser::rebuildVisibleLines() {
    // Called with the lock held. The final false of the walk leaves out lines under collapsed
    // branches, where the walks that collect slots pass true.
    needsRebuild = false;
    visible.clear();
    tree.EnumerateNodesRecursive(
        tree.getRoot(),
        [this](const TBrowserLine& line, int id, int depth, bool expanded) {
            // Lines past the table's end are not shown.
            if (static_cast<int>(visible.size()) < kMaxVisibleLines) visible.push_back({line, id, depth, expanded});
        },
        0, false);
    if (tableView) tableView->refreshWholeData(0);
    // A cursor beyond the shortened list falls back to the first line, or to -1 when nothing is
    // left.
    if (cursor >= static_cast<int>(visible.size())) cursor = visible.empty() ? -1 : 0;
}

void ZUNodeBrowser::forceInitWhenNotVisible() {
    Guard guard(lock);
    // Waiting selections are handled only after a rebuild, so whoever sets pendingSelectNode or
    // pendingInitialShow must also raise needsRebuild.
    if (!needsRebuild) return;
    rebuildVisibleLines();
    if (pendingSelectNode != -1) {
        const int node = pendingSelectNode;
        // Cleared before selecting. SelectNode raises needsRebuild again, and a value left here
        // would force the same selection at the next call.
        pendingSelectNode = -1;
        SelectNode(node);
    }
    // Stays waiting until there is a cursor line; its list then fills the newly attached main
    // table.
    if (pendingInitialShow && cursor >= 0) {
        pendingInitialShow = false;
        SelectNode(visible[cursor].nodeId);
        if (sideTable) {
            sideTable->setDrawMode(kDrawModeTracks);
            if (automixSlot >= 0) sideTable->changeList(getListNo(automixSlot));
        }
    }
}

int ZUNodeBrowser::visibleIndexOf(int nodeId) const {
    // Callers hold the lock. The index is valid only until the next rebuild.
    for (size_t i = 0; i < visible.size(); ++i)
        if (visible[i].nodeId == nodeId) return static_cast<int>(i);
    return -1;
}

int ZUNodeBrowser::resolveVisible(int nodeId) const {
    if (nodeId == -1) return cursor >= 0 && cursor < static_cast<int>(visible.size()) ? cursor : -1;
    return visibleIndexOf(nodeId);
}

std::vector<ZUNodeBrowser::TVisibleLine> ZUNodeBrowser::getVisibleLines() {
    Guard guard(lock);
    // Returns a copy, so the caller can walk the lines without the lock while the browser rebuilds
    // its own.
    return visible;
}

int ZUNodeBrowser::getVisibleCount() {
    Guard guard(lock);
    return static_cast<int>(visible.size());
}

int ZUNodeBrowser::getCursor() {
    Guard guard(lock);
    return cursor;
}

void ZUNodeBrowser::setTreeChanged() {
    Guard guard(lock);
    needsRebuild = true;
}

bool ZUNodeBrowser::getNeedsRebuild() {
    Guard guard(lock);
    return needsRebuild;
}

// ---- expansion

bool ZUNodeBrowser::loadFolderChildren(int nodeId, TBrowserLine& line) {
    void* handle = nullptr;
    ZUString name;
    bool isDir = false;
    // On failure the line stays marked as unread, so the next attempt to open it reads the folder
    // again.
    if (!findFirst(line.path, ZUString("*"), &handle, &name, &isDir)) return false;
    const ZUString base = withTrailingSlash(line.path);
    do {
        // In this loop continue goes on to findNext, so skipping a plain file still moves to the
        // next entry.
        if (!isDir) continue;
        TBrowserLine child;
        child.name = name;
        child.path = base + name;
        child.childrenLoaded = 0;
        // Looks one level further down, so that only folders with subfolders can be opened. Their
        // own children are read later, when they are.
        child.expandable = findDirHasSubdirs(child.path);
        child.kind = child.expandable ? kLineFolderWithSubs : kLineFolder;
        child.icon = child.expandable ? kIconFolderWithSubs : kIconFolder;
        child.iconExpanded = child.expandable ? kIconFolderOpen : -1;
        tree.AddNode(child, false, nodeId);
    } while (findNext(handle, &name, &isDir));
    findClose(handle);
    // Changes only the caller's line; ExpandNode writes it to the tree afterwards.
    line.childrenLoaded = 1;
    return true;
}

void ZUNodeBrowser::ExpandNode(int nodeId) {
    Guard guard(lock);
    // Despite the name this toggles: an open line is closed. It works only on lines in the flat
    // copy, with -1 meaning the cursor line, and ignores lines that are not expandable.
    const int index = resolveVisible(nodeId);
    if (index < 0 || !visible[index].line.expandable) return;
    TVisibleLine& entry = visible[index];
    if (entry.expanded) {
        entry.expanded = false;
        tree.SetNode(entry.nodeId, entry.line, false);
        needsRebuild = true;
        return;
    }
    // Folders are read once and closing keeps their children, so opening again does not touch the
    // drive. If reading fails, the line stays closed.
    if (entry.line.childrenLoaded == 0 && !loadFolderChildren(entry.nodeId, entry.line)) return;
    entry.expanded = true;
    tree.SetNode(entry.nodeId, entry.line, true);
    needsRebuild = true;
}

int ZUNodeBrowser::specialBranchNode(ESpecialNodeType type) {
    switch (type) {
        case kSpecialNodeUserLists:
            return userListsNode;
        case kSpecialNodeITunes:
            return getPluginNodeId(kBrowserPluginITunes);
        case kSpecialNodeFavorites:
            return favoritesNode;
        case kSpecialNodeFinder:
            return finderNode;
        case kSpecialNodeStreaming:
            return getPluginNodeId(kBrowserPluginStreaming);
        default:
            return -1;
    }
}

void ZUNodeBrowser::expandOrCollapseSpecialNode(ESpecialNodeType type, bool expand) {
    Guard guard(lock);
    const int node = specialBranchNode(type);
    if (node < 0) return;
    const int index = visibleIndexOf(node);
    if (index >= 0) {
        // ExpandNode would reverse a state that is already right, so it is called only when the
        // state differs.
        if (visible[index].expanded != expand) ExpandNode(node);
        return;
    }
    TBrowserLine line;
    bool expanded = false;
    // A branch hidden under a closed parent only gets its flag set in the tree. Nothing in view
    // changes, so no rebuild is asked for.
    if (tree.GetNode(node, line, expanded)) tree.SetNode(node, line, expand);
}

bool ZUNodeBrowser::getIsSpecialNodeExpanded(ESpecialNodeType type) {
    Guard guard(lock);
    const int node = specialBranchNode(type);
    const int index = node < 0 ? -1 : visibleIndexOf(node);
    // A branch that is itself out of view counts as not expanded, whatever its flag in the tree
    // says.
    return index >= 0 && visible[index].expanded;
}

void ZUNodeBrowser::ExpandAllParentNodesInPathToNode(int nodeId) {
    Guard guard(lock);
    const int index = visibleIndexOf(nodeId);
    if (index < 0) return;
    // Walks upwards and takes the nearest line of each smaller depth. From depth 3 it looks for
    // the closest line at depth 2, then at depth 1, and stops before the root at depth 0.
    int wanted = visible[index].depth - 1;
    for (int i = index - 1; i >= 0 && wanted >= 1; --i) {
        if (visible[i].depth != wanted) continue;
        if (!visible[i].expanded) ExpandNode(visible[i].nodeId);
        --wanted;
    }
}

// ---- selection

void ZUNodeBrowser::showSlotInMainTable(int slot, int drawMode) {
    // Without a main table the handler is not called either.
    if (!mainTable) return;
    mainTable->setDrawMode(drawMode);
    mainTable->changeList(getListNo(slot));
    // SelectNode and RescanDisks get here with the lock held, so the handler runs under it and
    // must not wait for a thread that needs the browser.
    if (listChangedHandler) listChangedHandler(slot, handlerParam, deck, this);
}

void ZUNodeBrowser::SelectNode(int nodeId) {
    Guard guard(lock);
    int index = visibleIndexOf(nodeId);
    if (index < 0) {
        // Hidden under collapsed ancestors: open them through the tree and try once more.
        auto* node = tree.FindNodeRecursive(tree.getRoot(), nodeId);
        if (!node) return;
        for (auto* up = node->parent; up; up = up->parent)
            up->expanded = true;
        // Rebuilt at once instead of by flag, because the index is needed on the next line.
        rebuildVisibleLines();
        index = visibleIndexOf(nodeId);
        if (index < 0) return;
    }
    selectVisible(index);
}

void ZUNodeBrowser::selectVisible(int index) {
    cursor = index;
    // Chosen now: a replaced line coming back no longer takes the table.
    replacedShownParent = -1;
    MakeDisplayedLineVisible(index);
    // A copy, because the handler and the plug-in called below can come back on this thread and
    // rebuild the flat list, which would leave a reference dangling.
    const TBrowserLine line = visible[index].line;
    const int slot = line.listSlot;
    if (slot >= 0 && slot < kMaxSlots && slots[slot].list && mainTable)
        showSlotInMainTable(slot,
                            line.kind == kLineDatabase || line.kind == kLineSearch ? kDrawModeTracks : kDrawModeOther);
    if (line.plugin) line.plugin->clicked(line, false, -1, -1);
    // Relies on the order of the kinds: those from kLineVolume up to, but not including,
    // kLineDatabase are treated as folders with a path.
    if (line.kind >= kLineVolume && line.kind < kLineDatabase) {
        const int explorer = getSpecialListNo(kSpecialExplorer);
        if (ZUList* list = getListNo(explorer)) {
            // Cleared first because the list still holds the tracks of the folder chosen before.
            list->clear();
            list->addFolder(line.path, false);
            showSlotInMainTable(explorer, kDrawModeTracks);
        }
    }
}

void ZUNodeBrowser::moveCursor(int delta) {
    Guard guard(lock);
    const int count = static_cast<int>(visible.size());
    int target = -1;
    // With 10 lines and the cursor at 8, a step of 5 stops at 9, 100 goes to 9 and -100 to 0. A
    // larger step such as 101 does not move an existing cursor; it only picks the first line when
    // there is none.
    if (delta == kMoveToEnd) {
        target = count - 1;
    } else if (delta == -kMoveToEnd) {
        target = count > 0 ? 0 : -1;
    } else if (std::abs(delta) >= kMoveToEnd) {
        target = cursor >= 0 || count == 0 ? -1 : 0;
    } else if (count > 0) {
        target = std::clamp(cursor + delta, 0, count - 1);
    }
    if (target < 0) return;
    cursor = target;
    SelectNode(visible[target].nodeId);
}

void ZUNodeBrowser::MakeDisplayedLineVisible(int index) {
    Guard guard(lock);
    if (index < 0 || index >= static_cast<int>(visible.size())) return;
    if (tableView) tableView->makeRowVisible(index);
    // Raised even though no line changed, so each selection is followed by one more rebuild of the
    // view.
    needsRebuild = true;
}

// ---- search

void ZUNodeBrowser::search(const ZUString& text, bool advanced, bool inStreamingService) {
    if (inStreamingService) {
        std::string utf8 = text.toStdString();
        if (utf8.size() > kMaxServiceText) {
            size_t end = kMaxServiceText;
            // Bytes of the form 10xxxxxx continue a character. With a limit of 10 and a three-byte
            // character at bytes 8 to 10, the end moves back to 8 and the whole character is
            // dropped.
            while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
                --end;  // never half a character
            utf8.resize(end);
        }
        // Called without the lock: the plug-in's client takes locks of its own.
        if (ZUBrowserStreamingPlugin* plugin = streamingPlugin()) plugin->search(ZUString(utf8.c_str()));
        return;
    }
    Guard guard(lock);
    ZUList* results = getSpecialList(kSpecialSearch);
    if (!results) return;
    // Without a library the results keep their old content, but the search line is still selected.
    if (ZUDatabase* library = library_) {
        if (advanced)
            library->searchAdvanced(text, results);
        else
            library->search(text, results);
    }
    // Stored by the first search only. Later searches start from the results line and would
    // otherwise overwrite the place to return to.
    if (nodeBeforeSearch == -1)
        nodeBeforeSearch = cursor >= 0 && cursor < static_cast<int>(visible.size()) ? visible[cursor].nodeId : -1;
    SelectNode(searchNode);
}

void ZUNodeBrowser::exitSearch(bool toDatabase) {
    Guard guard(lock);
    // Falls back to the Library when no place was stored. If the stored node has since been
    // deleted, SelectNode finds nothing and leaves the selection as it is.
    SelectNode(toDatabase || nodeBeforeSearch == -1 ? databaseNode : nodeBeforeSearch);
    nodeBeforeSearch = -1;
}

// ---- attaching

void ZUNodeBrowser::setNodePlaylist(ZUNodePlaylist* mainTableNode, ZUNodePlaylist* sideTableNode) {
    Guard guard(lock);
    mainTable = mainTableNode;
    sideTable = sideTableNode;
    // The tables are only stored here; the lists go into them at the next forceInitWhenNotVisible.
    pendingInitialShow = true;
    needsRebuild = true;
}

// ---- plug-ins

void ZUNodeBrowser::loadPluginsPre() {
    // This hook and the three after it run with the lock held. A plug-in may call the browser back
    // on this thread, but must not wait for another thread that needs it.
    Guard guard(lock);
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin) plugin->initPreDBLoad(rootNode);
}

void ZUNodeBrowser::loadPluginsPost() {
    Guard guard(lock);
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin) plugin->initPostDBLoad(rootNode);
    // Plug-ins add their lines here.
    needsRebuild = true;
}

void ZUNodeBrowser::closePluginsPre() {
    Guard guard(lock);
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin) plugin->deinitPreDBSave();
}

void ZUNodeBrowser::closePluginsPost() {
    Guard guard(lock);
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin) plugin->deinitPostDBSave();
}

ZUBrowserPlugin* ZUNodeBrowser::firstPluginWithId(TKnownBrowserPluginId id) {
    // Callers hold the lock. Null slots are normal, since the streaming plug-in may not have been
    // made.
    for (ZUBrowserPlugin* plugin : plugins)
        if (plugin && plugin->getPluginId() == id) return plugin;
    return nullptr;
}

int ZUNodeBrowser::getPluginNodeId(TKnownBrowserPluginId id) {
    Guard guard(lock);
    ZUBrowserPlugin* plugin = firstPluginWithId(id);
    return plugin ? plugin->getNodeId() : -1;
}

void ZUNodeBrowser::removePlugin(TKnownBrowserPluginId id) {
    Guard guard(lock);
    const int node = getPluginNodeId(id);
    if (node == -1) return;
    // Only the lines go. The plug-in object stays in its slot until the destructor, so getPlugin
    // and the closing hooks still reach it.
    tree.DeleteNodeAndChildren(node);
    cursor = 1;
    // Rebuilt at once, so the new cursor does not index the old lines.
    rebuildVisibleLines();
}

ZUBrowserStreamingPlugin* ZUNodeBrowser::streamingPlugin() {
    Guard guard(lock);
    // The cast gives null both for no plug-in and for one of another class. The lock ends with
    // this method, which lets callers use the plug-in without holding it.
    return dynamic_cast<ZUBrowserStreamingPlugin*>(firstPluginWithId(kBrowserPluginStreaming));
}

void ZUNodeBrowser::showPulselockerLoginWindow(bool logoutWhenSignedIn) {
    // The window is modal: the lock must not be held while it shows.
    if (ZUBrowserStreamingPlugin* plugin = streamingPlugin()) plugin->showLoginWindow(logoutWhenSignedIn);
}

bool ZUNodeBrowser::setPulselockerOfflineStatusForTracks(const std::vector<ZUString>& urls, bool offline) {
    ZUBrowserStreamingPlugin* plugin = streamingPlugin();
    // False also when there is no streaming plug-in; the method below then supplies a reason to
    // show.
    return plugin && plugin->setOfflineStatusForTracks(urls, offline);
}

ZUString ZUNodeBrowser::whyPulselockerOfflineCopiesCannotChange() {
    ZUBrowserStreamingPlugin* plugin = streamingPlugin();
    return plugin ? plugin->whyOfflineCopiesCannotChange() : ZUString("Pulselocker is not available");
}

ZUBrowserPlugin* ZUNodeBrowser::getPlugin(int slot) {
    Guard guard(lock);
    // Null for an empty slot as well as for one out of range, so the result has to be tested
    // either way.
    return slot >= 0 && slot < kMaxPlugins ? plugins[slot] : nullptr;
}
