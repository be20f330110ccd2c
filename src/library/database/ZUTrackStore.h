#pragma once
// The database's records in the order they were stored, in chunks that never move:
// pointers to records stay valid while more are appended, and a walk over all
// records reads memory in order (which the word search depends on for its speed).
// No lock of its own: the database's lock guards it.

#include "library/database/TZUDatabaseTrack.h"

#include <cstddef>
#include <new>
#include <vector>

// Memory for whole chunks comes from blocks the kernel may back with large pages: a big
// library touches tens of megabytes of records while it loads, and taking them a small page
// at a time costs more than reading the file. Any other size comes from the heap.
// Thread-safe.
void* allocateTrackChunk(size_t bytes, size_t chunkBytes);
void freeTrackChunk(void* memory, size_t bytes, size_t chunkBytes);

template <typename T, size_t ChunkSize>
struct ZUTrackChunkAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = ZUTrackChunkAllocator<U, ChunkSize>;
    };
    ZUTrackChunkAllocator() = default;
    template <typename U>
    ZUTrackChunkAllocator(const ZUTrackChunkAllocator<U, ChunkSize>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocateTrackChunk(n * sizeof(T), ChunkSize * sizeof(T))); }
    void deallocate(T* p, size_t n) { freeTrackChunk(p, n * sizeof(T), ChunkSize * sizeof(T)); }
    bool operator==(const ZUTrackChunkAllocator&) const { return true; }
    bool operator!=(const ZUTrackChunkAllocator&) const { return false; }
};

class ZUTrackStore {
public:
    TZUDatabaseTrack& push_back(TZUDatabaseTrack&& record) {
        return lastChunkWithRoom().emplace_back(std::move(record));
    }
    TZUDatabaseTrack& push_back(const TZUDatabaseTrack& record) { return lastChunkWithRoom().emplace_back(record); }
    template <typename F>
    void forEach(F&& f) {
        for (auto& chunk : chunks_)
            for (TZUDatabaseTrack& t : chunk)
                f(t);
    }
    template <typename F>
    void forEach(F&& f) const {
        for (const auto& chunk : chunks_)
            for (const TZUDatabaseTrack& t : chunk)
                f(t);
    }
    void clear() { chunks_.clear(); }
    size_t chunkCount() const { return chunks_.size(); }
    size_t size() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + chunks_.back().size(); }
    // Walks the records of chunks [from, to): disjoint ranges may be walked at once.
    template <typename F>
    void forEachInChunks(size_t from, size_t to, F&& f) {
        for (size_t c = from; c < to && c < chunks_.size(); c++)
            for (TZUDatabaseTrack& t : chunks_[c])
                f(t);
    }

private:
    static constexpr size_t kChunk = 512;
    using Chunk = std::vector<TZUDatabaseTrack, ZUTrackChunkAllocator<TZUDatabaseTrack, kChunk>>;

    Chunk& lastChunkWithRoom() {
        if (chunks_.empty() || chunks_.back().size() == kChunk) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        return chunks_.back();
    }

    std::vector<Chunk> chunks_;
};
