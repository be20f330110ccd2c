#pragma once
// A first start's one-shot work finishes at a later start when the first was cut off (killed,
// crashed): the shipped samples, demo songs and overlays copied into the data folder, the
// shipped sampler bank and the demo songs put into the library. A marker file in the data
// folder, made with the folder, says that this work is unfinished; it goes once what the work
// made is in the banks file and the library file. While it is there, every start is a first
// start again that adds only what is missing; a data folder without it finished its first start
// (or was made before there were markers), and what the user changed since is never redone.
//
// Thread: main thread.

#include "base/common/ZUString.h"

#include <cstdint>

inline constexpr const char* kFirstStartMarkerName = "first-start.unfinished";

// Whether the data folder's first start is still to be done or finished: true for a folder this
// start made, or one that holds nothing yet (cut off as soon as it was made), which both get the
// marker, and for a folder with the marker. `lockName` is the entry of the data folder's lock,
// which an empty folder may hold.
bool resumeFirstStart(const ZUString& dataFolder, bool madeNow, const char* lockName);
// The first start's default content is in the program: the shipped bank when `shippedBank`
// (else the user's was kept), and the demo songs in the library, whose change count with them
// in is `libraryChanges`. Looks at once whether it is all stored.
void firstStartContentLoaded(bool shippedBank, uint64_t libraryChanges);
// Removes the marker once what the default content made is in its files: after a running save,
// or at the close with `allSaved` when every save of the close succeeded.
void checkFirstStartStored(bool allSaved = false);
