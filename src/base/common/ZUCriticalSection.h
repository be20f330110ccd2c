#pragma once
// A read-write lock: writers exclusive, readers shared. Not recursive, no upgrade.
// Failures are logged, never thrown. Never taken on the audio thread.

#include "base/common/ZUThreadAnnotations.h"

#include <pthread.h>

class CAPABILITY("mutex") ZUCriticalSection {
public:
    ZUCriticalSection();
    ~ZUCriticalSection();
    ZUCriticalSection(const ZUCriticalSection&) = delete;
    ZUCriticalSection& operator=(const ZUCriticalSection&) = delete;

    // Unchecked: the raw calls serve the locks held across functions or taken on a condition,
    // which the analysis cannot follow. Code the analysis checks holds the lock through the
    // scoped holders below.
    void enterExclusive();
    void leaveExclusive();
    void enterShared();
    void leaveShared();

private:
    pthread_rwlock_t lock_;
};

// Scoped holders.
class SCOPED_CAPABILITY ZUExclusiveLock {
public:
    explicit ZUExclusiveLock(ZUCriticalSection& section) ACQUIRE(section) : section_(section) {
        section_.enterExclusive();
    }
    ~ZUExclusiveLock() RELEASE() { section_.leaveExclusive(); }
    ZUExclusiveLock(const ZUExclusiveLock&) = delete;
    ZUExclusiveLock& operator=(const ZUExclusiveLock&) = delete;

private:
    ZUCriticalSection& section_;
};

class SCOPED_CAPABILITY ZUSharedLock {
public:
    explicit ZUSharedLock(ZUCriticalSection& section) ACQUIRE_SHARED(section) : section_(section) {
        section_.enterShared();
    }
    ~ZUSharedLock() RELEASE() { section_.leaveShared(); }
    ZUSharedLock(const ZUSharedLock&) = delete;
    ZUSharedLock& operator=(const ZUSharedLock&) = delete;

private:
    ZUCriticalSection& section_;
};
