#pragma once
// Karaoke archives: a zip holding an audio file (MP3 or WAV) and a CDG graphics file of the
// same name. Entries are written flat into the destination folder: nothing of the archive's
// folder names reaches the file system. Diagnostics go to the log.

#include <cstdint>

// What one extraction may write, so that a small archive cannot fill the disk.
struct ZipExtractLimits {
    uint64_t entryBytes = uint64_t{512} << 20;
    uint64_t totalBytes = uint64_t{1} << 30;
};

// True when the archive is a regular file (links followed) and an entry's name ends with "cdg"
// (any case).
bool doesZipContainsCdg(const char* zipPath);

// Extracts every mp3, wav and cdg entry into destFolder (the current folder when null or empty)
// and writes the last CDG entry's name into cdgName (at least 256 bytes; untouched when none).
// overwrite 0 keeps files that exist already. False when the archive does not open, or when
// an entry would pass a limit: that entry is not kept and the extraction stops there.
bool extractZipCdgFile(const char* zipPath, const char* destFolder, unsigned overwrite, char* cdgName,
                       const ZipExtractLimits& limits = {});

// Prints "-- qvm: " and the message (at most 3999 bytes) as one line on standard output.
void printdebugstring2(const char* format, ...) __attribute__((format(printf, 1, 2)));
