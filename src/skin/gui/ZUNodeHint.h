#pragma once
// The hint box: a small text box shown near the pointer over a node that has a hint, hidden
// again after kDisplaySeconds or when the pointer moves on. The node manager owns the one
// instance and places it; it stays out of the node tree and is drawn over everything.
//
// Threads: setHint and placement on the main thread (mouse routing); render on the render
// thread under the skin lock.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"

class ZUNodeHint : public ZUDrawNode {
public:
    static constexpr float kPaddingX = 6;
    static constexpr float kPaddingY = 4;
    static constexpr double kDisplaySeconds = 3.0;

    ZUNodeHint(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    // Sizes the box for a new text; restarts the display time in any case.
    void setHint(const ZUString& text);
    const ZUString& getHintText() const { return hintText; }
    void setHintFontSize(float size) { fontSize = size; }
    float getHintFontSize() const { return fontSize; }
    // The seconds shown so far, -1 while not counting.
    double getDisplayTime() const { return displayTime; }

    void refreshCoordinates(CZUParameterList* attributes) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;
    void render(double dt) override;

private:
    ZUColorFloat backColor{0, 0, 0, 0.69f};
    ZUColorFloat fontColor{1, 1, 1, 1};
    ZUString fontName{"Arial"};
    textStyle style = textStylePlain;
    float textHeight = 0;
    double displayTime = -1;
    ZUString hintText;
    bool redraw = false;
    float fontSize = 10;
};
