#pragma once
// A byte ring for exactly one producer thread and one consumer thread, without locks:
// the form used wherever the audio thread writes or reads a ring (recorders, the
// broadcaster, the preview player). Writes and reads are all-or-nothing.
// Neither side allocates, locks or waits.

#include <atomic>
#include <cstddef>
#include <memory>

class ZUSpscRingBuffer {
public:
    explicit ZUSpscRingBuffer(int capacity);
    ZUSpscRingBuffer(const ZUSpscRingBuffer&) = delete;
    ZUSpscRingBuffer& operator=(const ZUSpscRingBuffer&) = delete;

    int getCapacity() const { return capacity_; }
    int getUsed() const;  // exact for the consumer, a lower bound of free space for the producer
    int getFree() const { return capacity_ - getUsed(); }

    bool putBlock(const void* src, int len);   // producer only
    bool getBlock(void* dst, int len);         // consumer only; dst may be null to discard
    bool peekBlock(void* dst, int len) const;  // consumer only; copies without taking
    // Consumer only, while the producer is known to be idle.
    void clear();

private:
    std::unique_ptr<unsigned char[]> storage_;
    int capacity_;
    // Monotonic byte counters; the difference is the stored amount.
    alignas(64) std::atomic<std::size_t> written_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};
