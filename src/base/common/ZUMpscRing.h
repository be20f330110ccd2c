#pragma once
// A bounded queue for many producers and one consumer at a time that hands items out in the
// order the producers took their slots: a push that ended before another began comes out
// first, whichever threads they ran on. push and pop never allocate, lock or wait; push fails
// while the ring is full.
//
// ready() may be asked from any thread: together with the consumer's own hand-off flag it
// lets a producer and a consumer that is about to stop never both miss an item (both sides
// use sequentially consistent operations).

#include <atomic>
#include <cstddef>
#include <cstdint>

template <typename T, size_t N>
class ZUMpscRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the ring's size is a power of two");

public:
    ZUMpscRing() {
        for (size_t i = 0; i < N; i++)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    ZUMpscRing(const ZUMpscRing&) = delete;
    ZUMpscRing& operator=(const ZUMpscRing&) = delete;

    bool push(const T& value) {
        size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (N - 1)];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(pos + 1);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // The consumer of the moment only.
    bool pop(T& out) {
        const size_t pos = head_.load(std::memory_order_relaxed);
        Cell& cell = cells_[pos & (N - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != pos + 1) return false;
        out = cell.value;
        cell.sequence.store(pos + N, std::memory_order_release);
        head_.store(pos + 1);
        return true;
    }

    // The next item to pop has been written.
    bool ready() const {
        const size_t pos = head_.load();
        return cells_[pos & (N - 1)].sequence.load() == pos + 1;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T value{};
    };
    Cell cells_[N];
    std::atomic<size_t> tail_{0};
    std::atomic<size_t> head_{0};
};
