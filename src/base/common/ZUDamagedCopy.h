#pragma once
// A file of the user's that could not be read whole is kept beside itself before anything
// saves over it: what the reader could not use may still be worth something to the user.

#include "base/common/ZUString.h"

// The copies of one file kept at the most ("<file>.damaged", "<file>.damaged-2", ...).
constexpr int kMaxDamagedCopies = 9;

// True when a regular file with content is at the path: something a save would lose.
bool FileHasContentToLose(const ZUString& path);
// Keeps the file's whole content beside it, readable by its owner alone; the copy's path, or
// empty when none could be made (or the path is no regular file). An earlier copy with the same
// content is taken as it is; one with other content stays.
ZUString KeepDamagedCopy(const ZUString& path);
// For a reader that could not read the file at the path (it does not parse, or is another
// kind of file): a file with content is kept (KeepDamagedCopy) and both logged, naming `what`.
// A missing or empty file, or one that is no regular file, has nothing to keep.
void KeepUnreadFile(const ZUString& path, const char* what);
