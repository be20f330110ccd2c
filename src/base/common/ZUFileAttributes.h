#pragma once
// What the file system holds about a file beyond its bytes, carried over to a copy that is to
// take its place (a tag save's copy of a song): owner and group, extended attributes (a file
// manager's tags and rating, a download's origin, the POSIX ACL, which lives in
// "system.posix_acl_access") and mode. Attributes the process cannot read (another user's
// "trusted." ones) are out of its sight and not carried.
//
// Threads: any; disk work, never on the audio thread or in the tick.

#include <sys/stat.h>

#include <string>

// Gives `copy` the attributes of `original` (`st` its stat), and takes from it any the original
// lacks (an ACL a folder's default gave the new file). False, with `why` naming what could not
// be kept, when the copy does not end with them all: it must not then replace the original.
bool keepFileAttributes(const std::string& original, const struct stat& st, const std::string& copy, std::string& why);
