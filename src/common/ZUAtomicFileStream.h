#pragma once
// An output file stream for saving: it writes to a temporary file in the target's folder
// and, on close, flushes it to disk and renames it over the target. A crash during a save
// leaves the old file or the new one, never half a file. A stream that failed, or that is
// destroyed by an exception, is thrown away and the old file stays.

#include "common/ZUString.h"

#include <cstddef>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

class ZUAtomicFileStream : public std::ofstream {
public:
    ZUAtomicFileStream() = default;
    explicit ZUAtomicFileStream(const ZUString& path) { open(path); }
    ~ZUAtomicFileStream() override;

    ZUAtomicFileStream(const ZUAtomicFileStream&) = delete;
    ZUAtomicFileStream& operator=(const ZUAtomicFileStream&) = delete;

    // Opens the temporary file for binary writing; false when the folder is not writable.
    bool open(const ZUString& path);
    // Makes the written bytes the target's content; false (old file kept) when anything failed.
    bool close();
    // Drops what was written; the target is left untouched.
    void discard();
    // Makes the file readable and writable by its owner alone (for files holding secrets);
    // call after open, before writing.
    bool restrictToOwner();

    const std::string& targetPath() const { return target_; }

private:
    std::string target_;
    std::string temp_;
    int exceptionsAtOpen_ = 0;
};

// Replaces the file's content with the bytes in one step (see above).
bool writeFileAtomically(const ZUString& path, std::string_view bytes);

// Removes the temporary files that saves of `path` left behind when killed mid-way: those
// of a process that no longer runs, and this process's own that no stream has open.
// Returns how many were removed.
int removeStaleTemporaries(const ZUString& path);
