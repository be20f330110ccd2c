/*
 * Level conversion, buffer and diagnostics helpers shared by the reverb engine.
 */
#include "engine/nrev/ZU_utils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common/ZULogging.h"
#include "base/common/ZURealtime.h"

namespace ZU_utils {

float dB2R(float dB) {
    return static_cast<float>(std::pow(10.0, dB / 20.0));
}

float R2dB(float ratio) {
    // The inverse of dB2R(): 10 gives 20 dB. Zero gives minus infinity and a negative ratio NaN.
    return std::log(ratio) * 20.0f / std::log(10.0f);
}

void mute(float* buffer, long n) {
    if (buffer && n > 0) std::memset(buffer, 0, sizeof(float) * n);
}

bool isPrime(long n) {
    if (n == 2) return true;
    if (n % 2 == 0) return false;
    long root = static_cast<long>(std::sqrt(static_cast<double>(n)));
    // Tests odd divisors up to and including the root, so 9 is caught by 3. For 1 the loop never
    // runs and the answer is true.
    for (long d = 3; d - 1 < root; d += 2)
        if (n % d == 0) return false;
    return true;
}

void* aligned_malloc(size_t bytes, size_t alignment) {
    auto* raw = static_cast<char*>(std::malloc(bytes + alignment + 8));
    if (!raw) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(raw + 8);
    // Lands above raw + 8, leaving 8 bytes for the original pointer that aligned_free() reads
    // back. With alignment 8, raw 4096 gives 4112 and the pointer sits at 4104.
    auto* result = reinterpret_cast<char*>((base & ~(alignment - 1)) + alignment);
    std::memcpy(result - 8, &raw, sizeof(raw));
    return result;
}

void aligned_free(void* p) {
    if (!p) return;
    char* raw = nullptr;
    std::memcpy(&raw, static_cast<char*>(p) - 8, sizeof(raw));
    std::free(raw);
}

void diag(const char* format, ...) {
    if (ZURealtime::isAudioThread() || !ZULogging::debugEnabled()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace ZU_utils
