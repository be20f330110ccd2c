#pragma once
// Named worker threads that call one function periodically, the interruptible sleep
// they wait on, and the free functions for thread names, priorities and core counts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <semaphore.h>

// Priority level 0 (lowest) to 6 (real time). Levels 0 to 5 take a fraction of the
// current policy's range and, where the system permits, a matching niceness;
// level 6 asks for SCHED_FIFO and stays normal when that is refused.
using ZUThreadPriority = int;

// An interruptible sleep. A wake-up only cuts short a wait in progress (or one about to
// begin); one raised long before is forgotten. Waking is a semaphore post: it never blocks
// and takes no lock, so the audio thread may wake a sleeper.
class ZUSleepKiller {
public:
    ZUSleepKiller();
    ~ZUSleepKiller();
    ZUSleepKiller(const ZUSleepKiller&) = delete;
    ZUSleepKiller& operator=(const ZUSleepKiller&) = delete;

    // True when the full time passed, false when woken. One thread waits at a time.
    bool wait_for(std::chrono::microseconds duration);
    bool wait_until(std::chrono::system_clock::time_point deadline);
    // Any thread, the audio thread included.
    void kill();
    // A kill that is never forgotten: this and every later wait end at once (shut-down).
    void killForever();

private:
    // Forgets wake-ups raised before this wait; true when killed forever.
    bool startWait();
    sem_t wake_;
    std::atomic<bool> killedForever_{false};
};

class ZUThread {
public:
    // Starts at once. A negative period runs fn once; otherwise fn runs one period
    // after the start and again after each period until it returns false.
    ZUThread(bool (*fn)(void*), void* data, ZUThreadPriority level, int periodMs, const char* name);
    // Stops and joins. Must not be called from the thread itself.
    ~ZUThread();

    ZUThread(const ZUThread&) = delete;
    ZUThread& operator=(const ZUThread&) = delete;

    // Ends the current wait at once; a wake-up during fn is lost. Any thread, the audio
    // thread included: it never blocks.
    void wakeUpNow();
    void setPeriod(int periodMs) { period_.store(periodMs); }
    bool isStopped() const { return stop_.load(); }
    const char* getName() const { return name_; }

    static void sleep_ms(int ms);

private:
    void run();

    void* data_;
    std::atomic<int> period_;
    std::atomic<bool> stop_{false};
    char name_[32];
    bool (*function_)(void*);
    ZUThreadPriority level_;
    ZUSleepKiller sleep_;
    std::unique_ptr<std::thread> thread_;
    std::mutex startup_;
};

// Names the calling thread. The OS keeps 15 bytes; getCurrentThreadName returns the full name.
void setThreadName(const char* name);
void setThreadPriority(std::thread& thread, ZUThreadPriority level);
void setThreadPriority_internal(ZUThreadPriority level);  // applies to the calling thread
std::uintptr_t getCurrentThreadId();
bool getCurrentThreadName(char* out, int size);
int getTotalLogicalCores();
