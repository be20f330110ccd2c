#pragma once
// A read-write lock: writers exclusive, readers shared. Not recursive, no upgrade.
// Failures are logged, never thrown. Never taken on the audio thread.

#include <pthread.h>

class ZUCriticalSection {
public:
    ZUCriticalSection();
    ~ZUCriticalSection();
    ZUCriticalSection(const ZUCriticalSection&) = delete;
    ZUCriticalSection& operator=(const ZUCriticalSection&) = delete;

    void enterExclusive();
    void leaveExclusive();
    void enterShared();
    void leaveShared();

private:
    pthread_rwlock_t lock_;
};

// Scoped holders.
class ZUExclusiveLock {
public:
    explicit ZUExclusiveLock(ZUCriticalSection& section) : section_(section) { section_.enterExclusive(); }
    ~ZUExclusiveLock() { section_.leaveExclusive(); }
    ZUExclusiveLock(const ZUExclusiveLock&) = delete;
    ZUExclusiveLock& operator=(const ZUExclusiveLock&) = delete;

private:
    ZUCriticalSection& section_;
};

class ZUSharedLock {
public:
    explicit ZUSharedLock(ZUCriticalSection& section) : section_(section) { section_.enterShared(); }
    ~ZUSharedLock() { section_.leaveShared(); }
    ZUSharedLock(const ZUSharedLock&) = delete;
    ZUSharedLock& operator=(const ZUSharedLock&) = delete;

private:
    ZUCriticalSection& section_;
};
