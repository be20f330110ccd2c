/*
 * Turns a point in the pad into a clamped cursor offset and a value from 0 to 1 per axis, and
 * reports both to handlers as whole numbers on a scale of 1000. Mouse events enter through
 * executeAction, which runs calculateNewXY before the handler call, so the handler and the next
 * render work from the same cursor place. refreshCoordinates loads the sprite places and sizes
 * first and then sends the cursor back to its start.
 */
#include "skin/gui_nodes/ZUNodeXYPad.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {

// The cursor's offset along one side for a point, and the value 0..1 it stands for. A pad no
// wider than its cursor keeps the cursor at its start with the value 0.
void place(float point, float side, float cursor, float& offset, float& value) {
    const float travel = side - cursor;
    if (travel <= 0) {
        offset = 0;
        value = 0;
        return;
    }
    // With a side of 100 and a cursor of 16, point 50 gives offset 42 and value 42 / 84 = 0.5;
    // points below 8 or above 92 stick to the ends.
    offset = std::min(std::max(point, cursor / 2), side - cursor / 2) - cursor / 2;
    value = offset / travel;
}
}  // namespace

ZUNodeXYPad::ZUNodeXYPad(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                         int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

void ZUNodeXYPad::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (list) {
        cursorWidth = list->GetFloat("cursorwidth", 16);
        cursorHeight = list->GetFloat("cursorheight", 16);
        cursorUpX = list->GetFloat("cursorupx", 0);
        cursorUpY = list->GetFloat("cursorupy", 0);
        cursorOverX = list->GetFloat("cursoroverx", cursorUpX);
        cursorOverY = list->GetFloat("cursorovery", cursorUpY);
        // A negative place falls back to the up picture, as a missing attribute does.
        if (cursorOverX < 0) cursorOverX = cursorUpX;
        if (cursorOverY < 0) cursorOverY = cursorUpY;
    }
    // The point is clamped, so a refresh, even one without a list, leaves the cursor at its start
    // and both values at 0.
    calculateNewXY(-1, -1);
}

void ZUNodeXYPad::calculateNewXY(float x, float y) {
    place(x, width, cursorWidth, cursorOffsetX, valueX);
    place(y, height, cursorHeight, cursorOffsetY, valueY);
}

void ZUNodeXYPad::render(double dt) {
    if (!shown || !mainTexture()) return;
    const float pictureX = active() ? overX : upX, pictureY = active() ? overY : upY;
    if (pictureX != posX || pictureY != posY)
        mainTexture()->drawRect(pictureX, pictureY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    mainTexture()->drawRect(active() ? cursorOverX : cursorUpX, active() ? cursorOverY : cursorUpY, cursorWidth,
                            cursorHeight, posX + cursorOffsetX, posY + cursorOffsetY, kBlendAlpha, 1, 1, 0, 1, false);
    ZUDrawNode::render(dt);
}

bool ZUNodeXYPad::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown || type > kEventMove) return false;
    auto call = [&](ZUPositionHandler handler, int state, int vx, int vy, int withButton) {
        if (handler) handler(state, vx, vy, withButton, handlerParam, this->deck, this);
    };
    if (type == kEventPress && button == 0) {
        calculateNewXY(x, y);
        // A press rounds to the nearest whole number, while release and move cut the fraction off.
        call(pressHandler, 1, static_cast<int>(std::lrintf(valueX * kValueRange)),
             static_cast<int>(std::lrintf(valueY * kValueRange)), 0);
    } else if (type == kEventRelease && button == 0) {
        calculateNewXY(x, y);
        call(releaseHandler, 0, static_cast<int>(valueX * kValueRange), static_cast<int>(valueY * kValueRange), 0);
    } else if (type == kEventMove && pressed[0]) {
        calculateNewXY(x, y);
        call(moveHandler, -1, static_cast<int>(valueX * kValueRange), static_cast<int>(valueY * kValueRange), button);
    }
    // A shown pad takes these events even when no branch matched, such as a right press.
    return true;
}
