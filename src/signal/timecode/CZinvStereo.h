#pragma once
// Stereo delay line of a fixed length. DelayIt, StoreIt and the state accessors run on the
// audio thread: no lock, no allocation; construct off the audio thread.
#include <vector>

class CZinvStereo {
public:
    explicit CZinvStereo(long stateLen);
    virtual ~CZinvStereo() = default;

    virtual long GetStateLen() const { return stateLen; }
    virtual long GetStateIndex() const { return index; }
    virtual void SetStateIndex(long i);
    // Copies min(count, length) samples starting at (index + offset) wrapped; returns that number.
    virtual long GetState(float* outL, float* outR, long count, long offset) const;
    // Only a full-length state is accepted (else -1); the index restarts at 0.
    virtual long SetState(const float* inL, const float* inR, long count);
    virtual void ClearState();
    virtual void DelayIt(const float* inL, const float* inR, float* outL, float* outR, long n);
    virtual void StoreIt(const float* inL, const float* inR, long n);

private:
    long wrap(long i) const { return ((i % stateLen) + stateLen) % stateLen; }

    long stateLen;
    long index = 0;
    std::vector<float> left, right;
};
