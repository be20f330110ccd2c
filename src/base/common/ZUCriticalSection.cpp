/*
 * Carries each lock operation out as one pthread call on the shared lock_; the entering ones,
 * tries included, first check which thread is calling.
 */
#include "base/common/ZUCriticalSection.h"

#include "base/common/ZULogging.h"
#include "base/common/ZURealtime.h"

ZUCriticalSection::ZUCriticalSection() {
    if (pthread_rwlock_init(&lock_, nullptr) != 0) ZULOG("pthread_rwlock_init failed");
}

ZUCriticalSection::~ZUCriticalSection() {
    // No thread may still hold the lock or wait for it here: POSIX leaves destroying a held lock
    // undefined.
    if (pthread_rwlock_destroy(&lock_) != 0) ZULOG("pthread_rwlock_destroy failed");
}

void ZUCriticalSection::enterExclusive() {
    // Checked before locking, so a wrong caller is caught even when the lock is free.
    ZURealtime::checkNotAudioThread("ZUCriticalSection::enterExclusive");
    if (pthread_rwlock_wrlock(&lock_) != 0) ZULOG("pthread_rwlock_wrlock failed");
}

void ZUCriticalSection::leaveExclusive() {
    if (pthread_rwlock_unlock(&lock_) != 0) ZULOG("pthread_rwlock_unlock failed");
}

void ZUCriticalSection::enterShared() {
    ZURealtime::checkNotAudioThread("ZUCriticalSection::enterShared");
    if (pthread_rwlock_rdlock(&lock_) != 0) ZULOG("pthread_rwlock_rdlock failed");
}

void ZUCriticalSection::leaveShared() {
    // The same call as in leaveExclusive: pthread itself knows which kind of hold ends.
    if (pthread_rwlock_unlock(&lock_) != 0) ZULOG("pthread_rwlock_unlock failed");
}

bool ZUCriticalSection::tryEnterExclusive() {
    ZURealtime::checkNotAudioThread("ZUCriticalSection::tryEnterExclusive");
    // A busy lock (EBUSY) is an ordinary answer here, so nothing is logged.
    return pthread_rwlock_trywrlock(&lock_) == 0;
}

bool ZUCriticalSection::tryEnterShared() {
    ZURealtime::checkNotAudioThread("ZUCriticalSection::tryEnterShared");
    return pthread_rwlock_tryrdlock(&lock_) == 0;
}
