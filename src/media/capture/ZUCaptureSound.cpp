/*
 * Passes stereo float frames from a capture thread to the mixer through a ring, with byte counters
 * that let the reader alone carry out a request to empty it.
 */
#include "media/capture/ZUCaptureSound.h"

#include <cstring>

namespace {

constexpr int kBytesPerFrame = 2 * static_cast<int>(sizeof(float));

}  // namespace

bool ZUCaptureSound::storeSound(const float* frames, int count) {
    if (!ring_.putBlock(frames, count * kBytesPerFrame)) return false;
    stored_.fetch_add(static_cast<uint64_t>(count) * kBytesPerFrame, std::memory_order_release);
    return true;
}

void ZUCaptureSound::emptyAudioRing() {
    emptiedUpTo_.store(stored_.load(std::memory_order_acquire), std::memory_order_release);
}

void ZUCaptureSound::GetSamples(float* buffer, int frames) {
    const uint64_t emptiedUpTo = emptiedUpTo_.load(std::memory_order_acquire);
    // With 8000 bytes stored when emptying was asked and 3200 taken, 4800 are dropped; sound
    // stored after the request stays.
    if (emptiedUpTo > taken_ && ring_.getBlock(nullptr, static_cast<int>(emptiedUpTo - taken_))) taken_ = emptiedUpTo;
    if (frames <= 0) return;
    const int bytes = frames * kBytesPerFrame;
    if (ring_.getBlock(buffer, bytes))
        taken_ += static_cast<uint64_t>(bytes);
    else
        std::memset(buffer, 0, static_cast<size_t>(bytes));
}
