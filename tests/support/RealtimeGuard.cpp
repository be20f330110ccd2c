/*
 * Replaces the global operator new and delete so that each use first asks ZURealtime whether the
 * calling thread may do it, then goes to malloc or free. Once installed as the hook, onViolation
 * either counts the breach or prints it and aborts, depending on the counting switch.
 */
#include "RealtimeGuard.h"

#include "base/common/ZURealtime.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Weak, so its address is null in a build without a sanitizer and the program still links.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {
std::atomic<bool> counting{false};
std::atomic<int> violations{0};

// Per thread, so one thread's report doesn't silence violations on another.
thread_local bool reporting = false;

void onViolation(const char* what) {
    // Reporting may itself lock or allocate: those calls pass.
    if (reporting) return;
    if (counting.load()) {
        violations.fetch_add(1);
        return;
    }
    reporting = true;
    // Written straight to the descriptor from static text, as stdio could lock or allocate here.
    static const char kHead[] = "\nreal-time rule broken on the audio thread: ";
    ssize_t ignored = ::write(STDERR_FILENO, kHead, sizeof kHead - 1);
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    std::abort();
}

// malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
// byte.
void* allocate(std::size_t size) {
    ZURealtime::checkNotAudioThread("memory allocation (operator new)");
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    ZURealtime::checkNotAudioThread("memory allocation (aligned operator new)");
    std::size_t alignment = static_cast<std::size_t>(align);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded ? rounded : alignment)) return p;
    throw std::bad_alloc();
}
// Deleting null frees nothing and isn't reported. free takes memory from both malloc and
// aligned_alloc, so every form of delete can end here.
void release(void* p) {
    if (p) ZURealtime::checkNotAudioThread("memory release (operator delete)");
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// Doesn't go through allocate, which throws; this form must return null on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ZURealtime::checkNotAudioThread("memory allocation (operator new)");
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ZURealtime::checkNotAudioThread("memory allocation (operator new[])");
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

namespace dravik::test {
void linkRealtimeInterposers();
void installRealtimeGuard() {
    linkRealtimeInterposers();
    ZURealtime::setViolationHook(&onViolation);
}
// Switching either way clears the count, so read it before switching off.
void setRealtimeGuardCounting(bool on) {
    counting.store(on);
    violations.store(0);
}
int realtimeViolationCount() {
    return violations.load();
}
}  // namespace dravik::test
