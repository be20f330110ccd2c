/*
 * Checks that locks, allocations, waits and file opening are caught on a thread marked as the
 * audio thread and ignored elsewhere. The mark lasts as long as an AudioThreadScope lives. With
 * counting on, violations are only tallied; with it off, one ends the process, as the death test
 * expects. The counting tests therefore switch it on before the scope opens and read the tally
 * before switching it off.
 */
#include "RealtimeGuard.h"
#include "base/common/ZUCriticalSection.h"
#include "base/common/ZURealtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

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
    }  // the block is released here
    int violations = dravik::test::realtimeViolationCount();
    auto fine = std::make_unique<int>(1);  // not marked: allowed
    lock.enterExclusive();
    lock.leaveExclusive();
    EXPECT_EQ(dravik::test::realtimeViolationCount(), violations);
    dravik::test::setRealtimeGuardCounting(false);
    // The shared lock reports twice (ZUCriticalSection and the read lock under it), then the
    // allocation and the release.
    EXPECT_EQ(violations, 4);
    EXPECT_FALSE(ZURealtime::isAudioThread());
}

// Each kind of blocking call counts once on the marked thread and never elsewhere.
TEST(RealtimeGuard, MutexesWaitsAndFilesOnTheAudioThreadAreCaught) {
    std::mutex mutex;
    std::shared_mutex shared;
    std::condition_variable condition;
    int* released = nullptr;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"std::mutex", [&] { std::lock_guard<std::mutex> guard(mutex); }},
        {"shared lock", [&] { std::shared_lock<std::shared_mutex> guard(shared); }},
        {"exclusive lock", [&] { std::unique_lock<std::shared_mutex> guard(shared); }},
        {"condition wait",
         [&] {
             // The mutex was locked before the scope opened and is only adopted here; locking it
             // now would count as a second violation.
             std::unique_lock<std::mutex> guard(mutex, std::adopt_lock);
             condition.wait_for(guard, std::chrono::microseconds(1));
             // Gives up the mutex without unlocking it, because the loop below unlocks it after
             // the scope has ended.
             guard.release();
         }},
        {"fopen",
         [&] {
             // fclose also runs on the marked thread, yet the expected total is 1: only the
             // opening counts.
             if (FILE* file = std::fopen("/dev/null", "r")) std::fclose(file);
         }},
        {"delete", [&] { delete released; }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        for (bool marked : {false, true}) {
            // Allocated before the mark is set, so that the "delete" case counts the release
            // alone.
            released = new int(1);
            if (std::string(name) == "condition wait") mutex.lock();
            dravik::test::setRealtimeGuardCounting(true);
            {
                // The optional lets one block run with or without the mark, which goes away at the
                // closing brace, before the cleanup.
                std::optional<ZURealtime::AudioThreadScope> audio;
                if (marked) audio.emplace();
                call();
            }
            const int violations = dravik::test::realtimeViolationCount();
            dravik::test::setRealtimeGuardCounting(false);
            if (std::string(name) == "condition wait") mutex.unlock();
            if (std::string(name) != "delete") delete released;
            EXPECT_EQ(violations, marked ? 1 : 0) << (marked ? "marked" : "not marked");
        }
    }
}

TEST(RealtimeGuardDeathTest, AViolationEndsTheTestNamingThePlace) {
    ZUCriticalSection lock;
    // The statement runs in a child process, so its end does not stop this one; the text is
    // matched against the child's standard error.
    EXPECT_DEATH(
        {
            ZURealtime::AudioThreadScope audio;
            lock.enterExclusive();
        },
        "ZUCriticalSection::enterExclusive");
}

}  // namespace
