#pragma once
// The task dispatcher's queues. A task is a function returning bool. A simple queue
// is drained by its owner thread; a thread pool runs its tasks on workers, after a
// delay, at a wall-clock time or repeatedly, or hands them to a target queue.

#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using ZUDispatchFunction = std::function<bool()>;
using ZUDispatchTimePoint = std::chrono::system_clock::time_point;

class ZUDispatchQueueBase {
public:
    virtual bool addTask(ZUDispatchFunction fn, int64_t delayUs, ZUDispatchTimePoint at, bool repeat, bool atTime,
                         ZUDispatchQueueBase* target) = 0;
    virtual void execute() = 0;
    virtual void clear() = 0;
    virtual bool isEmpty() = 0;
    virtual void disableAddTask() = 0;
    virtual const char* getName() const = 0;
    virtual bool allowsRepeatingTasks() const = 0;
    virtual bool allowsDelayedTasks() const = 0;
    virtual ~ZUDispatchQueueBase() = default;

    // Convenience: run fn as soon as possible.
    bool addTask(ZUDispatchFunction fn) { return addTask(std::move(fn), 0, {}, false, false, nullptr); }
};

class ZUDispatchQueueSimple : public ZUDispatchQueueBase {
public:
    explicit ZUDispatchQueueSimple(const char* name);
    ~ZUDispatchQueueSimple() override;

    using ZUDispatchQueueBase::addTask;
    // Delay, time, flags and target are ignored.
    bool addTask(ZUDispatchFunction fn, int64_t delayUs, ZUDispatchTimePoint at, bool repeat, bool atTime,
                 ZUDispatchQueueBase* target) override;
    // Owner thread only: runs every waiting function, including those added meanwhile.
    void execute() override;
    void clear() override;
    bool isEmpty() override;
    void disableAddTask() override;
    const char* getName() const override { return name_; }
    bool allowsRepeatingTasks() const override { return false; }
    bool allowsDelayedTasks() const override { return false; }
    // Called after every task added, on the adding thread, so that a sleeping owner runs it
    // at once; it must not block. Null: nobody is woken.
    void setWake(void (*wake)()) { wake_.store(wake); }

private:
    ZULockFreeQueue<ZUDispatchFunction> queue_;
    std::atomic<bool> addDisabled_{false};
    std::atomic<void (*)()> wake_{nullptr};
    char name_[32];
};

class ZUDispatchQueueThreadPool : public ZUDispatchQueueBase {
public:
    struct Task {
        ZUDispatchFunction function;
        int64_t delay = 0;  // microseconds
        ZUDispatchTimePoint timePoint{};
        bool repeat = false;
        bool atTime = false;
        ZUDispatchQueueBase* target = nullptr;
    };

    ZUDispatchQueueThreadPool(unsigned long count, int maxWorkers, ZUThreadPriority level, const char* name);
    ~ZUDispatchQueueThreadPool() override;

    using ZUDispatchQueueBase::addTask;
    bool addTask(ZUDispatchFunction fn, int64_t delayUs, ZUDispatchTimePoint at, bool repeat, bool atTime,
                 ZUDispatchQueueBase* target) override;
    // Runs waiting one-shot tasks on the calling thread now; drops repeating ones.
    void execute() override;
    void clear() override;
    bool isEmpty() override;
    void disableAddTask() override;
    const char* getName() const override { return name_; }
    bool allowsRepeatingTasks() const override { return true; }
    bool allowsDelayedTasks() const override { return true; }

    // Turns waiting and sleeping work into immediate, final work (shut-down flush).
    void removeAllDelayedOrRepeatingTasks();
    // No task waiting and none taken by a worker and not yet finished.
    bool isIdle();
    int getWorkerCount();

private:
    class InterruptibleThread;

    void addWorkerLocked();
    bool waitForTask(Task& task);  // a true result counts the caller busy until taskDone
    void taskDone() { busyWorkers_.fetch_sub(1); }
    void runTask(InterruptibleThread& worker, Task& task);

    std::vector<std::unique_ptr<InterruptibleThread>> workers_;
    ZULockFreeQueue<Task> tasks_;
    std::mutex mutex_;
    std::condition_variable condition_;
    int workersCreated_ = 0;
    std::atomic<int> busyWorkers_{0};
    int maxWorkers_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> addDisabled_{false};
    std::atomic<bool> flushing_{false};  // waiting and sleeping work runs now, once
    ZUThreadPriority level_;
    char name_[32];
};
