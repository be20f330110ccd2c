/*
 * Owns one aligned float buffer per channel, with ch0 and ch1 as shortcuts into the same memory. A
 * failed allocation leaves the slot empty.
 */
#include "engine/nrev/ZU_slot.h"

#include <new>

#include "engine/nrev/ZU_utils.h"

void ZU_slot::alloc(long n, long channelCount) {
    if (n < 1 || channelCount < 1) return;
    free();
    // Zeroed pointers let the failure path pass every entry to aligned_free(), which ignores null.
    buffers = new float*[channelCount]();
    bool failed = false;
    for (long c = 0; c < channelCount; ++c) {
        buffers[c] = static_cast<float*>(ZU_utils::aligned_malloc(sizeof(float) * n, 8));
        if (!buffers[c]) failed = true;
    }
    if (failed) {
        for (long c = 0; c < channelCount; ++c)
            ZU_utils::aligned_free(buffers[c]);
        delete[] buffers;
        buffers = nullptr;
        ZU_utils::diag("slot::alloc(%ld, %ld) bad_alloc\n", n, channelCount);
        throw std::bad_alloc();
    }
    // Set before mute(), which reads both to clear the uninitialised memory.
    size = n;
    channels = channelCount;
    ch0 = buffers[0];
    // A single-channel slot aliases ch1 to ch0, so stereo code can still use both.
    ch1 = channelCount > 1 ? buffers[1] : buffers[0];
    mute();
}

void ZU_slot::mute() {
    for (long c = 0; buffers && c < channels; ++c)
        ZU_utils::mute(buffers[c], size);
}

void ZU_slot::free() {
    if (buffers) {
        for (long c = 0; c < channels; ++c)
            ZU_utils::aligned_free(buffers[c]);
        delete[] buffers;
    }
    buffers = nullptr;
    ch0 = ch1 = nullptr;
    size = channels = 0;
}
