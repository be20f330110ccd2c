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

// What the skin gives a level meter beyond every node's attributes. A skin load reads it with
// the skin lock free and its swap assigns it whole.
struct ZUVUMeterAttributes {
    int32_t offsetBegin = 0;
    int32_t offsetEnd = 0;
    bool reversed = false;
    float granularity = 1;
};

// The meter is its skin attributes: those fields are read by name across its code.
class ZUNodeVUMeter : public ZUDrawNode, public ZUVUMeterAttributes {
public:
    static constexpr int kTag = 11;
    // The step table's size: a meter longer than this shows its top steps as the last one.
    static constexpr int kTableSize = 1024;

    ZUNodeVUMeter(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck, int handlerParam);

    void refreshCoordinates(CZUParameterList* attributes) override;
    std::unique_ptr<ZUNodeAttributes> readAttributes(CZUParameterList& attributes) const override;
    void applyAttributes(const ZUNodeAttributes& read) override;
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
    // Once hidden (by the skin or setValue), stays hidden.
    bool peakShown = true;
    float dBLevels[kTableSize] = {};
    std::atomic<float> shownDB{-90};
    float targetStep = 0;
    float currentLevel = 0;
    float peakLevel = 0;
    float peakHoldTime = -1;
    ZUHighPrecisionTimeCounter timer;

    // What readAttributes reads: the class's attributes and whether the skin hides the peak.
    struct Attributes;
};
