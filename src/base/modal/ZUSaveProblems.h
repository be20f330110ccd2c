#pragma once
// What the user is told about files that could not be saved, and the words for it. A store
// whose save fails while the program runs keeps its data in memory and tries again later;
// the user hears of it once, not at every try, until the file has been saved again.
//
// Thread: main thread.

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUString.h"

#include <vector>

// One line per file: its path and why it could not be saved ("No space left on device").
ZUString describeSaveFailures(const std::vector<ZUSaveFailure>& failures);

// Says (through the message dialog) that the file could not be saved and stays in memory,
// unless this file's failure was said already; true when it was said now.
bool tellSaveFailureOnce(const ZUSaveFailure& failure);
// Says in one window that these files (found to be no regular files when read) were not read,
// so their defaults hold, and cannot be saved until what stands at their place is moved away;
// each then counts as told, as a failed save told once. Those told already are left out.
void tellUnreadFilesOnce(const std::vector<ZUSaveFailure>& failures);
// The file was saved: a later failure of it is said again.
void forgetSaveFailure(const std::string& path);
// What a saver that writes while the program runs (the library's, the settings') tells: a
// failure once, a save that followed one by forgetting it. Any thread: said on the main thread
// once the saver's look is over (a message's loop would run a toolkit timer's look inside it).
void sayRunningSave(const std::string& path, bool saved, const ZUSaveFailure& failure);
