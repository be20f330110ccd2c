#pragma once
// A pool of fixed-size, aligned elements that grows on demand and never returns memory
// to the system while it lives. Elements are handed out marked in use and come back by
// releaseBlock; their contents are left as they were.
//
// Threads: any but the audio thread. One mutex serialises every call.

#include "base/common/ZULogging.h"
#include "base/common/ZUUtils.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

template <typename T>
class ZUMemoryPool {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    // maxBlocks -1: no limit. lockMemory: ask the system to keep each element in RAM.
    ZUMemoryPool(int alignment, int maxBlocks, bool lockMemory)
        : alignment_(alignment), maxBlocks_(maxBlocks), lockMemory_(lockMemory) {
        map_.max_load_factor(1.0f);
    }

    ~ZUMemoryPool() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [element, block] : map_) {
            if (block.locked) ZUMemoryUnlock(block.raw, allocationSize());
            std::free(block.raw);
        }
        map_.clear();
    }

    ZUMemoryPool(const ZUMemoryPool&) = delete;
    ZUMemoryPool& operator=(const ZUMemoryPool&) = delete;

    // An element marked in use, or null when the pool cannot grow.
    T* getFreeBlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [element, block] : map_) {
            if (!block.inUse) {
                block.inUse = true;
                return element;
            }
        }
        T* added = internalAllocateAndAddNewBlock(true);
        if (!added) ZULOG("error: cannot get a free block");
        return added;
    }

    void releaseBlock(T* element) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(element);
        if (it == map_.end()) {
            ZULOG("error: block cannot be found");
            return;
        }
        it->second.inUse = false;
    }

    void preAllocBlocks(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; i++)
            if (!internalAllocateAndAddNewBlock(false)) break;
    }

    int blockCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(map_.size());
    }

    int blocksInUse() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto& [element, block] : map_)
            n += block.inUse ? 1 : 0;
        return n;
    }

protected:
    // The caller holds mutex_.
    T* internalAllocateAndAddNewBlock(bool inUse) {
        if (map_.size() >= static_cast<size_t>(static_cast<unsigned>(maxBlocks_))) {
            ZULOG("error: already reached maxBlocks (%d)", maxBlocks_);
            return nullptr;
        }
        void* raw = std::malloc(allocationSize());
        if (!raw) {
            ZULOG("error: cannot allocate internal block");
            return nullptr;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(raw);
        const auto aligned = (address + alignment_ - 1) / alignment_ * alignment_;
        T* element = new (reinterpret_cast<void*>(aligned)) T;
        // The answer is non-zero when the memory was locked.
        const bool locked = lockMemory_ && ZUMemoryLock(raw, allocationSize()) != 0;
        map_.emplace(element, InternalBlock{raw, inUse, locked});
        return element;
    }

private:
    struct InternalBlock {
        void* raw;
        bool inUse;
        bool locked;
    };

    size_t allocationSize() const {
        const size_t a = static_cast<size_t>(alignment_);
        return (sizeof(T) + a + a - 1) / a * a;
    }

    int alignment_;
    int maxBlocks_;
    bool lockMemory_;
    std::mutex mutex_;
    std::unordered_map<T*, InternalBlock> map_;
};
