// The real-time guard's second half: locks, condition-variable waits and file opening stand
// in front of the C library here (and in front of a sanitizer's interceptors, which come
// next). On the marked audio thread each reports itself; elsewhere each only passes on.
//
// With 64-bit file offsets the C headers rename open and fopen to their 64-bit forms; the
// stand-ins must keep the plain names, so this file uses the headers' plain declarations.
#undef _FILE_OFFSET_BITS

#include "base/common/ZURealtime.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// The next definition of `name` after this program's: the sanitizer's or the C library's.
template <typename Fn>
Fn next(std::atomic<void*>& cache, const char* name) {
    void* fn = cache.load(std::memory_order_relaxed);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        cache.store(fn, std::memory_order_relaxed);
    }
    return reinterpret_cast<Fn>(fn);
}

#define DRAVIK_NEXT(type, name)               \
    static std::atomic<void*> cache{nullptr}; \
    const auto real = next<type>(cache, name)

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    ZURealtime::checkNotAudioThread("mutex lock (pthread_mutex_lock, std::mutex)");
    DRAVIK_NEXT(int (*)(pthread_mutex_t*), "pthread_mutex_lock");
    return real(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* deadline) {
    ZURealtime::checkNotAudioThread("mutex lock (pthread_mutex_timedlock)");
    DRAVIK_NEXT(int (*)(pthread_mutex_t*, const struct timespec*), "pthread_mutex_timedlock");
    return real(mutex, deadline);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    ZURealtime::checkNotAudioThread("read lock (pthread_rwlock_rdlock, std::shared_mutex)");
    DRAVIK_NEXT(int (*)(pthread_rwlock_t*), "pthread_rwlock_rdlock");
    return real(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    ZURealtime::checkNotAudioThread("write lock (pthread_rwlock_wrlock, std::shared_mutex)");
    DRAVIK_NEXT(int (*)(pthread_rwlock_t*), "pthread_rwlock_wrlock");
    return real(lock);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    ZURealtime::checkNotAudioThread("condition-variable wait (pthread_cond_wait)");
    DRAVIK_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*), "pthread_cond_wait");
    return real(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline) {
    ZURealtime::checkNotAudioThread("condition-variable wait (pthread_cond_timedwait)");
    DRAVIK_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*), "pthread_cond_timedwait");
    return real(condition, mutex, deadline);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
    ZURealtime::checkNotAudioThread("condition-variable wait (pthread_cond_clockwait)");
    DRAVIK_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*),
                "pthread_cond_clockwait");
    return real(condition, mutex, clock, deadline);
}

// File opening. The mode argument is there only when the flags create a file (O_CREAT,
// O_TMPFILE: their x86-64 Linux values, as fcntl.h stays out of this file).
constexpr int kCreatesFile = 0100 | 020200000;
#define DRAVIK_OPEN(name)                                        \
    int name(const char* path, int flags, ...) {                 \
        ZURealtime::checkNotAudioThread("file I/O (" #name ")"); \
        unsigned mode = 0;                                       \
        if (flags & kCreatesFile) {                              \
            va_list args;                                        \
            va_start(args, flags);                               \
            mode = va_arg(args, unsigned);                       \
            va_end(args);                                        \
        }                                                        \
        DRAVIK_NEXT(int (*)(const char*, int, ...), #name);      \
        return real(path, flags, mode);                          \
    }
DRAVIK_OPEN(open)
DRAVIK_OPEN(open64)

#define DRAVIK_OPENAT(name)                                      \
    int name(int folder, const char* path, int flags, ...) {     \
        ZURealtime::checkNotAudioThread("file I/O (" #name ")"); \
        unsigned mode = 0;                                       \
        if (flags & kCreatesFile) {                              \
            va_list args;                                        \
            va_start(args, flags);                               \
            mode = va_arg(args, unsigned);                       \
            va_end(args);                                        \
        }                                                        \
        DRAVIK_NEXT(int (*)(int, const char*, int, ...), #name); \
        return real(folder, path, flags, mode);                  \
    }
DRAVIK_OPENAT(openat)
DRAVIK_OPENAT(openat64)

#define DRAVIK_FOPEN(name)                                       \
    FILE* name(const char* path, const char* mode) {             \
        ZURealtime::checkNotAudioThread("file I/O (" #name ")"); \
        DRAVIK_NEXT(FILE* (*)(const char*, const char*), #name); \
        return real(path, mode);                                 \
    }
DRAVIK_FOPEN(fopen)
DRAVIK_FOPEN(fopen64)

}  // extern "C"

namespace dravik::test {
// Referenced by the guard's installation, so every test program links the stand-ins.
void linkRealtimeInterposers() {}
}  // namespace dravik::test
