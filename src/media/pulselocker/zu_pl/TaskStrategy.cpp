/*
 * Runs tasks on a fixed set of threads that share one queue, guarded by one mutex and its
 * condition variable. The scheduling calls each wrap their work in a record and queue it; a thread
 * takes the record, sits out its delay and runs it through a wrapper that logs exceptions.
 * Stopping needs both a flag for the queue and one per thread, because a thread may be waiting for
 * work or sleeping with a task in hand.
 */
#include "media/pulselocker/zu_pl/TaskStrategy.h"

#include "base/common/ZULogging.h"
#include "media/pulselocker/pl/Error.h"

#include <exception>

namespace zu_pl {
namespace {

// Delays shorter than this run at once.
constexpr pl::Duration kShortestSleep{1000};

// The placeholder of tasks without a time point; never waited for.
const pl::TimePoint& placeholderTime() {
    static const pl::TimePoint placeholder = pl::parseDate("2000-01-01");
    return placeholder;
}

// Runs a task; what it raises is logged and the thread goes on. Returns the task's
// wish to run again (false when it raised).
template <typename F>
bool runLogged(F&& call) {
    // An exception that left a thread's function would terminate the program, so every kind is
    // caught here.
    try {
        return call();
    } catch (const pl::Error& e) {
        ZULOG("error: task raised '%s'", e.toString().c_str());
    } catch (const std::exception& e) {
        ZULOG("error: task raised '%s'", e.what());
    } catch (...) {
        ZULOG("error: task raised");
    }
    return false;
}

}  // namespace

TaskStrategy::TaskStrategy() {
    for (int i = 0; i < kThreads; ++i) {
        threads_[i] = std::make_unique<TSThread>();
        threads_[i]->index = i;
        threads_[i]->owner = this;
    }
    // Started only once every record is filled in. Each thread keeps a plain pointer to its own
    // record, which stays put on the heap until after the join.
    for (auto& thread : threads_)
        thread->thread = std::thread([this, own = thread.get()] { threadFunc(*own); });
}

TaskStrategy::~TaskStrategy() {
    stop();
}

void TaskStrategy::stop() {
    if (joined_) return;
    joined_ = true;
    {
        // Set under the queue's mutex, so a thread between its check and its wait cannot miss the
        // notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Raised before the sleeps are ended: a woken thread tests this flag to tell a stop from a
    // delay that ran out.
    for (auto& thread : threads_)
        thread->stop = true;
    queueChanged_.notify_all();
    for (auto& thread : threads_) {
        // Never forgotten, so a thread about to begin its wait ends it at once too.
        thread->sleep.killForever();
        thread->thread.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

void TaskStrategy::inForeground(Task task) {
    // Not wrapped like the queued tasks: what it raises reaches the caller.
    task();
}

void TaskStrategy::inBackground(Task task) {
    add(TSTask{std::move(task), {}, pl::parseDuration("0"), placeholderTime(), false, false});
}

void TaskStrategy::setTimeout(Task task, pl::Duration delay) {
    add(TSTask{std::move(task), {}, delay, placeholderTime(), false, false});
}

void TaskStrategy::setTimeout(Task task, pl::TimePoint when) {
    add(TSTask{std::move(task), {}, pl::parseDuration("0"), when, false, true});
}

void TaskStrategy::setInterval(IntervalTask task, pl::Duration interval) {
    add(TSTask{{}, std::move(task), interval, placeholderTime(), true, false});
}

void TaskStrategy::add(TSTask task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    queueChanged_.notify_one();
}

bool TaskStrategy::waitAndGetTask(TSTask& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Tested before the queue, so a stop leaves the remaining tasks unrun. The loop also
        // covers wake-ups that find the queue empty.
        if (stopping_) return false;
        if (!queue_.empty()) {
            task = std::move(queue_.front());
            queue_.pop_front();
            return true;
        }
        queueChanged_.wait(lock);
    }
}

void TaskStrategy::threadFunc(TSThread& thread) {
    while (!thread.stop) {
        TSTask task;
        if (!waitAndGetTask(task) || thread.stop) return;
        if (task.isInterval) {
            for (;;) {
                // The wait comes first, so the first run is one interval after pickup. The next
                // wait starts when a run ends: an interval of 5 s and a run of 2 s give starts 7 s
                // apart. A task that raises counts as false and is not repeated.
                thread.sleep.wait_for(task.delay);
                if (thread.stop || !runLogged(task.intervalTask)) break;
            }
        } else if (task.isTimePoint) {
            thread.sleep.wait_until(task.timePoint);
            // The comma expression supplies the bool that runLogged returns; it is ignored for a
            // task that runs once.
            if (!thread.stop) runLogged([&] { return task.task(), true; });
        } else {
            if (task.delay >= kShortestSleep) thread.sleep.wait_for(task.delay);
            if (!thread.stop) runLogged([&] { return task.task(), true; });
        }
    }
}

}  // namespace zu_pl
