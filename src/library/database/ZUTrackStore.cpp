#include "library/database/ZUTrackStore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The leak checker looks for live pointers in these blocks too, as it does in the heap.
#define DRAVIK_LEAK_ROOT(base, bytes) __lsan_register_root_region(base, bytes)
#define DRAVIK_LEAK_ROOT_GONE(base, bytes) __lsan_unregister_root_region(base, bytes)
#else
#define DRAVIK_LEAK_ROOT(base, bytes)
#define DRAVIK_LEAK_ROOT_GONE(base, bytes)
#endif

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

// One block holds a few chunks side by side; it is returned once all of them are freed.
struct Block {
    char* base;
    size_t bytes;
    size_t chunkBytes;
    uint64_t usedSlots;  // one bit per chunk
    int slots;
};

struct Blocks {
    std::mutex lock;
    std::vector<Block> list;
};

// Never destroyed: records of a database that outlives this file's statics are freed here too.
Blocks& allBlocks() {
    static Blocks* blocks = new Blocks;
    return *blocks;
}

// An anonymous mapping aligned to the large page, marked for large pages; null when none.
char* mapAligned(size_t bytes) {
    void* raw = mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + bytes + kLargePage;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    char* base = reinterpret_cast<char*>(aligned);
    madvise(base, bytes, MADV_HUGEPAGE);  // a hint: small pages when refused
    DRAVIK_LEAK_ROOT(base, bytes);
    return base;
}

void* takeSlot(std::vector<Block>& blocks, size_t chunkBytes) {
    for (Block& b : blocks) {
        if (b.chunkBytes != chunkBytes || b.usedSlots == (uint64_t{1} << b.slots) - 1) continue;
        for (int i = 0; i < b.slots; i++) {
            if (b.usedSlots & (uint64_t{1} << i)) continue;
            b.usedSlots |= uint64_t{1} << i;
            return b.base + static_cast<size_t>(i) * chunkBytes;
        }
    }
    const int slots = static_cast<int>(std::clamp<size_t>(kLargePage / chunkBytes, 1, 63));
    const size_t bytes = (static_cast<size_t>(slots) * chunkBytes + kLargePage - 1) & ~(kLargePage - 1);
    char* base = mapAligned(bytes);
    if (!base) return nullptr;
    blocks.push_back(Block{base, bytes, chunkBytes, 1, slots});
    return base;
}

}  // namespace

void* allocateTrackChunk(size_t bytes, size_t chunkBytes) {
    if (bytes == chunkBytes) {
        Blocks& all = allBlocks();
        std::lock_guard<std::mutex> guard(all.lock);
        if (void* slot = takeSlot(all.list, chunkBytes)) return slot;
    }
    return ::operator new(bytes);
}

void freeTrackChunk(void* memory, size_t bytes, size_t chunkBytes) {
    if (bytes == chunkBytes) {
        Blocks& all = allBlocks();
        std::lock_guard<std::mutex> guard(all.lock);
        char* p = static_cast<char*>(memory);
        for (auto it = all.list.begin(); it != all.list.end(); ++it) {
            if (p < it->base || p >= it->base + it->bytes) continue;
            it->usedSlots &= ~(uint64_t{1} << ((p - it->base) / chunkBytes));
            if (it->usedSlots == 0) {
                DRAVIK_LEAK_ROOT_GONE(it->base, it->bytes);
                munmap(it->base, it->bytes);
                all.list.erase(it);
            }
            return;
        }
    }
    ::operator delete(memory);
}
