#pragma once
// The input block buffer of a live input (a deck's line input or the microphone). The
// audio output writes each block of device input into it, as interleaved stereo frames,
// on the audio thread just before the mixer pulls the live input; the live input reads
// it in its GetSamples. Both calls are on the audio thread: no lock, no allocation.

class ZULiveInputBuffer {
public:
    virtual ~ZULiveInputBuffer() = default;
    // Interleaved stereo floats, GetInputBufferFrames() frames long.
    virtual float* GetInputBuffer() = 0;
    virtual int GetInputBufferFrames() = 0;
};
