/*
 * Draws a small text box over the skin and hides it again after a set time. Setting a text
 * measures it, sizes the box through the same parameter-list path that loads a node's attributes,
 * and restarts the display clock. Rendering repaints the cached texture only after such a refresh,
 * but draws that texture and advances the clock on each pass while the node is shown.
 */
#include "skin/gui/ZUNodeHint.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <cmath>

namespace {

constexpr ZUColorFloat kBorderColor{0.35f, 0.35f, 0.35f, 1};
constexpr const char* kHintZOrder = "1000000";

}  // namespace

ZUNodeHint::ZUNodeHint(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {}

// A changed text, or any call while the stored one is still empty, lays the box out again;
// repeating the same text skips that and keeps the present box.
void ZUNodeHint::setHint(const ZUString& text) {
    if (!(text == hintText) || !hintText.hasContent()) {
        hintText = text;
        float textWidth = 0;
        // Font name, size and style must match those render passes to drawTextInRect, or the box
        // will not fit its text.
        ZUDrawContext::measureTextStatic(hintText, fontName, fontSize, style, textWidth, textHeight, scale);
        CZUParameterList list;
        list.SetInt("posx", static_cast<int>(std::lround(posX)));
        list.SetInt("posy", static_cast<int>(std::lround(posY)));
        // Rounded up: a box a fraction narrower than the text wraps its last word out of sight.
        list.SetInt("width", static_cast<int>(std::ceil(textWidth + 2 * kPaddingX)));
        list.SetInt("height", static_cast<int>(std::ceil(textHeight + 2 * kPaddingY)));
        // The list marks the box hidden, and setHint does not call show itself.
        list.Add("hidden", "true");
        list.Add("backcolor", "#000000B0");
        list.Add("fontcolor", "#FFFFFFFF");
        list.Add("zorder", kHintZOrder);
        refreshCoordinates(&list);
    }
    // Outside the condition, so repeating the same text also restarts the display time.
    displayTime = 0;
}

void ZUNodeHint::refreshCoordinates(CZUParameterList* list) {
    if (!list) return;
    ZUDrawNode::refreshCoordinates(list);
    backColor = list->GetColorFloat("backcolor", &backColor);
    fontColor = list->GetColorFloat("fontcolor", &fontColor);
    float size = list->GetFloat("fontsize", 0);
    // A size of zero or less keeps the current font size, as with setHint's list, which has no
    // fontsize entry.
    if (size > 0) fontSize = size;
    redraw = true;
}

// Answers by a range check, so it depends on the numeric order of the event constants between
// press and move.
bool ZUNodeHint::executeAction(int type, int, float, float, int, int, int, int, int, int, wchar_t, int) {
    return type >= kEventPress && type <= kEventMove;
}

void ZUNodeHint::render(double dt) {
    // While hidden, the display clock stands still too.
    if (!shown || !mainTexture()) return;
    if (redraw) {
        redraw = false;
        createDrawContext(-1, -1);
        if (drawContext) {
            drawContext->clear();
            drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
            drawContext->drawFilledRect(-1, -1, canvasWidth + 1, canvasHeight + 1, 0);
            drawContext->fill();
            drawContext->setPenWidth(1);
            drawContext->setPenColor(kBorderColor.r, kBorderColor.g, kBorderColor.b, kBorderColor.a);
            drawContext->drawRectWithSize(0, 0, canvasWidth, canvasHeight);
            drawContext->stroke();
            drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
            // The measured height leaves out the last line's leading, which the drawing still
            // needs to show that line whole: the text may reach into the bottom padding.
            drawContext->drawTextInRect(kPaddingX, kPaddingY, canvasWidth - 2 * kPaddingX, canvasHeight - kPaddingY,
                                        hintText, fontName, fontSize, style);
            updateTextureFromDrawContext();
        }
    }
    // The canvas is premultiplied, its see-through background too.
    if (texture) texture->drawRect(0, 0, canvasWidth, canvasHeight, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
    // A negative time means the clock is off: after expiry it stays at -1 until setHint sets it to
    // 0.
    if (displayTime >= 0) {
        displayTime += dt;
        if (displayTime > kDisplaySeconds) {
            displayTime = -1;
            show(false, false);
        }
    }
    ZUDrawNode::render(dt);
}
