/*
 * Gathers one symbol's worth of powers in a buffer, then finds the strongest and starts again at
 * slot 0. Between calls fillIndex stays below the slot count, which the unchecked write relies on.
 */
#include "signal/timecode/CBinPhaseBump.h"

#include <algorithm>

CBinPhaseBump::CBinPhaseBump(long T) : slots(size_t(std::max(1L, T)), 0.0), invT(1.0 / double(slots.size())) {}

bool CBinPhaseBump::BumpBinPhase(double power, long* bestIndex, double* bestPower, double* fraction) {
    slots[size_t(fillIndex++)] = power;
    if (fillIndex < long(slots.size())) return false;
    fillIndex = 0;
    // The caller's arrays need two elements each, and the old best must move before index 0 is
    // overwritten.
    bestIndex[1] = bestIndex[0];
    bestPower[1] = bestPower[0];
    fraction[1] = fraction[0];
    long best = 0;
    // On equal powers the earliest slot wins. With 8 slots and the best at 2, the fraction is (8 -
    // 1 - 2) / 8 = 0.625.
    for (long k = 1; k < long(slots.size()); ++k)
        if (slots[size_t(k)] > slots[size_t(best)]) best = k;
    bestIndex[0] = best;
    bestPower[0] = slots[size_t(best)];
    fraction[0] = double(long(slots.size()) - 1 - best) * invT;
    return true;
}

void CBinPhaseBump::SetPowerSamps(const double* values, long fill) {
    std::copy(values, values + slots.size(), slots.begin());
    // A fill equal to the slot count would make the next store land past the end.
    fillIndex = std::clamp(fill, 0L, long(slots.size()) - 1);
}

void CBinPhaseBump::GetPowerSamps(double* values, long& fill) const {
    std::copy(slots.begin(), slots.end(), values);
    fill = fillIndex;
}

void CBinPhaseBump::ClearState() {
    std::fill(slots.begin(), slots.end(), 0.0);
    fillIndex = 0;
}
