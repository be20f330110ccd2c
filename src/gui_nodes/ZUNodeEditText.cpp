/*
 * Edits a single line of text and keeps its picture in a texture that is redrawn only after a
 * change. Input enters through executeAction; edits go through addChar or removeChar, which
 * measure the text again and end in afterEdit. charOffsets links the caret's index to an x
 * position for both clicks and drawing. render runs the blink and auto-enter timers and picks up
 * captions set from outside. Owners learn of changes through textEventHandler and of control keys
 * through keyHandler.
 */
#include "gui_nodes/ZUNodeEditText.h"

#include "common/CZUParameterList.h"
#include "gui/ZUNodeManager.h"
#include "opengl_directx/ZUDrawContext.h"
#include "opengl_directx/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kTextMargin = 4;
constexpr int kCursorNormal = 0;
constexpr int kCursorText = 3;

// Control keys and typed characters arrive in the same int, so handleKey must match these codes
// before it treats a key as text.
enum Key : int {
    kKeyLeft = 7169,
    kKeyRight = 7170,
    kKeyUp = 7171,
    kKeyDown = 7172,
    kKeyPageUp = 7173,
    kKeyPageDown = 7174,
    kKeyHome = 7175,
    kKeyEnd = 7176,
    kKeyEnter = 7177,
    kKeyEsc = 7178,
    kKeyTab = 7179,
    kKeyBackspace = 7180,
    kKeyDelete = 7181,
};
}  // namespace

ZUNodeEditText::ZUNodeEditText(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    // Set before refreshCoordinates, which measures the caption and puts the caret behind it, here
    // at 4.
    setCaption(ZUString("text"));
    refreshCoordinates(nullptr);
}

void ZUNodeEditText::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    // Without a list the colours and font keep their values; the text is still measured again and
    // the caret reset.
    if (list) {
        transparent = list->GetBool("transparent", false);
        backColor = list->GetColorFloat("backcolor", nullptr);
        fontColor = list->GetColorFloat("fontcolor", nullptr);
        fontName = list->GetStr("fontname", ZUString("Arial"));
        fontSize = list->GetFloat("fontsize", 12);
        fontAlign = list->GetTextAlign("fontalign", textAlignUnknown);
        fontStyle = list->GetTextStyle("fontstyle", textStylePlain);
    }
    caretVisible = false;
    captionChanged = 1;
    computeStringSizeAfterChar();
    caret = caption.len();
}

void ZUNodeEditText::report(int code, int eventDeck) {
    if (textEventHandler) textEventHandler(code, handlerParam, eventDeck, this);
}

void ZUNodeEditText::setCaption(const ZUString& text) {
    // A text that is too long is refused whole, not cut. An equal text causes no event, so a
    // handler that sets the same caption again does not start a loop.
    if (text.len() > kMaxChars || text.cmp(caption) == 0) return;
    caption = text;
    // Measuring waits for the next render, which also pulls the caret back into a shorter text.
    captionChanged = 1;
    report(kTextChanged, deck);
}

void ZUNodeEditText::setAllowAutoEnter(bool allow) {
    allowAutoEnter = allow;
    // A negative timer means stopped, so switching the feature off also cancels a countdown
    // already running.
    if (!allow) autoEnterTimer = -1;
}

// Fills charOffsets so that entry i is the caret's x before character i, and the last entry is the
// end of the text. Whole prefixes are measured, not single characters, so spacing between letters
// is included: if "a" is 7 wide and "ab" 12, the entries are 0, 7, 12.
void ZUNodeEditText::computeStringSizeAfterChar() {
    const std::u16string& units = caption.units();
    const int length = std::min(caption.len(), kMaxChars);
    float iWidth = -1, unusedHeight = 0;
    charOffsets[0] = 0;
    for (int i = 0; i < length; ++i) {
        float w = 0, h = 0;
        ZUDrawContext::measureTextStatic(ZUString(units.substr(0, i + 1)), fontName, fontSize, fontStyle, w, h, scale);
        // The measurement leaves out a trailing space; count it as wide as an "i".
        if (w == charOffsets[i] && units[i] == u' ') {
            // Measured at most once per call, when a space first needs it. With "a" 7 and "i" 3
            // wide, "a " ends at 10.
            if (iWidth < 0)
                ZUDrawContext::measureTextStatic(ZUString("i"), fontName, fontSize, fontStyle, iWidth, unusedHeight,
                                                 scale);
            w = charOffsets[i] + iWidth;
        }
        charOffsets[i + 1] = w;
    }
}

void ZUNodeEditText::showCaret() {
    caretVisible = true;
    // Restarting the blink keeps the caret visible for a full period after each key or click.
    blinkTimer = 0;
    needsRedraw = true;
}

void ZUNodeEditText::moveCaret(int position) {
    caret = std::clamp(position, 0, caption.len());
    showCaret();
}

void ZUNodeEditText::afterEdit() {
    showCaret();
    // Each edit starts the countdown afresh, so the automatic Enter comes only after a pause in
    // typing.
    if (allowAutoEnter) autoEnterTimer = 0;
    report(kTextEdited, deck);
    report(kTextChanged, deck);
}

void ZUNodeEditText::addChar(int character, int position) {
    const int length = caption.len();
    // A full text ignores further characters without an event.
    if (length >= kMaxChars || position < 0 || position > length) return;
    // The toolkit delivers characters of the basic plane; anything else is not a character.
    if (character <= 0 || character > 0xFFFF) return;
    std::u16string units = caption.units();
    units.insert(units.begin() + position, static_cast<char16_t>(character));
    caption = ZUString(std::move(units));
    computeStringSizeAfterChar();
    // The caret moves on by one whatever the position was, which suits handleKey, as it inserts at
    // the caret: "ac" with caret 1 and "b" becomes "abc" with caret 2.
    caret = std::min(caret + 1, caption.len());
    afterEdit();
}

// Backspace and Delete share this method; beforeCaret tells whether the removed character stood
// left of the caret, which then moves with the text. In "abc", Backspace at caret 2 removes "b"
// and leaves caret 1; Delete at caret 1 also removes "b", but the caret stays.
void ZUNodeEditText::removeChar(bool beforeCaret, int position) {
    const int n = caption.len();
    if (position < 0 || position >= n) return;
    std::u16string units = caption.units();
    units.erase(units.begin() + position);
    caption = ZUString(std::move(units));
    computeStringSizeAfterChar();
    if (beforeCaret) --caret;
    // n is the length before the removal, so n - 1 is the end of the new text.
    if (caret >= n) caret = n - 1;
    caret = std::clamp(caret, 0, caption.len());
    afterEdit();
}

// Finds the first offset beyond x, then takes the nearer of it and the one before. With offsets 0,
// 7, 12, x = 9 stops at index 2 and falls back to 1, as 2 is less than 3; x = 10 stays at 2. A
// point past the end gives the end of the text.
void ZUNodeEditText::caretFromPoint(float x) {
    const int length = std::min(caption.len(), kMaxChars);
    int i = 0;
    while (i <= length && charOffsets[i] <= x)
        ++i;
    if (i > length) i = length;
    if (i > 0 && std::fabs(x - charOffsets[i - 1]) < std::fabs(charOffsets[i] - x)) --i;
    moveCaret(i);
}

void ZUNodeEditText::handleKey(int key, int modifiers) {
    // A caption set since the last frame may be shorter than the caret's place.
    caret = std::clamp(caret, 0, caption.len());
    switch (key) {
        case kKeyLeft:
            moveCaret(caret - 1);
            break;
        case kKeyRight:
            moveCaret(caret + 1);
            break;
        case kKeyHome:
        case kKeyPageUp:
            moveCaret(0);
            break;
        case kKeyEnd:
        case kKeyPageDown:
            moveCaret(caption.len());
            break;
        case kKeyBackspace:
            if (caret > 0) removeChar(true, caret - 1);
            break;
        case kKeyDelete:
            if (caret < caption.len()) removeChar(false, caret);
            break;
        // These keys leave the text alone and go to the owner, if a handler is set.
        case kKeyUp:
        case kKeyDown:
        case kKeyEnter:
        case kKeyEsc:
        case kKeyTab:
            if (keyHandler) keyHandler(key, modifiers, this);
            break;
        default:
            addChar(key, caret);
            break;
    }
}

// True means the event was consumed, even where nothing is done with it, as for moves and
// releases.
bool ZUNodeEditText::executeAction(int type, int value, float x, float y, int button, int key, int modifiers,
                                   int midiChannel, int midiNumber, int midiValue, wchar_t character, int eventDeck) {
    switch (type) {
        case kEventPress:
            if (button == 0) caretFromPoint(x);
            return true;
        case kEventRelease:
        case kEventDoubleClick:
        case kEventMove:
            return true;
        case kEventEnter:
        case kEventLeave:
            if (manager) manager->changeCursor(type == kEventEnter ? kCursorText : kCursorNormal);
            return true;
        case kEventKey:
            handleKey(key, modifiers);
            return true;
        case kEventFocusGained:
            caret = caption.len();
            showCaret();
            report(kFocusGained, eventDeck);
            return true;
        case kEventFocusLost:
            caretVisible = false;
            // A negative timer stops the blinking in render, which would otherwise bring the caret
            // back.
            blinkTimer = -1;
            needsRedraw = true;
            report(kFocusLost, eventDeck);
            return true;
        default:
            return false;
    }
}

// Paints background, caret and text onto the canvas and hands the result to the texture. The
// caller must have checked that drawContext exists, and charOffsets must match the caption.
void ZUNodeEditText::redrawCanvas() {
    ZUDrawContext::measureTextStatic(caption, fontName, fontSize, fontStyle, textWidth, textHeight, scale);
    textWidth += kTextMargin;
    drawContext->clear();
    if (!transparent) {
        drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
        drawContext->drawFilledRect(-1, -1, width + 1, height + 1, 0);
        drawContext->fill();
    }
    // A text longer than the box is shifted so that its end stays in view.
    const float shift = std::min(0.0f, width - textWidth);
    if (caretVisible) {
        const float x = std::round(charOffsets[std::clamp(caret, 0, kMaxChars)]) + shift;
        drawContext->setPenColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
        drawContext->setPenWidth(1);
        drawContext->beginPath();
        drawContext->drawLine(x, 0, x, height);
        drawContext->stroke();
    }
    drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
    drawContext->drawText(shift, (height - textHeight) / 2, caption, fontName, fontSize, fontStyle, textAlignUnknown, 0,
                          0);
    // The text is already centred on the canvas, so from here on the full box height counts;
    // otherwise render would align and copy just a strip as high as the text.
    textHeight = height;
    updateTextureFromDrawContext();
}

void ZUNodeEditText::render(double dt) {
    if (!shown || !mainTexture) return;
    createDrawContext(-1, -1);
    bool redraw = captionChanged || needsRedraw || graphicsLost;
    if (blinkTimer >= 0) {
        blinkTimer += static_cast<float>(dt);
        if (blinkTimer >= blinkPeriod) {
            blinkTimer = 0;
            caretVisible = !caretVisible;
            redraw = true;
        }
    }
    // Without a draw context the change flags stay set, so the redraw is made up for in a later
    // frame.
    if (redraw && drawContext) {
        if (captionChanged) {
            computeStringSizeAfterChar();
            caret = std::clamp(caret, 0, caption.len());
        }
        captionChanged = 0;
        needsRedraw = false;
        redrawCanvas();
    }
    alignBoxInBox(fontAlign, width, height, textWidth, textHeight, drawX, drawY, posX, posY);
    // A long text was already shifted on the canvas, so its texture starts at the box's left edge
    // whatever the alignment.
    if (textWidth > width) drawX = posX;
    if (texture)
        texture->drawRectInRect(0, 0, std::min(width, textWidth), std::min(height, textHeight), std::round(drawX),
                                std::round(drawY), -1, -1, kBlendPremultiplied, true, false);
    if (autoEnterTimer >= 0) {
        autoEnterTimer += dt;
        if (autoEnterTimer >= kAutoEnterSeconds) {
            // Stopped before the handler runs, so Enter is sent once per countdown and an edit
            // made by the handler can start a new one.
            autoEnterTimer = -1;
            if (keyHandler) keyHandler(kKeyEnter, 0, this);
        }
    }
    ZUDrawNode::render(dt);
}
