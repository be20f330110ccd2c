/*
 * The guard watches for locks and allocations while a scope marks the current thread as the audio
 * thread. It either counts violations or, by default, ends the process.
 */
#include "RealtimeGuard.h"
#include "ZUCriticalSection.h"
#include "ZURealtime.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(RealtimeGuard, LocksAndAllocationsOnTheAudioThreadAreCaught) {
    ZUCriticalSection lock;
    dravik::test::setRealtimeGuardCounting(true);
    {
        ZURealtime::AudioThreadScope audio;
        EXPECT_TRUE(ZURealtime::isAudioThread());
        lock.enterShared();
        lock.leaveShared();
        auto block = std::make_unique<int[]>(16);
        block[0] = 1;
    }
    int violations = dravik::test::realtimeViolationCount();
    auto fine = std::make_unique<int>(1);  // not marked: allowed
    lock.enterExclusive();
    lock.leaveExclusive();
    EXPECT_EQ(dravik::test::realtimeViolationCount(), violations);
    dravik::test::setRealtimeGuardCounting(false);
    // One for taking the shared lock and one for allocating the array. Releasing both adds
    // nothing, although the array is freed while the thread is still marked.
    EXPECT_EQ(violations, 2);
    EXPECT_FALSE(ZURealtime::isAudioThread());
}

TEST(RealtimeGuardDeathTest, AViolationEndsTheTestNamingThePlace) {
    ZUCriticalSection lock;
    // The violation happens in a child process, so the test program itself survives.
    EXPECT_DEATH(
        {
            ZURealtime::AudioThreadScope audio;
            lock.enterExclusive();
        },
        "ZUCriticalSection::enterExclusive");
}

}  // namespace
