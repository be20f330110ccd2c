/*
 * Draws the node's own sprite, then the current video texture over it, and turns mouse events into
 * handler calls. The texture pointer is borrowed and read on each render, so it must stay valid
 * until setTexture replaces it.
 */
#include "skin/gui_nodes/ZUNodeVideo.h"

#include "drawing/gl/ZUTexture.h"

namespace {}

ZUNodeVideo::ZUNodeVideo(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                         int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

void ZUNodeVideo::render(double dt) {
    if (!shown || !mainTexture()) return;
    // With equal source and target positions the sprite would land on its own coordinates, so the
    // draw is skipped.
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    // The scale check protects the divisions below, which turn texture pixels into unscaled units:
    // 1280 pixels at scale 2 become 640.
    if (videoTexture && videoTexture->scale > 0) {
        const float w = static_cast<float>(videoTexture->getWidth()) / videoTexture->scale;
        const float h = static_cast<float>(videoTexture->getHeight()) / videoTexture->scale;
        videoTexture->drawRectInRect(0, 0, w, h, posX, posY, width, height, kBlendAlpha, false, videoFlag != 0);
    }
    ZUDrawNode::render(dt);
}

bool ZUNodeVideo::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // Depends on the numeric order of the event types: those up to kEventMove are consumed, even
    // with no handler set.
    if (type > kEventMove) return false;
    auto call = [this](ZUNodeHandler handler) {
        if (handler) handler(-1, handlerParam, this->deck, this);
    };
    if (type == kEventPress) {
        if (button == 0) call(leftPressHandler);
        if (button == 1) call(rightPressHandler);
    } else if (type == kEventRelease) {
        if (button == 0) call(leftReleaseHandler);
        if (button == 1) call(rightReleaseHandler);
    } else if (type == kEventMove && moveHandler) {
        moveHandler(-1, static_cast<int>(x), static_cast<int>(y), button, handlerParam, this->deck, this);
    }
    return true;
}
