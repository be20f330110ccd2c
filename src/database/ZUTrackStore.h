#pragma once
// The database's records in the order they were stored, in chunks that never move:
// pointers to records stay valid while more are appended, and a walk over all
// records reads memory in order (which the word search depends on for its speed).
// No lock of its own: the database's lock guards it.

#include "database/TZUDatabaseTrack.h"

#include <cstddef>
#include <vector>

class ZUTrackStore {
public:
    TZUDatabaseTrack& push_back(TZUDatabaseTrack record) {
        if (chunks_.empty() || chunks_.back().size() == kChunk) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        chunks_.back().push_back(std::move(record));
        return chunks_.back().back();
    }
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
    std::vector<std::vector<TZUDatabaseTrack>> chunks_;
};
