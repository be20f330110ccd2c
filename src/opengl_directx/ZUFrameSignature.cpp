/*
 * Folds the bytes passed to add() into one running hash from begin() to end(); the state is
 * file-wide, so signatures can't nest.
 */
#include "opengl_directx/ZUFrameSignature.h"

#include <atomic>

namespace {
// FNV-1a, 64 bits.
constexpr uint64_t kOffset = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

bool active = false;
int textureTargets = 0;
uint64_t hash = kOffset;
std::atomic<uint64_t> stamps{0};
}  // namespace

void ZUFrameSignature::begin() {
    active = true;
    textureTargets = 0;
    hash = kOffset;
}

uint64_t ZUFrameSignature::end() {
    active = false;
    return hash;
}

bool ZUFrameSignature::recording() {
    return active && textureTargets == 0;
}

void ZUFrameSignature::add(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= kPrime;
    }
}

void ZUFrameSignature::enterTextureTarget() {
    ++textureTargets;
}

void ZUFrameSignature::leaveTextureTarget() {
    // An unmatched leave stays at zero; a negative count would keep recording() false until the
    // next begin().
    if (textureTargets > 0) --textureTargets;
}

uint64_t ZUFrameSignature::nextContentStamp() {
    // Pre-increment makes the first stamp 1, leaving 0 unused.
    return ++stamps;
}
