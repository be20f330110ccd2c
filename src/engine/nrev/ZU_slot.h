#pragma once
// A multi-channel work buffer of the reverb engine (aligned float channels). alloc()
// belongs to a control thread (or a longer first block); the audio thread only reads and
// writes the channels.

class ZU_slot {
public:
    virtual ~ZU_slot() { free(); }

    // Ignored unless both are at least 1. Throws std::bad_alloc when a buffer fails.
    void alloc(long n, long channels);
    void mute();
    void free();

    float* ch0 = nullptr;
    float* ch1 = nullptr;
    long size = 0;
    long channels = 0;
    float** buffers = nullptr;
};
