/*
 * Delays two channels by a fixed number of samples, using one ring per channel and a single shared
 * index. That index marks the oldest sample, which is also the next slot to be overwritten.
 */
#include "signal/timecode/CZinvStereo.h"

#include <algorithm>

// The length is at least 1, so wrap never divides by zero.
CZinvStereo::CZinvStereo(long len)
    : stateLen(std::max(1L, len)),
      left(static_cast<size_t>(stateLen), 0.0f),
      right(static_cast<size_t>(stateLen), 0.0f) {}

void CZinvStereo::SetStateIndex(long i) {
    index = wrap(i);
}

long CZinvStereo::GetState(float* outL, float* outR, long count, long offset) const {
    const long n = std::min(count, stateLen);
    for (long i = 0; i < n; ++i) {
        // Offset 0 starts at the oldest sample; a negative offset wraps around to the newest ones.
        const auto at = static_cast<size_t>(wrap(index + offset + i));
        outL[i] = left[at];
        outR[i] = right[at];
    }
    return n;
}

long CZinvStereo::SetState(const float* inL, const float* inR, long count) {
    if (count != stateLen) return -1;
    std::copy(inL, inL + count, left.begin());
    std::copy(inR, inR + count, right.begin());
    index = 0;
    return count;
}

// Only the samples are zeroed; the index may stay, since all slots are then equal.
void CZinvStereo::ClearState() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
}

void CZinvStereo::DelayIt(const float* inL, const float* inR, float* outL, float* outR, long n) {
    for (long i = 0; i < n; ++i) {
        const auto at = static_cast<size_t>(index);
        // Both inputs are read before the outputs are written, so a channel can be delayed in
        // place.
        const float l = inL[i], r = inR[i];
        outL[i] = left[at];
        outR[i] = right[at];
        left[at] = l;
        right[at] = r;
        index = index + 1 == stateLen ? 0 : index + 1;
    }
}

// Advances the line just as DelayIt does, but drops the samples that fall out.
void CZinvStereo::StoreIt(const float* inL, const float* inR, long n) {
    for (long i = 0; i < n; ++i) {
        const auto at = static_cast<size_t>(index);
        left[at] = inL[i];
        right[at] = inR[i];
        index = index + 1 == stateLen ? 0 : index + 1;
    }
}
