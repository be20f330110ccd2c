#pragma once
// Base of a reverb: wet, dry and width levels, a pre-delay, optional oversampling and a
// design that follows the sample rate.
//
// Threads: one thread drives an engine. Rate, oversampling and work-slot changes allocate
// and belong to a control thread; processreplace() runs on the audio thread. Level and
// pre-delay setters allocate nothing as long as the pre-delay stays within the reserved
// range (kReservedPreDelayMs), so an owner may apply them at the start of an audio block.

#include "engine/nrev/ZU_delay.h"
#include "engine/nrev/ZU_slot.h"
#include "engine/nrev/ZU_src.h"

class ZU_revbase {
public:
    // Pre-delay lines are sized up front for this much delay, so that presets can change
    // the pre-delay on the audio thread without allocating.
    static constexpr float kReservedPreDelayMs = 250.0f;

    ZU_revbase();
    virtual ~ZU_revbase();
    ZU_revbase(const ZU_revbase&) = delete;
    ZU_revbase& operator=(const ZU_revbase&) = delete;

    virtual void setSampleRate(float fs);
    virtual float getSampleRate();
    virtual void setOSFactor(long factor, long converterType);
    virtual void setOSFactor(long factor);
    virtual long getOSFactor();
    virtual void setRSFactor(float factor);
    virtual float getRSFactor();
    virtual void setInitialDelay(long samples);
    virtual long getInitialDelay();
    virtual void setPreDelay(float ms);
    virtual float getPreDelay();
    virtual long getLatency();
    virtual void mute();
    virtual void processreplace(float* inL, float* inR, float* outL, float* outR, long count) = 0;
    virtual void setwet(float dB);
    virtual float getwet();
    virtual void setwetr(float gain);
    virtual float getwetr();
    virtual void setdry(float dB);
    virtual float getdry();
    virtual void setdryr(float gain);
    virtual float getdryr();
    virtual void setwidth(float width);
    virtual float getwidth();
    virtual void setPrimeMode(bool on);
    virtual bool getPrimeMode();
    virtual void setMuteOnChange(bool on);
    virtual bool getMuteOnChange();
    virtual void printconfig();
    virtual void growWave(long n);
    virtual void freeWave();

    const ZU_delay& dryDelay(int channel) const { return channel == 0 ? delayDL_ : delayDR_; }
    const ZU_delay& wetDelay(int channel) const { return channel == 0 ? delayWL_ : delayWR_; }
    long getWaveSize() const { return inSlot_.size; }

protected:
    virtual void update_wet();
    virtual void setFsFactors(float fs, long factor);
    virtual long f_(long n, float k);
    virtual long p_(long n, float k);

    ZU_delay delayDL_, delayDR_, delayWL_, delayWR_;
    float fs_ = 48000.0f;
    float rsFactor_ = 1.0f;
    float wet_ = 0.0f, wetGain_ = 1.0f, wet1_ = 1.0f, wet2_ = 0.0f;
    float dry_ = 0.0f, dryGain_ = 1.0f;
    float width_ = 1.0f;
    ZU_src src_;
    float preDelay_ = 0.0f;
    long initialDelay_ = 0;
    ZU_slot inSlot_, outSlot_;
    bool primeMode_ = true;
    bool muteOnChange_ = false;
};
