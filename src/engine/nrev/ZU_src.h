#pragma once
// The reverb's oversampler: raises a stereo block by a whole factor before the reverb
// network and lowers it afterwards, with first- or second-order filters (types 100, 101),
// sample repetition (3) or the sample-rate converter (0, 1, 2, 4).
//
// Threads: setSRCFactor() allocates and belongs to a control thread; usrc(), dsrc() and
// mute() run on the audio thread and allocate nothing.

#include "engine/nrev/ZU_biquad.h"
#include "engine/nrev/ZU_iir_1st.h"
#include "engine/nrev/samplerate_f.h"

class ZU_src {
public:
    ZU_src();
    virtual ~ZU_src();
    ZU_src(const ZU_src&) = delete;
    ZU_src& operator=(const ZU_src&) = delete;

    void setSRCFactor(long factor, long converterType);
    long getSRCFactor() const { return factor_; }
    long getConverterType() const { return type_; }
    bool hasConverters() const { return up_[0] && up_[1] && down_[0] && down_[1]; }

    // Raise `count` samples per channel; returns the samples produced per channel.
    long usrc(float* inL, float* inR, float* outL, float* outR, long count);
    // Lower factor × `count` samples per channel back to `count`; returns those produced.
    long dsrc(float* inL, float* inR, float* outL, float* outR, long count);
    void mute();
    long getLatency() const;
    long filloutSRC();
    void freeSRC();

private:
    long process(SRC_STATE_f* state, SRC_DATA_f* data);
    long convert(int which, bool upward, float* in, long inFrames, float* out, long outRoom);

    long factor_ = 1;
    long type_ = 101;
    long latency_ = 0;
    SRC_STATE_f* up_[2] = {};
    SRC_STATE_f* down_[2] = {};
    SRC_DATA_f upData_[2] = {};
    SRC_DATA_f downData_[2] = {};
    long upError_ = 0;
    long downError_ = 0;
    ZU_iir_1st lowpass1_[4];  // up left, up right, down left, down right
    ZU_biquad lowpass2_[4];
    float bandwidth_ = 1.0f;
};
