/*
 * Shows two curves, left and right, and lets the mouse drag their points. Points are stored as
 * fractions of the node's width and height, so drawing and hit testing scale them to pixels. A
 * left press selects a point, moves shift it and request a redraw, and the release reports the
 * change once through changeHandler. Between press and release the selection is a pointer into one
 * of the two vectors, so neither may be resized during a drag.
 */
#include "skin/gui_nodes/ZUNodeCFCurve.h"

#include "base/common/CZUParameterList.h"
#include "base/common/ZULogging.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {
// A press selects a point nearer than this share of width + height.
constexpr float kSelectDistance = 1.0f / 20;
}  // namespace

ZUNodeCFCurve::ZUNodeCFCurve(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                             int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    refreshCoordinates(nullptr);
}

void ZUNodeCFCurve::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    // Set before the null check, so the first render paints the canvas even without attributes.
    redraw = true;
    if (!list) return;
    leftColor = list->GetColorFloat("leftcolor", nullptr);
    rightColor = list->GetColorFloat("rightcolor", nullptr);
    lineWidth = list->GetFloat("linewidth", 3);
}

void ZUNodeCFCurve::drawCurve(const std::vector<TCFCurvePoint>& points, const ZUColorFloat& color) {
    // Insets the curve so that lines at the edges are not cut off. With lineWidth 3 and width 100,
    // m is 2.5 and x runs from 2.5 for 0 to 96.5 for 1.
    const float m = lineWidth * 0.5f + 1;
    auto mapX = [&](float px) { return px * (width - 2 * m - 1) + m; };
    auto mapY = [&](float py) { return py * (height - 2 * m - 1) + m; };
    drawContext->setPenWidth(lineWidth);
    drawContext->setPenColor(color.r, color.g, color.b, color.a);
    drawContext->setFillColor(color.r, color.g, color.b, color.a);
    drawContext->beginPath();
    // Starts at the second point, so a list with no point or one point draws no segment.
    for (size_t i = 1; i < points.size(); ++i)
        drawContext->drawLine(mapX(points[i - 1].x), mapY(points[i - 1].y), mapX(points[i].x), mapY(points[i].y));
    drawContext->stroke();
    drawContext->beginPath();
    // Marks every point, fixed ones included, with a square twice the line width across.
    for (const TCFCurvePoint& p : points)
        drawContext->drawFilledRect(mapX(p.x) - lineWidth, mapY(p.y) - lineWidth, mapX(p.x) + lineWidth,
                                    mapY(p.y) + lineWidth, 0);
    drawContext->fill();
}

void ZUNodeCFCurve::render(double dt) {
    if (!shown || !mainTexture()) return;
    if (upX != posX || upY != posY)
        mainTexture()->drawRect(upX, upY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    createDrawContext(static_cast<int>(width), static_cast<int>(height));
    if (drawContext && (redraw || graphicsLost)) {
        redraw = false;
        drawContext->clear();
        drawCurve(left, leftColor);
        // Drawn second, so the right curve covers the left where they cross.
        drawCurve(right, rightColor);
        updateTextureFromDrawContext();
    }
    if (drawContext && texture)
        texture->drawRect(0, 0, static_cast<float>(canvasWidth), static_cast<float>(canvasHeight), posX, posY,
                          kBlendPremultiplied, 1, 1, 0, 1, false);
    ZUDrawNode::render(dt);
}

void ZUNodeCFCurve::selectNearest(float x, float y) {
    selected = nullptr;
    // The limit shrinks with each hit, which leaves the nearest point selected. A 300 by 100 node
    // starts at 20 pixels, and a point exactly that far away is not taken. On a tie the earlier
    // point stays, so left goes before right.
    float best = (width + height) * kSelectDistance;
    int bestIndex = -1, bestList = -1;
    std::vector<TCFCurvePoint>* lists[2] = {&left, &right};
    for (int list = 0; list < 2; ++list) {
        // Counts the points that can move, so the logged index skips fixed ones.
        int movable = 0;
        for (TCFCurvePoint& p : *lists[list]) {
            if (p.fixed) continue;
            const float distance = std::hypot(p.x * width - x, p.y * height - y);
            if (distance < best) {
                best = distance;
                selected = &p;
                bestIndex = movable;
                bestList = list;
            }
            ++movable;
        }
    }
    if (selected)
        ZULOG("selectedPoint=%d, selectedPointList=%d, bestDistance=%.1f", bestIndex, bestList,
              static_cast<double>(best));
}

bool ZUNodeCFCurve::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                  int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!shown || type > kEventMove) return false;
    if (type == kEventPress && button == 0) {
        changed = false;
        lastDragX = x;
        lastDragY = y;
        selectNearest(x, y);
    } else if (type == kEventRelease && button == 0) {
        // A click without movement calls no handler, because changed is set by a move.
        if (changed) {
            changed = false;
            if (changeHandler) changeHandler(1, handlerParam, deck, this);
        }
        selected = nullptr;
    } else if (type == kEventMove && selected && width > 0 && height > 0) {
        // Converts the mouse step to a fraction: 10 pixels on a width of 200 add 0.05, and 0.98
        // then stops at 1. The size check above prevents a division by zero.
        selected->x = std::clamp(selected->x + (x - lastDragX) / width, 0.0f, 1.0f);
        selected->y = std::clamp(selected->y + (y - lastDragY) / height, 0.0f, 1.0f);
        // Updated even when the point was stopped at an edge, so it moves back as soon as the
        // mouse reverses.
        lastDragX = x;
        lastDragY = y;
        redraw = true;
        changed = true;
    }
    return true;
}
