#pragma once
// A first start's one-shot work finishes at a later start when the first was cut off (killed,
// crashed): the shipped samples, demo songs and overlays copied into the data folder, the
// shipped sampler bank and the demo songs put into the library. A marker file in the data
// folder, made with the folder, says that this work is unfinished and names each step done so
// far, one a line; it goes once every step is done and stored. While it is there, every start is
// a first start again that does only the steps it does not name, and what the user changed since
// is never redone: a step that would write over what the user has (a bank they filled, a library
// that lists songs, an overlay list they chose) is left out. A data folder without it finished its
// first start (or was made before there were markers).
//
// A marker of the earlier form is empty (it named no step): there, a copy into a folder that
// holds files counts as done (the copies were the first start's first moment; a folder in use
// since may lack what the user removed), and the rest is done as far as it writes over nothing.
//
// Thread: main thread.

#include "base/common/ZUString.h"

#include <cstdint>

inline constexpr const char* kFirstStartMarkerName = "first-start.unfinished";
// The marker's first line: a marker without it is of the earlier form.
inline constexpr const char* kFirstStartMarkerHeader = "first start, steps done:";

enum class ZUFirstStartStep { samples, demoSongs, overlays, samplerBank, demoSongsListed };

// The name a marker's line gives the step.
const char* firstStartStepName(ZUFirstStartStep step);

// Whether the data folder's first start is still to be done or finished: true for a folder this
// start made, or one that holds nothing yet (cut off as soon as it was made), which both get the
// marker, and for a folder with the marker. `lockName` is the entry of the data folder's lock,
// which an empty folder may hold.
bool resumeFirstStart(const ZUString& dataFolder, bool madeNow, const char* lockName);
// Whether the marker names the step as done (false without a first start to finish).
bool firstStartStepDone(ZUFirstStartStep step);
// Whether the marker is of the earlier form, which names no step.
bool firstStartMarkerOfEarlierForm();
// Names the step as done in the marker, on the disk before it returns.
void firstStartStepFinished(ZUFirstStartStep step);
// The first start's default content is in the program: the shipped bank when `shippedBank`
// (else the user's was kept, or the bank was done before), and the library with the demo songs
// in when `libraryChanges` is not 0 (its change count with them in; 0: the library needed none).
// Looks at once whether it is all stored.
void firstStartContentLoaded(bool shippedBank, uint64_t libraryChanges);
// Names each content step done once what it made is in its file, and removes the marker once all
// are: after a running save, or at the close with `allSaved` when every save of the close
// succeeded.
void checkFirstStartStored(bool allSaved = false);
