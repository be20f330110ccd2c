#pragma once
// Viterbi decoder of the 16-QAM trellis code with 8 or 16 states. Decoding runs on the audio
// thread: no lock, no allocation. Construct off the audio thread.
#include "signal/timecode/CTCMBase.h"

class C16QAMTCM : public CTCMBase {
public:
    // stateBits 3 or 4; any other value leaves the decoder unusable (GetStatus false).
    explicit C16QAMTCM(long stateBits);

    virtual uint64_t DecodeQAMSequence(const double* I, const double* Q, int length, int tail, double* metrics,
                                       uint64_t* survivors) {
        return decode(I, Q, length, tail, metrics, survivors);
    }
    virtual void CalcOutputLookup();
    virtual void CalcStateTransitionLookup();
};
