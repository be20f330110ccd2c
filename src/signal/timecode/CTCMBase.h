#pragma once
// Common Viterbi machinery of the trellis-coded-modulation decoders: lookups, constellation
// and the path metric / survivor arrays, all allocated by the constructor. Decoding runs on
// the audio thread (timecode demodulation): no lock, no allocation, no state between calls.
#include <cstddef>
#include <cstdint>
#include <vector>

class CTCMBase {
public:
    virtual ~CTCMBase() = default;

    // Encodes the data bits (least significant first) into points: the data symbols, then
    // `tail` termination symbols; `state` is the start state in and the final state out.
    virtual void EncodeSequence(uint64_t data, double* I, double* Q, uint64_t& state, int bitCount, int tail);
    virtual bool GetStatus() const { return status; }
    virtual long GetNumStates() const { return numStates; }
    virtual void ClearArrays();

    int GetBitsPerSymbol() const { return bits; }

protected:
    // How the tail is decoded: only the uncoded bit u0 free (one bit per tail symbol), or
    // input 0 only (b zero bits per tail symbol).
    enum class Tail { UncodedBit, ZeroInput };

    CTCMBase(long states, long branches, long points, Tail tailMode, long growth);
    // 2^stateBits for a sane count (1 otherwise), and bit n of a transition number.
    static long statesFor(long stateBits) { return (stateBits >= 0 && stateBits < 16) ? 1L << stateBits : 1; }
    static uint64_t bit(uint64_t t, int n) { return (t >> n) & 1; }
    // growth 0: reached states are flagged; else the transitions taken grow by this factor.
    uint64_t decode(const double* I, const double* Q, int length, int tailLength, double* metrics, uint64_t* survivors);

    long numStates;
    long numBranches;
    long numTransitions;
    int bits = 0;
    uint64_t stateMask;
    uint64_t transitionMask;
    std::vector<uint64_t> pointLookup, nextLookup;
    std::vector<double> constI, constQ;
    bool status = true;

private:
    void step(const double* dist, const long* inputs, long inputCount, int shift, long& limit);

    Tail tail;
    long growth;
    std::vector<double> metricA, metricB;
    std::vector<uint64_t> survA, survB;
    std::vector<char> reachedA, reachedB;
    std::vector<double> distances;
    double* metric = nullptr;
    double* nextMetric = nullptr;
    uint64_t* surv = nullptr;
    uint64_t* nextSurv = nullptr;
    char* reached = nullptr;
    char* nextReached = nullptr;
};
