#pragma once
// One copy of the program owns a data folder at a time, by an advisory lock on a file in it held
// for as long as the process lives: the system lets go of a killed copy's lock at once, so a lock
// file left behind never blocks a start. A process that a drive which stopped answering holds (a
// thread of it waits in the kernel for a network share whose server is gone, and nothing ends it
// until the share answers) keeps the lock too: before it ends without that thread, it writes into
// the lock file what it waits for, which the next start tells the user.
//
// Thread: main thread.

#include "base/common/ZUString.h"

#include <string>
#include <vector>

// The lock file's name in the data folder.
inline constexpr const char* kDataFolderLockName = "running.lock";

// Takes the data folder for this process (again: true), and forgets what an earlier process
// wrote into the lock file. False only when another process holds it; a lock file that cannot be
// made (a read-only folder) blocks nothing.
bool claimDataFolder(const ZUString& folder);
// What a start says when another process holds the data folder: that the program runs already,
// or, when that process was closed with "Quit Now" and waits for a drive, which drive (where
// known) and file, and that it ends when the drive answers.
ZUString dataFolderHeldText(const ZUString& folder);
// This process ends without the threads that wait for these files (none known: empty): written
// into the lock file with the drive each lies on, for a start while the process stays.
void noteEndingWithoutHeldThreads(const std::vector<std::string>& files);
