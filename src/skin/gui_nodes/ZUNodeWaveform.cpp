/*
 * Keeps a private copy of a waveform's values and draws it into a cached texture. updateData
 * replaces the values and raises redraw; the next render repaints the canvas under the same lock,
 * and later frames reuse the texture until new data, refreshed coordinates or lost graphics call
 * for another repaint.
 */
#include "skin/gui_nodes/ZUNodeWaveform.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "drawing/gl/ZUTexture.h"

ZUNodeWaveform::ZUNodeWaveform(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {}

void ZUNodeWaveform::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (list) dataColor = list->GetColorFloat("datacolor", nullptr);
    redraw = true;
}

void ZUNodeWaveform::updateData(const float* newValues, int count, float scale) {
    // The copy is made before locking and the old values are freed after unlocking, as hold is
    // destroyed before copy; render waits just for the swap. A null pointer or a count of zero or
    // less leaves values empty.
    std::vector<float> copy;
    if (newValues && count > 0) copy.assign(newValues, newValues + count);
    std::lock_guard<std::mutex> hold(dataLock);
    values.swap(copy);
    dataScale = scale;
    redraw = true;
}

bool ZUNodeWaveform::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                   int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // A hidden node refuses the event, unlike the cases below, which consume theirs even without a
    // handler.
    if (!shown) return false;
    auto call = [this](ZUNodeHandler handler) {
        // this->deck is the node's own deck; the plain name would be the event's parameter.
        if (handler) handler(-1, handlerParam, this->deck, this);
    };
    switch (type) {
        case kEventPress:
            if (button == 0 || button == 1) call(button == 0 ? leftPressHandler : rightPressHandler);
            return true;
        case kEventRelease:
            if (button == 0 || button == 1) call(button == 0 ? leftReleaseHandler : rightReleaseHandler);
            return true;
        case kEventMove:
            if (moveHandler)
                moveHandler(-1, static_cast<int>(x), static_cast<int>(y), button, handlerParam, this->deck, this);
            return true;
        case kEventDoubleClick:
        case kEventEnter:
        case kEventLeave:
            return true;
        default:
            return false;
    }
}

void ZUNodeWaveform::render(double dt) {
    if (!shown || !mainTexture()) return;
    createDrawContext(-1, -1);
    if (drawContext) {
        // Held through the drawing because it reads values in place, and a swap by updateData
        // would pull the buffer away.
        std::lock_guard<std::mutex> hold(dataLock);
        if ((redraw || graphicsLost) && !values.empty()) {
            updateWholeWaveformDisplay(drawContext, static_cast<int>(width), static_cast<int>(height), values.data(),
                                       static_cast<int>(values.size()), dataColor.r, dataColor.g, dataColor.b,
                                       dataColor.a, dataScale);
            updateTextureFromDrawContext();
        }
        // Cleared under the lock, so data arriving afterwards raises the flag again for the next
        // frame.
        redraw = false;
    }
    if (texture) texture->drawRect(0, 0, width, height, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
    ZUDrawNode::render(dt);
}
