#pragma once
// The external-effects list: a table of effect descriptions that start-up reads from
// "fx_scanned.xml" and shut-down writes back unchanged. Nothing loads or runs
// the listed effects. Main thread only (start-up and shut-down).

#include "base/common/ZUString.h"

#include <vector>

struct ExternalEffectInfo {
    int type = 0;
    int subType = 0;
    int componentId = 0;
    ZUString filename;
    ZUString name;
};

constexpr int kMaxExternalEffects = 300;

// The table, owned by the engine object; at most kMaxExternalEffects entries.
class ZUExternalEffectsList {
public:
    // False when the table is full (nothing changes).
    bool add(int type, int subType, int componentId, const ZUString& filename, const ZUString& name);
    // Appends the file's entries. False for a missing or unreadable file, a root other than
    // "exteffects", or a table that fills up (reading stops there).
    bool load(const ZUString& path);
    // Writes the whole table (safely: a temporary file renamed over the old one).
    bool save(const ZUString& path) const;

    int count() const { return static_cast<int>(entries_.size()); }
    const ExternalEffectInfo& entry(int index) const { return entries_.at(static_cast<size_t>(index)); }
    void clear() { entries_.clear(); }

private:
    std::vector<ExternalEffectInfo> entries_;
};
