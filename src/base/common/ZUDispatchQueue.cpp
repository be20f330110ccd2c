/*
 * Runs bool-returning functions either on the thread that calls execute or on pool workers, which
 * loop through waitForTask, runTask and taskDone. The pool's mutex and condition serve workers
 * that find no task, while a worker sitting out a delay sleeps on its own ZUSleepKiller, so a stop
 * or a flush has to reach both. Three flags steer the pool: stopped_ ends the workers,
 * addDisabled_ refuses new tasks and ends repeating ones, flushing_ skips the waits. The
 * destructor drops waiting tasks, so where they must still run, removeAllDelayedOrRepeatingTasks
 * comes first, with time for isIdle to turn true.
 */
#include "base/common/ZUDispatchQueue.h"

#include "base/common/ZULogging.h"

#include <cstdio>
#include <cstring>

namespace {
// The length test leaves room for the terminator: 31 characters are copied, while 32 or a null
// name give "unnamed" rather than a cut name.
void copyQueueName(char (&out)[32], const char* name) {
    std::strcpy(out, (name && std::strlen(name) < sizeof out) ? name : "unnamed");
}
}  // namespace

// ---- simple queue ---------------------------------------------------------------------------

ZUDispatchQueueSimple::ZUDispatchQueueSimple(const char* name) {
    copyQueueName(name_, name);
}

ZUDispatchQueueSimple::~ZUDispatchQueueSimple() {
    disableAddTask();
}

bool ZUDispatchQueueSimple::addTask(ZUDispatchFunction fn, int64_t, ZUDispatchTimePoint, bool, bool,
                                    ZUDispatchQueueBase*) {
    if (addDisabled_.load()) return false;
    const bool added = queue_.push(std::move(fn));
    // Loaded once, so that the pointer tested is the one called even if setWake changes it
    // meanwhile.
    if (void (*wake)() = wake_.load(); added && wake) wake();
    return added;
}

void ZUDispatchQueueSimple::execute() {
    ZUDispatchFunction fn;
    while (queue_.try_dequeue(fn)) {
        if (fn) fn();
        fn = nullptr;
    }
}

void ZUDispatchQueueSimple::clear() {
    queue_.clear();
}
bool ZUDispatchQueueSimple::isEmpty() {
    return queue_.isEmpty_slow();
}
void ZUDispatchQueueSimple::disableAddTask() {
    addDisabled_.store(true);
}

// ---- pool workers ---------------------------------------------------------------------------

class ZUDispatchQueueThreadPool::InterruptibleThread {
public:
    InterruptibleThread(int number, ZUDispatchQueueThreadPool& pool, ZUThreadPriority level)
        : number_(number), pool_(pool), level_(level) {
        // Held until thread_ is assigned: run passes through the same lock first, or it could find
        // thread_ still null.
        std::lock_guard<std::mutex> lock(startup_);
        thread_ = std::make_unique<std::thread>(&InterruptibleThread::run, this);
    }

    ~InterruptibleThread() {
        requestStop();
        if (thread_ && thread_->joinable()) thread_->join();
    }

    void requestStop() {
        // Set before the sleep is ended, so that runTask sees stopping() when it wakes and drops
        // the delayed task.
        stop_.store(true);
        sleep_.killForever();
    }
    void interrupt() { sleep_.kill(); }
    bool stopping() const { return stop_.load(); }
    ZUSleepKiller& sleeper() { return sleep_; }

private:
    void run() {
        { std::lock_guard<std::mutex> lock(startup_); }
        if (thread_) {
            char name[64];
            std::snprintf(name, sizeof name, "DQ-%s-th%d", pool_.getName(), number_);
            setThreadName(name);
            setThreadPriority_internal(level_);
        } else {
            ZULOG("error: 'thread' is NULL, cannot set priority and name!");
        }
        while (!stop_.load()) {
            Task task;
            if (!pool_.waitForTask(task)) break;
            // A task taken as the stop came is not run, yet taskDone still follows, to undo the
            // count waitForTask raised.
            if (!stop_.load()) pool_.runTask(*this, task);
            pool_.taskDone();
        }
    }

    int number_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<std::thread> thread_;
    std::mutex startup_;
    ZUSleepKiller sleep_;
    ZUDispatchQueueThreadPool& pool_;
    ZUThreadPriority level_;
};

// ---- thread pool ----------------------------------------------------------------------------

ZUDispatchQueueThreadPool::ZUDispatchQueueThreadPool(unsigned long count, int maxWorkers, ZUThreadPriority level,
                                                     const char* name)
    : maxWorkers_(maxWorkers), level_(level) {
    copyQueueName(name_, name);
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned long i = 0; i < count; i++)
        addWorkerLocked();
}

ZUDispatchQueueThreadPool::~ZUDispatchQueueThreadPool() {
    std::vector<std::unique_ptr<InterruptibleThread>> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true);
        for (auto& worker : workers_)
            worker->requestStop();
        condition_.notify_all();
        // Joined outside the mutex: a worker done with its function locks it again in waitForTask,
        // so a join under it could never end.
        workers.swap(workers_);
    }
    workers.clear();  // joins each; a running function finishes first
    tasks_.clear();
}

// The caller holds mutex_. workersCreated_ is both the next thread's number and the count held
// against maxWorkers_; the constructor's workers are counted but not limited.
void ZUDispatchQueueThreadPool::addWorkerLocked() {
    workers_.push_back(std::make_unique<InterruptibleThread>(workersCreated_++, *this, level_));
}

int ZUDispatchQueueThreadPool::getWorkerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(workers_.size());
}

bool ZUDispatchQueueThreadPool::addTask(ZUDispatchFunction fn, int64_t delayUs, ZUDispatchTimePoint at, bool repeat,
                                        bool atTime, ZUDispatchQueueBase* target) {
    if (stopped_.load() || addDisabled_.load()) return false;
    Task task{std::move(fn), delayUs, at, repeat, atTime && !repeat, target};
    if (repeat) {
        // A repeating task keeps a worker busy for its whole life.
        std::lock_guard<std::mutex> lock(mutex_);
        // With count 2 and maxWorkers 4, two repeating tasks add a worker each; a third is queued
        // without one.
        if (!stopped_.load() && workersCreated_ < maxWorkers_) addWorkerLocked();
    }
    if (stopped_.load() || addDisabled_.load()) return false;
    tasks_.push(std::move(task));
    // Notifying under the mutex reaches a worker that found the queue empty just before it waited.
    std::lock_guard<std::mutex> lock(mutex_);
    condition_.notify_one();
    return true;
}

bool ZUDispatchQueueThreadPool::waitForTask(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_.load()) return false;
        if (tasks_.try_dequeue(task)) {
            // Counted under the mutex that covers the dequeue, so isIdle cannot find the queue
            // empty and the taken task not yet counted.
            busyWorkers_.fetch_add(1);
            return true;
        }
        condition_.wait(lock);
    }
}

void ZUDispatchQueueThreadPool::runTask(InterruptibleThread& worker, Task& task) {
    if (task.repeat) {
        for (;;) {
            if (!flushing_.load()) worker.sleeper().wait_for(std::chrono::microseconds(task.delay));
            if (worker.stopping()) break;
            if (task.target) {
                // Copied, not moved, since the next round needs the function again; its result is
                // not seen here, so only a stop or addDisabled_ ends this loop.
                task.target->addTask(task.function, task.delay, task.timePoint, task.repeat, task.atTime, nullptr);
                if (addDisabled_.load()) break;
            } else if (!task.function() || addDisabled_.load()) {
                break;
            }
        }
        return;
    }
    // Only a flush cuts the wait short: a stop without one ends it through the stop itself,
    // and the task is dropped rather than run early.
    if (!flushing_.load()) {
        // A set time goes before a delay, and a delay under a millisecond is not waited out: 999
        // runs at once, 1000 sleeps.
        if (task.atTime) {
            worker.sleeper().wait_until(task.timePoint);
        } else if (task.delay >= 1000) {
            worker.sleeper().wait_for(std::chrono::microseconds(task.delay));
        }
    }
    if (worker.stopping()) return;
    if (task.target) {
        task.target->addTask(std::move(task.function), task.delay, task.timePoint, false, task.atTime, nullptr);
    } else if (task.function) {
        task.function();
    }
}

void ZUDispatchQueueThreadPool::execute() {
    // Taken under the mutex, run outside it: a function may add tasks to this pool.
    std::vector<Task> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Task task;
        while (tasks_.try_dequeue(task))
            waiting.push_back(std::move(task));
    }
    // These run whatever their delay, time or target say, and busyWorkers_ does not count them.
    for (Task& task : waiting)
        if (!task.repeat && task.function) task.function();
}

void ZUDispatchQueueThreadPool::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
}

bool ZUDispatchQueueThreadPool::isIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.isEmpty_slow() && busyWorkers_.load() == 0;
}

bool ZUDispatchQueueThreadPool::isEmpty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.isEmpty_slow();
}

void ZUDispatchQueueThreadPool::disableAddTask() {
    std::lock_guard<std::mutex> lock(mutex_);
    addDisabled_.store(true);
}

void ZUDispatchQueueThreadPool::removeAllDelayedOrRepeatingTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    addDisabled_.store(true);
    // Set after addDisabled_: a repeating task that skips its wait because of this flag then also
    // finds adding disabled and ends after one run.
    flushing_.store(true);
    std::vector<Task> waiting;
    Task task;
    // Emptied into a vector first: pushing back while taking out would never end. The order is
    // kept, and a repeating task becomes a single run.
    while (tasks_.try_dequeue(task))
        waiting.push_back(std::move(task));
    for (Task& t : waiting) {
        t.delay = 0;
        t.repeat = false;
        t.atTime = false;
        tasks_.push(std::move(t));
    }
    for (auto& worker : workers_)
        worker->interrupt();
    condition_.notify_all();
}
