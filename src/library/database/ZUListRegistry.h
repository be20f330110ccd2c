#pragma once
// The lists of one library in creation order, so that a change of one of its records reaches
// the lists showing it and a save writes its lists. Each library (`ZUDatabase::lists()`) has
// its own; a list enters its library's registry when made (`ZUList::create`) and leaves it
// when its owner calls `ZUList::removeList`.
//
// Threads: any. Its lock comes before any list's lock (see ZUList.h). The walks (forEach and
// the calls over all lists) run with it held shared, so what they call must not add or
// remove lists.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThreadAnnotations.h"

#include <cstdint>
#include <vector>

class ZUList;

class ZUListRegistry {
public:
    ZUListRegistry() = default;
    ZUListRegistry(const ZUListRegistry&) = delete;
    ZUListRegistry& operator=(const ZUListRegistry&) = delete;

    void add(ZUList* list);
    // Takes every entry of `list` out; false for null.
    bool remove(ZUList* list);
    // The registered list of that number, or null once it is gone. The caller holds lock()
    // (shared is enough) for as long as it uses the list.
    ZUList* findLocked(uint64_t registryId) const REQUIRES_SHARED(lock_);
    ZUCriticalSection& lock() RETURN_CAPABILITY(lock_) { return lock_; }

    template <typename F>
    void forEach(F&& fn) {
        ZUSharedLock shared(lock_);
        for (ZUList* list : lists_)
            fn(list);
    }

    // Marks every list that shows track `id` for redraw.
    void markRowsAsDirty(int id);
    void filterAll(const int* genres, int mediaType, int yearMin, int yearMax, int tempoMin, int tempoMax,
                   const ZUString& artist, const ZUString& album, bool newOnly, long addedMin, long addedMax,
                   bool force);
    void endFilteringForAll(bool force);

private:
    mutable ZUCriticalSection lock_;
    std::vector<ZUList*> lists_ GUARDED_BY(lock_);
};
