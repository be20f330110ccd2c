/*
 * Reads a button's skin attributes into a separate block, applies them in one assignment, turns
 * input events into handler calls and draws the result. Events and setters change the switched
 * state and raise captionChanged; render later takes that flag and repaints the label canvas,
 * which is otherwise reused from pass to pass. The sprite is chosen afresh from the current state
 * on every pass.
 */
#include "skin/gui_nodes/ZUNodeButton.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>

ZUNodeButton::ZUNodeButton(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                           int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    canUseLearn = true;
    totalShortcutsKB = 1;
    totalShortcutsMIDI = 1;
    // A null list applies nothing, so the button starts with the defaults of ZUButtonAttributes
    // until a skin's attributes arrive.
    refreshCoordinates(nullptr);
}

struct ZUNodeButton::Attributes : ZUNodeAttributes, ZUButtonAttributes {
    // Empty keeps the node's caption.
    ZUString caption;
};

void ZUNodeButton::refreshCoordinates(CZUParameterList* list) {
    if (list) applyAttributes(*readAttributes(*list));
}

// Fills a new object and leaves the button untouched; the caller owns the result and hands it to
// applyAttributes.
std::unique_ptr<ZUNodeAttributes> ZUNodeButton::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    read->isSwitch = list.GetBool("isswitch", false);
    read->showLabel = list.GetBool("showlabel", false);
    read->transparent = list.GetBool("transparent", false);
    read->backColor = list.GetColorFloat("backcolor", nullptr);
    read->fontColor = list.GetColorFloat("fontcolor", nullptr);
    // Takes the address of the colour read just before it, as the next line does with this one, so
    // these reads must stay in this order.
    read->fontColorPressed = list.GetColorFloat("fontcolorpressed", &read->fontColor);
    read->fontColorSwitched = list.GetColorFloat("fontcolorswitched", &read->fontColorPressed);
    read->mouseOverHighlight = !list.GetBool("mouseoverdisabled", false);
    read->fontName = list.GetStr("fontname", ZUString("Arial"));
    read->fontSize = list.GetFloat("fontsize", 12);
    read->fontAlign = list.GetTextAlign("fontalign", textAlignCenter);
    read->fontStyle = list.GetTextStyle("fontstyle", textStylePlain);
    read->caption = list.GetStr("caption", ZUString(""));
    // A skin without badges gets -1, and render draws a badge for counts above zero.
    read->badgeCount = list.GetInt("badges", -1);
    read->badgeW = list.GetFloat("badgew", 0);
    read->badgeH = list.GetFloat("badgeh", 0);
    read->badgeUpX = list.GetFloat("badgeupx", 0);
    read->badgeUpY = list.GetFloat("badgeupy", 0);
    read->badgePosX = list.GetFloat("badgeposx", 0);
    read->badgePosY = list.GetFloat("badgeposy", 0);
    return read;
}

// The argument must come from this class's readAttributes: the downcast to Attributes is
// unchecked.
void ZUNodeButton::applyAttributes(const ZUNodeAttributes& base) {
    ZUDrawNode::applyAttributes(base);
    const auto& read = static_cast<const Attributes&>(base);
    // Copies the attribute part alone, so the handlers, the switched state, the badge value and
    // the present caption survive a skin change. showLabel falls back to the skin's value; a skin
    // caption turns it on again below.
    static_cast<ZUButtonAttributes&>(*this) = read;
    labelFollowsState = true;
    if (!read.caption.isEmpty()) setCaption(read.caption);
    // Raised even when the text is the same, because fonts or colours may have changed and
    // changeCaption asks for a redraw just for a different text.
    captionChanged = true;
}

// Off the drawing thread the text is posted as kUpdateCaption, and applyDrawnUpdate later passes
// it to the same changeCaption.
void ZUNodeButton::setCaption(const ZUString& text) {
    if (drawsOnThisThread())
        changeCaption(text);
    else
        postDrawnUpdate(kUpdateCaption, 0, &text);
}

void ZUNodeButton::changeCaption(const ZUString& text) {
    // Comes before the comparison so that setting an identical text still shows a label that was
    // off.
    showLabel = true;
    if (text == caption) return;
    caption = text;
    captionChanged = true;
}

void ZUNodeButton::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateCaption)
        changeCaption(text);
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

// Clears the state whichever mode is chosen, so a button enters switch mode switched off.
void ZUNodeButton::setSwitchMode(bool on) {
    switched = false;
    isSwitch = on;
    if (labelFollowsState) captionChanged = true;
}

// The state is stored before the handlers run, since call passes them the current value. On a
// shown plain button callHandlers has no effect: setSwitched(true, true) leaves it off and calls
// nothing.
void ZUNodeButton::setSwitched(bool state, bool callHandlers) {
    if (isSwitch || !shown) {
        switched = state;
        if (callHandlers) {
            call(pressHandler);
            call(releaseHandler);
        }
    } else {
        switched = false;
    }
    if (labelFollowsState) captionChanged = true;
}

// A plain button that stored true while hidden reports true until it is shown, then false.
bool ZUNodeButton::getSwitched() const {
    const bool state = switched.load();
    return shown ? isSwitch && state : state;
}

bool ZUNodeButton::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                 int midiChannel, int midiNumber, int midiValue, wchar_t character, int deck) {
    if (!enabled || type > kEventShortcut) return false;
    switch (type) {
        case kEventPress:
            if (button == 0 || button == 1) {
                // Toggles before the call so that the press handler receives the new state; the
                // right button toggles a switch too.
                toggleIfSwitch();
                call(button == 0 ? pressHandler : rightPressHandler);
            }
            break;
        case kEventRelease:
            if (button == 0 || button == 1) call(button == 0 ? releaseHandler : rightReleaseHandler);
            break;
        case kEventDoubleClick:
            call(doubleClickHandler);
            break;
        case kEventEnter:
        case kEventLeave:
        case kEventMove:
            return true;
        case kEventMidi:
            // A note-on with value 0 counts as a release, as is usual in MIDI, and so falls
            // through to the next branch.
            if (value == kMidiNoteOn && midiValue > 0) {
                toggleIfSwitch();
                call(pressHandler);
            } else if (value == kMidiNoteOff || value == kMidiNoteOn) {
                call(releaseHandler);
            } else if (value == kMidiControlChange) {
                call(pressHandler);
                call(releaseHandler);
            }
            return true;
        case kEventShortcut:
            toggleIfSwitch();
            call(pressHandler);
            call(releaseHandler);
            return true;
        default:
            return false;
    }
    // Mouse presses, releases and double clicks may change the label's state colour.
    if (labelFollowsState) captionChanged = true;
    return true;
}

void ZUNodeButton::currentLook(float& spriteX, float& spriteY, ZUColorFloat& labelColor) const {
    // Pressed wins over mouse-over, which wins over the resting sprite. mouseOverBlocked gives the
    // mouse-over look even where the skin disabled highlighting.
    const bool isPressed = drawnPressed[0] || drawnPressed[1];
    const bool isOver = (drawnMouseOver && mouseOverHighlight) || mouseOverBlocked;
    if (isSwitch && switched) {
        spriteX = isPressed ? downSelX : isOver ? overSelX : selX;
        spriteY = isPressed ? downSelY : isOver ? overSelY : selY;
        labelColor = fontColorSwitched;
        return;
    }
    spriteX = isPressed ? downX : isOver ? overX : upX;
    spriteY = isPressed ? downY : isOver ? overY : upY;
    // A switch that is off keeps its normal label colour while held down; the pressed colour is
    // for plain buttons.
    labelColor = isPressed && !isSwitch ? fontColorPressed : fontColor;
}

void ZUNodeButton::drawLabel(const ZUColorFloat& color) {
    drawContext->clear();
    if (!transparent) {
        drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
        drawContext->drawFilledRect(-1, -1, canvasWidth + 1, canvasHeight + 1, 0);
        drawContext->fill();
    }
    drawContext->setFontColor(color.r, color.g, color.b, color.a);
    drawContext->drawText(0, 0, caption, fontName, fontSize, fontStyle, fontAlign, canvasWidth, canvasHeight);
    // The text reaches the screen through the texture, so the canvas must be uploaded after
    // drawing.
    updateTextureFromDrawContext();
}

void ZUNodeButton::render(double dt) {
    if (!shown || !mainTexture()) return;
    float spriteX, spriteY;
    ZUColorFloat labelColor;
    currentLook(spriteX, spriteY, labelColor);
    // The skin image already shows the state that sits at the node's own position.
    if (spriteX != posX || spriteY != posY)
        mainTexture()->drawRect(spriteX, spriteY, width, height, posX, posY, kBlendAlpha, 1, 1, 0, 1, false);

    if (showLabel) {
        createDrawContext(static_cast<int>(width), static_cast<int>(height));
        // The canvas is tested first so that a redraw request is not used up while there is
        // nothing to draw on. Clearing the flag before drawing keeps a request that another thread
        // raises meanwhile for the next pass.
        if (drawContext && (captionChanged.exchange(false) || graphicsLost)) {
            drawLabel(labelColor);
        }
        if (drawContext && texture)
            texture->drawRect(0, 0, canvasWidth, canvasHeight, posX, posY, kBlendPremultiplied, 1, 1, 0, 1, false);
    }

    if (badgeCount > 0 && badgeValue >= 0) {
        // Values past the end of the strip show its last image: with badgeCount 10 and badgeValue
        // 12 the index is 9. The offset is cut to a whole number, so a badgeW of 16.5 gives 148,
        // not 148.5.
        const int index = std::min(badgeValue, badgeCount - 1);
        const float sourceX = badgeUpX + static_cast<float>(static_cast<int>(index * badgeW));
        mainTexture()->drawRect(sourceX, badgeUpY, badgeW, badgeH, posX + badgePosX, posY + badgePosY, kBlendAlpha, 1,
                                1, 0, 1, false);
    }
    ZUDrawNode::render(dt);
}
