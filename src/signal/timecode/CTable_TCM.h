#pragma once
// Viterbi decoder whose trellis comes from tables. Decoding runs on the audio thread: no
// lock, no allocation. Construct off the audio thread.
#include "signal/timecode/CTCMBase.h"

#include <memory>

class CTable_TCM : public CTCMBase {
public:
    CTable_TCM(long points, long states, long branches, const double* I, const double* Q, const uint64_t* pointTable,
               const uint64_t* nextTable);

    virtual uint64_t DecodeSequence(const double* I, const double* Q, int length, int tail, double* metrics,
                                    uint64_t* survivors) {
        return decode(I, Q, length, tail, metrics, survivors);
    }

    // The two table trellises in use: 8-PSK with 16 states, 16-QAM with 64 states.
    static std::unique_ptr<CTable_TCM> Make8PSK16State();
    static std::unique_ptr<CTable_TCM> Make16QAM64State();
};
