#pragma once
// The most heap a piece of work takes beyond what was in use when it began: the allocator's
// count of allocated bytes (the sanitizer's, else the C library's), sampled every millisecond on a thread of its own
// while the object lives. A buffer held for longer than a sample is seen; a short spike may be missed, so the bounds
// checked with it are far below what a whole-file copy would take.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// The sanitizers' allocator count (its header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define DRAVIK_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#else
#include <malloc.h>
#define DRAVIK_HEAP_BYTES() static_cast<size_t>(mallinfo2().uordblks + mallinfo2().hblkhd)
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace dravik::test {

class HeapPeak {
public:
    HeapPeak() : base_(DRAVIK_HEAP_BYTES()) {
        sampler_ = std::thread([this] {
            while (!stop_.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~HeapPeak() { stopSampling(); }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Bytes above the starting point at the highest sample so far.
    size_t growth() {
        sample();
        const size_t peak = peak_.load();
        return peak > base_ ? peak - base_ : 0;
    }
    size_t stopSampling() {
        if (sampler_.joinable()) {
            stop_.store(true);
            sampler_.join();
        }
        return growth();
    }

private:
    void sample() {
        const size_t now = DRAVIK_HEAP_BYTES();
        size_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }

    const size_t base_;
    std::atomic<size_t> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

}  // namespace dravik::test
