#pragma once
// The skin's solid background (tag "backsolid"): one colour over the node's rectangle, with
// or without rounded corners, drawn once into the node's canvas and reused. Mouse presses,
// releases and moves go to handlers the application may install.
//
// Threads: attributes and mouse events on the main thread; render on the render thread.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

class ZUNodeBackSolid : public ZUDrawNode {
public:
    ZUNodeBackSolid(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUPositionHandler moveHandler = nullptr;
    ZUColorFloat color{0, 0, 0, 1};
    float roundRectRadius = 0;
    bool needsRedraw = false;
};
