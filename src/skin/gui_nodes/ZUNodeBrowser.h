#pragma once
// The library browser (skin tag "browser"): a tree of lines for the database, the special and
// user lists, the plug-ins' branches, the favourite folders and the disks. It owns every list it
// shows in a fixed table of list slots; choosing a line shows its list in the main track table,
// while the side table shows the automix playlist. Favourites are in ZUNodeBrowserFavorites.cpp.
//
// Threads: input and menus on the main thread, render and controller commands on the render
// thread, plug-ins from their own threads. The tree, the slots, the favourites and the visible
// lines are guarded by the browser's own lock (recursive: plug-ins and handlers call back in).
// No dialog is shown while it is held.

#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui_nodes/ZUBrowserPlugin.h"
#include "skin/gui_nodes/ZUTableView.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZUDatabase;
class ZUDrawContext;
class ZUList;
class ZUMenu;
class ZUNodePlaylist;
struct ZUSkinImage;

enum ESpecialListType : int {
    kSpecialDatabase = 0,
    kSpecialExplorer = 1,
    kSpecialHistory = 2,
    kSpecialAutomix = 3,
    kSpecialUnused4 = 4,
    kSpecialUnused5 = 5,
    kSpecialSearch = 6,
    kSpecialUnused7 = 7,
    kSpecialStreamingSearch = 8,
    kSpecialNone = 9,
};

enum ESpecialNodeType : int {
    kSpecialNodeUserLists = 0,
    kSpecialNodeITunes = 1,
    kSpecialNodeFavorites = 2,
    kSpecialNodeFinder = 3,
    kSpecialNodeStreaming = 4,
};

// Line kinds; for list lines also the list's type in the library file.
enum TBrowserLineKind : int {
    kLinePlugin = -1,
    kLineRoot = 0,
    kLineFinder = 10,
    kLineFavorites = 11,
    kLineVolume = 100,
    kLineFolder = 110,
    kLineFavoriteFolder = 111,
    kLineFolderWithSubs = 120,
    kLineFavorite = 121,
    kLineDatabase = 200,
    kLineHistory = 202,
    kLineSpecialLists = 205,
    kLineUserLists = 206,
    kLineUserList = 210,
    kLineAutomix = 212,
    kListType213 = 213,
    kListType214 = 214,
    kLineSearch = 215,
    kListType216 = 216,
};

// What a plug-in attaches to the list slot of one of its lists.
struct ZUBrowserListData_iTunes : ZUBrowserCustomData {
    ZUBrowserListData_iTunes(int index, bool isLoaded) : listIndex(index), loaded(isLoaded) {}
    int listIndex = -1;
    bool loaded = false;
};

// Commands of the browser's context menus.
enum TBrowserMenuCommand : int {
    kBrowserNewList = 100,
    kBrowserDeleteList = 110,
    kBrowserRenameList = 120,
    kBrowserExportList = 130,
    kBrowserAddFavorite = 200,
    kBrowserRemoveFavorite = 210,
    kBrowserAddFolderToDatabase = 300,
    kBrowserNewListFromFolder = 400,
    kBrowserStreamingLogin = 500,
    kBrowserStreamingSync = 510,
};

// The menus' callback; nothing for a null browser.
void menuCallbackFunctionForBrowser(void* browser, int itemIndex, void* command);

class ZUNodeBrowser : public ZUDrawNode, public ZUTableViewDelegate {
public:
    static constexpr int kTag = 8;
    static constexpr int kMaxSlots = 4096;
    static constexpr int kMaxVisibleLines = 10000;
    static constexpr int kMaxPlugins = 8;
    static constexpr int kMaxFavorites = 128;
    // Texts handed to the streaming service are cut to this many bytes.
    static constexpr size_t kMaxServiceText = 4096;
    // Escaped favourite values longer than this do not fit the file's format.
    static constexpr size_t kMaxEscapedValue = 1023;

    struct TListSlot {
        ZUList* list = nullptr;  // owned
        ESpecialListType specialType = kSpecialNone;
        int nodeId = -1;
        std::shared_ptr<ZUBrowserCustomData> customData;
    };
    struct TVisibleLine {
        TBrowserLine line;
        int nodeId = -1;
        int depth = 0;
        bool expanded = false;
    };
    struct TFavorite {
        ZUString name;
        ZUString path;
        int type = -1;
        bool used = false;
        int nodeId = -1;  // its line under "Favorites"
    };

    // slot, the node's handler parameter, its deck and the node.
    using ListChangedHandler = void (*)(int slot, int param, int deck, ZUDrawNode* node);
    // Makes the streaming-service plug-in; installed by the program, none in tests by default.
    using PluginFactory = std::function<ZUBrowserPlugin*(ZUNodeBrowser*)>;
    static PluginFactory& streamingPluginFactory();

    // The lists it makes are library's (not owned), which outlives the browser.
    ZUNodeBrowser(ZUDatabase* library, ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                  int handlerParam);
    ZUDatabase* library() const { return library_; }
    ~ZUNodeBrowser() override;

    // ---- node (drawing, input, menus and drops in ZUNodeBrowserView.cpp)
    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    void destroyTexture() override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    bool dropCallback(TZUDragDropData* data, float x, float y, bool query) override;
    bool canHaveKBFocus() override { return true; }

    // ---- table view delegate
    int numberOfRows(ZUTableView* view) override;
    bool hasFixedRowHeight(ZUTableView*) override { return true; }
    int rowHeight(int row, ZUTableView* view) override;
    void drawRow(ZUTableViewRow* row, ZUTableView* view) override;
    void rowClicked(int row, float x, float y, int button, ZUTableView* view) override;
    void rowSwiped(int, ZUTableView*) override {}
    void beforeRender(ZUTableView*) override {}
    void rowFreed(ZUTableViewRow*, ZUTableView*) override {}

    // ---- menus
    void popupMenuDependingOnElement(float x, float y);
    void menuItemCallback(int itemIndex, void* command);
    // The menu a line of this kind opens, or null; made on first use.
    ZUMenu* menuForKind(int kind);
    // The streaming service's menu (sign-in or sign-out, forced synchronisation), made once.
    ZUMenu* createContextMenuIfNeeded_Pulselocker();
    void drawBrowserIcon(ZUDrawContext* canvas, int x, int y, int row);
    // Tests draw icons from an image of their own; null uses the skin's.
    void setIconImage(const ZUSkinImage* image) { iconImage = image; }
    ZUTableView* getTableView() const { return tableView; }
    bool getHasFocus() const { return hasFocus; }
    int getLineHeight() const { return lineHeight; }

    // ---- lists
    int AddNewList(const ZUString& name, bool saved, int parentId, TBrowserLine* line, bool expanded, int* outNodeId,
                   int listType, int listSubtype, ESpecialListType specialType,
                   std::shared_ptr<ZUBrowserCustomData> data = nullptr);
    ZUList* getListNo(int slot);
    ESpecialListType getSpecialListType(int slot);
    std::shared_ptr<ZUBrowserCustomData> getSlotCustomData(int slot);
    int getListNoFromNodeId(int nodeId);
    ZUList* getListAtNodeId(int nodeId);
    int getSpecialListNo(ESpecialListType type);
    ZUList* getSpecialList(ESpecialListType type);
    int getListCount();
    // The library reader's question for each stored list: the list to fill, or null.
    ZUList* loadListCallback(const ZUString& name, int listType, int listSubtype);
    // The same for the library's loading callback; context is the browser.
    static ZUList* loadListInBrowser(const ZUString& name, int listType, int listSubtype, void* browser);

    // ---- lines and lists for the user
    int addList(const ZUString& name, int* outNodeId);
    void deleteList(int nodeId, bool confirm);
    void renameList(int nodeId, const ZUString& name);
    void renameNode(int nodeId, const ZUString& name, bool refresh);
    // Deletes the lines below the node; with freeLists the lists they showed go too. A
    // shown list that goes leaves the Library in the main table until a line of the same
    // name comes back under the node (a refreshed playlist): see lineAddedUnder.
    void deleteNodeChildren(int nodeId, bool freeLists);
    // A line was added under the parent: when it replaces the one whose list the main table
    // showed, and nothing else was chosen since, it is chosen again.
    void lineAddedUnder(int parentNodeId, const ZUString& name, int slot);

    // ---- expansion and selection
    void ExpandNode(int nodeId);
    void expandAtCursor() { ExpandNode(-1); }
    void expandOrCollapseSpecialNode(ESpecialNodeType type, bool expand);
    bool getIsSpecialNodeExpanded(ESpecialNodeType type);
    void SelectNode(int nodeId);
    void moveCursor(int delta);
    void MakeDisplayedLineVisible(int index);
    void ExpandAllParentNodesInPathToNode(int nodeId);

    // ---- search
    void search(const ZUString& text, bool advanced, bool inStreamingService);
    void exitSearch(bool toDatabase);

    // ---- life cycle
    void RescanDisks();
    void setNodePlaylist(ZUNodePlaylist* mainTable, ZUNodePlaylist* sideTable);
    void forceInitWhenNotVisible();

    // ---- plug-ins
    void loadPluginsPre();
    void loadPluginsPost();
    void closePluginsPre();
    void closePluginsPost();
    int getPluginNodeId(TKnownBrowserPluginId id);
    void removePlugin(TKnownBrowserPluginId id);
    ZUBrowserPlugin* getPlugin(int slot);
    // Forwarded to the streaming service's plug-in; nothing (false) without one.
    void showPulselockerLoginWindow(bool logoutWhenSignedIn);
    bool setPulselockerOfflineStatusForTracks(const std::vector<ZUString>& urls, bool offline);
    // Empty while the service's offline copies can change; else why not (no service: a
    // reason too). Any thread.
    ZUString whyPulselockerOfflineCopiesCannotChange();

    // ---- favourites (ZUNodeBrowserFavorites.cpp)
    void addFavorite(const ZUString& name, const ZUString& path, int type, int unused, int silent);
    void removeFavorite(const ZUString& path, int nodeId);
    void loadFavorites(const ZUString& filePath);
    bool saveFavorites(const ZUString& filePath);
    std::vector<TFavorite> getFavorites();

    // ---- state read by the program and tests
    ZUBrowserTree& getTree() { return tree; }
    std::vector<TVisibleLine> getVisibleLines();
    int getVisibleCount();
    int getCursor();
    bool getNeedsRebuild();
    // The shown lines are rebuilt from the tree at the next refresh.
    void setTreeChanged();
    int getRootNodeId() const { return rootNode; }
    int getDatabaseNodeId() const { return databaseNode; }
    int getUserListsNodeId() const { return userListsNode; }
    int getFavoritesNodeId() const { return favoritesNode; }
    int getFinderNodeId() const { return finderNode; }
    int getSearchNodeId() const { return searchNode; }
    int getAutomixSlot() const { return automixSlot; }
    const ZUString& getHomeFolder() const { return homeFolder; }
    void setHomeFolder(const ZUString& folder) { homeFolder = folder; }

    using KeyHandler = bool (*)(int key, int modifiers, ZUDrawNode* node);
    using MenuHandler = void (*)(void* node, int itemIndex, void* command);
    ZUNodeHandler focusHandler = nullptr;
    ListChangedHandler listChangedHandler = nullptr;
    KeyHandler keyHandler = nullptr;
    MenuHandler menuHandler = nullptr;

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    void buildFixedTree();
    int addFixedLine(const ZUString& name, int kind, bool expandable, int icon, int iconExpanded, int parent);
    void rebuildVisibleLines();
    int visibleIndexOf(int nodeId) const;
    // The visible index for nodeId, or the cursor for -1; -1 when not visible.
    int resolveVisible(int nodeId) const;
    bool loadFolderChildren(int nodeId, TBrowserLine& line);
    void showSlotInMainTable(int slot, int drawMode);
    void selectVisible(int index);
    void freeSlot(int slot);
    int addUserList(const ZUString& name, int subtype, int* outNodeId);
    ZUBrowserPlugin* firstPluginWithId(TKnownBrowserPluginId id);
    ZUBrowserStreamingPlugin* streamingPlugin();
    int specialBranchNode(ESpecialNodeType type);

    ZUDatabase* const library_;
    mutable std::recursive_mutex lock;
    ZUBrowserTree tree;
    std::vector<TListSlot> slots;
    int listCount = 0;
    std::vector<TVisibleLine> visible;
    int cursor = -1;
    bool needsRebuild = false;
    int pendingSelectNode = -1;
    // The line whose shown list deleteNodeChildren freed, by parent and name.
    int replacedShownParent = -1;
    ZUString replacedShownName;
    bool pendingInitialShow = false;
    int nodeBeforeSearch = -1;
    int rootNode = -1, databaseNode = -1, finderNode = -1, favoritesNode = -1, specialListsNode = -1,
        userListsNode = -1, historyNode = -1, searchNode = -1;
    int automixSlot = -1;
    std::array<ZUBrowserPlugin*, kMaxPlugins> plugins{};
    std::array<TFavorite, kMaxFavorites> favorites{};
    ZUString homeFolder;
    ZUNodePlaylist* mainTable = nullptr;  // not owned
    ZUNodePlaylist* sideTable = nullptr;  // not owned

    enum { kMenuDatabase, kMenuPlaylist, kMenuExplorer, kMenuOthers, kMenuFavorite, kMenuStreaming, kMenuCount };
    ZUMenu* createMenu(int which);
    void runFolderCommand(int command, const TBrowserLine& line);
    int lineHeight = 28;
    ZUString fontName{"Arial"};
    float fontSize = 14;
    ZUColorFloat fontColor{0, 0, 0, 1};
    ZUColorFloat cursorColor{0, 0, 0, 1};
    ZUColorFloat cursorColorActive{0, 0, 0, 1};
    ZUColorFloat lineColor1{0, 0, 0, 1};
    ZUColorFloat lineColor2{0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    float iconX = -1, iconY = -1;
    float iconSize = 16;
    float iconSpace = 0;
    bool hasFocus = false;
    ZUTableView* tableView = nullptr;  // owned
    std::array<ZUMenu*, kMenuCount> menus{};
    const ZUSkinImage* iconImage = nullptr;
};
