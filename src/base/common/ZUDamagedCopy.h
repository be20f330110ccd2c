#pragma once
// A file of the user's that could not be read whole is kept beside itself before anything
// saves over it: what the reader could not use may still be worth something to the user. A
// damaged file of which no copy could be kept (every copy's name taken, no room on the disk)
// is held: no save replaces it (`ZUAtomicFileStream` asks `MayReplaceDamagedFile`) until a
// copy could be made after all, so the close asks the user about it as about any failed save.

#include "base/common/ZUString.h"

#include <cstdint>
#include <string>

// The copies of one file kept at the most ("<file>.damaged", "<file>.damaged-2", ...).
constexpr int kMaxDamagedCopies = 9;
// What a copy of a settings file keeps at the most: such a file is small, and what lies beyond
// this is no setting (a sparse or runaway file is not copied whole).
constexpr int64_t kMaxSettingsCopyBytes = int64_t{4} << 20;
// No limit: the file is copied whole (the library file, whose tracks no other file has).
constexpr int64_t kWholeFile = -1;

// True when a regular file with content is at the path: something a save would lose.
bool FileHasContentToLose(const ZUString& path);
// Keeps the file's content (its first maxBytes at the most, logged when cut) beside it, readable
// by its owner alone; the copy's path, or empty when none could be made (or the path is no
// regular file), and the file is then held (see above). An earlier copy with the same content is
// taken as it is; one with other content stays.
ZUString KeepDamagedCopy(const ZUString& path, int64_t maxBytes = kWholeFile);
// For a reader of a settings file that could not read the file at the path (it does not parse,
// or is another kind of file): a file with content is kept (KeepDamagedCopy, up to
// kMaxSettingsCopyBytes) and both logged, naming `what`. A missing or empty file, or one that
// is no regular file, has nothing to keep.
void KeepUnreadFile(const ZUString& path, const char* what);
// Whether a save may replace the file at the path (as the file system names it): false while
// it is a held damaged file of which a copy still cannot be made (tried again here: room may
// have been made, or copies removed); `reason` then says why, and `error` as an errno value
// (EEXIST: every copy's name is taken; else why the copy could not be written). Any thread.
bool MayReplaceDamagedFile(const std::string& path, std::string* reason, int* error = nullptr);
