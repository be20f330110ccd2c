/*
 * Sets up the 16-point constellation and two tables indexed by transition number, one giving the
 * point sent and one the state reached, for the decoding in the base class.
 */
#include "signal/timecode/C16QAMTCM.h"

C16QAMTCM::C16QAMTCM(long stateBits) : CTCMBase(statesFor(stateBits), 8, 16, Tail::UncodedBit, 0) {
    if (stateBits != 3 && stateBits != 4) {
        status = false;
        return;
    }
    const int i[16] = {1, -3, -3, 1, 3, -1, -1, 3, -1, 3, 3, -1, -3, 1, 1, -3};
    const int q[16] = {-1, 3, -1, 3, -3, 1, -3, 1, -1, 3, -1, 3, -3, 1, -3, 1};
    for (int m = 0; m < 16; ++m) {
        // Levels 1 and 3 become 1/3 and 1, so the largest coordinate has magnitude 1.
        constI[size_t(m)] = i[m] / 3.0;
        constQ[size_t(m)] = q[m] / 3.0;
    }
    CalcOutputLookup();
    CalcStateTransitionLookup();
}

void C16QAMTCM::CalcOutputLookup() {
    for (uint64_t t = 0; t < uint64_t(numTransitions); ++t) {
        if (numStates == 8)
            pointLookup[t] = bit(t, 0) + 2 * (bit(t, 2) ^ bit(t, 3)) + 4 * (bit(t, 1) ^ bit(t, 5)) + 8 * bit(t, 4);
        else
            pointLookup[t] =
                bit(t, 0) + 2 * (bit(t, 2) ^ bit(t, 3) ^ bit(t, 5)) + 4 * (bit(t, 1) ^ bit(t, 6)) + 8 * bit(t, 4);
    }
}

// With 8 states, transition 22 (bits 1, 2 and 4 set) sends point 2 + 4 + 8 = 14 and leads to state
// 1 + 2 + 4 = 7.
void C16QAMTCM::CalcStateTransitionLookup() {
    for (uint64_t t = 0; t < uint64_t(numTransitions); ++t)
        nextLookup[t] = numStates == 8 ? bit(t, 1) + 2 * bit(t, 2) + 4 * bit(t, 4) : (t >> 1) & 15;
}
