#pragma once
// A value of several fields that one thread writes and others read whole: a reader never
// sees some fields from one store and some from the next. The writer never waits. A reader
// on the audio thread uses tryLoad (one attempt; on a store under way it keeps what it took
// last), other readers use load (retries for the length of a store).
//
// One writer at a time; T is copied bytewise.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class ZUSeqlock {
    static_assert(std::is_trivially_copyable_v<T>, "a seqlock copies its value bytewise");

public:
    explicit ZUSeqlock(const T& value = T{}) { store(value); }
    ZUSeqlock(const ZUSeqlock&) = delete;
    ZUSeqlock& operator=(const ZUSeqlock&) = delete;

    void store(const T& value) {
        uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);  // odd: a store is under way
        for (size_t i = 0; i < kWords; i++)
            words_[i].store(words[i], std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // False, with `out` untouched, when a store is under way.
    bool tryLoad(T& out) const {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1) return false;
        uint64_t words[kWords];
        // Acquire loads keep the second read of the sequence after them: a word from a newer
        // store means a newer sequence.
        for (size_t i = 0; i < kWords; i++)
            words[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) return false;
        std::memcpy(&out, words, sizeof(T));
        return true;
    }

    T load() const {
        T value;
        while (!tryLoad(value)) {
        }
        return value;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint64_t> words_[kWords] = {};
};
