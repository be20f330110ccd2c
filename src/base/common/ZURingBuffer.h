#pragma once
// A fixed-capacity byte ring buffer with all-or-nothing writes and reads. Created
// thread-safe it guards every change with its own lock, readers included, so it must not
// be used from the audio thread: that path uses ZUSpscRingBuffer.

#include <atomic>
#include <memory>

class ZUCriticalSection;

class ZURingBuffer {
public:
    ZURingBuffer(int capacity, bool threadSafe);
    ~ZURingBuffer();
    ZURingBuffer(const ZURingBuffer&) = delete;
    ZURingBuffer& operator=(const ZURingBuffer&) = delete;

    void clear();
    int getUsed() const;
    int getCapacity() const { return capacity_; }
    bool putBlock(const void* src, int len);
    // Drops the oldest bytes to make room; returns how many (-1 when len is out of range).
    int putBlockWithOverwriteIfNeeded(const void* src, int len);
    // dst may be null to discard; padTo > len zero-fills dst up to padTo.
    bool getBlock(void* dst, int len, int padTo);
    // Copies len bytes but consumes only `advance` (overlapping analysis windows).
    bool getBlockOverlap(void* dst, int len, int advance);

private:
    void write(const void* src, int len);
    void copyOut(void* dst, int len) const;

    std::unique_ptr<unsigned char[]> storage_;
    int readPos_ = 0;
    int writePos_ = 0;
    std::atomic<int> free_;  // read without the lock by getUsed
    int capacity_;
    std::unique_ptr<ZUCriticalSection> lock_;
};
