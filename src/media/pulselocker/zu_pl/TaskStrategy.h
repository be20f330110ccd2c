#pragma once
// The program's task threads for the streaming client library: four threads take tasks
// from one queue in arrival order. A thread that takes a delayed or timed task waits with
// it, and an interval task keeps its thread until it returns false, so at most four tasks
// wait or run at once. Foreground tasks run on the caller's thread. Destruction ends every
// wait at once; what is still queued or waiting never runs.

#include "base/common/ZUThread.h"
#include "media/pulselocker/pl/TaskStrategy.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zu_pl {

struct TSTask {
    pl::TaskStrategy::Task task;
    pl::TaskStrategy::IntervalTask intervalTask;
    pl::Duration delay{0};
    pl::TimePoint timePoint;
    bool isInterval = false;
    bool isTimePoint = false;
};

class TaskStrategy;

struct TSThread {
    int index = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    ZUSleepKiller sleep;
    TaskStrategy* owner = nullptr;
};

class TaskStrategy : public pl::TaskStrategy {
public:
    static constexpr int kThreads = 4;

    TaskStrategy();
    ~TaskStrategy() override;
    TaskStrategy(const TaskStrategy&) = delete;
    TaskStrategy& operator=(const TaskStrategy&) = delete;

    void inForeground(Task task) override;
    void inBackground(Task task) override;
    void setTimeout(Task task, pl::Duration delay) override;
    void setTimeout(Task task, pl::TimePoint when) override;
    void setInterval(IntervalTask task, pl::Duration interval) override;

    // Ends every wait and joins the threads; what is queued or added later never runs.
    // Idempotent; the destructor calls it. Not from one of the strategy's own tasks.
    void stop();

private:
    void add(TSTask task);
    // False once the strategy is stopping.
    bool waitAndGetTask(TSTask& task);
    void threadFunc(TSThread& thread);

    std::array<std::unique_ptr<TSThread>, kThreads> threads_;
    std::deque<TSTask> queue_;
    std::mutex mutex_;
    std::condition_variable queueChanged_;
    bool stopping_ = false;
    bool joined_ = false;  // owner's thread only
};

}  // namespace zu_pl
