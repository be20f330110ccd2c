#pragma once
// The skin's one-line text entry (tag "editarea"), used as the library search box: it takes
// the keyboard focus, shows a blinking caret, lets the user type, move the caret and delete,
// and reports every edit and focus change to the text-event handler. Keys it does not use
// itself (Up, Down, Enter, Esc, Tab) go to the key handler; with automatic enter on it sends
// an Enter there by itself one second of render time after the last edit. With Ctrl it does
// what every text field does: A selects all, C, X and V copy, cut and paste through the
// clipboard, Backspace deletes the word before the caret; Shift with the caret keys selects.
// Control characters are never inserted.
//
// Threads: key, mouse and focus events and setCaption on the main thread, which owns the text,
// the caret and the selection; render (measuring, blinking, automatic enter) on the render
// thread, which draws its own copy of them: after each change the main thread posts the text,
// caret, selection and caret visibility to the node manager's update list, which the next pass
// applies. The automatic Enter's timer is the render thread's too: the main thread's edits and
// switches reach it as one atomic request.

#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

#include <atomic>

// (key, modifiers, node); the result is not used.
using ZUNodeKeyHandler = void (*)(int key, int modifiers, ZUDrawNode* node);

class ZUNodeEditText : public ZUDrawNode {
public:
    static constexpr int kTag = 10;
    // The caption holds at most this many characters; longer texts are refused.
    static constexpr int kMaxChars = 256;
    // Codes of the text-event handler.
    static constexpr int kTextEdited = 1;
    static constexpr int kTextChanged = 2;
    static constexpr int kFocusGained = 16;
    static constexpr int kFocusLost = 32;
    static constexpr double kAutoEnterSeconds = 1.0;

    ZUNodeEditText(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    bool canHaveKBFocus() override { return true; }
    bool canPassUntreatedKBEvents() override { return false; }

    // A different text replaces the caption and reports kTextChanged; an equal text, or one
    // longer than kMaxChars, changes nothing.
    void setCaption(const ZUString& text);
    // Main thread only, like every read of the text: a handler reached elsewhere runs there.
    const ZUString& getCaption() const { return caption; }
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    void setAllowAutoEnter(bool allow);
    // The automatic Enter's step of render, dt seconds on: takes the main thread's last
    // request, and sends the Enter once the second is up. Render thread.
    void advanceAutoEnter(double dt);
    // The caption's character offsets (charOffsets).
    void computeStringSizeAfterChar();
    // Inserts one character at position (0..length); refused when the caption is full.
    void addChar(int character, int position);
    void removeChar(bool beforeCaret, int position);
    bool hasSelection() const { return anchor >= 0 && anchor != caret; }
    ZUString selectedText() const;

    ZUNodeHandler textEventHandler = nullptr;
    ZUNodeKeyHandler keyHandler = nullptr;
    bool transparent = false;
    ZUColorFloat backColor{0, 0, 0, 1};
    ZUColorFloat fontColor{0, 0, 0, 1};
    ZUString fontName{"Arial"};
    float fontSize = 12;
    textAlign fontAlign = textAlignUnknown;
    textStyle fontStyle = textStylePlain;
    // ---- the main thread's: the text and where the caret and the selection are
    ZUString caption;
    int32_t caret = 0;
    // The other end of the selection, which runs between it and the caret; -1: none.
    int32_t anchor = -1;
    float charOffsets[kMaxChars + 1] = {};
    bool allowAutoEnter = false;

    // ---- render thread only: what it draws
    ZUString drawnCaption;
    int32_t drawnCaret = 0;
    int32_t drawnAnchor = -1;
    float drawnOffsets[kMaxChars + 1] = {};
    int32_t captionChanged = 1;
    float textWidth = 0, textHeight = 0;
    float drawX = 0, drawY = 0;
    double autoEnterTimer = -1;
    float blinkPeriod = 0.5f;
    float blinkTimer = -1;
    bool needsRedraw = false;
    bool caretVisible = false;

private:
    enum AutoEnterRequest : int { kAutoEnterNone, kAutoEnterRestart, kAutoEnterStop };
    // What a posted state does to the caret's blinking.
    enum CaretChange : int { kCaretKept = 0, kCaretShown = 1, kCaretHidden = 2 };
    // The main thread's last word on the timer, taken by the render thread.
    std::atomic<int> autoEnterRequest{kAutoEnterNone};

    void report(int code, int eventDeck);
    // Hands the text, caret and selection to the drawing (posted off the render thread).
    void publish(CaretChange change);
    void applyState(const ZUString& text, int32_t caretValue, int32_t anchorValue, CaretChange change);
    void measure(const ZUString& text, float* offsets) const;
    void showCaret();
    void moveCaret(int position);
    // What every edit does after changing the caption.
    void afterEdit();
    void caretFromPoint(float x);
    void handleKey(int key, int modifiers);
    // Ctrl with a key; false when the key means nothing with Ctrl.
    bool handleCommandKey(int key, int modifiers);
    void moveCaretSelecting(int position, bool extend);
    // Deletes the selection without reporting; false when there is none.
    bool cutSelection();
    // Replaces the selection (or inserts at the caret) and reports one edit.
    void insertText(const ZUString& text);
    void redrawCanvas();
};
