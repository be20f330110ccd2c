/*
 * Shows the tracks of a list as a scrolling table in one of two looks: columns under a header, or
 * taller rows with a cover, title, artist and details. ZUTableView scrolls and calls back here for
 * the row count, heights and drawing, and each row is read from the current list as it is drawn. A
 * new list or display mode is only noted by its setter; render takes it up, then draws rows and
 * header. Where viewMutex and columnsLock are both held, viewMutex is taken first. Covers read
 * elsewhere arrive in artworkReplies, which beforeRender empties.
 */
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/CZUParameterList.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "skin/gui_nodes/ZUMenu.h"

#include <wx/listbox.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// One entry of the starting layout, copied into a TZUColumn by initColumns; the maximum width is
// the same for all entries and so is not kept here.
struct DefaultColumn {
    TagFieldTypes field;
    int width;
    int minWidth;
    textAlign align;
    bool canHide;
};

// The columns a table starts with, in order; all visible, at most 300 pixels wide.
constexpr DefaultColumn kDefaultColumns[kTagFieldCount] = {
    {TagNumber, 60, 60, textAlignRight, false}, {TagArtist, 110, 30, textAlignLeft, false},
    {TagTitle, 150, 30, textAlignLeft, false},  {TagTempo, 42, 30, textAlignRight, true},
    {TagTime, 42, 30, textAlignRight, true},    {TagGenre, 73, 30, textAlignLeft, true},
    {TagKey, 60, 30, textAlignLeft, true},      {TagComment, 100, 30, textAlignLeft, true},
    {TagAlbum, 100, 30, textAlignLeft, true},   {TagTrack, 42, 30, textAlignRight, true},
    {TagYear, 42, 30, textAlignRight, true},    {TagFileName, 200, 30, textAlignLeft, true},
};
constexpr int kDefaultMaxWidth = 300;

// The highlight colours a user gives tracks (ids 0 to 6 take entries 1 to 7).
const char* const kHighlightHex[] = {"#ff0000", "#ff9600", "#fff600", "#8aff00", "#00fcff", "#7e02ff", "#ff0297"};

// New-format geometry, in parts of the row height.
constexpr float kTitleFontFactor = 1.1666f;
constexpr float kIconFontFactor = 1.25f;
// Room kept for the icon, in font sizes. It is wider than the icon's own font factor: at font size
// 12 the icon is drawn at 15 and the text beside it gives up 19.2.
constexpr float kIconRoom = 1.6f;

void setColors(ZUDrawContext* dc, const ZUColorFloat& pen, const ZUColorFloat& fill) {
    dc->setPenColor(pen.r, pen.g, pen.b, pen.a);
    dc->setFillColor(fill.r, fill.g, fill.b, fill.a);
}

// The path is built a second time for the stroke, so the outline does not depend on whether fill
// keeps the path.
void fillAndStrokeRect(ZUDrawContext* dc, float x1, float y1, float x2, float y2) {
    dc->drawFilledRect(x1, y1, x2, y2, 1);
    dc->fill();
    dc->drawFilledRect(x1, y1, x2, y2, 1);
    dc->stroke();
}

ZUString decimal(int value) {
    ZUString text;
    text.printf(ZUString("%d"), value);
    return text;
}

// A track whose file does not play: the sign in its row, and its reason in place of its details.
constexpr const char* kUnplayableIcon = "\u26A0";

// Status 0 means no icon, and the caller tests for it first; here it would fall to the question
// mark like an unknown status.
const char* offlineIcon(int status) {
    switch (status) {
        case 1:
            return "\u25BD";
        case 2:
            return "\u2713";
        case 3:
            return "\u25B3";
        case 4:
            return "\u2601";
        case 5:
            return "\u2193";
        default:
            return "?";
    }
}

}  // namespace

// The highlight colours and columns are set up first, since a later refresh fills in only part of
// the colours and none of the columns. refreshCoordinates(nullptr) returns before it makes the
// table view, so tableView stays null until the skin passes attributes, and the other methods have
// to test for it.
ZUNodePlaylist::ZUNodePlaylist(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    for (ZUColorFloat& color : highlightColors)
        color = textColor;
    for (int i = 0; i < 7; ++i)
        highlightColors[i + 1] = decodeColorStr2(kHighlightHex[i]);
    {
        ZUExclusiveLock guard(columnsLock);
        initColumns();
    }
    setDoubleClickAllowed(true);
    refreshCoordinates(nullptr);
}

ZUNodePlaylist::~ZUNodePlaylist() {
    delete tableView;
    delete contextMenu;
    delete sortMenu;
    delete headerMenu;
    delete headerTexture;
    delete headerContext;
    // A read under way must not answer into the queue that goes now.
    ZUArtworkCache::forgetReplyQueue(&artworkReplies);
    TArtworkReply* reply = nullptr;
    // With the queue forgotten by the cache, what is left in it has no other reader and is freed
    // here.
    while (artworkReplies.try_dequeue(reply))
        delete reply;
}

// ---- columns --------------------------------------------------------------------------------

void ZUNodePlaylist::initColumns() {
    columns.clear();
    for (const DefaultColumn& d : kDefaultColumns) {
        TZUColumn column;
        // The text ids of the column names must follow txt_tag_no in the same order as the tag
        // fields; a field put in the middle of one and not the other shifts the names after it.
        column.name = getTextName(static_cast<int>(txt_tag_no) + static_cast<int>(d.field));
        column.field = d.field;
        column.canHide = d.canHide;
        column.width = d.width;
        column.minWidth = d.minWidth;
        column.maxWidth = kDefaultMaxWidth;
        column.align = d.align;
        columns.push_back(column);
    }
    recomputeTotalWidthLocked();
}

// Needs columnsLock held exclusively by the caller, as it writes totalWidth. Hidden columns do not
// count; the starting columns, all shown, add up to 1021.
void ZUNodePlaylist::recomputeTotalWidthLocked() {
    int sum = 0;
    for (const TZUColumn& column : columns)
        if (column.visible) sum += column.width;
    totalWidth = sum;
}

int ZUNodePlaylist::getTotalWidth() {
    ZUSharedLock guard(columnsLock);
    return totalWidth;
}

// Gives a copy, so the caller can go through it without the lock while columns are moved or
// resized.
std::vector<TZUColumn> ZUNodePlaylist::getColumns() {
    ZUSharedLock guard(columnsLock);
    return columns;
}

// Turns a place among the shown columns into an index into columns, or -1 when there are not that
// many. With the second of three columns hidden, visible index 1 gives 2. It takes no lock itself,
// because resizeColumn calls it with columnsLock already held.
int ZUNodePlaylist::visibleColumnIndexToAll(int visibleIndex) const {
    int seen = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].visible) continue;
        if (seen++ == visibleIndex) return static_cast<int>(i);
    }
    return -1;
}

void ZUNodePlaylist::setVisibleColumn(int index, bool visible) {
    ZUExclusiveLock guard(columnsLock);
    if (index < 0 || index >= static_cast<int>(columns.size())) return;
    TZUColumn& column = columns[static_cast<size_t>(index)];
    // Without this return, setting the same state twice would add or subtract the width twice and
    // totalWidth would no longer match the columns.
    if (column.visible == visible) return;
    column.visible = visible;
    totalWidth += visible ? column.width : -column.width;
    columnsChanged = true;
}

// Swaps a column with its direct neighbour. The index counts hidden columns too, so a swap with a
// hidden one changes nothing on the screen. Returns false for a bad index or at either end.
bool ZUNodePlaylist::moveColumn(int index, bool left) {
    {
        ZUExclusiveLock guard(columnsLock);
        const int count = static_cast<int>(columns.size());
        const int target = left ? index - 1 : index + 1;
        if (index < 0 || index >= count || target < 0 || target >= count) return false;
        std::swap(columns[static_cast<size_t>(index)], columns[static_cast<size_t>(target)]);
        columnsChanged = true;
        headerMenuStale = true;
    }
    // Taken only after columnsLock is released: render holds viewMutex and then asks for
    // columnsLock, so holding them the other way round here could deadlock.
    ViewGuard view(viewMutex);
    if (tableView) tableView->refreshWholeData(0);
    return true;
}

bool ZUNodePlaylist::moveColumnAndUpdateListBox(int index, bool left, wxListBox* box) {
    if (!box || !moveColumn(index, left)) return false;
    populateListBox_HeaderColumns(box);
    // Refilling the box drops its selection, so the moved column is selected again at its new
    // place. Hidden columns are in the box as well, which keeps its rows equal to column indexes.
    box->SetSelection(left ? index - 1 : index + 1);
    return true;
}

void ZUNodePlaylist::populateListBox_HeaderColumns(wxListBox* box) {
    if (!box) return;
    box->Clear();
    ZUSharedLock guard(columnsLock);
    for (const TZUColumn& column : columns)
        box->Append(column.name.toWx());
}

// Finds what a header position x stands for: column is the shown column under it, resize the shown
// column whose right edge is within the grip, each -1 if none. With widths 60 and 110 and no
// scrolling, x = 60 gives column 1 but resize 0, as that edge belongs to the first column. With no
// column hit, field still reads TagNumber, so callers must look at column first.
void ZUNodePlaylist::getColumnToResizeOrSort(float x, int& column, int& resize, TagFieldTypes* field, int* width) {
    column = resize = -1;
    if (field) *field = TagNumber;
    if (width) *width = 0;
    ZUSharedLock guard(columnsLock);
    // Starts left of the view by the scrolled distance, so the edges are in the same coordinates
    // as x.
    float right = tableView ? -static_cast<float>(tableView->getScrollOffsetH()) : 0;
    int visibleIndex = 0;
    for (const TZUColumn& c : columns) {
        if (!c.visible) continue;
        right += static_cast<float>(c.width);
        if (column < 0 && right > x) {
            column = visibleIndex;
            if (field) *field = c.field;
        }
        // There is no break after a hit: if two edges are within reach, the one further right
        // wins, and its width is the one handed back.
        if (std::fabs(right - x) < kResizeGrip) {
            resize = visibleIndex;
            if (width) *width = c.width;
        }
        ++visibleIndex;
    }
}

void ZUNodePlaylist::resizeColumn(int visibleIndex, int newWidth) {
    ZUExclusiveLock guard(columnsLock);
    const int index = visibleColumnIndexToAll(visibleIndex);
    if (index < 0) return;
    TZUColumn& column = columns[static_cast<size_t>(index)];
    // std::clamp needs its lower bound not above its upper one, hence the inner max. A column with
    // limits 60 and 300 turns 20 into 60 and 500 into 300.
    column.width = std::clamp(newWidth, column.minWidth, std::max(column.minWidth, column.maxWidth));
    columnsChanged = true;
    recomputeTotalWidthLocked();
}

// ---- skin and sizes -------------------------------------------------------------------------

void ZUNodePlaylist::refreshCoordinates(CZUParameterList* attributes) {
    ZUDrawNode::refreshCoordinates(attributes);
    if (!attributes) return;
    // The lock is taken again inside updateTableViewSize and adjustFont, so viewMutex has to stay
    // one that the same thread can lock repeatedly.
    ViewGuard view(viewMutex);
    if (!tableView)
        tableView =
            new ZUTableView(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)), this, scale);
    updateTableViewSize();
    textColor = attributes->GetColorFloat("fontcolor", nullptr);
    // Falls back to the text colour just read, so the order of these two lines matters.
    sortColor = attributes->GetColorFloat("fontcolorsort", &textColor);
    ZUColorFloat grey = decodeColorStr2("#707070");
    playedColor = attributes->GetColorFloat("fontcolorloaded", &grey);
    cursorColor = attributes->GetColorFloat("cursorcolor", nullptr);
    focusedCursorColor = attributes->GetColorFloat("cursorcoloractive", nullptr);
    ZUColorFloat odd = decodeColorStr2("#000000"), even = decodeColorStr2("#191919");
    oddRowColor = attributes->GetColorFloat("linecolor1", &odd);
    evenRowColor = attributes->GetColorFloat("linecolor2", &even);
    // Entry 0 and those from 8 on follow the skin's text colour; entries 1 to 7 are the fixed
    // colours set in the constructor and stay as they are.
    highlightColors[0] = textColor;
    for (int i = 8; i < kHighlightColors; ++i)
        highlightColors[i] = textColor;
    fontName = attributes->GetStr("fontname", ZUString("Arial"));
    // The base sizes keep the skin's values unscaled. adjustFont works from them each time, so
    // repeated steps do not pile up rounding.
    baseFontSize = fontSize = attributes->GetFloat("fontsize", kDefaultFontSize);
    int lineSize = attributes->GetInt("linesize", kDefaultRowHeight);
    if (lineSize <= 9) lineSize = 10;
    baseRowHeight = rowHeightPx = lineSize;
    headerHeight = static_cast<int>(std::lrintf(static_cast<float>(rowHeightPx) * kHeaderShare));
    columnsChanged = true;
    headerMenuStale = true;
    // Applies the font step in force before the refresh to the new base sizes, which must be set
    // by now.
    adjustFont(fontStep, false);
}

// Sets the font step, or moves it when relative; a step of 0 goes back to the skin's size in both
// cases. Each step is a tenth of the base: step 2 gives factor 1.2, and a row height of 42 becomes
// 50 after truncation. Step -10 would give size zero, so kMaxFontStep must stay below 10.
void ZUNodePlaylist::adjustFont(int step, bool relative) {
    ViewGuard view(viewMutex);
    int next = relative ? step + fontStep : step;
    if (step == 0) next = 0;
    fontStep = std::clamp(next, -kMaxFontStep, kMaxFontStep);
    const float factor = static_cast<float>(fontStep + 10) / 10.0f;
    fontSize = baseFontSize * factor;
    rowHeightPx = static_cast<int>(static_cast<float>(baseRowHeight) * factor);
    headerHeight = static_cast<int>(std::lrintf(static_cast<float>(rowHeightPx) * kHeaderShare));
    columnsChanged = true;
    updateTableViewSize();
    if (tableView) tableView->refreshWholeData(0);
}

void ZUNodePlaylist::updateTableViewSize() {
    ViewGuard view(viewMutex);
    if (!tableView) return;
    const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    // In the list format the header takes its height from the top of the node, and the view may
    // scroll sideways over the sum of the column widths. getTotalWidth locks columnsLock, so this
    // must not be called with that lock held.
    if (drawnDisplayMode == kDisplayListFormat)
        tableView->changeSize(w, h - headerHeight, getTotalWidth(), scale);
    else
        tableView->changeSize(w, h, -1, scale);
    tableView->refreshWholeData(0);
}

// Only notes the wish; render compares it with drawnDisplayMode and does the switch, so that rows,
// header and view size change in the same pass.
void ZUNodePlaylist::setDisplayMode(int mode) {
    requestedDisplayMode = mode;
}

void ZUNodePlaylist::setDrawMode(int mode) {
    if (mode == drawMode) return;
    drawMode = mode;
    ViewGuard view(viewMutex);
    if (tableView) tableView->refreshWholeData(0);
}

// ---- lists ----------------------------------------------------------------------------------

void ZUNodePlaylist::changeList(ZUList* newList) {
    // The list is stored before the flag is raised, so whoever sees the flag finds this list or a
    // newer one.
    pendingList = newList;
    listChanged = true;
}

void ZUNodePlaylist::takePendingList() {
    ViewGuard view(viewMutex);
    // The flag is lowered before the list is read. If changeList comes in between, the newer list
    // is taken now and the flag stays up, which costs one more refresh but loses nothing.
    if (!listChanged.exchange(false)) return;
    currentList = pendingList.load();
    if (tableView) tableView->refreshWholeData(1);
}

// render returns early for a hidden node and would leave a pending list waiting; this takes it
// without drawing.
void ZUNodePlaylist::forceInitWhenNotVisible() {
    takePendingList();
}

// Moves the cursor by delta rows, held within the list: from row 8 of 10, a delta of 5 ends at row
// 9. 100 and -100 are not distances but mean the last and first row. Other values beyond 99 either
// way put the cursor on the first row, and only if there is none yet.
void ZUNodePlaylist::moveCursor(int delta) {
    ZUList* const list = currentList.load();
    if (!list) return;
    const int count = list->getCount();
    if (count <= 0) return;
    const int cursor = list->getMainCursor();
    int row;
    if (delta == 100) {
        row = count - 1;
    } else if (delta == -100) {
        row = 0;
    } else if (delta > 99 || delta < -99) {
        if (cursor >= 0) return;
        row = 0;
    } else {
        row = std::clamp(cursor + delta, 0, count - 1);
    }
    list->setMainCursor(row, false, true);
    ViewGuard view(viewMutex);
    if (tableView) tableView->makeRowVisible(row);
}

// Works on the whole library behind the current list, after the user agrees. 0 is returned for no
// list and for a refusal as well as for nothing removed.
int ZUNodePlaylist::removeDeadFiles() {
    ZUList* const list = currentList.load();
    if (!list) return 0;
    if (!showConfirmationDialog(getTextName(txt_confirm_remove_dead_files), getTextName(txt_continue_question)))
        return 0;
    const int removed = list->library()->removeDeadFiles();
    showMessageDialog(formatLanguageText(getTextName(txt_deadfiles_removed), "%d", removed), ZUString());
    return removed;
}

void ZUNodePlaylist::physicallyRemoveFiles() {
    ZUList* const list = currentList.load();
    if (!list) return;
    if (!showConfirmationDialog(getTextName(txt_confirm_physicalremove), ZUString())) return;
    list->remove(-1, 1, true);
}

// ---- frame ----------------------------------------------------------------------------------

void ZUNodePlaylist::render(double dt) {
    if (!shown || !mainTexture()) return;
    ViewGuard view(viewMutex);
    // Comes before currentList is read, so a newly given list is drawn in this same pass.
    takePendingList();
    ZUList* const list = currentList.load();
    if (tableView) {
        // The refresh comes before the scroll, so the cursor's row is looked for in the list's
        // present rows.
        if (list && list->needsRefresh()) tableView->refreshWholeData(0);
        if (list && list->needsScrollToCursor()) tableView->makeRowVisible(list->getMainCursor());
        const int requested = requestedDisplayMode.load();
        // The view's data width is never below its width: columns narrower than the table in
        // all must not resize (and redraw) the view on every frame.
        const int dataWidth = std::max(getTotalWidth(), tableView->getWidth());
        if (requested != drawnDisplayMode ||
            (drawnDisplayMode == kDisplayListFormat && dataWidth != tableView->getDataWidth())) {
            drawnDisplayMode = requested;
            columnsChanged = true;
            updateTableViewSize();
        }
        if (drawnDisplayMode == kDisplayListFormat) {
            tableView->render(posX, posY + static_cast<float>(headerHeight), static_cast<float>(dt));
            drawColumnsHeader();
        } else {
            tableView->render(posX, posY, static_cast<float>(dt));
        }
    }
    ZUDrawNode::render(dt);
}

void ZUNodePlaylist::destroyTexture() {
    ZUDrawNode::destroyTexture();
    ViewGuard view(viewMutex);
    if (tableView) tableView->destroyTextures();
    delete headerTexture;
    headerTexture = nullptr;
    delete headerContext;
    headerContext = nullptr;
    // The new header texture starts empty, so the header must be painted again.
    columnsChanged = true;
}

void ZUNodePlaylist::drawColumnsHeader() {
    const int total = getTotalWidth();
    if (total <= 0 || headerHeight <= 0) return;
    // The bitmap is measured in pixels: 1021 units at scale 2 need 2042. A changed column width,
    // row height or scale therefore calls for a new context.
    if (headerContext &&
        (headerContext->scale != scale || headerContext->pixelWidth != static_cast<int>(std::lround(total * scale)) ||
         headerContext->pixelHeight != static_cast<int>(std::lround(headerHeight * scale)))) {
        delete headerContext;
        headerContext = nullptr;
    }
    if (!headerContext) {
        headerContext = new ZUDrawContext(total, headerHeight, scale);
        columnsChanged = true;
    }
    if (!headerTexture) {
        headerTexture = ZUTexture::createTextureWithDefaultDevice(true, scale);
        columnsChanged = true;
    }
    // Leaves before the flag below is lowered, so the painting is still due when a texture can be
    // made.
    if (!headerTexture) return;
    // Lowered before the columns are read: a change made after the read raises it again and is
    // painted in the next pass.
    if (columnsChanged.exchange(false)) {
        ZUDrawContext* dc = headerContext;
        dc->clear();
        dc->setFontColor(textColor.r, textColor.g, textColor.b, textColor.a);
        setColors(dc, playedColor, oddRowColor);
        dc->setPenWidth(1);
        ZUSharedLock guard(columnsLock);
        float x = 0;
        for (const TZUColumn& column : columns) {
            if (!column.visible) continue;
            const float w = static_cast<float>(column.width);
            dc->drawFilledRectWithSize(x, 1, w - 1, static_cast<float>(headerHeight - 2), 1);
            dc->fill();
            dc->drawFilledRectWithSize(x, 1, w - 1, static_cast<float>(headerHeight - 2), 1);
            dc->stroke();
            // The text keeps 4 units free at either side, and the rows use the same margin, so
            // titles and values line up.
            dc->drawText(x + 4, 0, column.name, fontName, fontSize, textStylePlain, column.align, column.width - 8,
                         headerHeight);
            x += w;
        }
        if (dc->isValid()) {
            headerTexture->scale = scale;
            headerTexture->initWithOrRefreshData(dc->getDataAlwaysInRGBA(false), dc->pixelWidth, dc->pixelHeight,
                                                 ZUPixelFormatBGRA, false);
        }
    }
    const float offset = tableView ? static_cast<float>(tableView->getScrollOffsetH()) : 0;
    // Shows just the part scrolled into view and stops at the last column: a node 400 wide,
    // scrolled by 700 over 1021, draws 321.
    const float shownWidth = std::min(width, static_cast<float>(total) - offset);
    if (shownWidth > 0)
        headerTexture->drawRect(offset, 0, shownWidth, static_cast<float>(headerHeight), posX, posY,
                                kBlendPremultiplied, 1, 1, 0, 1, false);
}

// ---- rows -----------------------------------------------------------------------------------

int ZUNodePlaylist::numberOfRows(ZUTableView*) {
    ZUList* const list = currentList.load();
    return list ? list->getCount() : 0;
}

int ZUNodePlaylist::rowHeight(int, ZUTableView*) {
    // In the list format a row is as high as the header, not as the row height of the skin, which
    // belongs to the other look.
    return drawnDisplayMode == kDisplayListFormat ? headerHeight : rowHeightPx;
}

void ZUNodePlaylist::drawRow(ZUTableViewRow* row, ZUTableView*) {
    if (!row->drawContext) return;
    if (drawnDisplayMode == kDisplayListFormat)
        drawRowListFormat(row);
    else
        drawRowNewFormat(row);
}

const ZUColorFloat& ZUNodePlaylist::highlightColor(int highlightId) const {
    // Id -1 gives entry 0, the plain text colour, and ids outside the table are held to its first
    // or last entry.
    return highlightColors[std::clamp(highlightId + 1, 0, kHighlightColors - 1)];
}

void ZUNodePlaylist::drawRowListFormat(ZUTableViewRow* row) {
    ZUList* const list = currentList.load();
    ZUDrawContext* dc = row->drawContext;
    const float w = static_cast<float>(row->width), h = static_cast<float>(row->height);
    const ZUColorFloat& background = (row->row % 2) ? oddRowColor : evenRowColor;
    setColors(dc, background, background);
    dc->setPenWidth(1);
    // The half unit beyond each side lets the background cover the row up to its edges.
    fillAndStrokeRect(dc, -0.5f, -0.5f, w + 0.5f, h + 0.5f);

    TZUListTrack entry;
    TZUDatabaseTrack track;
    // The background is already painted, so a row whose data cannot be read shows as an empty
    // stripe and not as old content.
    if (!list || !list->getRowData(row->row, &entry) || !list->library()->getTrackIdData(entry.trackId, &track)) return;
    const bool marked = entry.selected || row->row == list->getMainCursor();
    if (marked) {
        const ZUColorFloat& outline = keyboardFocus ? focusedCursorColor : cursorColor;
        dc->setPenColor(outline.r, outline.g, outline.b, outline.a);
        dc->drawRectWithSize(0, 0, w, h);
        dc->stroke();
    }
    const int sortField = list->getSortField();
    float x = 0;
    bool firstColumn = true;
    ZUSharedLock guard(columnsLock);
    for (const TZUColumn& column : columns) {
        if (!column.visible) continue;
        // Having been played outranks the sorted column, which in turn outranks the user's
        // highlight colour.
        const ZUColorFloat& color = track.playedSinceStartup    ? playedColor
                                    : column.field == sortField ? sortColor
                                                                : highlightColor(track.highlightId);
        dc->setFontColor(color.r, color.g, color.b, color.a);
        // The number column shows the place in this list, counted from 1, not a tag of the track.
        ZUString text = column.field == TagNumber ? decimal(row->row + 1)
                        : column.field == TagKey  ? ZUDatabase::shownKey(track)
                                                  : track.tags[column.field];
        if (column.field == TagTitle && !track.unreadable.isEmpty())
            text = ZUString(kUnplayableIcon) + ZUString(" ") + text;
        else if (column.field == TagTitle && track.lostMs > 0)
            text = ZUString(kUnplayableIcon) + ZUString(" ") + text + ZUString(" (") +
                   ZUDatabase::lengthText(track.lostMs) + ZUString(" lost)");
        dc->drawText(x + 4, 0, text, fontName, fontSize, textStylePlain, column.align, column.width - 8, row->height);
        // Marked rows go without separators, which would be drawn across the outline.
        if (!firstColumn && !marked) {
            dc->setPenColor(playedColor.r, playedColor.g, playedColor.b, playedColor.a);
            dc->drawLine(x, -0.5f, x, h);
            dc->stroke();
        }
        firstColumn = false;
        x += static_cast<float>(column.width);
    }
    // This look shows no cover. The state keeps drawRowNewFormat's test from asking for one, and
    // rowFreed cancels nothing while artworkKey is empty.
    row->artworkState = ZUTableViewRow::kArtworkRequested;
}

void ZUNodePlaylist::drawRowNewFormat(ZUTableViewRow* row) {
    ZUList* const list = currentList.load();
    ZUDrawContext* dc = row->drawContext;
    const int hi = row->height;
    const float w = static_cast<float>(row->width), h = static_cast<float>(hi);
    const ZUColorFloat& background = (row->row % 2) ? oddRowColor : evenRowColor;
    setColors(dc, background, background);
    dc->setPenWidth(1);
    fillAndStrokeRect(dc, -0.5f, -0.5f, w + 0.5f, h + 0.5f);

    TZUListTrack entry;
    TZUDatabaseTrack track;
    if (!list || !list->getRowData(row->row, &entry) || !list->library()->getTrackIdData(entry.trackId, &track)) return;
    if (entry.selected || row->row == list->getMainCursor()) {
        const ZUColorFloat& outline = keyboardFocus ? focusedCursorColor : cursorColor;
        dc->setPenColor(outline.r, outline.g, outline.b, outline.a);
        dc->drawRectWithSize(0, 0, w, h);
        dc->stroke();
    }
    const ZUColorFloat& plain = track.playedSinceStartup ? playedColor : highlightColor(track.highlightId);
    const ZUColorFloat& emphasis = track.playedSinceStartup ? playedColor : sortColor;
    const int sortField = list->getSortField();
    auto useColor = [&](bool emphasised) {
        const ZUColorFloat& c = emphasised ? emphasis : plain;
        dc->setFontColor(c.r, c.g, c.b, c.a);
    };
    // The layout grows with the row height: at 42 the side margin m is 8, the top margin k is 5,
    // the text starts at 48, right of the cover, and the text box is 32 high.
    const float m = 8.0f * h / 42.0f, k = 5.0f * h / 42.0f;
    const float left = static_cast<float>(std::lrintf(1.15f * h));
    const float boxY = k;
    const int boxH = static_cast<int>(h - 2 * k);
    const float half = w / 2;

    useColor(false);
    dc->drawText(0, boxY, decimal(row->row + 1), fontName, fontSize, textStylePlain, textAlignRight,
                 static_cast<int>(std::lrint(0.93 * h)), boxH);

    const ZUString& title = track.tags[TagTitle];
    const float titleSize = fontSize * kTitleFontFactor;
    float measured = 0, measuredH = 0;
    ZUDrawContext::measureTextStatic(title, fontName, titleSize, textStylePlain, measured, measuredH, 1);
    // The title gets the width it needs plus 2, up to two thirds of the row less a margin. In a
    // row 600 wide and 42 high, a title measuring 200 gets 202 and one measuring 500 gets 392.
    const float titleBox = measured > 0 ? std::min(measured + 2, w * 2 / 3 - m) : half - m;
    useColor(sortField == TagTitle);
    // Texts longer than their box end at a whole character: a side list is narrow.
    auto drawFitted = [&](float x, const ZUString& text, float size, textStyle style, textAlign align, int box) {
        dc->drawText(x, boxY, dc->fitText(text, fontName, size, style, box), fontName, size, style, align, box, boxH);
    };
    drawFitted(left, title, titleSize, textStylePlain, textAlignTopLeft, static_cast<int>(titleBox));
    useColor(sortField == TagArtist);
    drawFitted(left, track.tags[TagArtist], fontSize, textStyleBold, textAlignBottomLeft, static_cast<int>(half - m));

    // The right-hand box: when and by whom the row was added, else album, year and genre.
    const float n = w - titleBox - 2 * m - left;
    const float rightX = w - n - m;
    ZUString info;
    bool infoEmphasis = false;
    if (list->getType() == kHistoryListType && entry.timeAdded > 0) {
        const time_t added = static_cast<time_t>(entry.timeAdded);
        std::tm local{};
        char when[128] = {};
        // localtime_r writes to the local struct, not to a shared one; if it fails, the date stays
        // empty.
        if (localtime_r(&added, &local)) std::strftime(when, sizeof(when), "%c", &local);
        info = ZUString("loaded on ") + ZUString(when);
    } else if (!entry.singerName.isEmpty()) {
        info = ZUString("Singer: ") + entry.singerName;
    } else {
        // Builds for example "Album (1999) | Genre"; the bar is left out when the genre stands
        // alone.
        info = track.tags[TagAlbum];
        if (!track.tags[TagYear].isEmpty()) info += ZUString(" (") + track.tags[TagYear] + ZUString(")");
        if (info.isEmpty())
            info = track.tags[TagGenre];
        else if (!track.tags[TagGenre].isEmpty())
            info += ZUString(" | ") + track.tags[TagGenre];
        infoEmphasis = sortField == TagAlbum || sortField == TagGenre;
    }
    const bool unplayable = !track.unreadable.isEmpty();
    // A song that plays in part says how much is lost, as one that does not play says why.
    const bool marked = unplayable || track.lostMs > 0;
    if (marked) {
        info = unplayable ? track.unreadable : ZUDatabase::lossText(track);
        infoEmphasis = false;
    }
    float infoWidth = n;
    // The unplayable sign takes the place of the offline icon when both apply. The icon is aligned
    // right in the full box, so the text's box is shortened by the icon's room and ends before it.
    if (track.offlineStatus != 0 || marked) {
        useColor(false);
        const char* icon = marked ? kUnplayableIcon : offlineIcon(track.offlineStatus);
        dc->drawText(rightX, boxY, ZUString(icon), fontName, fontSize * kIconFontFactor, textStylePlain,
                     textAlignTopRight, static_cast<int>(n), boxH);
        infoWidth -= kIconRoom * fontSize;
    }
    useColor(infoEmphasis);
    drawFitted(rightX, info, fontSize, textStylePlain, textAlignTopRight, static_cast<int>(infoWidth));

    // Bottom right: key, length and tempo.
    ZUString facts = ZUDatabase::shownKey(track);
    if (facts.isEmpty())
        facts = track.tags[TagTime];
    else if (!track.tags[TagTime].isEmpty())
        facts += ZUString(" - ") + track.tags[TagTime];
    if (facts.isEmpty())
        facts = track.tags[TagTempo];
    else if (!track.tags[TagTempo].isEmpty())
        facts += ZUString(" - ") + track.tags[TagTempo] + ZUString(" BPM");
    useColor(sortField == TagTempo || sortField == TagTime || sortField == TagKey);
    // This box ends at w - m, the same right edge as the box above it.
    drawFitted(m + half + left, facts, fontSize, textStyleBold, textAlignBottomRight,
               static_cast<int>(half - 2 * m - left));

    // Asked only in the initial state, so redrawing a row that waits for its cover or has it sends
    // no second request.
    if (row->artworkState == ZUTableViewRow::kArtworkNone)
        requestArtwork(row, track.tags[TagFileName], track.imageAddress);
}

// A cache set on this node goes before the installed one. The result can be null, and both callers
// test for it.
ZUArtworkCache* ZUNodePlaylist::cache() {
    return artworkCache ? artworkCache : installedArtworkCache();
}

void ZUNodePlaylist::requestArtwork(ZUTableViewRow* row, const ZUString& path, const ZUString& address) {
    const int side = static_cast<int>(kArtworkSide * scale);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    bool alpha = false;
    // Kept before the request is sent, as rowFreed needs it to cancel.
    row->artworkKey = path;
    ZUArtworkCache* covers = cache();
    if (!covers) return;
    // False means the cover is not at hand: the answer comes later through artworkReplies.
    // Otherwise the pixels belong to this method, which uploads and then frees them.
    if (!covers->getArtworkOrSendRequest(path, address, row->row, &artworkReplies, &pixels, &w, &h, &alpha, side,
                                         side)) {
        row->artworkState = ZUTableViewRow::kArtworkRequested;
        return;
    }
    if (!row->artworkTexture) row->artworkTexture = ZUTexture::createTextureWithDefaultDevice(false, scale);
    if (row->artworkTexture) {
        row->artworkTexture->scale = scale;
        row->artworkTexture->initWithOrRefreshData(pixels, w, h, alpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false);
    }
    delete[] pixels;
    row->artworkState = ZUTableViewRow::kArtworkReady;
}

void ZUNodePlaylist::beforeRender(ZUTableView* view) {
    // A list filled page by page hears each time its last row comes into view.
    if (ZUList* list = currentList.load()) {
        const int count = list->getCount();
        const bool lastShown = count > 0 && view->findUsedRow(count - 1) != nullptr;
        // Asks only at the moment the last row appears, not in each pass while it stays. Once
        // further rows have moved the last one out of view, the flag falls and the next arrival
        // asks again.
        if (lastShown && !lastRowShown) list->askForMoreRows();
        lastRowShown = lastShown;
    }
    TArtworkReply* reply = nullptr;
    while (artworkReplies.try_dequeue(reply)) {
        // Both the id and the path are passed, so the view can check them against the row it holds
        // now.
        view->updateArtworkForRow(reply->id, reply->path, reply->pixels, reply->pixelWidth, reply->pixelHeight,
                                  reply->hasAlpha);
        reply->pixels = nullptr;  // the view freed them
        delete reply;
    }
}

// Withdraws the request of a row that goes before its cover came. Path, row, queue and side length
// are given as in requestArtwork, so the cache can find that request; a change to the side there
// must be made here too.
void ZUNodePlaylist::rowFreed(ZUTableViewRow* row, ZUTableView*) {
    if (row->artworkState != ZUTableViewRow::kArtworkRequested || row->artworkKey.isEmpty()) return;
    const int side = static_cast<int>(kArtworkSide * scale);
    if (ZUArtworkCache* covers = cache()) covers->cancelRequest(row->artworkKey, row->row, &artworkReplies, side, side);
}

void ZUNodePlaylist::rowClicked(int row, float x, float y, int, ZUTableView*) {
    ZUList* const list = currentList.load();
    // The cursor moves first, so the click handler already finds the clicked row as the main
    // cursor.
    if (list) list->setMainCursor(row, false, true);
    if (rowClickHandler) rowClickHandler(row, x, y, this);
}

void ZUNodePlaylist::rowSwiped(int row, ZUTableView*) {
    ZULOG("ZUNodePlaylist::rowSwiped - row=%d", row);
}
