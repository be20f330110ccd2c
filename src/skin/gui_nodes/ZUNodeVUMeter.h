#pragma once
// The skin's level meter (tag "vumeter"): a lit part of its sprite whose length follows a
// level, with a peak mark that holds and then falls. Levels in dB map to pixels through a
// step table built from the meter's length, so every skin size shows the same scale; the
// level rises fast and falls slowly, measured in real time between calls.
//
// Threads: fed through the node manager's update list (the per-frame tick posts the levels) and
// drawn by the render pass; the shown level, which a controller script reads in the tick, is
// one atomic.

#include "base/common/ZUHighPrecisionTimeCounter.h"
#include "skin/gui/ZUDrawNode.h"

#include <atomic>

class ZUNodeVUMeter : public ZUDrawNode {
public:
    static constexpr int kTag = 11;
    // The step table's size: a meter longer than this shows its top steps as the last one.
    static constexpr int kTableSize = 1024;

    ZUNodeVUMeter(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    void render(double dt) override;
    void applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) override;

    // Moves the level towards dB over the time since the previous call; returns the shown dB.
    float setValueDB(float dB);
    // The same with the time since the previous call given in seconds.
    float setValueDBAfter(float dB, float seconds);
    // Sets the level to a fraction of the meter without smoothing and hides the peak for good.
    void setValue(float fraction);
    float getValueDB() const { return shownDB.load(std::memory_order_relaxed); }

    // Rebuilds the dB value of every step from the current size and offsets.
    void cache_dBLevels();
    // The number of steps the table holds for this meter (at most kTableSize).
    int tableSteps() const;

    int32_t levelSteps = 100;
    int32_t offsetBegin = 0;
    int32_t offsetEnd = 0;
    bool peakShown = true;
    bool reversed = false;
    float granularity = 1;
    float dBLevels[kTableSize] = {};
    std::atomic<float> shownDB{-90};
    float targetStep = 0;
    float currentLevel = 0;
    float peakLevel = 0;
    float peakHoldTime = -1;
    ZUHighPrecisionTimeCounter timer;
};
