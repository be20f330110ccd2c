/*
 * Passes bytes from one producer thread to one consumer thread without a lock. written_ and read_
 * are running totals, not positions: their difference is the number of bytes held, and the
 * remainder by the capacity gives the place in storage. The producer stores only written_, the
 * consumer only read_, clear() included.
 */
#include "base/common/ZUSpscRingBuffer.h"

#include <algorithm>
#include <cstring>

// At least one byte, so the remainder by capacity_ never divides by zero.
ZUSpscRingBuffer::ZUSpscRingBuffer(int capacity)
    : storage_(new unsigned char[static_cast<size_t>(std::max(capacity, 1))]()), capacity_(std::max(capacity, 1)) {}

int ZUSpscRingBuffer::getUsed() const {
    return static_cast<int>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

bool ZUSpscRingBuffer::putBlock(const void* src, int len) {
    if (len <= 0 || !src) return false;
    std::size_t written = written_.load(std::memory_order_relaxed);
    // Pairs with the release in getBlock(): space counted as free has already been copied out.
    std::size_t read = read_.load(std::memory_order_acquire);
    // With capacity 8, written 13 and read 7, six bytes are held, so at most two fit, starting at
    // position 5.
    if (static_cast<std::size_t>(len) > static_cast<std::size_t>(capacity_) - (written - read)) return false;
    int pos = static_cast<int>(written % static_cast<std::size_t>(capacity_));
    int first = std::min(len, capacity_ - pos);
    const auto* bytes = static_cast<const unsigned char*>(src);
    std::memcpy(storage_.get() + pos, bytes, static_cast<size_t>(first));
    if (len > first) std::memcpy(storage_.get(), bytes + first, static_cast<size_t>(len - first));
    // Published after the copy, so a consumer that sees the new total also sees the bytes.
    written_.store(written + static_cast<std::size_t>(len), std::memory_order_release);
    return true;
}

bool ZUSpscRingBuffer::peekBlock(void* dst, int len) const {
    if (len <= 0) return false;
    std::size_t read = read_.load(std::memory_order_relaxed);
    std::size_t written = written_.load(std::memory_order_acquire);
    if (static_cast<std::size_t>(len) > written - read) return false;
    // A null dst skips the copy, which lets getBlock() discard bytes.
    if (dst) {
        int pos = static_cast<int>(read % static_cast<std::size_t>(capacity_));
        int first = std::min(len, capacity_ - pos);
        auto* bytes = static_cast<unsigned char*>(dst);
        std::memcpy(bytes, storage_.get() + pos, static_cast<size_t>(first));
        if (len > first) std::memcpy(bytes + first, storage_.get(), static_cast<size_t>(len - first));
    }
    return true;
}

bool ZUSpscRingBuffer::getBlock(void* dst, int len) {
    if (!peekBlock(dst, len)) return false;
    read_.store(read_.load(std::memory_order_relaxed) + static_cast<std::size_t>(len), std::memory_order_release);
    return true;
}

void ZUSpscRingBuffer::clear() {
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}
