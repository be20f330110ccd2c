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
    // Without waiting: false when another thread holds the lock (exclusively, for a shared try).
    bool tryEnterExclusive();
    bool tryEnterShared();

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

// Takes the lock only when that needs no wait, for a thread that must never wait for another
// (the render thread): a try that finds the lock held returns false and the caller goes on
// without it. What was taken is released with the holder. The section must be named as the
// data it guards names it (the analysis does not see through a function returning it).
class SCOPED_CAPABILITY ZUTryLock {
public:
    explicit ZUTryLock(ZUCriticalSection& section) EXCLUDES(section) : section_(section) {}
    ~ZUTryLock() RELEASE() {
        if (held_ == kShared) section_.leaveShared();
        if (held_ == kExclusive) section_.leaveExclusive();
    }
    ZUTryLock(const ZUTryLock&) = delete;
    ZUTryLock& operator=(const ZUTryLock&) = delete;

    // One try per holder.
    bool shared() TRY_ACQUIRE_SHARED(true) {
        held_ = section_.tryEnterShared() ? kShared : kNone;
        return held_ != kNone;
    }
    bool exclusive() TRY_ACQUIRE(true) {
        held_ = section_.tryEnterExclusive() ? kExclusive : kNone;
        return held_ != kNone;
    }

private:
    enum Held { kNone, kShared, kExclusive };
    ZUCriticalSection& section_;
    Held held_ = kNone;
};
