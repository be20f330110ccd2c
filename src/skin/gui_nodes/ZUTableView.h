#pragma once
// The scrolling row list inside the library browser and the track tables. It knows nothing of
// what a row shows: a delegate gives the row count and heights and draws a row into an
// off-screen canvas on request. The view keeps the rows in view as textures (a canvas and a
// texture per row, recycled by exact size), draws them clipped into its rectangle every frame,
// scrolls touch-style (drag, flick, easing, spring-back at the ends), draws two fading
// scrollbars and turns press, move and release into row clicks and horizontal swipes.
//
// A plain object, not a node: its owner forwards the mouse and calls render from its own render.
// Threads: render and the graphics on the render thread; gestures and refreshes from the thread
// that routes input. No lock of its own: the owner keeps them apart where it must.

#include "base/common/CZUScroller.h"
#include "base/common/ZUString.h"

#include <cstdint>
#include <deque>
#include <vector>

class ZUDrawContext;
class ZUTableView;
class ZUTexture;

// One cached row. The artwork fields are the delegate's: state 2 means the artwork texture is
// ready and the view draws it over the row's left edge.
struct ZUTableViewRow {
    static constexpr int kArtworkNone = 0;
    static constexpr int kArtworkRequested = 1;
    static constexpr int kArtworkReady = 2;

    int row = -1;  // -1 while free
    int width = 0;
    int height = 0;
    ZUDrawContext* drawContext = nullptr;
    ZUTexture* texture = nullptr;
    int dirty = 0;
    int artworkState = kArtworkNone;
    ZUTexture* artworkTexture = nullptr;
    ZUString artworkKey;  // the file the artwork belongs to
};

class ZUTableViewDelegate {
public:
    virtual ~ZUTableViewDelegate() = default;
    virtual int numberOfRows(ZUTableView* view) = 0;
    virtual bool hasFixedRowHeight(ZUTableView* view) = 0;
    // Called for every row whenever the data size is set: keep it cheap.
    virtual int rowHeight(int row, ZUTableView* view) = 0;
    virtual void drawRow(ZUTableViewRow* row, ZUTableView* view) = 0;
    // x in view pixels, y from the row's top; button 0 left, 1 right, 2 middle.
    virtual void rowClicked(int row, float x, float y, int button, ZUTableView* view) = 0;
    virtual void rowSwiped(int row, ZUTableView* view) = 0;
    // Every frame, after the rows in view are cached and before they are drawn.
    virtual void beforeRender(ZUTableView* view) = 0;
    // The record stops showing its row.
    virtual void rowFreed(ZUTableViewRow* row, ZUTableView* view) = 0;
};

class ZUTableView {
public:
    static constexpr int kScrollbarSize = 16;

    ZUTableView(int width, int height, ZUTableViewDelegate* delegate, float scale);
    virtual ~ZUTableView();
    ZUTableView(const ZUTableView&) = delete;
    ZUTableView& operator=(const ZUTableView&) = delete;

    // Draws with the top-left corner at (x, y); dt in seconds.
    virtual void render(float x, float y, float dt);
    // The owner's gestures, in view pixels.
    virtual void actionPress(float x, float y, int button);
    virtual void actionMove(float x, float y);
    virtual void actionScrollV(float delta);
    virtual void actionScrollH(float delta);
    virtual void actionRelease(float x, float y, int button);
    virtual void actionEnter();
    virtual void actionLeave();
    // The number or the heights of the rows changed.
    virtual void refreshWholeData(int resetScroll);
    // The contents changed: every row is drawn again at the next frame.
    virtual void refreshWholeDisplay();
    // Redraws that row at the next frame when it is cached.
    virtual void markRowAsDirty(int row);

    void changeSize(int width, int height, int dataWidth, float scale);
    int getAllDataDisplayHeight();
    void getRowAtPixelFromAllData(int pixel, int& row, int& offset, int clampToLast);
    void getRowAtPixelFromDisplay(int y, int& row, int& yInRow);
    void makeRowVisible(int row);
    double getScrollPosition();
    int getScrollOffsetH() const { return horizontalOffset; }
    // Takes the pixels (RGBA, or RGB without alpha) and always frees them with delete[].
    void updateArtworkForRow(int row, ZUString& key, unsigned char* pixels, int width, int height, bool hasAlpha);
    // Frees every row (telling the delegate) and every texture and canvas.
    void destroyTextures();

    // The steps of render.
    void freeAllUsedRows();
    void cacheRowsInterval(int first, int last);
    ZUTableViewRow* getOrCreateFreeRow(int width, int height);
    void updateTextureForRow(ZUTableViewRow* row);
    void renderRowsInterval(float x, float y, int hOffset, int firstOffset, int first, int last);
    void renderScrollerV(float x, float y, float dt);
    void renderScrollerH(float x, float y, float dt);

    // State the owner and tests read.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getDataWidth() const { return dataWidth; }
    float getScale() const { return scale; }
    ZUTableViewDelegate* getDelegate() const { return delegate; }
    int getFirstDisplayedRow() const { return firstDisplayedRow; }
    int getFirstDisplayedRowOffset() const { return firstDisplayedRowOffset; }
    double getVerticalOffset() const { return vScroller.GetDataCurrentOffset(); }
    double getTargetOffset() const { return targetOffset; }
    bool isPressed() const { return pressed != 0; }
    bool isSliderGrabbed() const { return hSliderGrabbed || vSliderGrabbed; }
    bool isVerticalSliderGrabbed() const { return vSliderGrabbed; }
    bool isHorizontalSliderGrabbed() const { return hSliderGrabbed; }
    float getVerticalSliderSize() const { return vSliderSize; }
    float getVerticalSliderPosition() const { return vSliderPos; }
    float getHorizontalSliderSize() const { return hSliderSize; }
    float getFadeValue() const { return fadeValue; }
    float getFadeRate() const { return fadeRate; }
    const std::deque<ZUTableViewRow*>& getUsedRows() const { return usedRows; }
    size_t getFreeRowCount() const { return freeRows.size(); }
    // The cached record of a row, or null.
    ZUTableViewRow* findUsedRow(int row) const;

private:
    // Row tops as running sums of the delegate's heights (n + 1 entries): the row under a pixel
    // is a binary search, so a frame never walks the whole list.
    void rebuildRowTops();
    int rowCountForFrame();
    int64_t totalHeight() const { return rowTops.empty() ? 0 : rowTops.back(); }
    void setVerticalDataSize();
    void resetScrollers();
    void freeRow(ZUTableViewRow* row);
    void buildRow(int row, bool atFront);
    void setOffset(double offset);
    // Draws the shared-fade scrollbar texture; creates and redraws it when needed.
    void renderScroller(bool vertical, float x, float y, float dt);

    float scale;
    int width;
    int height;
    int dataWidth;
    ZUTableViewDelegate* delegate;
    std::deque<ZUTableViewRow*> freeRows;
    std::deque<ZUTableViewRow*> usedRows;
    int rowsDirty = 0;
    int refreshAll = 0;
    int firstDisplayedRow = 0;
    int firstDisplayedRowOffset = 0;
    int pressed = 0;
    int moved = 0;
    double moveClock = -1;
    double lastMoveInterval = -1;
    float lastX = 0, lastY = 0, previousX = 0, previousY = 0, pressX = 0, pressY = 0;
    double targetOffset = 0;
    CZUScroller hScroller{0};
    CZUScroller vScroller{1};
    bool hSliderGrabbed = false;
    bool vSliderGrabbed = false;
    int horizontalOffset = 0;
    float vSliderPos = -1, vSliderPosAtPress = -1, vSliderSize = -1;
    float hSliderPos = -1, hSliderPosAtPress = -1, hSliderSize = -1;
    float fadeValue = 0;
    float fadeRate = 0;
    ZUDrawContext* vScrollContext = nullptr;
    ZUDrawContext* hScrollContext = nullptr;
    ZUTexture* vScrollTexture = nullptr;
    ZUTexture* hScrollTexture = nullptr;
    // What each scrollbar texture was last drawn with (position, size), to redraw only on change.
    float vDrawnPos = -2, vDrawnSize = -2, hDrawnPos = -2, hDrawnSize = -2;

    std::vector<int64_t> rowTops;
};
