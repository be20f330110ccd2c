/*
 * Checks a shared/exclusive lock and a queue used by several threads at once. The lock tests hold
 * it on one thread and watch whether another gets in, by waiting or by a try. The queue tests
 * cover order with one producer, completeness with several producers and consumers, and the
 * release of items left at destruction.
 */
#include "base/common/ZUCriticalSection.h"
#include "base/common/ZULockFreeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(ZUCriticalSection, ReadersShareWritersWait) {
    ZUCriticalSection lock;
    std::atomic<int> readersInside{0};
    std::atomic<bool> writerIn{false};
    std::atomic<bool> releaseReaders{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; i++)
        readers.emplace_back([&] {
            ZUSharedLock shared(lock);
            readersInside++;
            while (!releaseReaders)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The writer starts only once both readers are inside; if readers shut each other out, this
    // loop would never end.
    while (readersInside.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread writer([&] {
        ZUExclusiveLock exclusive(lock);
        writerIn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writerIn.load());  // both readers still inside
    // The readers spin on this flag while holding the lock, so it must be set before the joins.
    releaseReaders = true;
    for (auto& r : readers)
        r.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

// A try never waits: it fails while another thread holds the lock against it, and what it took
// goes with the holder.
TEST(ZUCriticalSection, TriesTakeOnlyWhatIsFreeAndGiveItBack) {
    ZUCriticalSection lock;
    // The try runs on its own thread because the question is what one thread can take against
    // another. The join comes before taken is read, so a plain bool is enough.
    auto tryOnOtherThread = [&](bool shared) {
        bool taken = false;
        std::thread([&] {
            ZUTryLock hold(lock);
            taken = shared ? hold.shared() : hold.exclusive();
        }).join();
        return taken;
    };
    {
        ZUSharedLock reading(lock);
        EXPECT_TRUE(tryOnOtherThread(true)) << "readers share";
        EXPECT_FALSE(tryOnOtherThread(false));
    }
    {
        // Had the successful shared try above kept its hold, this exclusive lock would wait
        // forever.
        ZUExclusiveLock writing(lock);
        EXPECT_FALSE(tryOnOtherThread(true));
        EXPECT_FALSE(tryOnOtherThread(false));
    }
    // Each holder above released what it took.
    EXPECT_TRUE(tryOnOtherThread(false));
}

TEST(ZULockFreeQueue, OneProducerKeepsItsOrder) {
    ZULockFreeQueue<int> queue;
    EXPECT_TRUE(queue.isEmpty_slow());
    std::thread producer([&] {
        for (int i = 0; i < 10000; i++)
            ASSERT_TRUE(queue.push(i));
    });
    producer.join();
    EXPECT_FALSE(queue.isEmpty_slow());
    // The producer has been joined, so nothing changes the queue and the approximate size can be
    // compared exactly.
    EXPECT_EQ(queue.size_approx(), 10000u);
    int value = -1;
    for (int i = 0; i < 10000; i++) {
        ASSERT_TRUE(queue.try_dequeue(value));
        ASSERT_EQ(value, i);
    }
    EXPECT_FALSE(queue.try_dequeue(value));
    queue.push(1);
    queue.clear();
    EXPECT_TRUE(queue.isEmpty_slow());
}

TEST(ZULockFreeQueue, ManyProducersAndConsumersLoseNothing) {
    ZULockFreeQueue<long> queue;
    constexpr int kPerProducer = 20000;
    std::atomic<long> sum{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; p++)
        threads.emplace_back([&, p] {
            // Each producer pushes its own range: 1 to 20000, 20001 to 40000 and 40001 to 60000,
            // so no value occurs twice.
            for (int i = 1; i <= kPerProducer; i++)
                queue.push(static_cast<long>(p) * kPerProducer + i);
        });
    for (int c = 0; c < 3; c++)
        threads.emplace_back([&] {
            long item;
            // An empty queue does not end a consumer, as producers may still be pushing; the
            // shared count of 60000 does.
            while (taken.load() < 3 * kPerProducer)
                if (queue.try_dequeue(item)) {
                    sum += item;
                    taken++;
                }
        });
    for (auto& t : threads)
        t.join();
    // The values run from 1 to n, so their sum is n(n + 1) / 2.
    long n = 3L * kPerProducer;
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

TEST(ZULockFreeQueue, DestroyingRunsDestructorsOfWhatIsLeft) {
    auto marker = std::make_shared<int>(5);
    {
        ZULockFreeQueue<std::function<bool()>> queue;
        for (int i = 0; i < 3; i++)
            queue.push([marker] { return *marker == 5; });
        // Four owners: marker itself and the copy captured in each of the three queued functions.
        // Destroying the queue must bring this back to 1.
        EXPECT_EQ(marker.use_count(), 4);
    }
    EXPECT_EQ(marker.use_count(), 1);
}

}  // namespace
