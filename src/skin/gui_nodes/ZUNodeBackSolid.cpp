/*
 * Paints one flat colour into the node's own canvas and draws the resulting texture on each shown
 * pass. refreshCoordinates stores the colour and radius and raises needsRedraw; render lowers it,
 * repaints and uploads, so the shape is built again only after new attributes or lost graphics.
 */
#include "skin/gui_nodes/ZUNodeBackSolid.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui_nodes/ZUNodeMouseEvents.h"

namespace {
// Radii up to this draw square corners.
constexpr float kSquareCornerRadius = 1;
}  // namespace

ZUNodeBackSolid::ZUNodeBackSolid(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                                 int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

void ZUNodeBackSolid::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    // The constructor passes null: the default colour and radius then stay, and no repaint is
    // asked for.
    if (!list) return;
    color = list->GetColorFloat("color", nullptr);
    roundRectRadius = list->GetFloat("roundrectradius", 0);
    needsRedraw = true;
}

bool ZUNodeBackSolid::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                    int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    // The empty last place is the one for double clicks, which this node has no handler for.
    return routeBackgroundMouseEvent(
        this, {pressHandler, releaseHandler, rightPressHandler, rightReleaseHandler, moveHandler, nullptr}, type, x, y,
        button);
}

void ZUNodeBackSolid::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (needsRedraw || graphicsLost) {
        needsRedraw = false;
        createDrawContext(-1, -1);
        if (drawContext) {
            drawContext->clear();
            drawContext->setFillColor(color.r, color.g, color.b, color.a);
            if (roundRectRadius <= kSquareCornerRadius) {
                // Rectangles sit half a pixel in for crisp strokes; a fill reaches past the edges.
                drawContext->drawFilledRect(-1, -1, width + 1, height + 1, 0);
                drawContext->fill();
            } else {
                // Pen and fill share the colour, so no edge of another colour can show around the
                // rounded shape.
                drawContext->setPenColor(color.r, color.g, color.b, color.a);
                drawContext->drawFilledRoundRectWithSize(0, 0, width, height, roundRectRadius, 0);
            }
            updateTextureFromDrawContext();
        }
    }
    // Outside the repaint branch, so passes without changes reuse the stored texture.
    if (texture) texture->drawRectInRect(0, 0, width, height, posX, posY, -1, -1, kBlendAlpha, true, false);
    ZUDrawNode::render(dt);
}
