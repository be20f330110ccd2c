/*
 * Runs a callback on a named worker thread that waits on a semaphore between calls, so another
 * thread can cut the wait short. The ZUThread constructor starts run(), which sets name and
 * priority and then alternates between sleep_.wait_for and the callback until the callback returns
 * false or stop_ is set. The destructor sets stop_, ends the waits for good and joins, so the
 * callback's data must stay valid until then. Thread names live in a per-thread buffer, and
 * priorities go through applyLevel.
 */
#include "base/common/ZUThread.h"

#include "base/common/ZULogging.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

thread_local char currentThreadName[128] = "";

// Levels outside 0 to 6 count as 0.0, the lowest. The 1.0 of level 6 is used when SCHED_FIFO is
// refused.
double levelFraction(ZUThreadPriority level) {
    static constexpr double kFractions[] = {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0};
    return (level >= 0 && level <= 6) ? kFractions[level] : 0.0;
}

}  // namespace

// ---- ZUSleepKiller --------------------------------------------------------------------------

ZUSleepKiller::ZUSleepKiller() {
    sem_init(&wake_, 0, 0);
}

ZUSleepKiller::~ZUSleepKiller() {
    sem_destroy(&wake_);
}

// Posts add up in the semaphore, so they are drained until it is empty. The drain may swallow
// killForever's post too, which is why the flag is read after it.
bool ZUSleepKiller::startWait() {
    while (sem_trywait(&wake_) == 0) {
    }
    return killedForever_.load();
}

namespace {
timespec toTimespec(std::chrono::nanoseconds sinceEpoch) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((sinceEpoch - seconds).count())};
}
}  // namespace

bool ZUSleepKiller::wait_for(std::chrono::microseconds duration) {
    if (startWait()) return false;
    if (duration.count() <= 0) return true;
    // An absolute deadline keeps the total time right when a signal interrupts the wait and the
    // loop starts it again. The steady clock matches CLOCK_MONOTONIC below, so changes to the wall
    // clock do not matter.
    const timespec deadline = toTimespec((std::chrono::steady_clock::now() + duration).time_since_epoch());
    for (;;) {
        if (sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) == 0) return false;
        if (errno == ETIMEDOUT) return !killedForever_.load();
    }
}

bool ZUSleepKiller::wait_until(std::chrono::system_clock::time_point deadline) {
    if (startWait()) return false;
    const timespec until = toTimespec(deadline.time_since_epoch());
    for (;;) {
        // A deadline already past counts as time passed, without touching the semaphore. The
        // system clock is the one sem_timedwait measures against.
        if (std::chrono::system_clock::now() >= deadline) return true;
        if (sem_timedwait(&wake_, &until) == 0) return false;
        if (errno == ETIMEDOUT) return !killedForever_.load();
    }
}

void ZUSleepKiller::kill() {
    sem_post(&wake_);
}

void ZUSleepKiller::killForever() {
    // The flag is set before the post: a waiter that drains the post in startWait then still sees
    // the flag.
    killedForever_.store(true);
    sem_post(&wake_);
}

// ---- ZUThread -------------------------------------------------------------------------------

ZUThread::ZUThread(bool (*fn)(void*), void* data, ZUThreadPriority level, int periodMs, const char* name)
    : data_(data), period_(periodMs), function_(fn), level_(level) {
    // The name fits up to 31 bytes plus its terminator; a longer one is replaced, not cut.
    if (name && std::strlen(name) < sizeof name_) {
        std::strcpy(name_, name);
    } else {
        std::strcpy(name_, "unnamed-thread");
    }
    // Held until thread_ is assigned. run() takes the same lock first, so it cannot find thread_
    // still null.
    std::lock_guard<std::mutex> lock(startup_);
    thread_ = std::make_unique<std::thread>(&ZUThread::run, this);
}

ZUThread::~ZUThread() {
    // Set before the wake-up, so that the woken run() sees it and leaves without another callback.
    stop_.store(true);
    // Sticky, so a stop that lands just before the next wait cannot be forgotten.
    sleep_.killForever();
    if (thread_ && thread_->joinable()) thread_->join();
    thread_.reset();
}

void ZUThread::wakeUpNow() {
    sleep_.kill();
}

void ZUThread::sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ZUThread::run() {
    { std::lock_guard<std::mutex> lock(startup_); }
    if (!function_) return;
    if (thread_) {
        setThreadName(name_);
        setThreadPriority_internal(level_);
    } else {
        ZULOG("error: 'thread' is NULL, cannot set priority and name!");
    }
    // Read once to choose the mode: a thread that starts with a negative period stays a one-shot,
    // whatever setPeriod stores later.
    int period = period_.load();
    if (period < 0) {
        function_(data_);
    } else {
        for (;;) {
            // Widened before multiplying, since a period above 2,147,483 ms would overflow an int.
            // The result is ignored: woken or timed out, the callback runs next unless stop_ is
            // set.
            sleep_.wait_for(std::chrono::microseconds(static_cast<int64_t>(period) * 1000));
            if (stop_.load()) break;
            if (!function_(data_) || stop_.load()) break;
            // A new period counts from the next wait on, not for the one in progress. A negative
            // one becomes 0, which means calls without a pause.
            period = std::max(period_.load(), 0);
        }
    }
    stop_.store(true);
}

// ---- free functions -------------------------------------------------------------------------

void setThreadName(const char* name) {
    if (!name) name = "";
    std::strncpy(currentThreadName, name, sizeof currentThreadName - 1);
    currentThreadName[sizeof currentThreadName - 1] = '\0';
    char shortName[16];
    // strncpy leaves no terminator when it fills its count, so one is added by hand. Longer names
    // must be cut because pthread_setname_np refuses them.
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    if (pthread_setname_np(pthread_self(), shortName) != 0) ZULOG("error: cannot set thread name to: '%s'", name);
}

namespace {

// Keeps the thread's current policy except for level 6. A tid of 0 skips the niceness step, where
// 0 would mean the calling thread.
void applyLevel(pthread_t thread, pid_t tid, ZUThreadPriority level) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) return;
    if (level == 6) {
        sched_param realtime{};
        realtime.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
        if (pthread_setschedparam(thread, SCHED_FIFO, &realtime) == 0) return;
    }
    int minimum = sched_get_priority_min(policy);
    int maximum = sched_get_priority_max(policy);
    // Level 3 in a range of 1 to 99 gives 1 + int(0.5 * 98) = 50. With a single-priority policy
    // the same level asks for niceness -5.
    double fraction = levelFraction(level);
    if (minimum != maximum && minimum != -1 && maximum != -1) {
        param.sched_priority = minimum + static_cast<int>(fraction * (maximum - minimum));
        pthread_setschedparam(thread, policy, &param);
    } else if (tid > 0 && (policy == SCHED_OTHER || policy == SCHED_BATCH)) {
        // The time-sharing policy has a single priority; niceness is its real knob.
        // Raising it needs a privilege: without one the call fails and nothing changes.
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -static_cast<int>(fraction * 10.0));
    }
}

}  // namespace

void setThreadPriority_internal(ZUThreadPriority level) {
    applyLevel(pthread_self(), static_cast<pid_t>(syscall(SYS_gettid)), level);
}

void setThreadPriority(std::thread& thread, ZUThreadPriority level) {
    // Without a running or unjoined thread behind it, the object has no usable native handle.
    if (!thread.joinable()) return;
    // Niceness needs the kernel thread id, which only the thread itself can read cheaply;
    // from outside only the scheduling policy is applied.
    applyLevel(thread.native_handle(), 0, level);
}

std::uintptr_t getCurrentThreadId() {
    return static_cast<std::uintptr_t>(pthread_self());
}

bool getCurrentThreadName(char* out, int size) {
    if (!out || size <= 0) return false;
    // Gives "" for a thread that setThreadName has not named. strncpy fills the rest of out with
    // zeros, so out must really hold size bytes.
    std::strncpy(out, currentThreadName, static_cast<size_t>(size) - 1);
    out[size - 1] = '\0';
    return true;
}

int getTotalLogicalCores() {
    // May be 0 when the count is unknown; then the online and the configured processors are asked
    // in turn. The result is at least 1.
    unsigned hardware = std::thread::hardware_concurrency();
    if (hardware > 0) return static_cast<int>(hardware);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<int>(online);
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured > 0) return static_cast<int>(configured);
    return 1;
}
