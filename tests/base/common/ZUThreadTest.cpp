#include "base/common/ZUThread.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dravik::test::Clock;
using dravik::test::msSince;
using dravik::test::waitFor;

struct Counter {
    std::atomic<int> calls{0};
    int stopAfter = 1 << 30;
    std::vector<double> times;  // written by the worker only, read after it stopped
    Clock::time_point start = Clock::now();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
};

bool countingFn(void* data) {
    auto* c = static_cast<Counter*>(data);
    c->times.push_back(msSince(c->start));
    return ++c->calls < c->stopAfter;
}

TEST(ZUThread, RunOnceWithNegativePeriod) {
    Counter c;
    ZUThread thread(&countingFn, &c, 0, -1, "once");
    ASSERT_TRUE(waitFor([&] { return thread.isStopped(); }));
    EXPECT_EQ(c.calls.load(), 1);
}

TEST(ZUThread, PeriodicCallsUntilFalse) {
    Counter c;
    c.stopAfter = 3;
    ZUThread thread(&countingFn, &c, 1, 100, "periodic");
    ASSERT_TRUE(waitFor([&] { return thread.isStopped(); }));
    ASSERT_EQ(c.calls.load(), 3);
    EXPECT_GE(c.times[0], 95);  // the first call comes one period after the start
    EXPECT_GE(c.times[1] - c.times[0], 95);
    EXPECT_GE(c.times[2] - c.times[1], 95);
}

TEST(ZUThread, WakeUpCutsAWaitShort) {
    Counter c;
    ZUThread thread(&countingFn, &c, 0, 600000, "sleeper");
    // A wake-up before the thread reaches its wait is forgotten, so it is repeated until the call
    // comes; with a ten-minute period only a wake-up can bring it.
    ASSERT_TRUE(waitFor(
        [&] {
            thread.wakeUpNow();
            return c.calls.load() >= 1;
        },
        60000));
}

bool blockingFn(void* data) {
    auto* c = static_cast<Counter*>(data);
    c->inside = true;
    while (!c->release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->inside = false;
    c->calls++;
    return true;
}

TEST(ZUThread, WakeUpDuringTheCallIsLost) {
    Counter c;
    ZUThread thread(&blockingFn, &c, 0, 300, "busy");
    thread.wakeUpNow();  // before the first wait: forgotten as well
    ASSERT_TRUE(waitFor([&] { return c.inside.load(); }));
    thread.wakeUpNow();
    auto released = Clock::now();
    c.release = true;
    ASSERT_TRUE(waitFor([&] { return c.calls.load() >= 2; }));
    EXPECT_GE(msSince(released), 250);  // the next wait still ran its full period
}

TEST(ZUThread, DestroyWhileWaitingIsPrompt) {
    Counter c;
    auto start = Clock::now();
    { ZUThread thread(&countingFn, &c, 0, 10000, "long"); }
    EXPECT_LT(msSince(start), 2000);
    EXPECT_EQ(c.calls.load(), 0);
}

char observedName[128];
bool recordName(void*) {
    getCurrentThreadName(observedName, sizeof observedName);
    return false;
}

TEST(ZUThread, NamesAndTheirLimits) {
    {
        ZUThread thread(&recordName, nullptr, 0, -1, "renderingInfinite");
        ASSERT_TRUE(waitFor([&] { return thread.isStopped(); }));
        EXPECT_STREQ(observedName, "renderingInfinite");
        EXPECT_STREQ(thread.getName(), "renderingInfinite");
    }
    std::string forty(40, 'n');
    ZUThread thread(&recordName, nullptr, 0, -1, forty.c_str());
    ASSERT_TRUE(waitFor([&] { return thread.isStopped(); }));
    EXPECT_STREQ(observedName, "unnamed-thread");
    ZUThread nullName(&recordName, nullptr, 0, -1, nullptr);
    EXPECT_STREQ(nullName.getName(), "unnamed-thread");
}

TEST(ZUThread, SleepKillerSemantics) {
    ZUSleepKiller sleeper;
    EXPECT_TRUE(sleeper.wait_for(std::chrono::microseconds(0)));
    EXPECT_TRUE(sleeper.wait_for(std::chrono::microseconds(-5)));
    sleeper.kill();  // nobody waits: forgotten
    EXPECT_TRUE(sleeper.wait_for(std::chrono::microseconds(2000)));
    // A kill before the wait begins is forgotten, so it is repeated until the wait has ended.
    std::atomic<bool> returned{false};
    std::thread killer([&] {
        while (!returned.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sleeper.kill();
        }
    });
    EXPECT_FALSE(sleeper.wait_for(std::chrono::seconds(600)));
    returned = true;
    killer.join();
    EXPECT_TRUE(sleeper.wait_until(std::chrono::system_clock::now() + std::chrono::milliseconds(5)));
}

TEST(ZUThread, KillWakesAWaiterWithoutBlocking) {
    ZUSleepKiller sleeper;
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = !sleeper.wait_for(std::chrono::seconds(10)); });
    // Retried until the waiter sleeps; each try returns at once.
    auto start = Clock::now();
    while (!woken && msSince(start) < 5000) {
        sleeper.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(ZUThread, FreeFunctions) {
    auto start = Clock::now();
    ZUThread::sleep_ms(0);
    ZUThread::sleep_ms(-5);
    EXPECT_LT(msSince(start), 50);
    EXPECT_GE(getTotalLogicalCores(), 1);
    EXPECT_FALSE(getCurrentThreadName(nullptr, 10));
    std::thread other([] { EXPECT_NE(getCurrentThreadId(), 0u); });
    EXPECT_NE(getCurrentThreadId(), 0u);
    other.join();
    // Every level applies without failing, whatever the system permits.
    for (int level = -1; level <= 7; level++) {
        std::thread t([level] { setThreadPriority_internal(level); });
        t.join();
    }
}

}  // namespace
