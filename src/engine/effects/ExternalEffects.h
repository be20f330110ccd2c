#pragma once
// The external-effects list: a process-wide table of effect descriptions that start-up
// reads from "fx_scanned.xml" and shut-down writes back unchanged. Nothing loads or runs
// the listed effects. Main thread only (start-up and shut-down).

#include "base/common/ZUString.h"

struct ExternalEffectInfo {
    int type = 0;
    int subType = 0;
    int componentId = 0;
    ZUString filename;
    ZUString name;
};

constexpr int kMaxExternalEffects = 300;
extern ExternalEffectInfo ExternalEffect[kMaxExternalEffects];
// Entries in use.
extern int ExternalEffects;

// False when the table is full (nothing changes).
bool AddPlugin(int type, int subType, int componentId, const ZUString& filename, const ZUString& name);
// Appends the file's entries. False for a missing or unreadable file, a root other than
// "exteffects", or a table that fills up (reading stops there).
bool LoadPluginsList(const ZUString& path);
// Writes the whole table (safely: a temporary file renamed over the old one).
bool SavePluginsList(const ZUString& path);
