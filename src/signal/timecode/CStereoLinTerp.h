#pragma once
// Stereo linear-interpolation resampler with a fractional phase. Runs on the audio thread:
// no lock, no allocation.
#include "signal/timecode/CAbstractStereoResampler.h"

class CStereoLinTerp : public CAbstractStereoResampler {
public:
    CStereoLinTerp() = default;

    // inCount/outCount: room on entry, frames consumed/produced on return.
    virtual void ResampleBuff(const float* inL, const float* inR, float* outL, float* outR, long& inCount,
                              long& outCount, double step);
    virtual long GetStateLen() const { return 2; }
    // Copy the previous and current sample of a channel; -1 when len is below 2.
    virtual long GetStateL(float* out, long len) const;
    virtual long GetStateR(float* out, long len) const;
    virtual long SetStateL(const float* in, long len);
    virtual long SetStateR(const float* in, long len);
    virtual void ClearState();
    virtual void SetPhase(float p) { phase = p; }
    virtual float GetPhase() const { return phase; }
    virtual long NumSampsRequired(long outCount, double step) const;

private:
    float prev[2] = {0, 0}, curr[2] = {0, 0};
    float phase = 0.0f;
};
