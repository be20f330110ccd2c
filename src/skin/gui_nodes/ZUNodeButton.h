#pragma once
// The skin's push and switch button (tag "button"): one of six state sprites of the skin
// image, an optional caption drawn into its own canvas, an optional badge cut from a strip of
// the skin image, and handler calls on left and right presses and releases, double clicks,
// MIDI messages and keyboard shortcuts. The application fills the handler slots at start-up
// and drives the switched state and the lit look from engine state.
//
// Threads: mouse and shortcut events on the main thread, MIDI events and render on the
// render thread; the handlers run on the thread of the event. The switched state, which both
// threads set, the label's redraw request and the lit mark a script sets in the tick are
// atomics; a caption set off the render thread waits in the node manager's update list for the
// next pass.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

#include <atomic>

// What the skin gives a button beyond every node's attributes. A skin load reads it with the
// skin lock free and its swap assigns it whole.
struct ZUButtonAttributes {
    bool isSwitch = false;
    bool mouseOverHighlight = true;
    // Also turned on by a caption (render thread).
    bool showLabel = false;
    bool transparent = false;
    ZUColorFloat backColor{0, 0, 0, 1};
    ZUColorFloat fontColor{0, 0, 0, 1};
    ZUColorFloat fontColorPressed{0, 0, 0, 1};
    ZUColorFloat fontColorSwitched{0, 0, 0, 1};
    ZUString fontName;
    float fontSize = 12;
    textAlign fontAlign = textAlignUnknown;
    textStyle fontStyle = textStylePlain;
    int32_t badgeCount = -1;
    float badgeW = 0, badgeH = 0;
    float badgeUpX = 0, badgeUpY = 0;
    float badgePosX = 0, badgePosY = 0;
};

// The button is its skin attributes: those fields are read by name across its code.
class ZUNodeButton : public ZUDrawNode, public ZUButtonAttributes {
public:
    ZUNodeButton(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // Turns the label on; a different text redraws it.
    void setCaption(const ZUString& text);
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;
    void setSwitchMode(bool on);
    // A switch button, or any hidden button, stores the state (and with callHandlers runs press
    // then release); a shown plain button clears it.
    void setSwitched(bool state, bool callHandlers);
    bool getSwitched() const;
    void setMouseOverBlocked(bool blocked) { mouseOverBlocked.store(blocked, std::memory_order_relaxed); }

    // The sprite corner and label colour of the current visual state.
    void currentLook(float& spriteX, float& spriteY, ZUColorFloat& labelColor) const;

    // ---- handler slots: (switched, handler parameter, deck, node)
    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUNodeHandler doubleClickHandler = nullptr;

    std::atomic<bool> switched{false};
    // A lit mark a controller script sets from the tick; the drawing reads it once a pass.
    std::atomic<bool> mouseOverBlocked{false};
    bool labelFollowsState = false;
    // Render thread (set at once there and under the skin lock, else posted).
    ZUString caption;
    std::atomic<bool> captionChanged{false};
    int32_t badgeValue = -1;

    // What readAttributes reads: the class's attributes and the skin's caption.
    struct Attributes;

private:
    void call(ZUNodeHandler handler) {
        if (handler) handler(switched ? 1 : 0, handlerParam, deck, this);
    }
    void toggleIfSwitch() {
        if (!isSwitch) return;
        bool was = switched.load();
        while (!switched.compare_exchange_weak(was, !was)) {
        }
    }
    void changeCaption(const ZUString& text);
    void drawLabel(const ZUColorFloat& color);
};
