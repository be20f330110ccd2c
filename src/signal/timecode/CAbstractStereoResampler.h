#pragma once
// Base of the stereo resamplers of the timecode library; resamplers run on the audio
// thread: no lock, no allocation.

class CAbstractStereoResampler {
public:
    virtual ~CAbstractStereoResampler() = default;
    virtual long GetIndex() const { return 0; }
    virtual void SetIndex(long) {}
    virtual long GetUpsampleFactor() const { return 0; }
};
