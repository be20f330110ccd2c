/*
 * Turns pointer positions into cells and draws the matrix from them. Mouse events store the
 * pointer's place and the pressed cell, and render works both back into rows and columns with the
 * cell size of that moment, so a refresh that changes the grid needs no conversion. A click does
 * not switch a cell on or off: it records the pressed cell and tells the cell handler, and setCell
 * is what changes a state. Scripts take the same path through clickOnCell, which differs from a
 * mouse press in refusing cells outside the grid.
 */
#include "skin/gui_nodes/ZUNodeGrid.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {

// The cell index of a coordinate, -1 for a negative one.
int cellIndex(float coordinate, float cellSize) {
    // A negative coordinate stands for no pointer, so it must not reach the division. With cells
    // 10 wide, 37 gives cell 3, and the far edge of a 16-column grid, 160, gives 16, one past the
    // last.
    if (coordinate < 0 || cellSize <= 0) return -1;
    return static_cast<int>(std::floor(coordinate / cellSize));
}
}  // namespace

ZUNodeGrid::ZUNodeGrid(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    // The call with no list ends before the grid settings are read, so they keep the defaults of
    // their declarations until the skin's attributes arrive.
    refreshCoordinates(nullptr);
}

void ZUNodeGrid::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (!list) return;
    // The cell array holds 32 x 32 cells: larger settings are limited to it.
    rows = std::clamp(list->GetInt("totalrows", 2), 1, kMaxCells);
    columns = std::clamp(list->GetInt("totalcolumns", 2), 1, kMaxCells);
    cellOverX = list->GetFloat("celloverx", 0);
    cellOverY = list->GetFloat("cellovery", 0);
    cellOverW = list->GetFloat("celloverw", 0);
    cellOverH = list->GetFloat("celloverh", 0);
    cellOverOffsetX = list->GetFloat("celloveroffsetx", 0);
    cellOverOffsetY = list->GetFloat("celloveroffsety", 0);
    cellOverSpaceX = list->GetFloat("celloverspacex", 0);
    cellOverSpaceY = list->GetFloat("celloverspacey", 0);
    // The sprite sizes default to 0, so a skin that names no highlight gets none, and render then
    // marks the hovered cell with the selected image instead.
    hasHighlight = cellOverW > 1 && cellOverH > 1 && cellOverX > -1 && cellOverY > -1;
}

void ZUNodeGrid::setCell(int row, int column, bool on, bool notify) {
    if (!inside(row, column)) return;
    // The row stride is kMaxCells whatever the column count, so row 2, column 3 is at index 67 in
    // every grid and a new column count does not shift the stored states. The handler is told even
    // when the state stays the same.
    cells[row * kMaxCells + column].store(on ? 1 : 0, std::memory_order_relaxed);
    if (notify && cellHandler) cellHandler(row, handlerParam, column, this);
}

bool ZUNodeGrid::getCell(int row, int column) const {
    return inside(row, column) && cells[row * kMaxCells + column].load(std::memory_order_relaxed) != 0;
}

void ZUNodeGrid::clickOnCell(int row, int column) {
    if (!inside(row, column)) return;
    // Recorded before the handler runs, so a handler that asks for the pressed row and column gets
    // this cell.
    press(row, column);
    if (cellHandler) cellHandler(row, handlerParam, column, this);
}

void ZUNodeGrid::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    const float cw = cellWidth(), ch = cellHeight();
    // One load gives both coordinates, so row and column come from the same mouse event.
    const Point pointer = hover.load(std::memory_order_relaxed);
    const int hoverColumn = cellIndex(pointer.x, cw), hoverRow = cellIndex(pointer.y, ch);
    // Cells outside the grid (left from a larger one before the skin changed) stay undrawn.
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const bool hovered = row == hoverRow && column == hoverColumn && !hasHighlight;
            if (!cells[row * kMaxCells + column].load(std::memory_order_relaxed) && !hovered) continue;
            const float dx = static_cast<float>(column) * cw, dy = static_cast<float>(row) * ch;
            // The offset is added on the image side too: each cell shows its own part of one large
            // selected image.
            mainTexture()->drawRect(selX + dx, selY + dy, cw, ch, posX + dx, posY + dy, kBlendAlpha, 1, 1, 0, 1, false);
        }
    }
    if (hasHighlight) {
        auto highlight = [&](int row, int column) {
            // The highlight has its own pitch, sprite width plus spacing, independent of the cell
            // width. With an offset of 5, a spacing of 2 and a width of 20, column 3 starts at 5 +
            // 3 * 22 = 71 from the node's left.
            const float x = posX + cellOverOffsetX + static_cast<float>(column) * (cellOverSpaceX + cellOverW);
            const float y = posY + cellOverOffsetY + static_cast<float>(row) * (cellOverSpaceY + cellOverH);
            mainTexture()->drawRect(cellOverX, cellOverY, cellOverW, cellOverH, x, y, kBlendAlpha, 1, 1, 0, 1, false);
        };
        if (hoverRow >= 0 && hoverColumn >= 0) highlight(hoverRow, hoverColumn);
        const int pressedRow = getPressedRow(), pressedColumn = getPressedColumn();
        if (pressedRow >= 0 && pressedColumn >= 0) highlight(pressedRow, pressedColumn);
    }
    ZUDrawNode::render(dt);
}

bool ZUNodeGrid::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                               int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // The comparison relies on the mouse codes being numbered up to kEventMove; whatever lies
    // above is left for others to handle.
    if (!shown || type > kEventMove) return false;
    switch (type) {
        case kEventPress:
            if (button != 0) return true;
            hover.store({x, y}, std::memory_order_relaxed);
            {
                const int row = cellIndex(y, cellHeight()), column = cellIndex(x, cellWidth());
                press(row, column);
                if (cellHandler) cellHandler(row, handlerParam, column, this);
            }
            return true;
        case kEventRelease:
            if (button == 0 && releaseHandler) releaseHandler(-1, handlerParam, this->deck, this);
            return true;
        case kEventEnter:
        case kEventMove:
            hover.store({x, y}, std::memory_order_relaxed);
            return true;
        case kEventLeave:
            // Both coordinates negative make cellIndex give -1, which matches no row or column in
            // render.
            hover.store({-1, -1}, std::memory_order_relaxed);
            return true;
        default:
            return true;
    }
}
