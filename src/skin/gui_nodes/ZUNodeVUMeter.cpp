/*
 * Converts a level in dB to a step along the meter and draws that many steps of the sprite.
 * cache_dBLevels builds the table from size and offsets, so it must run again whenever either
 * changes. setValueDBAfter looks up the target step, moves currentLevel and peakLevel towards
 * their new places and publishes the shown dB; render reads those two levels. setValue bypasses
 * the table and the smoothing.
 */
#include "skin/gui_nodes/ZUNodeVUMeter.h"

#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUTexture.h"

#include <algorithm>
#include <cmath>

namespace {
// The table shows the input plus this many dB; the shown value takes it back less 4 dB.
constexpr float kTableHeadroomDB = 12;
constexpr float kShownOffsetDB = 8;
constexpr float kRiseFactor = 4;  // rises four meter lengths a second
constexpr float kPeakHoldSeconds = 2;
constexpr float kPeakFallFactor = 0.2f;

// v at step i of n, running from `from` to `to`; a single step shows `to`.
float ramp(float from, float to, int i, int n) {
    if (n <= 1) return to;
    return from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1);
}
}  // namespace

ZUNodeVUMeter::ZUNodeVUMeter(ZUNodeManager* manager, ZUDrawNode* parent, float scale, int nodeId, int deck,
                             int handlerParam)
    : ZUDrawNode(manager, parent, scale, nodeId, deck, handlerParam) {
    cache_dBLevels();
}

// peakDisabled stays outside the assigned attributes because it can only switch peakShown off; a
// later false doesn't bring the mark back.
struct ZUNodeVUMeter::Attributes : ZUNodeAttributes, ZUVUMeterAttributes {
    bool peakDisabled = false;
};

void ZUNodeVUMeter::refreshCoordinates(CZUParameterList* list) {
    if (list)
        applyAttributes(*readAttributes(*list));
    else
        cache_dBLevels();
}

std::unique_ptr<ZUNodeAttributes> ZUNodeVUMeter::readAttributes(CZUParameterList& list) const {
    auto read = std::make_unique<Attributes>();
    readBaseAttributes(list, *read);
    read->reversed = list.GetBool("reversed", false);
    read->peakDisabled = list.GetBool("peakdisabled", false);
    // At least 1, since render divides by it.
    read->granularity = std::max(1.0f, list.GetFloat("granularity", 1));
    read->offsetBegin = std::max(0, list.GetInt("offsetbegin", 0));
    read->offsetEnd = std::max(0, list.GetInt("offsetend", 0));
    return read;
}

void ZUNodeVUMeter::applyAttributes(const ZUNodeAttributes& base) {
    ZUDrawNode::applyAttributes(base);
    const auto& read = static_cast<const Attributes&>(base);
    static_cast<ZUVUMeterAttributes&>(*this) = read;
    if (read.peakDisabled) peakShown = false;
    // Comes last because the table depends on the size and offsets assigned above.
    cache_dBLevels();
}

// levelSteps can be negative when the offsets exceed the length, or larger than the table; loops
// and lookups use this clamped count.
int ZUNodeVUMeter::tableSteps() const {
    return std::clamp(levelSteps, 0, kTableSize);
}

void ZUNodeVUMeter::cache_dBLevels() {
    // The longer side is the meter's direction. A 200 by 10 meter with offsets of 4 and 4 has 192
    // steps, split into 64, 32, 64 and a last 32 that ends at 10 dB.
    levelSteps = static_cast<int>(std::max(width, height)) - offsetBegin - offsetEnd;
    const int steps = tableSteps();
    const int a = steps / 3, b = steps / 6;
    // Clears the entries a longer meter may have left, and gives a meter with no steps a defined
    // entry 0.
    std::fill(std::begin(dBLevels), std::end(dBLevels), 0.0f);
    // Four segments: -45..-10 over a third, -8.5..-4 over a sixth, -3..+4 over a third, then
    // +5.5 upwards at the pace of the second segment.
    for (int i = 0; i < steps; ++i) {
        float dB;
        if (i < a)
            dB = ramp(-45, -10, i, a);
        else if (i < a + b)
            dB = ramp(-8.5f, -4, i - a, b);
        else if (i < 2 * a + b)
            dB = ramp(-3, 4, i - a - b, a);
        else
            dB = b > 1 ? 5.5f + 4.5f * static_cast<float>(i - 2 * a - b) / static_cast<float>(b - 1) : 5.5f;
        dBLevels[i] = dB;
    }
}

float ZUNodeVUMeter::setValueDB(float dB) {
    // The counter's difference is divided by 1000 to give seconds. For a posted level, the time
    // runs between applied updates, not between posts.
    timer.takeNewMeasurement();
    return setValueDBAfter(dB, static_cast<float>(timer.latest - timer.previous) / 1000.0f);
}

float ZUNodeVUMeter::setValueDBAfter(float dB, float t) {
    const int steps = tableSteps();
    const float x = dB + kTableHeadroomDB;
    targetStep = 0;
    // The values rise along the table, so the first match from the top is the highest step
    // reached. Anything below step 1 leaves the target at 0.
    for (int k = steps - 1; k >= 1; --k) {
        if (x >= dBLevels[k]) {
            targetStep = static_cast<float>(k);
            break;
        }
    }
    // Steps covered at one meter length a second: 192 steps over 0.02 s give 3.84, so the level
    // may rise by 15.36 or fall by 3.84 without passing its target.
    const float r = static_cast<float>(std::max(levelSteps, 0)) * t;
    if (targetStep > currentLevel)
        currentLevel = std::min(targetStep, currentLevel + kRiseFactor * r);
    else if (targetStep < currentLevel)
        currentLevel = std::max(targetStep, currentLevel - r);

    if (currentLevel >= peakLevel) {
        peakLevel = currentLevel;
        peakHoldTime = -1;
    } else {
        // The hold starts at 0 on the first call below the peak and keeps growing, so after two
        // seconds every further call lowers the mark until the level meets it.
        peakHoldTime = peakHoldTime < 0 ? 0 : peakHoldTime + t;
        if (peakHoldTime > kPeakHoldSeconds) peakLevel = std::max(0.0f, peakLevel - kPeakFallFactor * r);
    }
    // setValue may have left the level anywhere: never read outside the table.
    const long index = std::clamp(std::lrintf(currentLevel), 0L, static_cast<long>(std::max(steps - 1, 0)));
    const float shown = dBLevels[index] - kShownOffsetDB;
    shownDB.store(shown, std::memory_order_relaxed);
    return shown;
}

void ZUNodeVUMeter::setValue(float fraction) {
    currentLevel = static_cast<float>(levelSteps) * fraction;
    peakShown = false;
}

void ZUNodeVUMeter::applyDrawnUpdate(int kind, int32_t value, const ZUString& text, double number) {
    if (kind == kUpdateMeter)
        setValue(static_cast<float>(number));
    else if (kind == kUpdateMeterDb)
        setValueDB(static_cast<float>(number));
    else
        ZUDrawNode::applyDrawnUpdate(kind, value, text, number);
}

void ZUNodeVUMeter::render(double dt) {
    if (!shown || !mainTexture()) return;
    const float g = granularity;
    // Levels snap down to whole blocks of g: with g at 4, a level of 10 becomes 8 and the lit part
    // is 12 long. One block therefore stays lit at level 0.
    const float n = static_cast<float>(std::lrintf(std::floor(currentLevel / g) * g));
    const float p = static_cast<float>(std::lrintf(std::floor(peakLevel / g) * g));
    const float begin = static_cast<float>(offsetBegin);
    // The same offset applies to source and target, so the lit piece lines up with its place in
    // the whole sprite.
    auto part = [&](float offX, float offY, float w, float h) {
        mainTexture()->drawRect(upX + offX, upY + offY, w, h, posX + offX, posY + offY, kBlendAlpha, 1, 1, 0, 1, false);
    };
    if (width > height) {
        const float lit = reversed ? width - n - begin - g : begin;
        part(lit, 0, n + g, height);
        if (peakShown) part(reversed ? width - p - begin - g : begin + p, 0, g, height);
    } else {
        // Without reversed, the lit part grows from the far end: height 200, begin 4, g 4 and n 8
        // give 184, and the 12 lit steps end at 196.
        const float lit = reversed ? begin : height - n - begin - g;
        part(0, lit, width, n + g);
        if (peakShown) part(0, reversed ? begin + p : height - p - begin - g, width, g);
    }
    ZUDrawNode::render(dt);
}
