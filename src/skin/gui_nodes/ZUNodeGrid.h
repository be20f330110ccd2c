#pragma once
// The skin's cell matrix (tag "grid"): up to 32 x 32 cells, each on or off, drawn from the
// skin image, with an optional highlight sprite on the hovered and the last pressed cell. A
// click on a cell calls the cell handler with its row and column; scripts press and set
// cells by name.
//
// Threads: mouse events on the main thread; setCell and clickOnCell in scripts (the tick, the
// controllers thread); render on the render thread. The cells and the pressed cell, which the
// tick sets beside the drawing, and the pointer's place, which the main thread sets, are one
// atomic value each.

#include "skin/gui/ZUDrawNode.h"

class ZUNodeGrid : public ZUDrawNode {
public:
    static constexpr int kTag = kTagGrid;
    static constexpr int kMaxCells = 32;  // per side

    ZUNodeGrid(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // Ignored outside the grid.
    void setCell(int row, int column, bool on, bool notify);
    bool getCell(int row, int column) const;
    void clickOnCell(int row, int column);

    int getRows() const { return rows; }
    int getColumns() const { return columns; }
    int getPressedRow() const {
        const int cell = pressedCell.load(std::memory_order_relaxed);
        return cell < 0 ? -1 : cell / kPressedRowStep;
    }
    int getPressedColumn() const {
        const int cell = pressedCell.load(std::memory_order_relaxed);
        return cell < 0 ? -1 : cell % kPressedRowStep;
    }

    // (row, handler parameter, column, node)
    ZUNodeHandler cellHandler = nullptr;
    // (-1, handler parameter, deck, node)
    ZUNodeHandler releaseHandler = nullptr;

private:
    bool inside(int row, int column) const { return row >= 0 && row < rows && column >= 0 && column < columns; }
    float cellWidth() const { return width / static_cast<float>(columns); }
    float cellHeight() const { return height / static_cast<float>(rows); }

    void press(int row, int column) {
        const bool none = row < 0 || column < 0 || row >= kPressedRowStep || column >= kPressedRowStep;
        pressedCell.store(none ? -1 : row * kPressedRowStep + column, std::memory_order_relaxed);
    }

    std::atomic<unsigned char> cells[kMaxCells * kMaxCells] = {};
    int rows = 2;
    int columns = 2;
    float cellOverX = 0, cellOverY = 0, cellOverW = 0, cellOverH = 0;
    float cellOverOffsetX = 0, cellOverOffsetY = 0;
    float cellOverSpaceX = 0, cellOverSpaceY = 0;
    bool hasHighlight = false;
    // row * kPressedRowStep + column; -1: none. A press at the edge may name a cell one past it.
    static constexpr int kPressedRowStep = 1 << 15;
    std::atomic<int> pressedCell{-1};
    // Where the pointer is over the node; negative: it is not.
    struct Point {
        float x, y;
    };
    std::atomic<Point> hover{Point{-1, -1}};
    static_assert(std::atomic<Point>::is_always_lock_free);
};
