#pragma once
// A process-wide table of shared values: each value is made once, on its first request,
// and kept until the process ends, so callers may keep plain pointers to it. Lookups and
// first-time insertions are safe from any number of threads (never the audio thread).

#include "base/common/ZUCriticalSection.h"

#include <map>
#include <memory>

template <typename Name, typename Value>
class SharedValueTable {
public:
    // The value for name; make() (returning a new Value) runs only on the first request.
    template <typename Make>
    const Value* get(const Name& name, Make make) {
        {
            ZUSharedLock lock(lock_);
            auto it = values_.find(name);
            if (it != values_.end()) return it->second.get();
        }
        ZUExclusiveLock lock(lock_);
        auto& slot = values_[name];
        if (!slot) slot.reset(make());
        return slot.get();
    }

private:
    ZUCriticalSection lock_;
    std::map<Name, std::unique_ptr<const Value>> values_;
};
