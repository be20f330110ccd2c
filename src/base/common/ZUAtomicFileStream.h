#pragma once
// An output file stream for saving: it writes to a temporary file in the target's folder
// and, on close, flushes it to disk and renames it over the target. A crash during a save
// leaves the old file or the new one, never half a file. A stream that failed, or that is
// destroyed by an exception, is thrown away and the old file stays.
//
// The temporary, "<target>.tmp-<pid>-<random>", is created exclusively (never through a
// link planted at its name) and readable by its owner alone while it is written; only once
// the content is complete does it take the target's access rights (a new file: those the
// process's mask allows). Opening first removes the temporaries that killed saves of the
// same target left behind, so every store that saves through here cleans up after itself.
//
// A target that is a link is saved through it: the file it leads to is replaced, its
// temporary made beside it, and the link stays (a user's settings file kept in a dotfiles
// folder). A file of several names (hard links) is written over in place once its temporary is
// whole on the disk, so that every name sees the new bytes; the room is taken first, so only a
// crash in that copy can leave it part old, part new (the readers keep such a damaged file
// beside it). A file that is the program's own alone (ZULinkAtTarget::Replace) is never written
// through a link of either kind: a link at its place is replaced by the file. Bytes the file
// holds already (with the rights it would get) leave it untouched: a store saved with nothing
// changed keeps its file as it is.

#include "base/common/ZUString.h"

#include <cstddef>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

// What a save does with a link at the target's place: writes the file it leads to, or replaces it.
enum class ZULinkAtTarget { Follow, Replace };

class ZUAtomicFileStream : public std::ofstream {
public:
    ZUAtomicFileStream() = default;
    explicit ZUAtomicFileStream(const ZUString& path) { open(path); }
    ~ZUAtomicFileStream() override;

    ZUAtomicFileStream(const ZUAtomicFileStream&) = delete;
    ZUAtomicFileStream& operator=(const ZUAtomicFileStream&) = delete;

    // Opens the temporary file for binary writing; false when the folder is not writable or
    // something other than a regular file (a named pipe, a device, a folder) is at the target's
    // place (a failure, kNotARegularFile).
    bool open(const ZUString& path, ZULinkAtTarget link = ZULinkAtTarget::Follow);
    // Makes the written bytes the target's content; false (old file kept) when anything failed.
    bool close();
    // Drops what was written; the target is left untouched.
    void discard();
    // Keeps the file readable and writable by its owner alone (files holding secrets or the
    // user's library), whatever the replaced file allowed; call after open.
    bool restrictToOwner();

    // The file the bytes go to, links followed.
    const std::string& targetPath() const { return target_; }
    // Why the last open or close failed (an errno value), 0 when nothing failed.
    int error() const { return error_; }

private:
    bool mayReplace();
    bool createTemporary();
    void releaseTemporary(bool remove);
    void failed(int error);

    std::string name_;    // as the caller named it: what a failure says
    std::string target_;  // the file a link leads to, or that name
    std::string temp_;
    int fd_ = -1;  // the temporary as created; the stream writes through its own descriptor
    bool ownerOnly_ = false;
    bool followLink_ = true;
    int exceptionsAtOpen_ = 0;
    int error_ = 0;
};

// The save that failed last on this thread: the file (as its caller named it) and why (an errno
// value, or kNotARegularFile). Every store
// saves through the stream above, so a caller learns why its save failed here without each
// writer passing it on. Cleared by takeLastSaveFailure.
struct ZUSaveFailure {
    std::string path;
    int error = 0;
    std::string reason;  // said in place of the error's text when set
};
ZUSaveFailure takeLastSaveFailure();

// Test seam: every save into this folder (or below it) fails as on a full disk; an empty
// folder ends that. Any thread may call it.
void setFullDiskFolderForTests(const std::string& folder);

// Replaces the file's content with the bytes in one step (see above); ownerOnly as
// restrictToOwner.
bool writeFileAtomically(const ZUString& path, std::string_view bytes, bool ownerOnly = false,
                         ZULinkAtTarget link = ZULinkAtTarget::Follow);

// The one step by which a whole file written beside its target takes the target's place (this
// stream's close, the tag editor's copy): its bytes flushed to disk, then renamed over the
// target, then the folder flushed, so that after a power cut the target is the old file or the
// new one, whole. `fd` is the temporary's descriptor, still open. False, errno set, when a step
// failed; unless the rename was done the temporary stays for the caller to remove.
bool replaceWithWholeFile(int fd, const std::string& temporary, const std::string& target);
// Flushes the folder's entries (a file made, renamed or removed in it) to disk; false, errno
// set, when it could not be opened or flushed.
bool flushFolder(const std::string& folder);

// Test seam: called with every descriptor replaceWithWholeFile is about to flush (the
// temporary's, then the folder's); null ends it.
void setFlushObserverForTests(void (*observer)(int fd));

// Removes the temporary files that saves of `path` left behind when killed mid-way: those
// of a process that no longer runs, and this process's own that no stream has open. Only
// regular files named as this class names its temporaries are touched. Returns how many
// were removed.
int removeStaleTemporaries(const ZUString& path);
