/*
 * Finds a prepared transform in the calling thread's kept list, then in the shared pool, and plans
 * a new one last. Open scopes are counted per thread, and when the count returns to zero the list
 * moves into the pool. With no scope open, the caller owns a fresh transform instead.
 */
#include "signal/dspcore/ZUFftwTransformPool.h"

#include <mutex>
#include <vector>

namespace {

using Transforms = std::vector<std::unique_ptr<ZUFftwTransform>>;

struct KeptTransforms {
    int scopes = 0;
    Transforms transforms;
};

thread_local KeptTransforms tKept;

// What finished analyses left for the next track's, on any thread: planning a large
// transform costs as much as analysing seconds of audio. Up to kPooledBytes of buffers (one
// long track's set), the oldest dropped first.
constexpr size_t kPooledBytes = 16u << 20;
std::mutex gPoolLock;
Transforms gPool;  // guarded by gPoolLock

size_t bytesOf(const ZUFftwTransform& transform) {
    // N real floats plus N/2 + 1 complex pairs: 1024 samples give 8200 bytes.
    return transform.size() * sizeof(float) * 2 + 2 * sizeof(float);
}

std::unique_ptr<ZUFftwTransform> pooledTransform(unsigned long n) {
    std::lock_guard<std::mutex> guard(gPoolLock);
    for (auto it = gPool.begin(); it != gPool.end(); ++it)
        if ((*it)->size() == n) {
            std::unique_ptr<ZUFftwTransform> taken = std::move(*it);
            gPool.erase(it);
            return taken;
        }
    return nullptr;
}

void poolTransforms(Transforms& transforms) {
    // Declared outside the locked block, so that dropped transforms are destroyed after gPoolLock
    // is released; their destructors take the planner lock.
    Transforms dropped;
    {
        std::lock_guard<std::mutex> guard(gPoolLock);
        for (auto& transform : transforms)
            gPool.push_back(std::move(transform));
        size_t bytes = 0;
        for (const auto& transform : gPool)
            bytes += bytesOf(*transform);
        // Two transforms of 2^20 samples take 16777232 bytes, 16 over the limit, so the older one
        // goes.
        while (bytes > kPooledBytes) {
            bytes -= bytesOf(*gPool.front());
            dropped.push_back(std::move(gPool.front()));
            gPool.erase(gPool.begin());
        }
    }
    transforms.clear();
}

}  // namespace

ZUFftwTransform* reusableTransform(int n, std::unique_ptr<ZUFftwTransform>& own) {
    if (n <= 0) return nullptr;
    const unsigned long size = static_cast<unsigned long>(n);
    if (tKept.scopes == 0) {
        own = std::make_unique<ZUFftwTransform>();
        return own->init(size) ? own.get() : nullptr;
    }
    // Asking twice for one size gives the same object, so the second use overwrites the first
    // one's buffers.
    for (const auto& kept : tKept.transforms)
        if (kept->size() == size) return kept.get();
    std::unique_ptr<ZUFftwTransform> transform = pooledTransform(size);
    if (!transform) {
        transform = std::make_unique<ZUFftwTransform>();
        if (!transform->init(size)) return nullptr;
    }
    tKept.transforms.push_back(std::move(transform));
    // This pointer survives later growth of the list, which moves the owners and not the
    // transforms.
    return tKept.transforms.back().get();
}

ZUFftwTransformReuse::ZUFftwTransformReuse() {
    tKept.scopes++;
}

ZUFftwTransformReuse::~ZUFftwTransformReuse() {
    if (--tKept.scopes == 0) poolTransforms(tKept.transforms);
}
