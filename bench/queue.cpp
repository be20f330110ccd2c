// Moves 8-byte items from 4 producers to 4 consumers through ZULockFreeQueue and
// through a std::mutex + std::deque baseline, and prints both rates.

#include "base/common/ZULockFreeQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// At four threads, 8,000,000 items cross the queue in a run.
constexpr int kThreads = 4;
// The 64-bit type carries into the products below: the expected checksum passes through
// 16,000,008,000,000, far beyond an int.
constexpr int64_t kItemsPerProducer = 2'000'000;

// Has the same push and try_dequeue calls as the lock-free queue, which is what the template below
// relies on.
struct MutexQueue {
    std::mutex mutex;
    std::deque<int64_t> items;
    bool push(int64_t v) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(v);
        return true;
    }
    bool try_dequeue(int64_t& v) {
        std::lock_guard<std::mutex> lock(mutex);
        // On an empty queue v keeps its old value, so the result must be tested before v is used.
        if (items.empty()) return false;
        v = items.front();
        items.pop_front();
        return true;
    }
};

template <typename Queue>
double millionItemsPerSecond(Queue& queue) {
    std::atomic<int> producersLeft{kThreads};
    std::atomic<int64_t> consumed{0};
    std::atomic<int64_t> checksum{0};
    const int64_t total = kThreads * kItemsPerProducer;
    // Taken before the threads exist, so starting and joining them counts in the time.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < kThreads; p++)
        threads.emplace_back([&] {
            // Counting starts at 1 because an item of value 0 could vanish without changing the
            // checksum.
            for (int64_t i = 1; i <= kItemsPerProducer; i++)
                queue.push(i);
            // Comes after the producer's last push, so a count of zero means that no more items
            // will be added.
            producersLeft--;
        });
    for (int c = 0; c < kThreads; c++)
        threads.emplace_back([&] {
            int64_t item = 0;
            // Tallied per thread and added to the shared atomics once, after the loop, so that the
            // consumers don't contend on them for each item.
            int64_t sum = 0;
            int64_t count = 0;
            for (;;) {
                if (queue.try_dequeue(item)) {
                    sum += item;
                    count++;
                } else if (producersLeft.load() == 0 && !queue.try_dequeue(item)) {
                    break;
                } else if (producersLeft.load() == 0) {
                    sum += item;
                    count++;
                }
            }
            checksum += sum;
            consumed += count;
        });
    for (auto& t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each producer pushes 1 to n, which sums to n(n+1)/2. A mismatch is only reported on stderr;
    // the rate is still returned.
    if (consumed.load() != total || checksum.load() != kThreads * kItemsPerProducer * (kItemsPerProducer + 1) / 2)
        std::fprintf(stderr, "queue benchmark: items were lost\n");
    return static_cast<double>(total) / seconds / 1e6;
}

}  // namespace

int main() {
    ZULockFreeQueue<int64_t> lockFree;
    MutexQueue baseline;
    std::printf("queue transfer: %.1f million items/s\n", millionItemsPerSecond(lockFree));
    std::printf("mutex queue transfer: %.1f million items/s\n", millionItemsPerSecond(baseline));
    return 0;
}
