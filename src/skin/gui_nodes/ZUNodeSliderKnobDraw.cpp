// Drawing of the slider and the knob (render thread): sprites from the skin image, the value's
// fill, the marker and progress canvases and the knob's cursor.

#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"

#include <cmath>
#include <numbers>

namespace {
// At half the rotation screenAngle() gives 270 whatever the rotation is: (360 - r) / 2 + 90 + r /
// 2. A symmetric knob's pie therefore starts or ends here.
constexpr float kTwelveOClock = 270;  // degrees clockwise from +x with y downward
const char* const kMarkerFont = "Arial";
constexpr float kMarkerFontSize = 8;
constexpr float kMarkerBoxAlpha = 0.66f;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// (Re)makes a canvas of the node's size at its scale.
void keepCanvas(ZUDrawContext*& canvas, float w, float h, float scale) {
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    // The context reports pixels, so they are divided by its scale before the comparison. A
    // matching canvas is returned with its old picture, and callers must clear it before drawing.
    if (canvas && static_cast<int>(canvas->pixelWidth / canvas->scale) == iw &&
        static_cast<int>(canvas->pixelHeight / canvas->scale) == ih && canvas->scale == scale)
        return;
    // The old canvas goes even when the new size is empty, so a null canvas tells the caller there
    // is nothing to draw on.
    delete canvas;
    canvas = iw > 0 && ih > 0 ? new ZUDrawContext(iw, ih, scale) : nullptr;
}

// Creates the texture on first use and refills it afterwards. It can still be null on return, so
// callers test it before drawing.
void upload(ZUDrawContext* canvas, ZUTexture*& texture, float scale) {
    if (!canvas || !canvas->isValid()) return;
    if (!texture) texture = ZUTexture::createTextureWithDefaultDevice(true, scale);
    if (texture)
        texture->initWithOrRefreshData(canvas->getDataAlwaysInRGBA(false), canvas->pixelWidth, canvas->pixelHeight,
                                       ZUPixelFormatBGRA, false);
}
}  // namespace

// Frees the textures but keeps the canvases. The null pointers make drawMarkers and
// drawKnobProgress draw and upload again when they next run.
void ZUNodeSliderKnob::destroyTexture() {
    delete markerTexture;
    markerTexture = nullptr;
    delete progressTexture;
    progressTexture = nullptr;
    ZUDrawNode::destroyTexture();
}

// With rotation 270, angle 0 gives 135 (lower left), 135 gives 270 (top) and 270 gives 405 (lower
// right). The result is not wrapped at 360.
double ZUNodeSliderKnob::screenAngle() const {
    return (360 - rotation) / 2 + 90 + angle;
}

// Takes over the markers only. The graph's values stay in pending, where drawDataGraph reads them
// under the same lock. After the swap the render thread owns its array and can draw it without the
// lock.
void ZUNodeSliderKnob::takeDisplayInput() {
    std::lock_guard<std::mutex> hold(displayLock);
    if (pending.markersChanged) {
        markers.swap(pending.markers);
        pending.markers.clear();
        hasMarkers = pending.hasMarkers;
        // Stays set until drawMarkers has used it, so a change that arrives while no markers are
        // drawn is not lost.
        markersChanged = true;
        pending.markersChanged = false;
    }
}

void ZUNodeSliderKnob::render(double dt) {
    if (!shown) return;
    takeDisplayInput();
    if (mainTexture()) {
        if (isKnob)
            drawKnob();
        else
            drawSlider();
    }
    // Also runs when there is no skin image; only the control's own drawing depends on that.
    ZUDrawNode::render(dt);
}

// Paints back to front: background, graph, fill, markers, cursor. Changing the order would let the
// fill hide the markers or the cursor.
void ZUNodeSliderKnob::drawSlider() {
    const bool lit = drawnMouseOver || drawnPressed[0];
    const float spriteX = lit ? overX : upX, spriteY = lit ? overY : upY;
    // Source coordinates equal to the node's position would copy the sprite onto the place it
    // already has in the skin image, so the draw is skipped.
    if (spriteX != posX || spriteY != posY)
        mainTexture()->drawRect(spriteX, spriteY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    drawDataGraph();
    // A fill image equal to the sprite just shown would change nothing.
    if (selX != spriteX || selY != spriteY) drawSliderFill(spriteX, spriteY);
    if (horizontal && hasMarkers) drawMarkers();

    const float cx = drawnMouseOver ? cursorOverX : cursorUpX, cy = drawnMouseOver ? cursorOverY : cursorUpY;
    if (cx < 0 || cy < 0 || cursorWidth < 1 || cursorHeight < 1) return;
    const float along = static_cast<float>(cursorOffset);
    mainTexture()->drawRect(cx, cy, cursorWidth, cursorHeight, posX + (horizontal ? along : 0),
                            posY + (horizontal ? 0 : along), kBlendAlpha, 1, 1, 0, 1, false);
}

// The fill ends at the middle of the cursor. A horizontal slider 100 wide with an 11 wide cursor
// at offset 40 has c = 5 + 40 = 45, so it fills 0 to 45, or 45 to 100 when reversed.
void ZUNodeSliderKnob::drawSliderFill(float, float) {
    // forcedNotSymmetric wins over both the computed and the forced symmetry.
    const bool plain = (!symmetric && !forcedSymmetric) || forcedNotSymmetric;
    const float length = horizontal ? width : height;
    const float c = static_cast<float>((horizontal ? cursorWidth : cursorHeight) / 2 + cursorOffset);
    float from, to;
    if (plain) {
        // Horizontal sliders fill from the left (reversed: from the right); vertical ones from
        // the bottom (reversed: from the top).
        const bool fromStart = horizontal != reversed;
        from = fromStart ? 0 : c;
        to = fromStart ? c : length;
    } else {
        const float m = static_cast<float>(static_cast<int>(length) / 2);
        // Within one unit of the middle nothing is filled, so rounding does not leave a sliver on
        // a centred slider. With m = 50, c = 51 draws nothing and c = 52 fills 50 to 52.
        if (std::fabs(c - m) <= 1) return;
        from = std::min(c, m);
        to = std::max(c, m);
    }
    // Happens for instance without a cursor image: the default size -1 halves to 0, and at offset
    // 0 a fill from the start is empty.
    if (to <= from) return;
    // Source and target move by the same amount, so the fill image is uncovered rather than
    // stretched.
    if (horizontal)
        mainTexture()->drawRect(selX + from, selY, to - from, height, posX + from, posY, kBlendAlpha, 1, 1, 0, 1,
                                false);
    else
        mainTexture()->drawRect(selX, selY + from, width, to - from, posX, posY + from, kBlendAlpha, 1, 1, 0, 1, false);
}

// Holds displayLock to the end because the canvas is drawn straight from pending.values, which
// updateData may replace from another thread.
void ZUNodeSliderKnob::drawDataGraph() {
    std::lock_guard<std::mutex> hold(displayLock);
    if (pending.values.empty()) return;
    createDrawContext(-1, -1);
    if (!drawContext) return;
    if (pending.dataChanged || graphicsLost || !texture) {
        updateWholeWaveformDisplay(drawContext, static_cast<int>(width), static_cast<int>(height),
                                   pending.values.data(), static_cast<int>(pending.values.size()), dataColor.r,
                                   dataColor.g, dataColor.b, dataColor.a, pending.scale);
        updateTextureFromDrawContext();
    }
    // Reached only with a draw context. Without one the early return leaves the flag set and a
    // later frame tries again.
    pending.dataChanged = false;
    if (texture) texture->drawRect(0, 0, width, height, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
}

// Lines and labels are drawn into a canvas of their own, so a frame with unchanged markers only
// draws the finished texture.
void ZUNodeSliderKnob::drawMarkers() {
    const bool rebuilt = !markerCanvas;
    keepCanvas(markerCanvas, width, height, scale);
    if (!markerCanvas) return;
    if (markersChanged || graphicsLost || rebuilt || !markerTexture) {
        markersChanged = false;
        markerCanvas->clear();
        for (const TTrackMarker& m : markers) {
            if (m.kind == kMarkerKindLoopIn || m.kind == kMarkerKindLoopOut) continue;
            // The position is a fraction of the width less 2: with width 402, position 0.25 lands
            // on 100. The margin keeps a line at position 1 inside the canvas.
            const float x = static_cast<float>(std::lrintf((width - 2) * m.position));
            markerCanvas->setPenColor(m.color[0], m.color[1], m.color[2], m.color[3]);
            // The display fills the reserved field with the line width.
            markerCanvas->setPenWidth(std::max(1.0f, static_cast<float>(m.reserved)));
            markerCanvas->beginPath();
            markerCanvas->drawLine(x, 1, x, height - 2);
            markerCanvas->stroke();
            if (m.label.isEmpty()) continue;
            float tw = 0, th = 0;
            markerCanvas->measureText(m.label, ZUString(kMarkerFont), kMarkerFontSize, textStylePlain, tw, th);
            // In the right half the box lies to the left of its line, so a label near the end is
            // not cut off. With x = 300 and a text width of 20 it spans 277 to 301.
            const float boxX = m.position > 0.5f ? x - (tw + 3) : x;
            markerCanvas->setFillColor(0, 0, 0, kMarkerBoxAlpha);
            // Undoes the marker's own line width. The pen colour set for the line still holds, so
            // the outline has the marker's colour.
            markerCanvas->setPenWidth(1);
            markerCanvas->beginPath();
            markerCanvas->drawRectWithSize(boxX, 3, tw + 4, th + 2);
            markerCanvas->fill();
            markerCanvas->beginPath();
            markerCanvas->drawRectWithSize(boxX, 3, tw + 4, th + 2);
            markerCanvas->stroke();
            markerCanvas->setFontColor(m.color[0], m.color[1], m.color[2], m.color[3]);
            markerCanvas->drawText(boxX + 2, 5, m.label, ZUString(kMarkerFont), kMarkerFontSize, textStylePlain,
                                   textAlignUnknown, 0, 0);
        }
        upload(markerCanvas, markerTexture, scale);
    }
    if (markerTexture) markerTexture->drawRect(0, 0, width, height, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
}

void ZUNodeSliderKnob::drawKnob() {
    const double a = screenAngle();
    const bool lit = drawnMouseOver || drawnPressed[0];
    // The cursor's colour follows the look: a changed look draws the canvases again.
    if (lit != lastDrawnLit) lastDrawnAngle = -1;
    lastDrawnLit = lit;
    const float spriteX = lit ? overX : upX, spriteY = lit ? overY : upY;
    if (spriteX != posX || spriteY != posY)
        mainTexture()->drawRect(spriteX, spriteY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);
    if (selX != posX || selY != posY) drawKnobProgress(a);
    drawKnobCursor(a);
    // Stored last, because the progress and the cursor both compare it with the new angle; stored
    // earlier, it would keep them at the old picture. The reset value -1 matches no screen angle
    // while rotation is at most 360 and angle is not negative.
    lastDrawnAngle = a;
}

// Draws the value as a white pie into a canvas and then uses that as the mask for the selected
// image. The pie is redrawn only when the angle, the look or the graphics change.
void ZUNodeSliderKnob::drawKnobProgress(double a) {
    keepCanvas(progressCanvas, width, height, scale);
    if (!progressCanvas) return;
    if (a != lastDrawnAngle || progressRedraw || graphicsLost || !progressTexture) {
        progressRedraw = false;
        const bool plain = (!symmetric && !forcedSymmetric) || forcedNotSymmetric;
        double start, sweep;
        if (plain) {
            // With rotation 270 and angle 90 the pie starts at 135 and sweeps 90, ending at the
            // cursor's 225.
            start = (360 - rotation) / 2 + 90;
            sweep = angle;
        } else if (angle >= rotation / 2) {
            // From the centre upward in value: rotation 270 and angle 200 give a = 335, a sweep of
            // 65 from the top.
            start = kTwelveOClock;
            sweep = a - kTwelveOClock;
        } else {
            // Below the centre the pie starts at the cursor, so the sweep stays positive: angle
            // 100 gives a = 235 and a sweep of 35 up to the top.
            start = a;
            sweep = kTwelveOClock - a;
        }
        progressCanvas->clear();
        progressCanvas->setFillColor(1, 1, 1, 1);
        progressCanvas->beginPath();
        progressCanvas->drawFilledPieWithSize(0, 0, width, height, static_cast<float>(start),
                                              static_cast<float>(sweep));
        progressCanvas->fill();
        // Painting the middle black leaves a white ring in the mask.
        if (innerRadius > 0) {
            progressCanvas->setFillColor(0, 0, 0, 1);
            progressCanvas->drawFilledCircle(width / 2, height / 2, innerRadius);
        }
        upload(progressCanvas, progressTexture, scale);
    }
    if (!progressTexture) return;
    const bool secondMask = progressMaskX >= 0 && progressMaskY >= 0;
    mainTexture()->drawRectInRectWithMask(selX, selY, width, height, posX, posY, progressTexture, 0, 0,
                                          secondMask ? mainTexture() : nullptr, progressMaskX, progressMaskY, 1, 1, 0);
}

// Without a knobCursorSize the cursor is a skin image, which turns about the centre if it is at
// least half the knob's width and otherwise travels on a circle. With a size it is drawn as a line
// or a dot into the node's canvas.
void ZUNodeSliderKnob::drawKnobCursor(double a) {
    const double cx = width / 2, cy = height / 2;
    if (knobCursorSize < 1) {
        if (cursorUpX < 0 || cursorUpY < 0 || cursorWidth < 1 || cursorHeight < 1) return;
        const float w = static_cast<float>(cursorWidth), h = static_cast<float>(cursorHeight);
        if (w >= width / 2) {
            // A cursor as large as the knob turns about the knob's centre.
            const float turn = static_cast<float>(360 - rotation + a);
            // A cursor larger than the knob overhangs evenly: width 40 and w = 60 shift it by -10.
            const float x = posX + (width - w) / 2, y = posY + (height - h) / 2;
            if (maskX > -1 && maskY > -1)
                mainTexture()->drawRectInRectWithMask(cursorUpX, cursorUpY, w, h, x, y, mainTexture(), maskX, maskY,
                                                      nullptr, -1, -1, 1, 1, turn);
            else
                mainTexture()->drawRect(cursorUpX, cursorUpY, w, h, x, y, kBlendAlpha, 1, 1, turn, 1, false);
        } else {
            // The point on the circle of knobRadius at angle a. With y downward, a = 270 puts it
            // straight above the centre. Taking off half the image's size centres the cursor
            // there.
            const double px = cx + knobRadius * std::cos(radians(a)), py = cy + knobRadius * std::sin(radians(a));
            mainTexture()->drawRect(cursorUpX, cursorUpY, w, h, posX + static_cast<float>(px) - w / 2,
                                    posY + static_cast<float>(py) - h / 2, kBlendAlpha, 1, 1, 0, 1, false);
        }
        return;
    }
    createDrawContext(-1, -1);
    if (!drawContext) return;
    // A change between lit and unlit also gets here, since drawKnob has then reset lastDrawnAngle.
    if (a != lastDrawnAngle || graphicsLost || !texture) {
        const double c = std::cos(radians(a)), s = std::sin(radians(a));
        drawContext->clear();
        if (useLine) {
            const ZUColorFloat& color = drawnMouseOver || drawnPressed[0] ? focusedCursorColor : cursorColor;
            // The line runs inward from knobRadius: radius 20 and size 8 draw from 20 to 12. A
            // size above the radius carries it past the centre.
            const double inner = knobRadius - knobCursorSize;
            drawContext->setPenColor(color.r, color.g, color.b, color.a);
            drawContext->setPenWidth(lineWidth);
            drawContext->beginPath();
            drawContext->drawLine(static_cast<float>(cx + knobRadius * c), static_cast<float>(cy + knobRadius * s),
                                  static_cast<float>(cx + inner * c), static_cast<float>(cy + inner * s));
            drawContext->stroke();
        } else {
            // Here knobCursorSize is the dot's radius, not a length as for the line.
            drawContext->setFillColor(cursorColor.r, cursorColor.g, cursorColor.b, cursorColor.a);
            drawContext->drawFilledCircle(static_cast<float>(cx + knobRadius * c),
                                          static_cast<float>(cy + knobRadius * s), static_cast<float>(knobCursorSize));
        }
        updateTextureFromDrawContext();
    }
    if (texture) texture->drawRect(0, 0, width, height, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
}
