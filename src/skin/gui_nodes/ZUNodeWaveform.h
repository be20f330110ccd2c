#pragma once
// The skin's overview graph (tag "waveform"): a whole track's display values drawn across the
// node, with mouse presses, releases and moves passed to handlers.
//
// Threads: mouse events on the main thread; values copied in by updateData from any thread under
// a small lock and drawn on the render thread.

#include "base/common/ZUUtils.h"
#include "skin/gui/ZUDrawNode.h"
#include "skin/gui/ZUNodeManager.h"

#include <mutex>
#include <vector>

class ZUNodeWaveform : public ZUDrawNode {
public:
    static constexpr int kTag = 23;

    ZUNodeWaveform(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    bool executeAction(int type, int value, float x, float y, int button, int key, int modifiers, int midiChannel,
                       int midiNumber, int midiValue, wchar_t character, int deck) override;

    // The values to draw, copied: the caller may free or change them once it returns. Null or
    // count <= 0 clears them.
    void updateData(const float* values, int count, float scale);

    ZUNodeHandler leftPressHandler = nullptr;
    ZUNodeHandler leftReleaseHandler = nullptr;
    ZUNodeHandler rightPressHandler = nullptr;
    ZUNodeHandler rightReleaseHandler = nullptr;
    ZUPositionHandler moveHandler = nullptr;
    ZUColorFloat dataColor{0, 0, 0, 1};
    bool redraw = true;

private:
    std::mutex dataLock;
    std::vector<float> values;
    float dataScale = 1;
};
