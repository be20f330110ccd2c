#pragma once
// The skin's crossfader-curve editor (tag "cfcurve"): two polylines in a unit square, one per
// crossfader side, whose inner points the user drags. A drag that moved a point reports
// through the change handler when it ends.
//
// Threads: mouse events on the main thread, render on the render thread; plain fields.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

#include <vector>

// A curve point: x to the right and y downward, 0..1; fixed points cannot be selected.
struct TCFCurvePoint {
    float x = 0;
    float y = 0;
    bool fixed = false;
};

class ZUNodeCFCurve : public ZUDrawNode {
public:
    static constexpr int kTag = 22;

    ZUNodeCFCurve(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    const std::vector<TCFCurvePoint>& getPoints(int side) const { return side == 0 ? left : right; }
    bool hasSelection() const { return selected != nullptr; }

    // (1, handler parameter, deck, node) when a drag that moved a point ends.
    ZUNodeHandler changeHandler = nullptr;

    ZUColorFloat leftColor{0, 0, 0, 1};
    ZUColorFloat rightColor{0, 0, 0, 1};
    float lineWidth = 3;

private:
    void selectNearest(float x, float y);
    void drawCurve(const std::vector<TCFCurvePoint>& points, const ZUColorFloat& color);

    bool redraw = true;
    bool changed = false;
    float lastDragX = -1, lastDragY = -1;
    TCFCurvePoint* selected = nullptr;
    std::vector<TCFCurvePoint> left{{0, 0, true}, {0.4f, 0, false}, {0.9f, 1, false}, {1, 1, true}};
    std::vector<TCFCurvePoint> right{{0, 1, true}, {0.1f, 1, false}, {0.6f, 0, false}, {1, 0, true}};
};
