/*
 * Keeps a run of consecutive rows as drawn textures and moves a window over them. Each frame,
 * render reads the scrollers, finds the first and last row in view through the running sums in
 * rowTops, brings the cache in line, draws the rows and then eases the offset toward targetOffset
 * for the next frame. Gestures change the scrollers, targetOffset and a few flags; refreshes leave
 * flags that cacheRowsInterval acts on at the next frame. Records move between usedRows and
 * freeRows, and destroyTextures is where they are deleted. rowTops must match the delegate's rows
 * before any pixel is turned into a row.
 */
#include "skin/gui_nodes/ZUTableView.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUUtils.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Easing: the share of the remaining distance covered each frame.
constexpr double kEaseStep = 0.125;
// A drag released while the pointer moved within this many seconds is a flick.
constexpr double kFlickWindow = 0.05;
// The time between the last two moves is clamped to this range before it divides, so a zero
// interval cannot blow up the flick. One pixel of movement throws the list between 1 / (8 * 0.02)
// = 6.25 and 1 / (8 * 0.0005) = 250 pixels.
constexpr double kFlickIntervalMin = 0.0005;
constexpr double kFlickIntervalMax = 0.02;
constexpr double kFlickDivisor = 8;
// Travel below this (|dx| + |dy|) is a click; a swipe goes further sideways than kSwipeMinX
// with less than kSwipeMaxY of vertical travel.
constexpr float kClickTravel = 3;
constexpr float kSwipeMinX = 64;
constexpr float kSwipeMaxY = 8;
constexpr float kFadeInRate = 6;
// Fade rates are per second: a full fade in takes 1/6 s, a full fade out 1/8 s.
constexpr float kFadeOutRate = -8;
constexpr float kMinSlider = 16;

}  // namespace

// The delegate is asked for its rows already here, so it must be able to answer while the view is
// still being built.
ZUTableView::ZUTableView(int w, int h, ZUTableViewDelegate* d, float s)
    : scale(s), width(w), height(h), dataWidth(w), delegate(d) {
    rebuildRowTops();
    resetScrollers();
    vScroller.SetDataOffset(0);
    vScroller.SetSliderPos(0);
    hScroller.SetDataOffset(0);
    hScroller.SetSliderPos(0);
}

// Freeing cached rows calls the delegate, so a delegate that is set must outlive the view.
ZUTableView::~ZUTableView() {
    destroyTextures();
}

// ---- data size ------------------------------------------------------------------------------

void ZUTableView::rebuildRowTops() {
    // Heights 20, 0 and 30 give the tops 0, 20, 20, 50. There is one entry more than there are
    // rows, so even an empty list has the single entry 0, and the last entry is the total height.
    // Negative counts and heights are taken as 0, which keeps the sums ascending for the binary
    // searches.
    const int count = delegate ? std::max(0, delegate->numberOfRows(this)) : 0;
    rowTops.resize(static_cast<size_t>(count) + 1);
    int64_t top = 0;
    rowTops[0] = 0;
    for (int row = 0; row < count; ++row) {
        top += std::max(0, delegate->rowHeight(row, this));
        rowTops[static_cast<size_t>(row) + 1] = top;
    }
}

int ZUTableView::rowCountForFrame() {
    // A count that changed without a refresh still gets correct tops (only then is it linear).
    const int count = delegate ? std::max(0, delegate->numberOfRows(this)) : 0;
    // This notices a changed count only; heights that change while the count stays the same need
    // refreshWholeData.
    if (static_cast<size_t>(count) + 1 != rowTops.size()) rebuildRowTops();
    return count;
}

void ZUTableView::setVerticalDataSize() {
    vScroller.SetDataSize(static_cast<double>(totalHeight()));
}

void ZUTableView::resetScrollers() {
    vScroller.SetDisplaySize(height);
    // The slider's track is the view less one pixel at each end; renderScroller compares the
    // slider with the same length.
    vScroller.SetSliderSizes(height - 2, kMinSlider);
    setVerticalDataSize();
    hScroller.SetDisplaySize(width);
    hScroller.SetSliderSizes(width - 2, kMinSlider);
    hScroller.SetDataSize(dataWidth);
}

int ZUTableView::getAllDataDisplayHeight() {
    rebuildRowTops();
    // The sums are 64-bit, so a very long list is capped here instead of overflowing the int.
    return static_cast<int>(std::min<int64_t>(totalHeight(), INT32_MAX));
}

void ZUTableView::refreshWholeData(int resetScroll) {
    rebuildRowTops();
    setVerticalDataSize();
    if (resetScroll) {
        vScroller.SetDataOffset(0);
        // The target has to go back together with the offset, or render would ease the list to its
        // old place again.
        targetOffset = 0;
        vScroller.SetSliderPos(0);
    }
    refreshWholeDisplay();
}

void ZUTableView::refreshWholeDisplay() {
    refreshAll = 1;
}

void ZUTableView::markRowAsDirty(int row) {
    // A row outside the cache needs no mark, since it is drawn afresh when it is built. rowsDirty
    // spares the frames without marks a walk through the cache.
    if (ZUTableViewRow* cached = findUsedRow(row)) {
        cached->dirty = 1;
        rowsDirty = 1;
    }
}

void ZUTableView::changeSize(int w, int h, int newDataWidth, float newScale) {
    newDataWidth = std::max(newDataWidth, w);
    // Row canvases depend on the data width and the scale, so a change of the view's height alone
    // keeps them.
    const bool redraw = newDataWidth != dataWidth || newScale != scale;
    dataWidth = newDataWidth;
    width = w;
    height = h;
    scale = newScale;
    rebuildRowTops();
    resetScrollers();
    // A grab is dropped because its remembered slider position belongs to the old track.
    hSliderGrabbed = vSliderGrabbed = false;
    if (redraw) refreshWholeDisplay();
}

// ---- geometry -------------------------------------------------------------------------------

void ZUTableView::getRowAtPixelFromAllData(int pixel, int& row, int& offset, int clampToLast) {
    // The sign of offset tells where the pixel lies. Inside a row it is the row's top minus the
    // pixel, zero or negative: with tops 0, 20, 50, pixel 30 gives row 1 and offset -10. Above the
    // list, pixel -30 gives row -1 and offset 30. Past the end, clampToLast gives the last row and
    // the distance beyond the end; without it the row stays -1 and the offset 0.
    row = -1;
    offset = 0;
    if (pixel < 0) {
        offset = -pixel;
        return;
    }
    const int count = static_cast<int>(rowTops.size()) - 1;
    if (count <= 0) return;
    if (pixel < totalHeight()) {
        // The last row whose top is not below the pixel (rows of height 0 are passed over).
        auto it = std::upper_bound(rowTops.begin(), rowTops.end(), static_cast<int64_t>(pixel));
        row = static_cast<int>(it - rowTops.begin()) - 1;
        offset = static_cast<int>(rowTops[static_cast<size_t>(row)] - pixel);
    } else if (clampToLast) {
        row = count - 1;
        offset = static_cast<int>(pixel - totalHeight());
    }
}

// Works from the first row and offset stored by the last render, so a click meets the rows as they
// were drawn. With tops 0, 20, 50, 80, first row 1 and offset -10, y 25 is pixel 20 + 25 + 10 =
// 55: row 2, 5 pixels down. The gap above a pulled-down list gives a pixel before the first top,
// hence no row.
void ZUTableView::getRowAtPixelFromDisplay(int y, int& row, int& yInRow) {
    row = -1;
    yInRow = 0;
    const int count = static_cast<int>(rowTops.size()) - 1;
    if (y < 0 || y >= height || firstDisplayedRow < 0 || firstDisplayedRow >= count) return;
    const int64_t firstTop = rowTops[static_cast<size_t>(firstDisplayedRow)];
    const int64_t pixel = firstTop + y - firstDisplayedRowOffset;
    if (pixel < firstTop || pixel >= totalHeight()) return;
    auto it = std::upper_bound(rowTops.begin(), rowTops.end(), pixel);
    row = static_cast<int>(it - rowTops.begin()) - 1;
    yInRow = static_cast<int>(pixel - rowTops[static_cast<size_t>(row)]);
}

double ZUTableView::getScrollPosition() {
    double size = 0, position = 0, offset = 0;
    vScroller.GetCalculations(size, position, offset);
    const double range = static_cast<double>(totalHeight()) - height;
    return range > 0 ? offset / range : 0;
}

void ZUTableView::setOffset(double offset) {
    vScroller.SetDataOffset(offset);
}

void ZUTableView::makeRowVisible(int row) {
    const int count = rowCountForFrame();
    // Without a delegate the count is 0, so this return also guards the calls below.
    if (row < 0 || row >= count) return;
    // Row 0's height stands for all rows, so this is meant for lists with one fixed height.
    const int h = delegate->rowHeight(0, this);
    if (h <= 0) return;
    const int offset = static_cast<int>(vScroller.GetDataCurrentOffset());
    const int top = row * h;
    // With height 20, offset 50 and a view of 100, row 2 is first and cut by 10. Asking for row 2
    // scrolls up to 40. Row 7 would end at 20 * 6 - 10 = 110, below the view, so the offset
    // becomes 140 + 20 - 100 + 1 = 61. A row wholly in view changes nothing.
    const int firstVisible = offset / h, cut = offset % h;
    int wanted;
    if (row < firstVisible || (row == firstVisible && cut != 0)) {
        wanted = top;
    } else if (row > firstVisible && h * (row - firstVisible + 1) - cut > height) {
        wanted = top + h - height + 1;
    } else {
        return;
    }
    // Setting target and offset alike makes the list jump there without easing.
    targetOffset = wanted;
    setOffset(wanted);
    refreshWholeDisplay();
}

// ---- row cache ------------------------------------------------------------------------------

ZUTableViewRow* ZUTableView::findUsedRow(int row) const {
    // The range test relies on the cached row numbers ascending from front to back.
    if (usedRows.empty() || row < usedRows.front()->row || row > usedRows.back()->row) return nullptr;
    // The cache is one run of consecutive rows; the search covers a cache that is not.
    const size_t guess = static_cast<size_t>(row - usedRows.front()->row);
    if (guess < usedRows.size() && usedRows[guess]->row == row) return usedRows[guess];
    for (ZUTableViewRow* cached : usedRows)
        if (cached->row == row) return cached;
    return nullptr;
}

void ZUTableView::freeRow(ZUTableViewRow* row) {
    // The delegate is told before the number is cleared, so it can still see which row is going.
    // Canvas and textures stay with the record for reuse.
    if (delegate) delegate->rowFreed(row, this);
    row->row = -1;
    row->dirty = 0;
    freeRows.push_back(row);
}

void ZUTableView::freeAllUsedRows() {
    while (!usedRows.empty()) {
        ZUTableViewRow* row = usedRows.front();
        // The record leaves the used list first, so a lookup made from rowFreed no longer finds
        // it.
        usedRows.pop_front();
        freeRow(row);
    }
}

ZUTableViewRow* ZUTableView::getOrCreateFreeRow(int w, int h) {
    for (auto it = freeRows.begin(); it != freeRows.end(); ++it) {
        ZUTableViewRow* row = *it;
        if (row->width != w || row->height != h) continue;
        freeRows.erase(it);
        // The former row's artwork must not show on the new one. Its texture is kept, and
        // updateArtworkForRow fills it again when a picture arrives.
        row->artworkState = ZUTableViewRow::kArtworkNone;
        row->artworkKey = ZUString();
        // A record made at another scale draws at the wrong pixel size: it gets a new canvas.
        if (row->drawContext && row->drawContext->scale != scale) {
            delete row->drawContext;
            row->drawContext = new ZUDrawContext(w, h, scale);
        }
        return row;
    }
    auto* row = new ZUTableViewRow;
    row->width = w;
    row->height = h;
    row->drawContext = new ZUDrawContext(w, h, scale);
    row->texture = ZUTexture::createTextureWithDefaultDevice(true, scale);
    return row;
}

void ZUTableView::updateTextureForRow(ZUTableViewRow* row) {
    if (!row->texture) row->texture = ZUTexture::createTextureWithDefaultDevice(true, scale);
    if (!row->texture || !row->drawContext || !row->drawContext->isValid()) return;
    row->texture->scale = scale;
    row->texture->initWithOrRefreshData(row->drawContext->getDataAlwaysInRGBA(false), row->drawContext->pixelWidth,
                                        row->drawContext->pixelHeight, ZUPixelFormatBGRA, false);
}

void ZUTableView::buildRow(int index, bool atFront) {
    // The record is in the used list before drawRow runs, so the delegate can look it up or mark
    // it while drawing. The canvas is cleared because a recycled one still holds its former row.
    // Callers choose the end so that row numbers stay ascending.
    ZUTableViewRow* row = getOrCreateFreeRow(dataWidth, delegate->rowHeight(index, this));
    row->row = index;
    row->dirty = 0;
    if (atFront)
        usedRows.push_front(row);
    else
        usedRows.push_back(row);
    if (row->drawContext) row->drawContext->clear();
    delegate->drawRow(row, this);
    updateTextureForRow(row);
}

void ZUTableView::cacheRowsInterval(int first, int last) {
    if (refreshAll) {
        freeAllUsedRows();
        refreshAll = 0;
    }
    if (rowsDirty) {
        // Both marks are cleared before drawing, so a row marked again from within drawRow is kept
        // for the next frame.
        rowsDirty = 0;
        for (ZUTableViewRow* row : usedRows) {
            if (!row->dirty) continue;
            row->dirty = 0;
            if (row->drawContext) row->drawContext->clear();
            delegate->drawRow(row, this);
            updateTextureForRow(row);
        }
    }
    const int wanted = last >= first ? last - first + 1 : 0;
    if (wanted == 0 || !delegate) return;
    int front = -1, back = -2;
    if (!usedRows.empty()) {
        front = usedRows.front()->row;
        back = usedRows.back()->row;
    }
    // With rows 10 to 19 cached and 12 to 21 wanted, the overlap is 19 - 12 + 1 = 8 of 10: rows 10
    // and 11 are freed, 20 and 21 built. An empty cache (-1, -2) comes out as 0. When all wanted
    // rows are cached nothing is done, so a few rows outside the view may stay.
    const int overlap = std::max(0, std::min(back, last) - std::max(front, first) + 1);
    if (overlap == wanted) return;
    // Past this point at least one wanted row is cached, so the list cannot run empty in the
    // trimming below and front() and back() stay valid.
    if (overlap <= wanted / 2) {
        freeAllUsedRows();
        for (int row = first; row <= last; ++row)
            buildRow(row, false);
        return;
    }
    // Trimming comes before building so that the freed records can be reused for the new rows.
    while (!usedRows.empty() && usedRows.front()->row < first) {
        ZUTableViewRow* row = usedRows.front();
        usedRows.pop_front();
        freeRow(row);
    }
    while (!usedRows.empty() && usedRows.back()->row > last) {
        ZUTableViewRow* row = usedRows.back();
        usedRows.pop_back();
        freeRow(row);
    }
    for (int row = usedRows.back()->row + 1; row <= last; ++row)
        buildRow(row, false);
    for (int row = usedRows.front()->row - 1; row >= first; --row)
        buildRow(row, true);
}

void ZUTableView::updateArtworkForRow(int row, ZUString& key, unsigned char* pixels, int w, int h, bool hasAlpha) {
    ZUTableViewRow* cached = findUsedRow(row);
    // The record may have been given to another row or file since the picture was asked for; the
    // key keeps a late picture off the wrong row.
    if (cached && pixels && cached->artworkKey == key) {
        if (!cached->artworkTexture) cached->artworkTexture = ZUTexture::createTextureWithDefaultDevice(false, scale);
        if (cached->artworkTexture) {
            cached->artworkTexture->scale = scale;
            cached->artworkTexture->initWithOrRefreshData(pixels, w, h, hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR,
                                                          false);
            cached->artworkState = ZUTableViewRow::kArtworkReady;
        }
    }
    delete[] pixels;
}

void ZUTableView::destroyTextures() {
    // This hands the used records to freeRows, so the loop below reaches every record. The cleared
    // pointers and the reset drawn values let a later render create everything again.
    freeAllUsedRows();
    for (ZUTableViewRow* row : freeRows) {
        delete row->drawContext;
        delete row->texture;
        delete row->artworkTexture;
        delete row;
    }
    freeRows.clear();
    delete vScrollContext;
    delete hScrollContext;
    delete vScrollTexture;
    delete hScrollTexture;
    vScrollContext = hScrollContext = nullptr;
    vScrollTexture = hScrollTexture = nullptr;
    vDrawnPos = vDrawnSize = hDrawnPos = hDrawnSize = -2;
}

// ---- frame ----------------------------------------------------------------------------------

void ZUTableView::render(float x, float y, float dt) {
    if (moveClock >= 0) moveClock += dt;
    // The tops must be current before the data size is set, since the total height is their last
    // entry.
    const int count = rowCountForFrame();
    setVerticalDataSize();
    double vSize = 0, vPos = 0, vOffset = 0, hSize = 0, hPos = 0, hOffset = 0;
    vScroller.GetCalculations(vSize, vPos, vOffset);
    hScroller.GetCalculations(hSize, hPos, hOffset);
    vSliderPos = static_cast<float>(vPos);
    vSliderSize = static_cast<float>(vSize);
    hSliderPos = static_cast<float>(hPos);
    hSliderSize = static_cast<float>(hSize);
    horizontalOffset = static_cast<int>(std::lround(hOffset));

    int first = -1, firstOffset = 0, last = -1, lastOffset = 0;
    // floor keeps a small pull above the top negative: -0.5 becomes pixel -1, where a plain cast
    // would give 0. The last pixel in view is height + offset - 1, so a view of 100 at offset 30
    // ends at pixel 129.
    getRowAtPixelFromAllData(static_cast<int>(std::floor(vOffset)), first, firstOffset, 1);
    if (first < 0) first = 0;
    getRowAtPixelFromAllData(static_cast<int>(std::floor(height + vOffset - 1)), last, lastOffset, 1);
    if (count == 0) last = -1;
    firstDisplayedRow = first;
    firstDisplayedRowOffset = firstOffset;
    cacheRowsInterval(first, last);
    if (delegate) delegate->beforeRender(this);
    renderRowsInterval(x, y, horizontalOffset, firstOffset, first, last);

    if (vSliderGrabbed) {
        // The target follows a held slider, so no old target pulls the list away when it is let
        // go.
        targetOffset = vOffset;
    } else if (std::fabs(targetOffset - vOffset) >= 1) {
        // From 0 toward 80 the steps are 10, 18.75 and so on, an eighth of the rest per frame
        // whatever dt is. The last pixel is taken in one step, or the approach would never end.
        double next = vOffset + (targetOffset - vOffset) * kEaseStep;
        if (std::fabs(targetOffset - next) < 1) next = targetOffset;
        setOffset(next);
    }
    // While the pointer is down the list may stay past its ends. Afterwards the target moves to
    // the nearer end, and the easing brings the list back from the next frame on.
    if (!pressed) {
        const double largest = std::max(0.0, static_cast<double>(totalHeight()) - height);
        if (vOffset > largest)
            targetOffset = largest;
        else if (vOffset < 0)
            targetOffset = 0;
    }
    renderScrollerV(x + width - kScrollbarSize, y, dt);
    renderScrollerH(x, y + height - kScrollbarSize, dt);
}

void ZUTableView::renderRowsInterval(float x, float y, int hOffset, int firstOffset, int first, int last) {
    // A positive offset is the gap above the first row while the list is pulled past its top.
    float drawn = static_cast<float>(std::max(0, firstOffset));
    for (int index = first; index <= last && drawn < height; ++index) {
        ZUTableViewRow* row = findUsedRow(index);
        const float rowHeight = static_cast<float>(delegate->rowHeight(index, this));
        float sourceY = 0, visible = rowHeight;
        // With a row of 30 and an offset of -10, drawing starts 10 pixels down in the texture and
        // shows the remaining 20.
        if (index == first && firstOffset < 0) {
            sourceY = static_cast<float>(-firstOffset);
            visible = rowHeight + static_cast<float>(firstOffset);
        } else {
            visible = std::min(rowHeight, static_cast<float>(height) - drawn);
        }
        if (!row) {
            ZULOG("intervals: ERROR - can not find row %d in cache, leaving empty space", index);
        } else if (visible > 0) {
            // Sideways scrolling shifts the source inside the row's texture, while the artwork
            // below is moved on the screen instead.
            if (row->texture)
                row->texture->drawRect(static_cast<float>(hOffset), sourceY, static_cast<float>(width), visible, x,
                                       y + drawn, kBlendPremultiplied, 1, 1, 0, 1, false);
            if (row->artworkState == ZUTableViewRow::kArtworkReady && row->artworkTexture && rowHeight > 0) {
                // The picture is a square as tall as the row, cut like the row.
                const float side = static_cast<float>(row->artworkTexture->getWidth()) / scale;
                // Converts row pixels to picture units: a picture 100 wide on a row of 20 gives 5,
                // so a cut of 10 rows of pixels skips 50 in the picture.
                const float perPixel = side / rowHeight;
                row->artworkTexture->drawRectInRect(0, sourceY * perPixel, side, visible * perPixel,
                                                    x - static_cast<float>(hOffset), y + drawn, rowHeight, visible,
                                                    kBlendAlpha, false, false);
            }
        }
        // A missing row still takes up its height, so the rows after it keep their places.
        drawn += std::max(0.0f, visible);
    }
}

// ---- scrollbars -----------------------------------------------------------------------------

void ZUTableView::renderScrollerV(float x, float y, float dt) {
    renderScroller(true, x, y, dt);
}

void ZUTableView::renderScrollerH(float x, float y, float dt) {
    renderScroller(false, x, y, dt);
}

void ZUTableView::renderScroller(bool vertical, float x, float y, float dt) {
    float& size = vertical ? vSliderSize : hSliderSize;
    const float position = vertical ? vSliderPos : hSliderPos;
    const int track = (vertical ? height : width) - 2;
    if (size >= static_cast<float>(track)) {
        // size refers to the member, so -1 also tells actionPress that there is no bar to grab.
        size = -1;
        return;
    }
    ZUDrawContext*& context = vertical ? vScrollContext : hScrollContext;
    ZUTexture*& texture = vertical ? vScrollTexture : hScrollTexture;
    float& drawnPos = vertical ? vDrawnPos : hDrawnPos;
    float& drawnSize = vertical ? vDrawnSize : hDrawnSize;
    const int w = vertical ? kScrollbarSize : width, h = vertical ? height : kScrollbarSize;
    if (context && (std::lround(context->pixelWidth) != std::lround(w * scale) ||
                    std::lround(context->pixelHeight) != std::lround(h * scale) || context->scale != scale)) {
        delete context;
        context = nullptr;
    }
    if (!context) {
        context = new ZUDrawContext(w, h, scale);
        // No real position or size equals this mark, so a new canvas or texture is drawn below
        // before it is shown.
        drawnPos = drawnSize = -2;
    }
    if (!texture) {
        texture = ZUTexture::createTextureWithDefaultDevice(true, scale);
        drawnPos = drawnSize = -2;
    }
    if (!texture) return;
    if (drawnPos != position || drawnSize != size) {
        drawnPos = position;
        drawnSize = size;
        context->clear();
        context->setPenColor(0.45f, 0.45f, 0.45f, 0.8f);
        context->setFillColor(0.25f, 0.25f, 0.25f, 0.8f);
        context->setPenWidth(1);
        if (vertical)
            context->drawFilledRoundRectWithSize(1, position + 1, 14, size, 4, 1);
        else
            context->drawFilledRoundRectWithSize(position + 1, 1, size, 14, 4, 1);
        texture->scale = scale;
        if (context->isValid())
            texture->initWithOrRefreshData(context->getDataAlwaysInRGBA(false), context->pixelWidth,
                                           context->pixelHeight, ZUPixelFormatBGRA, false);
    }
    if (fadeRate != 0) {
        fadeValue = std::clamp(fadeValue + fadeRate * dt, 0.0f, 1.0f);
        // The rate stops at either end, so the fade rests until the pointer enters or leaves
        // again.
        if (fadeValue <= 0 || fadeValue >= 1) fadeRate = 0;
    }
    if (fadeValue <= 0) return;
    const float alpha = fadeValue < 0.99f ? fadeValue : 1;
    texture->drawRect(0, 0, static_cast<float>(w), static_cast<float>(h), x, y, kBlendPremultiplied, 1, 1, 0, alpha,
                      false);
}

// ---- gestures -------------------------------------------------------------------------------

void ZUTableView::actionPress(float x, float y, int button) {
    pressX = lastX = previousX = x;
    pressY = lastY = previousY = y;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The horizontal bar is tested first and rules out the vertical one, so both are never held at
    // once. Sizes are -1 until a render finds a bar to show, which fails the test.
    hSliderGrabbed =
        hSliderSize > 0 && apartineFloat(x, y, hSliderPos + 2, h - kScrollbarSize, hSliderPos + hSliderSize + 3, h);
    vSliderGrabbed = !hSliderGrabbed && vSliderSize > 0 &&
                     apartineFloat(x, y, w - kScrollbarSize, vSliderPos + 2, w, vSliderPos + vSliderSize + 3);
    hSliderPosAtPress = hSliderPos;
    vSliderPosAtPress = vSliderPos;
    pressed = 1;
    moved = 0;
    // Zero starts the clock that render advances; -1 stops it, and a stopped clock rules out a
    // flick.
    moveClock = lastMoveInterval = vSliderGrabbed ? -1 : 0;
}

void ZUTableView::actionMove(float x, float y) {
    if (hSliderGrabbed) {
        // Slider drags are measured from the press, so the slider keeps its distance to the
        // pointer.
        hScroller.SetSliderPos(hSliderPosAtPress + (x - pressX));
        return;
    }
    if (vSliderGrabbed) {
        vScroller.SetSliderPos(vSliderPosAtPress + (y - pressY));
        return;
    }
    const double delta = lastY - y;
    const double offset = vScroller.GetDataCurrentOffset();
    const double largest = static_cast<double>(totalHeight()) - height;
    // Past an end the list follows at half speed: at offset -20, moving down 10 gives -25. A list
    // shorter than the view has a negative largest offset and always moves this way.
    const double next = (offset > largest || offset < 0) ? offset + 0.5 * delta : offset + delta;
    targetOffset = next;
    setOffset(next);
    previousX = lastX;
    previousY = lastY;
    lastX = x;
    lastY = y;
    // This is the frame time between the last two moves, which the flick divides by; two moves
    // within one frame give 0.
    lastMoveInterval = moveClock;
    moveClock = 0;
    moved = 1;
}

void ZUTableView::actionRelease(float x, float y, int button) {
    if (hSliderGrabbed || vSliderGrabbed) {
        if (vSliderGrabbed) moveClock = -1;
        hSliderGrabbed = vSliderGrabbed = false;
        pressed = 0;
        return;
    }
    if (moved && moveClock >= 0 && moveClock < kFlickWindow) {
        const double interval = std::clamp(lastMoveInterval, kFlickIntervalMin, kFlickIntervalMax);
        // Moving up 8 pixels in 0.01 s puts the target 8 / (8 * 0.01) = 100 pixels further on, and
        // render eases there.
        targetOffset = vScroller.GetDataCurrentOffset() + (previousY - lastY) / (kFlickDivisor * interval);
    }
    pressed = 0;
    moveClock = -1;
    if (x < 0 || x > static_cast<float>(width)) return;
    int row = -1, yInRow = 0;
    getRowAtPixelFromDisplay(static_cast<int>(std::floor(y)), row, yInRow);
    if (row < 0 || !delegate) return;
    // Travel runs from the press to the last move. The two limits exclude each other: 2 pixels
    // make a click, 70 sideways with 5 down a swipe, and 20 neither.
    const float dx = std::fabs(pressX - lastX), dy = std::fabs(pressY - lastY);
    if (dx + dy < kClickTravel) delegate->rowClicked(row, x, static_cast<float>(yInRow), button, this);
    if (dx > kSwipeMinX && dy < kSwipeMaxY) delegate->rowSwiped(row, this);
}

void ZUTableView::actionScrollV(float delta) {
    // Only the target changes; render does the moving. It is set from the current offset, not from
    // an earlier target.
    targetOffset = vScroller.GetDataCurrentOffset() + delta;
}

void ZUTableView::actionScrollH(float delta) {
    // Only rows wider than the view scroll sideways.
    if (dataWidth <= width) return;
    hScroller.SetDataOffset(hScroller.GetDataCurrentOffset() + delta);
    double size = 0, position = 0, offset = 0;
    // Read back from the scroller so that getScrollOffsetH is right before the next frame.
    hScroller.GetCalculations(size, position, offset);
    horizontalOffset = static_cast<int>(std::lround(offset));
}

void ZUTableView::actionEnter() {
    // Only the direction is set; the fade goes on from its present value when the pointer turns
    // back halfway.
    fadeRate = kFadeInRate;
}

void ZUTableView::actionLeave() {
    fadeRate = kFadeOutRate;
}
