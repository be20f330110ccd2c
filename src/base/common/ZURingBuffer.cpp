/*
 * Keeps bytes in a circular array with a read position, a write position and a count of free
 * bytes; the count tells a full ring from an empty one, as the positions are equal in both. The
 * public calls that move data check the length under the optional lock, then use write() and
 * copyOut(), which check no length and take no lock themselves.
 */
#include "base/common/ZURingBuffer.h"

#include "base/common/ZUCriticalSection.h"

#include <algorithm>
#include <cstring>

namespace {
// Holds the lock for a scope, or does nothing when the ring was created without one.
class OptionalLock {
public:
    explicit OptionalLock(ZUCriticalSection* lock) : lock_(lock) {
        if (lock_) lock_->enterExclusive();
    }
    ~OptionalLock() {
        if (lock_) lock_->leaveExclusive();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    ZUCriticalSection* lock_;
};
}  // namespace

// free_ is declared before capacity_ and so initialised first, which is why it is computed from
// the parameter. A capacity of zero or less gives a ring that refuses every block.
ZURingBuffer::ZURingBuffer(int capacity, bool threadSafe)
    : storage_(new unsigned char[static_cast<size_t>(std::max(capacity, 1))]()),
      free_(std::max(capacity, 0)),
      capacity_(std::max(capacity, 0)),
      lock_(threadSafe ? std::make_unique<ZUCriticalSection>() : nullptr) {}

ZURingBuffer::~ZURingBuffer() {
    clear();
}

void ZURingBuffer::clear() {
    OptionalLock lock(lock_.get());
    readPos_ = 0;
    writePos_ = 0;
    free_ = capacity_;
}

int ZURingBuffer::getUsed() const {
    // Read without the lock, so the result may be out of date once another thread changes the
    // ring.
    return capacity_ - free_;
}

void ZURingBuffer::write(const void* src, int len) {
    const auto* bytes = static_cast<const unsigned char*>(src);
    // Copies in two parts at the wrap. With capacity 10, writePos_ 8 and len 5, two bytes go to
    // the end, three to the start, and writePos_ becomes 3.
    int first = std::min(len, capacity_ - writePos_);
    std::memcpy(storage_.get() + writePos_, bytes, static_cast<size_t>(first));
    if (len > first) std::memcpy(storage_.get(), bytes + first, static_cast<size_t>(len - first));
    writePos_ = (writePos_ + len) % capacity_;
    free_ -= len;
}

void ZURingBuffer::copyOut(void* dst, int len) const {
    if (!dst) return;
    auto* bytes = static_cast<unsigned char*>(dst);
    int first = std::min(len, capacity_ - readPos_);
    std::memcpy(bytes, storage_.get() + readPos_, static_cast<size_t>(first));
    if (len > first) std::memcpy(bytes + first, storage_.get(), static_cast<size_t>(len - first));
}

bool ZURingBuffer::putBlock(const void* src, int len) {
    OptionalLock lock(lock_.get());
    if (len <= 0 || len > free_ || !src) return false;
    write(src, len);
    return true;
}

int ZURingBuffer::putBlockWithOverwriteIfNeeded(const void* src, int len) {
    OptionalLock lock(lock_.get());
    if (len < 1 || len > capacity_ || !src) return -1;
    int dropped = 0;
    if (free_ < len) {
        // With 2 bytes free and len 5, the oldest 3 are dropped.
        dropped = len - free_;
        readPos_ = (readPos_ + dropped) % capacity_;
        free_ += dropped;
    }
    write(src, len);
    return dropped;
}

bool ZURingBuffer::getBlock(void* dst, int len, int padTo) {
    OptionalLock lock(lock_.get());
    if (len <= 0 || len > capacity_ - free_) {
        // A failed read still clears the padTo bytes, so dst holds zeros instead of old data.
        if (padTo > 0 && dst) std::memset(dst, 0, static_cast<size_t>(padTo));
        return false;
    }
    copyOut(dst, len);
    readPos_ = (readPos_ + len) % capacity_;
    free_ += len;
    if (dst && padTo > len) std::memset(static_cast<unsigned char*>(dst) + len, 0, static_cast<size_t>(padTo - len));
    return true;
}

bool ZURingBuffer::getBlockOverlap(void* dst, int len, int advance) {
    OptionalLock lock(lock_.get());
    // An advance of zero is refused, so each successful call consumes something.
    if (len <= 0 || len > capacity_ - free_ || advance <= 0 || advance > len) return false;
    copyOut(dst, len);
    readPos_ = (readPos_ + advance) % capacity_;
    free_ += advance;
    return true;
}
