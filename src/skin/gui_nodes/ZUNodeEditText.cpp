/*
 * Runs a one-line text box with typing, selection, clipboard, a blinking caret and an optional
 * automatic Enter. Its text state exists twice. Events go through executeAction and handleKey,
 * which change caption, caret and anchor; publish then hands these three on, directly through
 * applyState or packed into a posted update. render takes the text state from the drawn copies and
 * measures its own character offsets, so an edit has to end in publish, usually by way of
 * afterEdit or showCaret, to be seen. autoEnterRequest carries orders to the countdown in render,
 * which calls the key handler when typing has paused.
 */
#include "skin/gui_nodes/ZUNodeEditText.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUNodeManager.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr float kTextMargin = 4;
constexpr int kCursorNormal = 0;
constexpr int kCursorText = 3;

// Key codes as the key events deliver them. They lie below 0xFFFF, so handleKey's default branch
// would type them as characters; a code added here needs a case of its own there.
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
constexpr int kModCtrl = 1;
constexpr int kModShift = 4;
constexpr char16_t kDelChar = 0x7F;

bool isControlCharacter(int c) {
    return c < 0x20 || c == kDelChar;
}

// The text copied last, for when the toolkit's clipboard cannot be opened (no display).
ZUString& localClipboard() {
    static ZUString text;
    return text;
}

void setClipboardText(const ZUString& text) {
    // Kept first, so that a copy can be pasted back inside the program even when the clipboard
    // does not open.
    localClipboard() = text;
    if (!wxTheApp || !wxTheClipboard->Open()) return;
    wxTheClipboard->SetData(new wxTextDataObject(text.toWx()));
    wxTheClipboard->Close();
}

ZUString clipboardText() {
    if (!wxTheApp || !wxTheClipboard->Open()) return localClipboard();
    // Stays the answer if the clipboard holds no text or does not hand it over.
    ZUString text = localClipboard();
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = ZUString(data.GetText().utf8_str().data());
    }
    wxTheClipboard->Close();
    return text;
}

// The letter of a key pressed with Ctrl: the toolkit hands Ctrl+A as the control character 1.
int commandLetter(int key) {
    if (key >= 1 && key <= 26) return 'a' + key - 1;
    if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
    return key;
}
}  // namespace

ZUNodeEditText::ZUNodeEditText(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                               int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    setCaption(ZUString("text"));
    refreshCoordinates(nullptr);
}

void ZUNodeEditText::refreshCoordinates(CZUParameterList* list) {
    ZUDrawNode::refreshCoordinates(list);
    if (list) {
        transparent = list->GetBool("transparent", false);
        backColor = list->GetColorFloat("backcolor", nullptr);
        fontColor = list->GetColorFloat("fontcolor", nullptr);
        fontName = list->GetStr("fontname", ZUString("Arial"));
        fontSize = list->GetFloat("fontsize", 12);
        fontAlign = list->GetTextAlign("fontalign", textAlignUnknown);
        fontStyle = list->GetTextStyle("fontstyle", textStylePlain);
    }
    computeStringSizeAfterChar();
    caret = caption.len();
    // Under the skin lock (or before any pass): the drawn copy changes at once.
    applyState(caption, caret, anchor, kCaretKept);
    caretVisible = false;
    // applyState marks the text as changed only when it differs. A new font moves the characters
    // of the same text too, so the flag is set here to make render measure drawnOffsets again.
    captionChanged = 1;
}

void ZUNodeEditText::report(int code, int eventDeck) {
    if (textEventHandler) textEventHandler(code, handlerParam, eventDeck, this);
}

void ZUNodeEditText::setCaption(const ZUString& text) {
    // A text longer than kMaxChars is ignored whole, not cut, and an equal one sends no report.
    if (text.len() > kMaxChars || text.cmp(caption) == 0) return;
    caption = text;
    anchor = -1;
    publish(kCaretKept);
    report(kTextChanged, deck);
}

void ZUNodeEditText::publish(CaretChange change) {
    if (drawsOnThisThread()) {
        applyState(caption, caret, anchor, change);
        return;
    }
    // Caret and anchor are at most kMaxChars: ten bits each.
    const int32_t packed = (caret & 0x3ff) | (((anchor + 1) & 0x3ff) << 10) | (change << 20);
    // The anchor is stored one higher, so that -1, no selection, becomes 0: caret 5 and anchor 2
    // give 5 + 3 * 1024 = 3077, below the change at bit 20. The raised anchor must still fit ten
    // bits, so kMaxChars can be at most 1022.
    postDrawnUpdate(kUpdateEditState, packed, &caption);
}

void ZUNodeEditText::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateEditState)
        applyState(text, value & 0x3ff, ((value >> 10) & 0x3ff) - 1, static_cast<CaretChange>(value >> 20));
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

void ZUNodeEditText::applyState(const ZUString& text, int32_t caretValue, int32_t anchorValue, CaretChange change) {
    if (text.cmp(drawnCaption) != 0) {
        drawnCaption = text;
        captionChanged = 1;
    }
    drawnCaret = caretValue;
    drawnAnchor = anchorValue;
    if (change == kCaretShown) {
        caretVisible = true;
        // Starting again at 0 gives the caret a full blinkPeriod on screen after each move or
        // edit, so it does not vanish during typing.
        blinkTimer = 0;
    } else if (change == kCaretHidden) {
        caretVisible = false;
        // A negative timer stops the blinking, since render counts only from 0 up.
        blinkTimer = -1;
    }
    needsRedraw = true;
}

void ZUNodeEditText::setAllowAutoEnter(bool allow) {
    allowAutoEnter = allow;
    if (!allow) autoEnterRequest = kAutoEnterStop;
}

void ZUNodeEditText::computeStringSizeAfterChar() {
    measure(caption, charOffsets);
}

// offsets[i] becomes the width of the first i characters, so the array needs kMaxChars + 1
// entries. Whole prefixes are measured rather than single characters, because the spacing of two
// letters can depend on both.
void ZUNodeEditText::measure(const ZUString& text, float* offsets) const {
    const std::u16string& units = text.units();
    const int length = std::min(text.len(), kMaxChars);
    float iWidth = -1, unusedHeight = 0;
    offsets[0] = 0;
    for (int i = 0; i < length; ++i) {
        float w = 0, h = 0;
        ZUDrawContext::measureTextStatic(ZUString(units.substr(0, i + 1)), fontName, fontSize, fontStyle, w, h, scale);
        // The measurement leaves out a trailing space; count it as wide as an "i".
        if (w == offsets[i] && units[i] == u' ') {
            // Measured once, at the first need; -1 means not yet. With "a" 7 wide and "i" 3 wide,
            // "a " ends at 10.
            if (iWidth < 0)
                ZUDrawContext::measureTextStatic(ZUString("i"), fontName, fontSize, fontStyle, iWidth, unusedHeight,
                                                 scale);
            w = offsets[i] + iWidth;
        }
        offsets[i + 1] = w;
    }
}

void ZUNodeEditText::showCaret() {
    publish(kCaretShown);
}

void ZUNodeEditText::moveCaret(int position) {
    moveCaretSelecting(position, false);
}

// anchor is the fixed end of a selection and caret the moving one. The first extending move puts
// the anchor at the old caret, so this has to happen before caret changes: Shift+Right at 4 leaves
// anchor 4 and caret 5.
void ZUNodeEditText::moveCaretSelecting(int position, bool extend) {
    if (!extend)
        anchor = -1;
    else if (anchor < 0)
        anchor = caret;
    caret = std::clamp(position, 0, caption.len());
    showCaret();
}

ZUString ZUNodeEditText::selectedText() const {
    if (!hasSelection()) return ZUString();
    const int from = std::clamp(std::min(anchor, caret), 0, caption.len());
    const int to = std::clamp(std::max(anchor, caret), 0, caption.len());
    return ZUString(caption.units().substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// Removes the selection without publishing or reporting it; a caller that gets true has to call
// afterEdit once its whole change is done.
bool ZUNodeEditText::cutSelection() {
    if (!hasSelection()) {
        anchor = -1;
        return false;
    }
    const int from = std::clamp(std::min(anchor, caret), 0, caption.len());
    const int to = std::clamp(std::max(anchor, caret), 0, caption.len());
    std::u16string units = caption.units();
    units.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    caption = ZUString(std::move(units));
    caret = from;
    anchor = -1;
    computeStringSizeAfterChar();
    return true;
}

void ZUNodeEditText::insertText(const ZUString& text) {
    // Cutting first frees room, so a full box still accepts text over a selection. The cut counts
    // as an edit even if nothing is inserted afterwards.
    bool changed = cutSelection();
    std::u16string units = caption.units();
    std::u16string insert;
    for (char16_t c : text.units()) {
        if (units.size() + insert.size() >= static_cast<size_t>(kMaxChars)) break;
        // A pasted line break becomes a space: the box holds one line.
        if (c == u'\n' || c == u'\r' || c == u'\t')
            insert += u' ';
        else if (!isControlCharacter(c))
            insert += c;
    }
    if (!insert.empty()) {
        units.insert(static_cast<size_t>(caret), insert);
        caption = ZUString(std::move(units));
        caret += static_cast<int>(insert.size());
        computeStringSizeAfterChar();
        changed = true;
    }
    if (changed) afterEdit();
}

// True means the key is used up, even where it had nothing to do. False sends it on to handleKey's
// own switch, which is how Ctrl with an arrow key still moves the caret.
bool ZUNodeEditText::handleCommandKey(int key, int) {
    if (key == kKeyBackspace) {
        if (!cutSelection()) {
            // The word before the caret, with the spaces after it.
            const std::u16string& units = caption.units();
            // In "one two  " with the caret at 9, from goes back over the spaces to 7 and over the
            // word to 4, which leaves "one ".
            int from = caret;
            while (from > 0 && units[static_cast<size_t>(from - 1)] == u' ')
                --from;
            while (from > 0 && units[static_cast<size_t>(from - 1)] != u' ')
                --from;
            if (from == caret) return true;
            std::u16string rest = units;
            rest.erase(static_cast<size_t>(from), static_cast<size_t>(caret - from));
            caption = ZUString(std::move(rest));
            caret = from;
            computeStringSizeAfterChar();
        }
        afterEdit();
        return true;
    }
    switch (commandLetter(key)) {
        case 'a':
            anchor = 0;
            caret = caption.len();
            showCaret();
            return true;
        case 'c':
            if (hasSelection()) setClipboardText(selectedText());
            return true;
        case 'x':
            if (!hasSelection()) return true;
            setClipboardText(selectedText());
            cutSelection();
            afterEdit();
            return true;
        case 'v':
            insertText(clipboardText());
            return true;
        default:
            return false;
    }
}

// The new state is handed to the drawing before a handler runs. kTextEdited is reported only here,
// while setCaption reports kTextChanged alone, so a handler can tell an edit in the box from a
// caption that was set.
void ZUNodeEditText::afterEdit() {
    showCaret();
    if (allowAutoEnter) autoEnterRequest = kAutoEnterRestart;
    report(kTextEdited, deck);
    report(kTextChanged, deck);
}

void ZUNodeEditText::addChar(int character, int position) {
    anchor = -1;
    const int length = caption.len();
    if (length >= kMaxChars || position < 0 || position > length) return;
    // The toolkit delivers characters of the basic plane; anything else is not a character.
    if (character <= 0 || character > 0xFFFF) return;
    std::u16string units = caption.units();
    units.insert(units.begin() + position, static_cast<char16_t>(character));
    caption = ZUString(std::move(units));
    computeStringSizeAfterChar();
    caret = std::min(caret + 1, caption.len());
    afterEdit();
}

// beforeCaret tells Backspace from Delete: in "abcd" with the caret at 3, removeChar(true, 2)
// leaves "abd" and caret 2, while removeChar(false, 3) leaves "abc" and caret 3.
void ZUNodeEditText::removeChar(bool beforeCaret, int position) {
    anchor = -1;
    const int n = caption.len();
    if (position < 0 || position >= n) return;
    std::u16string units = caption.units();
    units.erase(units.begin() + position);
    caption = ZUString(std::move(units));
    computeStringSizeAfterChar();
    if (beforeCaret) --caret;
    if (caret >= n) caret = n - 1;
    caret = std::clamp(caret, 0, caption.len());
    afterEdit();
}

// Finds the first offset to the right of x, then takes the nearer of it and the one before: with
// offsets 0, 8 and 16, an x of 11 gives position 1 and 13 gives 2. An x left of the text gives 0,
// one beyond its end the last position.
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
    if (anchor > caption.len()) anchor = caption.len();
    if ((modifiers & kModCtrl) && handleCommandKey(key, modifiers)) return;
    const bool shift = (modifiers & kModShift) != 0;
    // Without Shift, Left and Right first close a selection at its own end.
    const bool collapse = !shift && hasSelection();
    switch (key) {
        case kKeyLeft:
            // No test for the ends is needed, since moveCaretSelecting clamps: Left at 0 stays at
            // 0. With 2 to 6 selected, a plain Left goes to 2.
            moveCaretSelecting(collapse ? std::min(anchor, caret) : caret - 1, shift);
            break;
        case kKeyRight:
            moveCaretSelecting(collapse ? std::max(anchor, caret) : caret + 1, shift);
            break;
        case kKeyHome:
        case kKeyPageUp:
            moveCaretSelecting(0, shift);
            break;
        case kKeyEnd:
        case kKeyPageDown:
            moveCaretSelecting(caption.len(), shift);
            break;
        case kKeyBackspace:
            if (cutSelection())
                afterEdit();
            else if (caret > 0)
                removeChar(true, caret - 1);
            break;
        case kKeyDelete:
            if (cutSelection())
                afterEdit();
            else if (caret < caption.len())
                removeChar(false, caret);
            break;
        case kKeyEnter:
            // The typed text is entered now: the pending automatic Enter would repeat it.
            autoEnterRequest = kAutoEnterStop;
            if (keyHandler) keyHandler(key, modifiers, this);
            break;
        case kKeyUp:
        case kKeyDown:
        case kKeyEsc:
        case kKeyTab:
            if (keyHandler) keyHandler(key, modifiers, this);
            break;
        default:
            // Keys with Ctrl or Alt that mean nothing here reach the box as control characters.
            if (isControlCharacter(key) || key > 0xFFFF) break;
            if (hasSelection())
                insertText(ZUString(std::u16string(1, static_cast<char16_t>(key))));
            else
                addChar(key, caret);
            break;
    }
}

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
            anchor = -1;
            showCaret();
            // Focus changes are reported with the deck of the event, edits with the node's own
            // deck.
            report(kFocusGained, eventDeck);
            return true;
        case kEventFocusLost:
            publish(kCaretHidden);
            report(kFocusLost, eventDeck);
            return true;
        default:
            return false;
    }
}

void ZUNodeEditText::redrawCanvas() {
    ZUDrawContext::measureTextStatic(drawnCaption, fontName, fontSize, fontStyle, textWidth, textHeight, scale);
    textWidth += kTextMargin;
    drawContext->clear();
    if (!transparent) {
        drawContext->setFillColor(backColor.r, backColor.g, backColor.b, backColor.a);
        drawContext->drawFilledRect(-1, -1, width + 1, height + 1, 0);
        drawContext->fill();
    }
    // A text longer than the box is shifted so that its end stays in view.
    const float shift = std::min(0.0f, width - textWidth);
    // Offsets count from the start of the text, so selection and caret take the same shift as the
    // text: in a box 100 wide, a textWidth of 134 shifts everything by -34, and offset 50 is drawn
    // at 16.
    if (drawnAnchor >= 0 && drawnAnchor != drawnCaret) {
        const int from = std::clamp(std::min(drawnAnchor, drawnCaret), 0, kMaxChars);
        const int to = std::clamp(std::max(drawnAnchor, drawnCaret), 0, kMaxChars);
        drawContext->setFillColor(fontColor.r, fontColor.g, fontColor.b, 0.3f);
        drawContext->drawFilledRect(drawnOffsets[from] + shift, 1, drawnOffsets[to] + shift, height - 1, 0);
        drawContext->fill();
    }
    if (caretVisible) {
        const float x = std::round(drawnOffsets[std::clamp(drawnCaret, 0, kMaxChars)]) + shift;
        drawContext->setPenColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
        drawContext->setPenWidth(1);
        drawContext->beginPath();
        drawContext->drawLine(x, 0, x, height);
        drawContext->stroke();
    }
    drawContext->setFontColor(fontColor.r, fontColor.g, fontColor.b, fontColor.a);
    drawContext->drawText(shift, (height - textHeight) / 2, drawnCaption, fontName, fontSize, fontStyle,
                          textAlignUnknown, 0, 0);
    // The text is already centred on a canvas of full height, so render has to place the whole
    // canvas and not just the measured line.
    textHeight = height;
    updateTextureFromDrawContext();
}

void ZUNodeEditText::render(double dt) {
    if (!shown || !mainTexture()) return;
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
    // Without a draw context the flags stay set, and the next pass tries again.
    if (redraw && drawContext) {
        if (captionChanged) {
            measure(drawnCaption, drawnOffsets);
            drawnCaret = std::clamp(drawnCaret, 0, drawnCaption.len());
        }
        captionChanged = 0;
        needsRedraw = false;
        redrawCanvas();
    }
    alignBoxInBox(fontAlign, width, height, textWidth, textHeight, drawX, drawY, posX, posY);
    // A long text fills the box and was already shifted inside the canvas, so alignment must not
    // move it a second time.
    if (textWidth > width) drawX = posX;
    if (texture)
        texture->drawRectInRect(0, 0, std::min(width, textWidth), std::min(height, textHeight), std::round(drawX),
                                std::round(drawY), -1, -1, kBlendPremultiplied, true, false);
    advanceAutoEnter(dt);
    ZUDrawNode::render(dt);
}

void ZUNodeEditText::advanceAutoEnter(double dt) {
    // The slot holds one request and is emptied as it is read. The last request before a pass
    // wins, so an Enter typed right after an edit cancels the restart.
    switch (autoEnterRequest.exchange(kAutoEnterNone)) {
        case kAutoEnterRestart:
            autoEnterTimer = 0;
            break;
        case kAutoEnterStop:
            autoEnterTimer = -1;
            break;
        default:
            break;
    }
    if (autoEnterTimer < 0) return;
    autoEnterTimer += dt;
    if (autoEnterTimer < kAutoEnterSeconds) return;
    // Cleared before the call, so that one restart sends one Enter. The handler is called from
    // within render here, not from handleKey.
    autoEnterTimer = -1;
    if (keyHandler) keyHandler(kKeyEnter, 0, this);
}
