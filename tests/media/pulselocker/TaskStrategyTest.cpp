#include "LogCapture.h"
#include "TestWait.h"
#include "media/pulselocker/pl/Error.h"
#include "media/pulselocker/zu_pl/TaskStrategy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dravik::test::Clock;
using dravik::test::LogCapture;
using dravik::test::waitFor;
using namespace std::chrono_literals;

// When each task ran, in the order they ran.
struct Runs {
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> runs;
    void add(int id) {
        std::lock_guard<std::mutex> lock(mutex);
        runs.emplace_back(id, Clock::now());
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return runs.size();
    }
};

TEST(TaskStrategy, ForegroundRunsOnTheCallerBeforeReturning) {
    zu_pl::TaskStrategy tasks;
    std::thread::id ranOn;
    tasks.inForeground([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(TaskStrategy, DelaysFromAMillisecondOnSleepShorterOnesDoNot) {
    // Every thread sleeps at least its delay per task: 2000 tasks of 1000 µs on four
    // threads take at least 500 ms; 999 µs tasks do not sleep and end far sooner.
    constexpr int kTasks = 2000;
    auto timeFor = [&](pl::Duration delay) {
        zu_pl::TaskStrategy tasks;
        std::atomic<int> done{0};
        auto start = Clock::now();
        for (int i = 0; i < kTasks; ++i)
            tasks.setTimeout([&] { ++done; }, delay);
        EXPECT_TRUE(waitFor([&] { return done == kTasks; }, 20000));
        return Clock::now() - start;
    };
    auto sleeping = timeFor(pl::Duration(1000));
    EXPECT_GE(sleeping, 500ms);
    // Measured against the sleeping run of the same moment, so a busy machine slows both.
    EXPECT_LT(timeFor(pl::Duration(999)), sleeping / 2);
}

TEST(TaskStrategy, FourThreadsWaitAndAFifthTaskQueuesBehindThem) {
    zu_pl::TaskStrategy tasks;
    Runs runs;
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
        tasks.setTimeout([&, i] { runs.add(i); }, pl::Duration(300ms));
    tasks.inBackground([&] { runs.add(4); });
    // A time point in the past runs at once, once a thread is free.
    tasks.setTimeout(
        [&] { runs.add(5); },
        std::chrono::time_point_cast<pl::Duration>(std::chrono::system_clock::now()) - std::chrono::hours(1));
    ASSERT_TRUE(waitFor([&] { return runs.count() == 6; }));
    std::lock_guard<std::mutex> lock(runs.mutex);
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(runs.runs[i].second - start, 300ms) << "run " << i;
    EXPECT_LT(runs.runs[0].first, 4);  // one of the delayed tasks ran before the queued ones
}

TEST(TaskStrategy, IntervalTaskRepeatsUntilItReturnsFalse) {
    zu_pl::TaskStrategy tasks;
    Runs runs;
    std::atomic<int> calls{0};
    tasks.setInterval(
        [&] {
            runs.add(calls);
            std::this_thread::sleep_for(20ms);
            return ++calls < 3;
        },
        pl::Duration(50ms));
    ASSERT_TRUE(waitFor([&] { return calls == 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 3);
    std::lock_guard<std::mutex> lock(runs.mutex);
    // Each call one interval after the previous one ended.
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(runs.runs[i].second - runs.runs[i - 1].second, 70ms);
}

TEST(TaskStrategy, ARaisingTaskIsLoggedAndItsThreadGoesOn) {
    LogCapture log;
    Runs runs;
    {
        zu_pl::TaskStrategy tasks;
        for (int i = 0; i < 4; ++i)
            tasks.inBackground([] { throw std::runtime_error("broken task"); });
        tasks.inBackground([] { throw pl::Error(7, "library task failed"); });
        tasks.setInterval([]() -> bool { throw std::runtime_error("broken interval"); }, pl::Duration(0));
        tasks.inBackground([&] { runs.add(1); });
        ASSERT_TRUE(waitFor([&] { return runs.count() == 1; }));
        // On a loaded machine the interval may not have run yet when the task after it has (the
        // workers take the queue in parallel), and the strategy's end would drop it.
        EXPECT_TRUE(log.waitFor("error: task raised 'broken interval'", 10));
    }
    std::string text = log.text();
    EXPECT_NE(text.find("error: task raised 'broken task'"), std::string::npos);
    EXPECT_NE(text.find("library task failed"), std::string::npos);
    EXPECT_NE(text.find("error: task raised 'broken interval'"), std::string::npos);
}

TEST(TaskStrategy, DestructionEndsLongWaitsAndRunsNothingMore) {
    std::atomic<int> ran{0};
    auto tasks = std::make_unique<zu_pl::TaskStrategy>();
    for (int i = 0; i < 3; ++i)
        tasks->setTimeout([&] { ++ran; }, pl::Duration(60s));
    tasks->setInterval([&] { return ++ran, true; }, pl::Duration(60s));
    tasks->inBackground([&] { ++ran; });  // queued behind the four waiting threads
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    tasks.reset();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(ran, 0);
}

TEST(TaskTimes, DurationsAndDates) {
    EXPECT_EQ(pl::parseDuration("0"), pl::Duration(0));
    EXPECT_EQ(pl::parseDuration("120"), pl::Duration(120'000'000));
    EXPECT_EQ(pl::parseDuration("250ms"), pl::Duration(250'000));
    EXPECT_EQ(pl::parseDuration("7us"), pl::Duration(7));
    EXPECT_EQ(pl::parseDuration("2min"), pl::Duration(120'000'000));
    // 2000-01-01 is 10957 days after 1970-01-01.
    EXPECT_EQ(pl::parseDate("2000-01-01").time_since_epoch(), std::chrono::hours(24 * 10957));
    EXPECT_EQ(pl::parseDate("2000-01-02T01:02:03Z") - pl::parseDate("2000-01-01"), std::chrono::seconds(86400 + 3723));
    for (const char* bad : {"", "ms", "5 s", "5d"})
        EXPECT_THROW(pl::parseDuration(bad), pl::Error) << bad;
    for (const char* bad : {"", "2000", "2000-13-01", "2000-01-01T25:00:00", "2000-01-01 01:02:03", "2000/01/01"})
        EXPECT_THROW(pl::parseDate(bad), pl::Error) << bad;
}

}  // namespace
