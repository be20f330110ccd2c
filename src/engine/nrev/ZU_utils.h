#pragma once
// Small helpers of the reverb engine: level conversion, buffer zeroing, primality of line
// lengths, aligned buffers and the diagnostics line writer.

#include <cmath>
#include <cstddef>

namespace ZU_utils {

float dB2R(float dB);
float R2dB(float ratio);
void mute(float* buffer, long n);
bool isPrime(long n);
// Alignment must be a power of two; free with aligned_free.
void* aligned_malloc(size_t bytes, size_t alignment);
void aligned_free(void* p);

// Writes a diagnostics line to standard error while debug lines are on (ZULogging); on the
// audio thread it writes nothing (no file work there).
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Denormals, infinities and NaN read back from a line or a recursive state become 0.
inline float flush(float x) {
    return std::isnormal(x) ? x : 0.0f;
}

}  // namespace ZU_utils
