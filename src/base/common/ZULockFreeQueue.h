#pragma once
// A lock-free multi-producer, multi-consumer queue of copyable items. Items of one
// producing thread come out in the order it pushed them; no order across producers.
// push may allocate when the queue grows: the audio thread only takes items out.

#include <concurrentqueue/concurrentqueue.h>

#include <cstddef>

template <typename T>
class ZULockFreeQueue {
public:
    explicit ZULockFreeQueue(std::size_t initialCapacity = 192) : queue_(initialCapacity) {}
    ~ZULockFreeQueue() { clear(); }
    ZULockFreeQueue(const ZULockFreeQueue&) = delete;
    ZULockFreeQueue& operator=(const ZULockFreeQueue&) = delete;

    // False only when memory for the item cannot be had.
    bool push(const T& item) { return queue_.enqueue(item); }
    bool push(T&& item) { return queue_.enqueue(std::move(item)); }
    bool try_dequeue(T& item) { return queue_.try_dequeue(item); }

    void clear() {
        T item;
        while (queue_.try_dequeue(item)) {
        }
    }

    // Exact only while no other thread pushes or takes.
    std::size_t size_approx() const { return queue_.size_approx(); }
    bool isEmpty_slow() const { return queue_.size_approx() == 0; }

private:
    moodycamel::ConcurrentQueue<T> queue_;
};
