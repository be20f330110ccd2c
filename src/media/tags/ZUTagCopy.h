#pragma once
// The copy a tag save writes beside a song and renames over it once whole, the list of the
// copies begun and not yet ended, and the removal of the copies that killed saves left.
//
// A copy of NAME.EXT is ".NAME.tags-XXXXXX.EXT" in the song's folder (the same extension: TagLib
// chooses the format by it; hidden, so that no scan takes it for a song). Each copy is listed
// with its song in one small file of the data folder from the moment it exists until it ends
// (renamed over its song, or removed); the next start's sweep removes only listed copies, named
// for the song listed with them and beside it, reached without a link, so a user's file that
// merely looks like one stays, and only the listed copies' folders are visited (no walk over the
// library, which would wake sleeping drives). The list is the program's own file: never read or
// written through a link put at its place.
//
// Threads: any; the list is shared under this file's own lock. It is disk work: never on the
// audio thread or in the tick.

#include <ctime>
#include <functional>
#include <string>

// The list's name in the library's folder of the data folder.
inline constexpr char kTagCopyListFile[] = "tag_copies.list";

// The list's file, written safely (base/common/ZUAtomicFileStream.h); start-up sets it before
// any save or sweep. Empty (the default): no list is kept, copies are never swept.
void setTagCopyList(const std::string& file);

// Makes an empty copy file of a new name beside the song at `song` (a path without links, as the
// save writes it) and lists both; its path, or "" when none can be made (errno set) or the list
// cannot be written (`why` then says so).
std::string makeTagCopy(const std::string& song, std::string* why = nullptr);

// The copy ended (renamed over its song, or removed by the save that failed): off the list.
void endTagCopy(const std::string& copy);

// The save that failed ended but its copy could not be removed (its drive gone meanwhile): it
// stays listed, for the next start's sweep.
void leaveTagCopy(const std::string& copy);

// The leaf name of the song whose copy is named `leaf`; "" when `leaf` is no copy's name.
std::string tagCopySong(const std::string& leaf);

// This program's start: a copy written since may belong to a save still running.
timespec tagCopyCutoff();

// Removes the listed copies that killed saves left: regular files (no link) of this user with
// one name, named as makeTagCopy names them for the song listed with them, that song beside them
// (a file, or a link, beside which earlier versions made copies), in a folder reached with no
// link on the way, last written before `before`, not a copy of a save of this run still
// running. Takes off the list what is removed and what is no longer there or not plainly a
// copy; keeps listed what it cannot reach now (a drive not mounted). How many were removed.
// `visiting`, when given, is told each folder before the sweep looks into it, and "" at the end.
int removeListedTagCopies(const timespec& before,
                          const std::function<void(const std::string& folder)>& visiting = nullptr);
