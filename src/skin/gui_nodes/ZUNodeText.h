#pragma once
// The skin's text field (tag "textarea"): a caption drawn into the node's own canvas with a
// font, colours and an alignment, on one line or wrapped. A single line wider than the node
// scrolls back and forth a limited number of times, resting at each end; a click grants one
// more cycle. Designer mode ("testalign") draws a sample text in every alignment instead.
//
// Threads: captions are set and events arrive on the main thread (mouse) or the render thread
// (the per-frame tick, controllers); render on the render thread. The caption and the scroll
// state are the render thread's: set from another thread, a caption (and a click's extra
// cycle) waits in the node manager's update list for the next pass. Other threads read the
// last caption set through latestCaption().

#include "base/common/ZUMutex.h"
#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

// What the skin gives a text field beyond every node's attributes. A skin load reads it with
// the skin lock free and its swap assigns it whole.
struct ZUTextAttributes {
    int32_t transparent = 0;
    int32_t testAlign = 0;
    ZUColorFloat backColor{};
    ZUColorFloat fontColor{};
    ZUString fontName{"Arial"};
    float fontSize = 12;
    textAlign fontAlign = textAlignUnknown;
    textStyle fontStyle = textStylePlain;
    bool multiLine = false;
};

// The text field is its skin attributes: those fields are read by name across its code.
class ZUNodeText : public ZUDrawNode, public ZUTextAttributes {
public:
    ZUNodeText(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // An equal text changes nothing (no redraw, no scroll restart).
    void setCaption(const ZUString& text) EXCLUDES(latestMutex);
    // The last caption set, from any thread, also while it still waits for the next pass.
    ZUString latestCaption() const EXCLUDES(latestMutex);
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    // Takes effect at the next redraw of the caption.
    void setAllowScrolling(int allow) { allowScrolling = allow; }

    // Advances the pause and the scroll offset by dt seconds (part of render).
    void advanceScroll(double dt);

    // ---- handler slots: (-1, handler parameter, deck, node)
    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;

    ZUString caption;
    bool captionChanged = false;
    float textWidth = 0, textHeight = 0;
    float drawX = 0, drawY = 0;
    int32_t allowScrolling = 1;
    int32_t scrolling = 0;
    float scrollSpeed = 50;
    float scrollOffset = 0;
    float scrollDirection = 0;
    int32_t scrollCycles = 0;
    int32_t maxScrollCycles = 2;
    float scrollPause = 1.1f;
    float pauseTimer = -1;

    // What readAttributes reads: the class's attributes and the skin's caption.
    struct Attributes;

private:
    mutable ZUMutex latestMutex;
    ZUString latest GUARDED_BY(latestMutex);

    void call(ZUNodeHandler handler) {
        if (handler) handler(-1, handlerParam, deck, this);
    }
    void rebuildSample();
    void rebuildMultiLine();
    void rebuildOneLine();
    void restartScrolling();
    void changeCaption(const ZUString& text);
    void grantScrollCycle();
};
