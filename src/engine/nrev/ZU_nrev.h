#pragma once
// The reverb: six parallel damped feedback combs and a chain of all-pass diffusers per
// side, with an input high-pass, a low-pass inside the chain and DC blocking. The room
// size is the decay time (60 dB) in seconds.
//
// Threads: as ZU_revbase. processreplace() runs on the audio thread and allocates nothing
// once growWave() has sized the work slots for the longest block.

#include "engine/nrev/ZU_allpass.h"
#include "engine/nrev/ZU_comb.h"
#include "engine/nrev/ZU_dccut.h"
#include "engine/nrev/ZU_revbase.h"

class ZU_nrev : public ZU_revbase {
public:
    static constexpr int kCombs = 6;
    static constexpr int kAllpasses = 9;
    static const long combCo[kCombs];
    static const long allpassCo[kAllpasses];

    ZU_nrev();
    ~ZU_nrev() override;

    void setOSFactor(long factor, long converterType) override;
    using ZU_revbase::setOSFactor;
    void mute() override;
    void processreplace(float* inL, float* inR, float* outL, float* outR, long count) override;
    void processreplace(float* inL, float* inR, float* outL, float* outR, float* rearL, float* rearR, long count);
    void printconfig() override;
    void growWave(long n) override;
    void freeWave() override;

    virtual void setfeedback(float g);
    virtual void setdamp(float d);

    void setroomsize(float seconds);
    float getroomsize() const { return roomSize_; }
    void setdamp2(float d);
    void setdamp3(float d);
    void setRearDelay(long n);

    const ZU_comb& comb(int side, int i) const { return side == 0 ? combL_[i] : combR_[i]; }
    const ZU_allpass& allpass(int side, int i) const { return side == 0 ? allpassL_[i] : allpassR_[i]; }
    const ZU_dccut& dcCut(int i) const { return dcCut_[i]; }

protected:
    void setFsFactors(float fs, long factor) override;
    virtual void processloop2(long count, float* inL, float* inR, float* outL, float* outR);
    virtual void processloop4(long count, float* inL, float* inR, float* outL, float* outR, float* rearL, float* rearR);
    virtual void setcombfeedback(float samples, long on);

private:
    // The front outputs of one oversampled sample; also returns the all-pass 3 outputs.
    inline void frontSample(float inL, float inR, float& outL, float& outR, float& tapL, float& tapR);

    ZU_slot rearSlot_;
    float roomSize_ = 1.0f;
    float feedback_ = 0.7f;
    float damp_ = 0.5f;
    float damp2_ = 0.5f, damp2Complement_ = 0.5f;
    float damp3_ = 0.5f, damp3Complement_ = 0.5f;
    float rearWet_ = -10.0f;
    float rearGain_;
    float dcCutFrequency_ = 8.0f;
    ZU_allpass allpassL_[kAllpasses], allpassR_[kAllpasses];
    ZU_comb combL_[kCombs], combR_[kCombs];
    ZU_src rearSrc_;
    long rearDelay_ = 0;
    ZU_delay rearDelayL_, rearDelayR_;
    ZU_dccut dcCut_[3];  // input, left output, right output
    float highpassState_ = 0.0f;
    float lowpassL_ = 0.0f;
    float lowpassR_ = 0.0f;
};
