#pragma once
// Clang's thread-safety analysis: a lock type is a CAPABILITY, the data it guards is GUARDED_BY
// it, and a function that needs it held REQUIRES it. The annotated build (clang with
// -Wthread-safety) checks them; other compilers see nothing.
//
// std::mutex carries no annotations in libstdc++: guarded data names a ZUMutex
// (base/common/ZUMutex.h) or a ZUCriticalSection instead.

#if defined(__clang__)
#define ZU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZU_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZU_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZU_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZU_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZU_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZU_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZU_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZU_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZU_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZU_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZU_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZU_THREAD_ANNOTATION(no_thread_safety_analysis)
