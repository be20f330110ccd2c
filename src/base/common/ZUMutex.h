#pragma once
// A std::mutex the thread-safety analysis knows, with its scoped holder. Same cost as the
// plain mutex; never taken on the audio thread.

#include "base/common/ZUThreadAnnotations.h"

#include <mutex>

class CAPABILITY("mutex") ZUMutex {
public:
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS { return mutex_.try_lock(); }
    // For a condition variable's wait, which releases and retakes it unseen by the analysis.
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY ZUMutexLock {
public:
    explicit ZUMutexLock(ZUMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ZUMutexLock() RELEASE() { mutex_.unlock(); }
    ZUMutexLock(const ZUMutexLock&) = delete;
    ZUMutexLock& operator=(const ZUMutexLock&) = delete;

private:
    ZUMutex& mutex_;
};
