#pragma once
// The mouse share of the image and solid background nodes: presses and releases of the left
// and right buttons to their handlers, moves (and, where a node has one, double clicks) to a
// position handler. Types 0 to 5 are handled, others not.

#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

struct ZUNodeMouseHandlers {
    ZUNodeHandler press, release, rightPress, rightRelease;
    ZUPositionHandler move, doubleClick;
};

inline bool routeBackgroundMouseEvent(ZUDrawNode* node, const ZUNodeMouseHandlers& h, int type, float x, float y,
                                      int button) {
    auto call = [node](ZUNodeHandler handler) {
        if (handler) handler(-1, node->handlerParam, node->deck, node);
    };
    auto callAt = [node, x, y, button](ZUPositionHandler handler) {
        if (handler)
            handler(-1, static_cast<int>(x), static_cast<int>(y), button, node->handlerParam, node->deck, node);
    };
    switch (type) {
        case kEventPress:
            if (button == 0 || button == 1) call(button == 0 ? h.press : h.rightPress);
            return true;
        case kEventRelease:
            if (button == 0 || button == 1) call(button == 0 ? h.release : h.rightRelease);
            return true;
        case kEventDoubleClick:
            callAt(h.doubleClick);
            return true;
        case kEventMove:
            callAt(h.move);
            return true;
        case kEventEnter:
        case kEventLeave:
            return true;
        default:
            return false;
    }
}
