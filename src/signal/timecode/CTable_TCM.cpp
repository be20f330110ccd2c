/*
 * Fills the base class lookups from tables and builds two ready-made trellises. Both factories
 * compute the constellation and next-state table, then hand them to the constructor, which copies
 * them, so the local arrays may go out of scope. The inherited search then runs with zero-input
 * tails.
 */
#include "signal/timecode/CTable_TCM.h"

#include <algorithm>
#include <cmath>

// Growth equals branches, which relies on state 0 leading to the lowest states first, as both
// factories arrange.
CTable_TCM::CTable_TCM(long points, long states, long branches, const double* I, const double* Q,
                       const uint64_t* pointTable, const uint64_t* nextTable)
    : CTCMBase(states, branches, points, Tail::ZeroInput, branches) {
    std::copy(I, I + points, constI.begin());
    std::copy(Q, Q + points, constQ.begin());
    std::copy(pointTable, pointTable + states * branches, pointLookup.begin());
    std::copy(nextTable, nextTable + states * branches, nextLookup.begin());
}

std::unique_ptr<CTable_TCM> CTable_TCM::Make8PSK16State() {
    double i[8], q[8];
    for (int m = 0; m < 8; ++m) {
        i[m] = std::cos(m * M_PI / 4);
        q[m] = std::sin(m * M_PI / 4);
    }
    // Each run of four entries belongs to one state, in input order: entry 5 is state 1, input 1.
    static const uint64_t points[64] = {0, 4, 2, 6, 1, 5, 3, 7, 4, 0, 6, 2, 5, 1, 7, 3, 2, 6, 0, 4, 3, 7,
                                        1, 5, 6, 2, 4, 0, 7, 3, 5, 1, 4, 0, 6, 2, 5, 1, 7, 3, 0, 4, 2, 6,
                                        1, 5, 3, 7, 6, 2, 4, 0, 7, 3, 5, 1, 2, 6, 0, 4, 3, 7, 1, 5};
    uint64_t next[64];
    // The state holds the last two inputs. State 6 with input 3 is transition 27, which leads to
    // state 11; two zero inputs lead back to state 0.
    for (uint64_t t = 0; t < 64; ++t)
        next[t] = t & 15;
    return std::make_unique<CTable_TCM>(8, 16, 4, i, q, points, next);
}

std::unique_ptr<CTable_TCM> CTable_TCM::Make16QAM64State() {
    const int pi[16] = {1, -1, 3, -3, -3, 3, -1, 1, -3, 3, -1, 1, 1, -1, 3, -3};
    const int pq[16] = {-1, -1, -3, -3, -1, -1, -3, -3, 3, 3, 1, 1, 3, 3, 1, 1};
    double i[16], q[16];
    // Dividing by 3 puts the outer coordinates at 1 and the inner ones at one third, the scale
    // qamWeight produces.
    for (int m = 0; m < 16; ++m) {
        i[m] = pi[m] / 3.0;
        q[m] = pq[m] / 3.0;
    }
    static const uint64_t base[128] = {
        0, 8,  4, 12, 2, 10, 6, 14, 1, 9,  5, 13, 3, 11, 7, 15, 8,  0, 12, 4, 10, 2, 14, 6, 9,  1, 13, 5, 11, 3, 15, 7,
        4, 12, 6, 14, 0, 8,  2, 10, 5, 13, 7, 15, 1, 9,  3, 11, 12, 4, 14, 6, 8,  0, 10, 2, 13, 5, 15, 7, 9,  1, 11, 3,
        2, 10, 0, 8,  6, 14, 4, 12, 3, 11, 1, 9,  7, 15, 5, 13, 10, 2, 8,  0, 14, 6, 12, 4, 11, 3, 9,  1, 15, 7, 13, 5,
        6, 14, 2, 10, 4, 12, 0, 8,  7, 15, 3, 11, 5, 13, 1, 9,  14, 6, 10, 2, 12, 4, 8,  0, 15, 7, 11, 3, 13, 5, 9,  1};
    const int perm[4][8] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 3, 2, 5, 4, 7, 6}, {7, 6, 5, 4, 3, 2, 1, 0}, {6, 7, 4, 5, 2, 3, 0, 1}};
    uint64_t points[512], next[512];
    for (int quarter = 0; quarter < 4; ++quarter)
        for (int g = 0; g < 16; ++g)
            for (int p = 0; p < 8; ++p)
                points[quarter * 128 + g * 8 + p] = base[g * 8 + perm[quarter][p]];
    for (uint64_t t = 0; t < 512; ++t)
        next[t] = t & 63;
    return std::make_unique<CTable_TCM>(16, 64, 8, i, q, points, next);
}
