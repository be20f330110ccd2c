#pragma once
// Karaoke tracks: an MP3 or WAV with a CDG graphics file of the same name beside it, or a
// zip archive holding such a pair. The master decoder opens the CDG file, whose decoder
// finds the audio beside it. Archives are extracted into a private folder made for one
// open and removed with everything in it at close, so the user's own files are never
// replaced or deleted and two players never share extracted files.

#include "base/common/ZUString.h"
#include "base/common/ZUZip.h"

// The ".cdg" companion of an audio path ending in "mp3" or "wav" (any case) when that file
// exists; otherwise the path unchanged.
ZUString karaokeCompanionPath(const ZUString& path);

class KaraokeArchive {
public:
    // An archive that would write more than the limits is refused.
    explicit KaraokeArchive(const ZipExtractLimits& limits = {}) : limits_(limits) {}
    ~KaraokeArchive() { remove(); }
    KaraokeArchive(const KaraokeArchive&) = delete;
    KaraokeArchive& operator=(const KaraokeArchive&) = delete;

    // Extracts the archive's audio and CDG entries into a new private folder and returns
    // the path of its CDG file; empty (and nothing left behind) when the archive does not
    // open, holds no CDG entry or passes the limits.
    ZUString extract(const ZUString& zipPath);
    // Deletes the extracted files and the private folder.
    void remove();

    const ZUString& cdgPath() const { return cdgPath_; }
    const std::string& folder() const { return folder_; }

private:
    ZipExtractLimits limits_;
    std::string folder_;
    ZUString cdgPath_;
};
