#pragma once
// A track table (skin tag "list": the main table "playlist", "quilm_playlist" and the side list
// "sidelist"): one track list shown through its own table view, of which it is the delegate.
// Two row formats: the list format, a column table under a header whose layout the user changes
// and which is kept in a column layout file; and the new format, tall rows with the cover
// picture, two text lines each side and offline icons. Mouse, keys, drops and the context,
// header and sort menus are in ZUNodePlaylistInput.cpp, the column file in
// ZUNodePlaylistColumns.cpp.
//
// Threads: render, the row drawing and the artwork replies on the render thread; mouse, keys,
// drops and menus on the main thread, controller actions on the render thread. The columns are
// guarded by the table's own lock; the lists and the library guard themselves; the artwork
// cache answers through the lock-free reply queue that only the render pass drains.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"
#include "media/tags/ZUTag.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui_nodes/ZUArtworkCache.h"
#include "skin/gui_nodes/ZUTableView.h"

#include <atomic>
#include <mutex>
#include <vector>

class ZUList;
class ZUMenu;
class wxListBox;

struct TZUColumn {
    ZUString name;  // the header text
    TagFieldTypes field = TagNumber;
    bool visible = true;
    bool canHide = true;
    int width = 100;
    int minWidth = 30;
    int maxWidth = 300;
    textAlign align = textAlignLeft;
};

class ZUNodePlaylist : public ZUDrawNode, public ZUTableViewDelegate {
public:
    static constexpr int kTag = 9;
    static constexpr int kDisplayNewFormat = 0;
    static constexpr int kDisplayListFormat = 1;
    static constexpr int kDefaultRowHeight = 42;
    static constexpr float kDefaultFontSize = 12;
    static constexpr float kHeaderShare = 0.45f;
    static constexpr int kMaxFontStep = 5;
    static constexpr int kHighlightColors = 11;
    static constexpr int kArtworkSide = 64;
    static constexpr int kHistoryListType = 202;
    static constexpr int kKaraokeMediaType = 2;
    // A press this close to a column's right edge resizes it.
    static constexpr float kResizeGrip = 4;

    using RowClickHandler = void (*)(int row, float x, float y, ZUDrawNode* node);
    using KeyHandler = bool (*)(int key, int modifiers, ZUDrawNode* node);
    using MenuCommandHandler = void (*)(ZUDrawNode* node, int index, int param);

    ZUNodePlaylist(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);
    ~ZUNodePlaylist() override;

    // ---- node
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
    void rowSwiped(int row, ZUTableView* view) override;
    void beforeRender(ZUTableView* view) override;
    void rowFreed(ZUTableViewRow* row, ZUTableView* view) override;

    // ---- what other parts call
    // The list is taken over at the next frame (or by forceInitWhenNotVisible while hidden).
    void changeList(ZUList* list);
    void forceInitWhenNotVisible();
    void setDisplayMode(int mode);
    void setDrawMode(int mode);
    void adjustFont(int step, bool relative);
    // 100 / -100: last / first row; up to +-99: that many rows, clamped.
    void moveCursor(int delta);
    void showSortMenu(float x, float y);
    void setAcceptsTracksDrop(bool accepts) { acceptsTracksDrop = accepts; }
    void setVisibleColumn(int index, bool visible);
    bool moveColumn(int index, bool left);
    bool moveColumnAndUpdateListBox(int index, bool left, wxListBox* box);
    void populateListBox_HeaderColumns(wxListBox* box);
    bool loadColumns(const ZUString& path);
    bool saveColumns(const ZUString& path);
    int removeDeadFiles();
    void physicallyRemoveFiles();
    void getColumnToResizeOrSort(float x, int& column, int& resizeColumn, TagFieldTypes* field, int* width);
    void resizeColumn(int visibleIndex, int width);
    void updateTableViewSize();

    // ---- menus
    void createContextMenuIfNeeded();
    void createHeaderMenuIfNeeded();
    static void menuCallbackFunctionForPlaylist(void* context, int index, void* itemData);
    static void menuCallbackHeaderForPlaylist(void* context, int index, void* itemData);
    static void menuCallbackSortForPlaylist(void* context, int index, void* itemData);
    void menuItemCallback(int index, int param);
    void menuItemCallbackHeader(int index, int param);
    void menuItemCallbackSort(int index, int param);

    // ---- state read by the program and tests
    ZUList* getList() const { return currentList.load(); }
    ZUTableView* getTableView() const { return tableView; }
    int getDrawMode() const { return drawMode; }
    int getDisplayMode() const { return drawnDisplayMode; }
    int getRequestedDisplayMode() const { return requestedDisplayMode; }
    int getRowHeight() const { return rowHeightPx; }
    int getHeaderHeight() const { return headerHeight; }
    float getFontSize() const { return fontSize; }
    int getFontStep() const { return fontStep; }
    int getTotalWidth();
    bool getSortLocked() const { return sortLocked; }
    bool getResizeLocked() const { return resizeLocked; }
    void setSortLocked(bool locked) { sortLocked = locked; }
    void setResizeLocked(bool locked) { resizeLocked = locked; }
    bool hasKeyboardFocus() const { return keyboardFocus; }
    bool isRowDragInProgress() const { return rowDragInProgress; }
    int getResizingColumn() const { return resizingColumn; }
    std::vector<TZUColumn> getColumns();
    ZUMenu* getContextMenu() const { return contextMenu; }
    ZUMenu* getHeaderMenu() const { return headerMenu; }
    ZUMenu* getSortMenu() const { return sortMenu; }
    ZUArtworkReplyQueue* getArtworkReplyQueue() { return &artworkReplies; }
    // The cache the new format asks; null takes the process's (tests give their own).
    void setArtworkCache(ZUArtworkCache* cache) { artworkCache = cache; }

    // ---- handler slots (start-up wires them; null when not set)
    RowClickHandler rowClickHandler = nullptr;
    ZUNodeHandler doubleClickHandler = nullptr;  // (main cursor or -1, parameter, deck, node)
    ZUNodeHandler focusHandler = nullptr;        // (1 gained / 0 lost, parameter, deck, node)
    ZUNodeHandler changeColumnOrderHandler = nullptr;
    KeyHandler keyHandler = nullptr;
    MenuCommandHandler contextMenuHandler = nullptr;

    // Colours of the rows, read from the skin.
    ZUColorFloat textColor{0, 0, 0, 1};
    ZUColorFloat sortColor{0, 0, 0, 1};
    ZUColorFloat playedColor{0, 0, 0, 1};
    ZUColorFloat cursorColor{0, 0, 0, 1};
    ZUColorFloat focusedCursorColor{0, 0, 0, 1};
    ZUColorFloat oddRowColor{0, 0, 0, 1};
    ZUColorFloat evenRowColor{0, 0, 0, 1};
    ZUColorFloat highlightColors[kHighlightColors];
    ZUString fontName{"Arial"};

private:
    void initColumns();
    void recomputeTotalWidthLocked();
    int visibleColumnIndexToAll(int visibleIndex) const;
    void takePendingList();
    void drawColumnsHeader();
    void drawRowListFormat(ZUTableViewRow* row);
    void drawRowNewFormat(ZUTableViewRow* row);
    void requestArtwork(ZUTableViewRow* row, const ZUString& path, const ZUString& address);
    ZUArtworkCache* cache();
    const ZUColorFloat& highlightColor(int highlightId) const;
    // Input (ZUNodePlaylistInput.cpp).
    bool handlePress(float x, float y, float tableY, int button);
    bool handleMove(float x, float y, float tableY);
    bool handleRelease(float x, float y, float tableY, int button, int modifiers, int cursorAtEntry,
                       int selectedAtEntry);
    bool handleKey(int key, int modifiers, int cursorAtEntry, int selectedAtEntry, int rowCount);
    void sortByField(TagFieldTypes field);
    void toggleSelectAll(int rowCount);
    void prepareContextMenu(int row);
    // Why the streaming service cannot change offline copies now; empty when it can.
    ZUString offlineCommandsBlockedBecause() const;
    void showHeaderMenu();

    int fontStep = 0;
    int rowHeightPx = kDefaultRowHeight;
    int baseRowHeight = kDefaultRowHeight;
    float fontSize = kDefaultFontSize;
    float baseFontSize = kDefaultFontSize;
    std::atomic<bool> listChanged{false};
    std::atomic<bool> keyboardFocus{false};
    int drawMode = -1;
    int drawnDisplayMode = kDisplayNewFormat;
    std::atomic<int> requestedDisplayMode{kDisplayNewFormat};
    ZUTableView* tableView = nullptr;
    // Taken over by render; read by input on the main thread.
    std::atomic<ZUList*> currentList{nullptr};
    bool lastRowShown = false;  // render thread: the list's last row was in view at the last frame
    std::atomic<ZUList*> pendingList{nullptr};
    ZUMenu* contextMenu = nullptr;
    ZUMenu* sortMenu = nullptr;
    ZUMenu* headerMenu = nullptr;
    bool rowDragInProgress = false;
    bool leftButtonDown = false;
    float pressX = 0, pressY = 0;
    // The row under the left press and the list it was in: a drag takes that row, not the one
    // the pointer is over by the time it has moved far enough to start the drag.
    int pressedRow = -1;
    ZUList* pressedList = nullptr;
    float menuX = 0, menuY = 0;
    bool acceptsTracksDrop = false;
    ZUArtworkReplyQueue artworkReplies{192};
    ZUArtworkCache* artworkCache = nullptr;
    std::vector<TZUColumn> columns;
    bool sortLocked = false;
    bool resizeLocked = false;
    ZUDrawContext* headerContext = nullptr;
    ZUTexture* headerTexture = nullptr;
    std::atomic<bool> columnsChanged{true};
    std::atomic<bool> headerMenuStale{true};
    int totalWidth = 100;
    int headerHeight = 19;
    bool pressInHeader = false;
    int resizingColumn = -1;
    int resizingWidthAtPress = 0;
    ZUCriticalSection columnsLock;
    // Keeps the table view, the row heights and the shown list's hand-over apart between the
    // render thread and input on the main thread. Recursive: a row-click handler may move the
    // cursor. Never held while a handler, menu or dialog of the program runs, except the row
    // click that the view itself reports.
    using ViewGuard = std::lock_guard<std::recursive_mutex>;
    std::recursive_mutex viewMutex;
};
