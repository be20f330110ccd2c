#pragma once
// The skin's XY pad (tag "xypad"): a cursor sprite that follows the mouse inside the pad and
// reports its place as two values from 0 to 1000 (the application drives a deck's pad effect
// with them).
//
// Threads: mouse events on the main thread, render on the render thread; plain fields.

#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

class ZUNodeXYPad : public ZUDrawNode {
public:
    static constexpr int kTag = 13;
    static constexpr float kValueRange = 1000;

    ZUNodeXYPad(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // Places the cursor for a point in the pad; the values follow.
    void calculateNewXY(float x, float y);
    float getValueX() const { return valueX; }
    float getValueY() const { return valueY; }

    // (state, x 0..1000, y 0..1000, button, handler parameter, deck, node); state 1 press,
    // 0 release, -1 move.
    ZUPositionHandler pressHandler = nullptr;
    ZUPositionHandler releaseHandler = nullptr;
    ZUPositionHandler moveHandler = nullptr;

    float cursorWidth = 16, cursorHeight = 16;
    float cursorUpX = 0, cursorUpY = 0;
    float cursorOverX = 0, cursorOverY = 0;
    float cursorOffsetX = 0, cursorOffsetY = 0;

private:
    bool active() const { return drawnMouseOver || drawnPressed[0]; }

    float valueX = 0, valueY = 0;
};
