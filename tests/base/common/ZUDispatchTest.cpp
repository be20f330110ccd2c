/*
 * Checks task queues at three levels: a plain queue drained by its caller, a worker pool with
 * delayed, timed and repeating tasks, and a dispatcher that owns several pools plus tick queues.
 * Delays are passed in microseconds, while the elapsed times are compared in milliseconds. Tasks
 * report back through captured locals, mostly atomics because pool workers run on other threads,
 * and the tests poll those with a time limit. The dispatcher tests turn on stopService: with a
 * flush, pending work runs before it returns; without one, delayed work is dropped.
 */
#include "base/common/ZUGlobalTaskDispatch.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using dravik::test::Clock;
using dravik::test::msSince;
using dravik::test::waitFor;

// A task added by a running task is run by the same execute(), hence "abc" from one call. The
// return value makes no difference to this queue: "a" returns true and "b" false, yet both run
// once and leave the queue empty.
TEST(ZUDispatchQueueSimple, ExecuteRunsEverythingIncludingAddedMeanwhile) {
    ZUDispatchQueueSimple queue("main");
    std::string trace;
    queue.addTask([&] {
        trace += "a";
        return true;
    });
    queue.addTask([&] {
        trace += "b";
        queue.addTask([&] {
            trace += "c";
            return false;
        });
        return false;
    });
    EXPECT_FALSE(queue.isEmpty());
    queue.execute();
    EXPECT_EQ(trace, "abc");
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.allowsDelayedTasks());
    EXPECT_FALSE(queue.allowsRepeatingTasks());
    queue.addTask([] { return true; });
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    queue.disableAddTask();
    EXPECT_FALSE(queue.addTask([] { return true; }));
    // A name of 32 characters is replaced as a whole by "unnamed", not cut short.
    EXPECT_STREQ(ZUDispatchQueueSimple(std::string(32, 'q').c_str()).getName(), "unnamed");
}

TEST(ZUDispatchQueueThreadPool, ShortDelaysRunAtOnceLongerOnesWait) {
    ZUDispatchQueueThreadPool pool(2, 4, 0, "test");
    // -1 marks a task that has not run yet, since a real time is 0 or more.
    std::atomic<double> shortAt{-1}, longAt{-1}, timedAt{-1};
    auto start = Clock::now();
    pool.addTask(
        [&] {
            shortAt = msSince(start);
            return true;
        },
        500, {}, false, false, nullptr);
    // 300000 microseconds are 300 ms; the check below accepts 290 to leave room for timer
    // rounding.
    pool.addTask(
        [&] {
            longAt = msSince(start);
            return true;
        },
        300000, {}, false, false, nullptr);
    // Here the delay is 0 and the wall-clock time point, 200 ms ahead, decides when the task runs.
    pool.addTask(
        [&] {
            timedAt = msSince(start);
            return true;
        },
        0, std::chrono::system_clock::now() + std::chrono::milliseconds(200), false, true, nullptr);
    ASSERT_TRUE(waitFor([&] { return longAt >= 0 && timedAt >= 0; }));
    EXPECT_LT(shortAt.load(), 150);
    EXPECT_GE(longAt.load(), 290);
    EXPECT_GE(timedAt.load(), 190);
}

TEST(ZUDispatchQueueThreadPool, RepeatingTaskRunsUntilFalseAndGrowsThePool) {
    ZUDispatchQueueThreadPool pool(1, 2, 0, "grow");
    std::atomic<int> calls{0};
    auto start = Clock::now();
    // The fifth call returns false and ends the repetition. Five periods of 20 ms make 100 ms,
    // which the check for 95 relies on: the first call also comes after a full period, otherwise
    // four gaps would give only 80 ms.
    ASSERT_TRUE(pool.addTask([&] { return ++calls < 5; }, 20000, {}, true, false, nullptr));
    EXPECT_EQ(pool.getWorkerCount(), 2);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 5; }));
    EXPECT_GE(msSince(start), 95);
    // Three more periods pass, so a sixth call would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(calls.load(), 5);
    pool.addTask([] { return false; }, 1000, {}, true, false, nullptr);
    EXPECT_EQ(pool.getWorkerCount(), 2);  // at most the maximum
    std::atomic<bool> ran{false};
    pool.addTask([&] {
        ran = true;
        return true;
    });  // the freed worker takes new work
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
}

TEST(ZUDispatchQueueThreadPool, RepeatingTaskFeedsItsTargetQueue) {
    ZUDispatchQueueSimple main("main");
    // Declared after main so that it is destroyed first: its repeating task was given a pointer to
    // that queue.
    ZUDispatchQueueThreadPool pool(1, 2, 0, "feeder");
    std::atomic<int> runs{0};
    pool.addTask(
        [&] {
            runs++;
            return false;
        },
        10000, {}, true, false, &main);
    int executed = 0;
    auto start = Clock::now();
    // The task's work is done when this thread executes the target queue, so the loop has to keep
    // draining it. The 5 second limit turns a feed that stopped into a failed check instead of a
    // hang.
    while (executed < 3 && msSince(start) < 5000) {
        main.execute();
        executed = runs.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(executed, 3);  // false results do not stop the feeding
    pool.disableAddTask();
}

TEST(ZUDispatchQueueThreadPool, ExecuteRunsWaitingOneShotsHere) {
    // With no workers allowed, nothing runs until execute() is called, so the plain locals below
    // need no atomics. execute() runs the one-shot task on the calling thread, and removes the
    // repeating one without running it.
    ZUDispatchQueueThreadPool pool(0, 0, 0, "manual");
    std::thread::id ranOn;
    int repeats = 0;
    pool.addTask(
        [&] {
            ranOn = std::this_thread::get_id();
            return true;
        },
        5000000, {}, false, false, nullptr);
    pool.addTask(
        [&] {
            repeats++;
            return true;
        },
        0, {}, true, false, nullptr);
    EXPECT_FALSE(pool.isEmpty());
    pool.execute();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(repeats, 0);
    EXPECT_TRUE(pool.isEmpty());
}

TEST(ZUDispatchQueueThreadPool, WorkersAreNamedAfterThePool) {
    ZUDispatchQueueThreadPool pool(1, 1, 0, std::string(32, 'x').c_str());
    EXPECT_STREQ(pool.getName(), "unnamed");
    std::atomic<bool> done{false};
    // Not atomic, but written before done is set and read only after done is seen, which orders
    // the two accesses.
    char name[128] = {};
    pool.addTask([&] {
        getCurrentThreadName(name, sizeof name);
        done = true;
        return true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // These 14 characters fit within the 15 that Linux keeps of a thread name.
    EXPECT_STREQ(name, "DQ-unnamed-th0");
}

TEST(ZUGlobalTaskDispatch, StopWithFlushRunsDelayedWorkAtOnce) {
    ZUGlobalTaskDispatch dispatch;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(dispatch.normalPool()->addTask(
        [&] {
            ran = true;
            return true;
        },
        10000000, {}, false, false, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a worker is in the delay
    auto start = Clock::now();
    // The task still has almost 10 seconds to wait, so finishing within 1.5 seconds shows that the
    // flush cut the delay short.
    dispatch.stopService(true);
    EXPECT_TRUE(ran.load());
    EXPECT_LT(msSince(start), 1500);
    EXPECT_EQ(dispatch.normalPool(), nullptr);
    EXPECT_FALSE(dispatch.tickQueue().addTask([] { return true; }));
    EXPECT_FALSE(dispatch.tickLateQueue().addTask([] { return true; }));
    EXPECT_FALSE(dispatch.addTickTask([] { return true; }, 5000));
    // Stopping again is allowed and returns almost at once.
    start = Clock::now();
    dispatch.stopService(true);
    EXPECT_LT(msSince(start), 50);
}

TEST(ZUGlobalTaskDispatch, StopWithFlushLosesNoTakenTask) {
    ZUGlobalTaskDispatch dispatch;
    std::atomic<int> ran{0};
    constexpr int kTasks = 300;
    for (int i = 0; i < kTasks; i++)
        ASSERT_TRUE(dispatch.idlePool()->addTask(
            [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ran++;
                return true;
            },
            (i % 3) * 50000, {}, false, false, nullptr));
    dispatch.stopService(true);
    EXPECT_EQ(ran.load(), kTasks);
}

TEST(ZUGlobalTaskDispatch, StopWithoutFlushDropsDelayedWork) {
    // Outlives the dispatcher, so the check after the block also covers its destruction.
    std::atomic<bool> ran{false};
    {
        ZUGlobalTaskDispatch dispatch;
        dispatch.lowPool()->addTask(
            [&] {
                ran = true;
                return true;
            },
            10000000, {}, false, false, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatch.stopService(false);
    }
    EXPECT_FALSE(ran.load());
}

// A delayed task a worker takes only once the stop has begun is dropped as well, not run at once:
// every worker of its pool is held until the pool refuses adds, so the task is taken during the
// stop, and a task of the pool deleted first keeps the stop there a while for it to run early.
TEST(ZUGlobalTaskDispatch, StopWithoutFlushDropsDelayedWorkTakenDuringTheStop) {
    std::atomic<bool> ran{false};
    {
        ZUGlobalTaskDispatch dispatch;
        ZUDispatchQueueThreadPool* pool = dispatch.idlePool();
        // Offers an empty task every millisecond until the pool refuses it; the refusal is the
        // signal that the stop has reached that pool.
        auto holdUntilRefused = [](ZUDispatchQueueThreadPool* held) {
            while (held->addTask(ZUDispatchFunction{}, 0, {}, false, false, nullptr))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const int workers = pool->getWorkerCount();
        std::atomic<int> held{0};
        for (int i = 0; i < workers; i++)
            ASSERT_TRUE(pool->addTask(
                [&, pool] {
                    held++;
                    holdUntilRefused(pool);
                    return true;
                },
                0, {}, false, false, nullptr));
        // Only when every worker is known to be held may the delayed task be added, or a free one
        // could take it before the stop.
        ASSERT_TRUE(waitFor([&] { return held.load() == workers; }));
        ZUDispatchQueueThreadPool* first = dispatch.normalPool();
        ASSERT_TRUE(first->addTask(
            [&, first] {
                holdUntilRefused(first);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            },
            0, {}, false, false, nullptr));
        ASSERT_TRUE(pool->addTask(
            [&] {
                ran = true;
                return true;
            },
            10000000, {}, false, false, nullptr));
        dispatch.stopService(false);
    }
    EXPECT_FALSE(ran.load());
}

TEST(ZUGlobalTaskDispatch, DelayedTickWorkArrivesThroughTheTickQueue) {
    ZUGlobalTaskDispatch dispatch;
    std::atomic<bool> ran{false};
    // Timed from before the task is queued: a pause of this thread after queueing cannot shorten it.
    auto start = Clock::now();
    ASSERT_TRUE(dispatch.addTickTask(
        [&] {
            ran = true;
            return true;
        },
        50000));
    // The delayed task runs on this thread, through the drain, so without these calls it would not
    // be seen.
    while (!ran && msSince(start) < 30000) {
        dispatch.drainTickQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ran.load());
    EXPECT_GE(msSince(start), 50);
    EXPECT_EQ(dispatch.getCoreCount(), getTotalLogicalCores());
    dispatch.stopService(true);
}

}  // namespace
