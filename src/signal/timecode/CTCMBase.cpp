/*
 * Maps words to constellation points along a trellis and recovers them with a Viterbi search. The
 * transition number, state times branches plus input, indexes both lookups: the point sent and the
 * state that follows. decode resets the path arrays, runs step once per received point, then takes
 * the end state with the least summed squared distance and unpacks its survivor into the bit
 * layout EncodeSequence reads. The current and next arrays trade places after each step, so one
 * object can serve only one decode at a time.
 */
#include "signal/timecode/CTCMBase.h"

#include <algorithm>
#include <utility>

namespace {
// Large enough to lose against ordinary sums of squared distances, so a state that no path has
// entered is not chosen.
constexpr double kUnreached = 1e20;
}

// The masks work only when states and branches are powers of two. branches must not exceed 64, the
// length of the input list in decode.
CTCMBase::CTCMBase(long states, long branches, long points, Tail tailMode, long growthFactor)
    : numStates(states),
      numBranches(branches),
      numTransitions(states * branches),
      stateMask(uint64_t(states) - 1),
      transitionMask(uint64_t(states * branches) - 1),
      pointLookup(size_t(states * branches)),
      nextLookup(size_t(states * branches)),
      constI(size_t(points)),
      constQ(size_t(points)),
      tail(tailMode),
      growth(growthFactor),
      metricA(size_t(states)),
      metricB(size_t(states)),
      survA(size_t(states)),
      survB(size_t(states)),
      reachedA(size_t(states)),
      reachedB(size_t(states)),
      distances(size_t(points)) {
    while ((1L << bits) < branches)
        ++bits;
}

void CTCMBase::ClearArrays() {
    std::fill(metricA.begin(), metricA.end(), 0.0);
    std::fill(metricB.begin(), metricB.end(), 0.0);
    std::fill(survA.begin(), survA.end(), 0);
    std::fill(survB.begin(), survB.end(), 0);
    std::fill(reachedA.begin(), reachedA.end(), 0);
    std::fill(reachedB.begin(), reachedB.end(), 0);
}

void CTCMBase::EncodeSequence(uint64_t data, double* I, double* Q, uint64_t& state, int bitCount, int tailCount) {
    // With an uncoded tail, bitCount includes one bit per tail symbol. At 2 bits per symbol, 32
    // bits and a tail of 2, 15 symbols carry bits 0 to 29 and the tail carries bits 30 and 31.
    const int tailBits = tail == Tail::UncodedBit ? tailCount : 0;
    const int dataSymbols = std::max(0, (bitCount - tailBits) / bits);
    int out = 0;
    for (int c = 0; c < dataSymbols + tailCount; ++c) {
        uint64_t input = 0;
        if (c < dataSymbols)
            input = (data >> (bits * c)) & uint64_t(numBranches - 1);
        else if (tail == Tail::UncodedBit)
            input = (data >> (bits * dataSymbols + (c - dataSymbols))) & 1;
        const uint64_t t = ((state & stateMask) * uint64_t(numBranches) + input) & transitionMask;
        I[out] = constI[pointLookup[t]];
        Q[out] = constQ[pointLookup[t]];
        ++out;
        state = nextLookup[t];
    }
}

void CTCMBase::step(const double* dist, const long* inputs, long inputCount, int shift, long& limit) {
    std::fill(nextMetric, nextMetric + numStates, kUnreached);
    if (growth == 0) std::fill(nextReached, nextReached + numStates, 0);
    for (long s = 0; s < numStates; ++s) {
        // Without flags, the reached states are taken to be the lowest ones, so a bound is enough.
        // With 4 branches and growth 4, limit runs 4, 16, 64 and admits state 0, then states 0 to
        // 3, then 0 to 15.
        if (growth == 0 ? !reached[s] : s * numBranches >= limit) continue;
        for (long k = 0; k < inputCount; ++k) {
            const long input = inputs[k];
            const auto t = size_t(s * numBranches + input);
            const uint64_t to = nextLookup[t];
            const double candidate = dist[pointLookup[t]] + metric[s];
            if (growth == 0) nextReached[to] = 1;
            // The strict comparison keeps the earlier path on a tie, which is the one from the
            // lower state.
            if (candidate < nextMetric[to]) {
                nextMetric[to] = candidate;
                const uint64_t appended =
                    tail == Tail::UncodedBit && shift == 1 ? uint64_t(input & 1) : uint64_t(input);
                nextSurv[to] = (surv[s] << shift) | appended;
            }
        }
    }
    if (growth != 0) limit = std::min(numTransitions, limit * growth);
    std::swap(metric, nextMetric);
    std::swap(surv, nextSurv);
    std::swap(reached, nextReached);
}

uint64_t CTCMBase::decode(const double* I, const double* Q, int length, int tailLength, double* metrics,
                          uint64_t* survivors) {
    if (!status) return 0;
    ClearArrays();
    // An odd number of steps leaves these pointers exchanged, so they are set again for each call.
    metric = metricA.data();
    nextMetric = metricB.data();
    surv = survA.data();
    nextSurv = survB.data();
    reached = reachedA.data();
    nextReached = reachedB.data();
    // Paths start in state 0. ClearArrays leaves equal metrics everywhere, so the other states
    // must be barred, either by their flags or by a huge metric.
    if (growth == 0)
        reached[0] = 1;
    else
        std::fill(metric + 1, metric + numStates, kUnreached);

    const int dataSymbols = std::max(0, length - tailLength);
    long limit = numBranches;
    long allInputs[64];
    for (long k = 0; k < numBranches; ++k)
        allInputs[k] = k;
    const long tailInputs[2] = {0, 1};
    for (int c = 0; c < length; ++c) {
        for (size_t m = 0; m < distances.size(); ++m) {
            const double di = I[c] - constI[m], dq = Q[c] - constQ[m];
            distances[m] = di * di + dq * dq;
        }
        if (c < dataSymbols)
            step(distances.data(), allInputs, numBranches, bits, limit);
        else if (tail == Tail::UncodedBit)
            step(distances.data(), tailInputs, 2, 1, limit);
        else
            step(distances.data(), tailInputs, 1, bits, limit);
    }

    long best = 0;
    for (long s = 1; s < numStates; ++s)
        if (metric[s] < metric[best]) best = s;
    std::copy(metric, metric + numStates, metrics);
    std::copy(surv, surv + numStates, survivors);

    // Survivors hold the first symbol most significant; the word wants it least significant.
    uint64_t path = surv[best];
    const int tailSymbols = length - dataSymbols;
    uint64_t tailBits = 0;
    if (tail == Tail::UncodedBit) {
        // The last tail symbol sits in the lowest bit of the path, so it is peeled off first and
        // goes to the highest tail position.
        for (int j = tailSymbols - 1; j >= 0; --j) {
            tailBits |= (path & 1) << j;
            path >>= 1;
        }
    } else {
        path >>= bits * tailSymbols;
    }
    uint64_t word = 0;
    // With 2 bits per symbol, inputs 1 then 3 leave path 7. The loop puts 3 at bit 2, then 1 at
    // bit 0, giving 13.
    for (int c = dataSymbols - 1; c >= 0; --c) {
        word |= (path & uint64_t(numBranches - 1)) << (bits * c);
        path >>= bits;
    }
    if (tail == Tail::UncodedBit) word |= tailBits << (bits * dataSymbols);
    return word;
}
