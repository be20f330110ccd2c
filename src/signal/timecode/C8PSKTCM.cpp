/*
 * Prepares an 8-point phase constellation and the transition tables for two codes. The codes
 * number their points differently, so the point order and the table formulas have to change
 * together.
 */
#include "signal/timecode/C8PSKTCM.h"

C8PSKTCM::C8PSKTCM(long stateBits)
    : CTCMBase(statesFor(stateBits), 4, 8, stateBits == 3 ? Tail::UncodedBit : Tail::ZeroInput,
               stateBits == 3 ? 2 : 4) {
    if (stateBits != 3 && stateBits != 4) {
        status = false;
        return;
    }
    constexpr double c = 0.7071068;
    // Points 2n and 2n + 1 lie opposite each other. Bit 0 of a transition flips the point's lowest
    // bit but not the next state, so transitions 6 and 7 both reach state 3, with opposite points
    // 0 and 1.
    if (stateBits == 3) {
        const double i[8] = {1, -1, c, -c, -c, c, 0, 0}, q[8] = {0, 0, c, -c, c, -c, 1, -1};
        constI.assign(i, i + 8);
        constQ.assign(q, q + 8);
    } else {
        // These points go round the circle in 45-degree steps. Transition 17 sends point 2 + 4 =
        // 6, at (0, -1), and leads to state 1.
        const double i[8] = {1, c, 0, -c, -1, -c, 0, c}, q[8] = {0, c, 1, c, 0, -c, -1, -c};
        constI.assign(i, i + 8);
        constQ.assign(q, q + 8);
    }
    CalcOutputLookup();
    CalcStateTransitionLookup();
}

void C8PSKTCM::CalcOutputLookup() {
    for (uint64_t t = 0; t < uint64_t(numTransitions); ++t) {
        if (numStates == 8)
            pointLookup[t] = bit(t, 0) + 2 * (bit(t, 1) ^ bit(t, 2) ^ bit(t, 3) ^ bit(t, 4)) +
                             4 * (bit(t, 1) ^ bit(t, 2) ^ bit(t, 4));
        else
            pointLookup[t] = bit(t, 3) + 2 * (bit(t, 0) ^ bit(t, 5)) + 4 * (bit(t, 1) ^ bit(t, 2) ^ bit(t, 4));
    }
}

void C8PSKTCM::CalcStateTransitionLookup() {
    for (uint64_t t = 0; t < uint64_t(numTransitions); ++t)
        nextLookup[t] = numStates == 8 ? (t >> 1) & 7 : t & 15;
}
