/*
 * Draws a bar that grows from the middle of the node to one side, over an optional sprite, and
 * reports left presses and releases. updatePos stores the value atomically and the next render
 * picks it up, so no lock or redraw flag is needed.
 */
#include "skin/gui_nodes/ZUNodeBeatDiff.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {}

ZUNodeBeatDiff::ZUNodeBeatDiff(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

void ZUNodeBeatDiff::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (!list) return;
    // Without onx and ony the bar is cut from the sprite's own place, with fractions dropped: an
    // upX of 10.5 gives 10.
    onX = static_cast<float>(list->GetInt("onx", static_cast<int>(upX)));
    onY = static_cast<float>(list->GetInt("ony", static_cast<int>(upY)));
}

void ZUNodeBeatDiff::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    const float value = getValue();
    if (value != 0) {
        const float half = width * 0.5f;
        // A value beyond +-1 fills its half, never more.
        const float length = std::min(std::fabs(value), 1.0f) * width * 0.5f;
        // For a width of 100, a value of 0.5 covers 50 to 75 and -0.5 covers 25 to 50. The source
        // moves by the same offset, so the bar uncovers its image instead of sliding it.
        const float from = value > 0 ? half : half - length;
        mainTexture()->drawRect(onX + from, onY, length, height, posX + from, posY, kBlendAlpha, 1, 1, 0, 1, false);
    }
    ZUDrawNode::render(dt);
}

bool ZUNodeBeatDiff::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                   int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown) return false;
    // Presses and releases count as handled for other buttons too, and without a handler.
    if (type == kEventPress || type == kEventRelease) {
        ZUNodeHandler handler = type == kEventPress ? pressHandler : releaseHandler;
        if (button == 0 && handler) handler(-1, handlerParam, this->deck, this);
        return true;
    }
    return type >= kEventDoubleClick && type <= kEventMove;
}
