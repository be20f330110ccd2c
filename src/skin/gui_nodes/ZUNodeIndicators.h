#pragma once
// Small skin controls that show a position and report clicks: the progress ring (tag
// "rounded_progress") that fills with a deck's play position and seeks when clicked, the four
// beat lamps (tag "beatpos") and the row of on/off cells (tag "seqpos"). Each draws from the
// skin image and handles no event while hidden.
//
// Threads: positions are set by the render pass (the tick, on the controllers thread, posts them)
// and drawn on the render thread; mouse events on the main thread.

#include "skin/gui/ZUDrawNode.h"

class ZUNodeRoundedProgress : public ZUDrawNode {
public:
    static constexpr int kTag = 14;
    static constexpr int kCueMarks = 16;
    // Clicks are reported in thousandths of a turn clockwise from twelve o'clock.
    static constexpr int kTurn = 1000;

    struct CueMark {
        float position = 0;  // fraction of a turn; 0 = not shown
        float x = -1, y = -1, w = -1, h = -1;
    };

    ZUNodeRoundedProgress(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                          int handlerParam);
    ~ZUNodeRoundedProgress() override;

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    void destroyTexture() override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    void updatePos(float fraction);
    // The filled angle in degrees for the current progress, steps and offset.
    float fillAngle() const;
    // The point (node coordinates) as thousandths of a turn.
    int positionFromPoint(float x, float y) const;

    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    int32_t positions = -1;
    float innerRadius = -1;
    float offsetAngle = 0;
    float progress = 0;
    bool redraw = true;
    int32_t clickedPosition = 0;
    float lastDrawnAngle = -1;
    CueMark cueMarks[kCueMarks];
};

class ZUNodeBeatPos : public ZUDrawNode {
public:
    static constexpr int kTag = 17;
    static constexpr int kBeats = 4;

    ZUNodeBeatPos(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // 0 to 3 light one lamp, any other value none. The tick's; the drawing reads it once a pass.
    void updatePos(int beat) { currentBeat.store(beat, std::memory_order_relaxed); }

    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    int32_t onX = 0, onY = 0;
    float elementWidth = 2;
    int32_t firstElementOffset = 0;
    std::atomic<int32_t> currentBeat{-1};
};

class ZUNodeSequencerPos : public ZUDrawNode {
public:
    static constexpr int kTag = 21;
    // The cell states held; a skin asking for more cells gets this many.
    static constexpr int kMaxCells = 32;

    ZUNodeSequencerPos(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // (cell index, handler parameter, deck, node) on a left press that flips a cell.
    ZUNodeHandler cellHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    float cellOffset = 0;
    float cellWidth = 8, cellHeight = 8;
    float cellCursorX = 0, cellCursorY = 0;
    float cellSelectedX = 0, cellSelectedY = 0;
    int32_t totalCells = 16;
    bool horizontal = false;
    int32_t currentCell = -1;
    bool cellStates[kMaxCells] = {};
};
