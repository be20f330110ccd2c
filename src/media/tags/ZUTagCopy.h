#pragma once
// The copy a tag save writes beside a song and renames over it once whole, and the removal of the
// copies that saves killed mid-way left behind.
//
// A copy of NAME.EXT is ".NAME.tags-XXXXXX.EXT" in the song's folder (the same extension: TagLib
// chooses the format by it; hidden, so that no scan takes it for a song). Only files of exactly
// that form, beside the song they name, are ever removed.
//
// Threads: any; nothing shared. It is disk work: never on the audio thread or in the tick.

#include <ctime>
#include <string>

// Makes an empty copy file of a new name for the song at `song`; its path, or "" (errno set)
// when none can be made.
std::string makeTagCopy(const std::string& song);

// The leaf name of the song whose copy is named `leaf`; "" when `leaf` is no copy's name.
std::string tagCopySong(const std::string& leaf);

// This program's start: a copy written since may belong to a save still running.
timespec tagCopyCutoff();

// Removes the file `leaf` of `folder` when it is a copy a killed save left: a regular file (no
// link) of this user, named as makeTagCopy names them beside a song that is there, last written
// before `before`. True when removed.
bool removeStaleTagCopy(const std::string& folder, const std::string& leaf, const timespec& before);
// The same for every file of the folder; how many were removed.
int removeStaleTagCopies(const std::string& folder, const timespec& before);
