#pragma once
// The skin's beat-difference bar (tag "beatdiff"): a bar from the control's centre to the
// right or to the left in proportion to a value between -1 and 1, cut from the skin image.
//
// Threads: updatePos in the tick (the controllers thread), render on the render thread, which
// reads the value once a pass; mouse events on the main thread.

#include "skin/gui/ZUDrawNode.h"

class ZUNodeBeatDiff : public ZUDrawNode {
public:
    static constexpr int kTag = 18;

    ZUNodeBeatDiff(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // 0 hides the bar, 1 fills the right half, -1 the left half.
    void updatePos(float newValue) { value.store(newValue, std::memory_order_relaxed); }
    float getValue() const { return value.load(std::memory_order_relaxed); }

    ZUNodeHandler pressHandler = nullptr;
    ZUNodeHandler releaseHandler = nullptr;

private:
    float onX = 0, onY = 0;
    std::atomic<float> value{0};
};
