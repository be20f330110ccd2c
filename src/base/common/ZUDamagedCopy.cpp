/*
 * Preserves the content of a file that could not be read by copying it beside the original under a
 * ".damaged" name, and remembers the files for which this failed. KeepDamagedCopy does the work:
 * it reuses a matching copy or writes a new one, and either outcome updates a process-wide,
 * mutex-guarded map. KeepUnreadFile wraps it with log messages, while MayReplaceDamagedFile
 * consults the map before a file is overwritten and tries the copy once more. A file with no entry
 * in the map may be replaced, so a damaged file has to go through KeepDamagedCopy before anyone
 * asks.
 */
#include "base/common/ZUDamagedCopy.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kCopyBlockBytes = 64 * 1024;

// The damaged files of which no copy could be kept, by their file-system path: why not (also
// as an errno value), and how much of the file a copy keeps.
struct Held {
    std::string reason;
    int error;
    int64_t maxBytes;
};
// Not recursive: hold() and release() take it themselves, so neither they nor KeepDamagedCopy may
// be called while it is held.
std::mutex heldLock;
std::map<std::string, Held> held;

std::string heldKey(const ZUString& path) {
    return path.hasContent() ? path.toFileSystem() : std::string();
}

void hold(const std::string& key, const std::string& reason, int error, int64_t maxBytes) {
    std::lock_guard<std::mutex> guard(heldLock);
    // A later failure replaces the earlier entry, so the reason and the byte limit are those of
    // the latest attempt.
    held[key] = Held{reason, error, maxBytes};
}

void release(const std::string& key) {
    std::lock_guard<std::mutex> guard(heldLock);
    held.erase(key);
}

// The size of the regular file at the path, -1 when there is none.
int64_t regularFileSize(const ZUString& path) {
    struct stat info;
    if (!FileIsRegular(path) || stat(path.toStdString().c_str(), &info) != 0) return -1;
    return info.st_size;
}

// Fills the block as far as the file goes; the bytes read, -1 on an error.
ssize_t readBlock(int fd, char* block, size_t size) {
    size_t have = 0;
    // read() may deliver less than asked, so the loop goes on until the block is full. A short
    // count therefore means the end of the file, which lets sameContent compare the counts of two
    // files.
    while (have < size) {
        const ssize_t got = read(fd, block + have, size - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Whether the copy holds the file's first `length` bytes and nothing more, compared a block at a time.
bool sameContent(const std::string& file, const std::string& copy, int64_t length) {
    // Without the size check, a longer copy that merely starts with the same bytes would pass.
    if (regularFileSize(ZUString(copy.c_str())) != length) return false;
    FileCloser x{OpenRegularFileDescriptor(file.c_str())}, y{OpenRegularFileDescriptor(copy.c_str())};
    if (x.fd < 0 || y.fd < 0) return false;
    std::vector<char> blockA(kCopyBlockBytes), blockB(kCopyBlockBytes);
    for (int64_t left = length; left > 0;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(left, kCopyBlockBytes));
        const ssize_t gotA = readBlock(x.fd, blockA.data(), want);
        const ssize_t gotB = readBlock(y.fd, blockB.data(), want);
        // A count of 0 means a file shrank after it was measured; going on would leave `left`
        // unchanged and loop forever.
        if (gotA <= 0 || gotA != gotB || std::memcmp(blockA.data(), blockB.data(), static_cast<size_t>(gotA)) != 0)
            return false;
        left -= gotA;
    }
    return true;
}

// Writes the file's first `length` bytes as the copy (in one step, readable by its owner alone),
// a block at a time; 0, else why not (an errno value).
int copyFile(const std::string& from, const std::string& to, int64_t length) {
    FileCloser in{OpenRegularFileDescriptor(from.c_str())};
    if (in.fd < 0) return EIO;
    ZUAtomicFileStream out;
    // EIO stands in when the stream names no error, because the caller takes 0 for success.
    if (!out.open(ZUString(to.c_str())) || !out.restrictToOwner()) return out.error() != 0 ? out.error() : EIO;
    std::vector<char> block(kCopyBlockBytes);
    for (int64_t left = length; left > 0;) {
        const ssize_t got = readBlock(in.fd, block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
        // The end of the file before `length` bytes counts as a failure too, so a shortened copy
        // is not kept.
        if (got <= 0) {
            out.discard();
            return EIO;
        }
        out.write(block.data(), got);
        left -= got;
    }
    if (out.close()) return 0;
    return out.error() != 0 ? out.error() : EIO;
}

}  // namespace

bool FileHasContentToLose(const ZUString& path) {
    return regularFileSize(path) > 0;
}

ZUString KeepDamagedCopy(const ZUString& path, int64_t maxBytes) {
    const std::string file = path.toStdString();
    const int64_t size = regularFileSize(path);
    if (size < 0) return ZUString();
    // A negative maxBytes means no limit. With a size of 5000, a maxBytes of 2000 gives 2000, and
    // -1 gives 5000.
    const int64_t length = maxBytes >= 0 ? std::min(size, maxBytes) : size;
    for (int n = 1; n <= kMaxDamagedCopies; n++) {
        std::string copy = file + ".damaged";
        if (n > 1) copy.append("-").append(std::to_string(n));
        struct stat info;
        // lstat sees a symbolic link itself, so even a dangling one counts as a taken name. A
        // regular file that already holds the same bytes is reused, so repeated calls for an
        // unchanged file do not use up the names "x.damaged", "x.damaged-2" and so on.
        if (lstat(copy.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode) && sameContent(file, copy, length)) {
                release(heldKey(path));
                return ZUString(copy.c_str());
            }
            continue;
        }
        const int error = copyFile(file, copy, length);
        // A failed write ends the search; no further name is tried.
        if (error != 0) {
            ZULOG("error: no copy of the damaged file '%s' could be written to '%s': %s", file.c_str(), copy.c_str(),
                  std::strerror(error));
            hold(heldKey(path),
                 std::string("it could not be read, and no copy of it could be kept (") + std::strerror(error) + ")",
                 error, maxBytes);
            return ZUString();
        }
        if (length < size)
            ZULOG("the copy '%s' keeps the first %lld of the %lld bytes of the damaged file '%s'", copy.c_str(),
                  static_cast<long long>(length), static_cast<long long>(size), file.c_str());
        release(heldKey(path));
        return ZUString(copy.c_str());
    }
    ZULOG("error: no copy of the damaged file '%s' could be kept: its %d copies are all taken", file.c_str(),
          kMaxDamagedCopies);
    hold(heldKey(path),
         "it could not be read, and no copy of it could be kept: its " + std::to_string(kMaxDamagedCopies) +
             " copies (" + file.substr(file.rfind('/') + 1) + ".damaged ...) are all taken",
         EEXIST, maxBytes);
    return ZUString();
}

void KeepUnreadFile(const ZUString& path, const char* what) {
    if (!FileHasContentToLose(path)) return;
    const ZUString copy = KeepDamagedCopy(path, kMaxSettingsCopyBytes);
    if (copy.isEmpty())
        ZULOG("error: %s '%s' could not be read, and no copy of it could be written", what, path.toStdString().c_str());
    else
        ZULOG("error: %s '%s' could not be read; a copy is kept in '%s'", what, path.toStdString().c_str(),
              copy.toStdString().c_str());
}

// The path must have the form heldKey gives, since it is looked up as it stands and a miss permits
// the replacement.
bool MayReplaceDamagedFile(const std::string& path, std::string* reason, int* error) {
    Held entry;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        auto it = held.find(path);
        if (it == held.end()) return true;
        // Copied out so that the lock is free during the file work below, which locks it again.
        entry = it->second;
    }
    const ZUString file(path.c_str());
    // Gone or emptied meanwhile: nothing is left to lose.
    if (!FileHasContentToLose(file)) {
        release(path);
        return true;
    }
    // Conditions may have changed since the failure, such as a copy name becoming free, so it
    // tries again with the recorded limit. Success has already removed the entry.
    if (!KeepDamagedCopy(file, entry.maxBytes).isEmpty()) return true;
    std::lock_guard<std::mutex> guard(heldLock);
    auto it = held.find(path);
    // The retry may have recorded a newer reason; the earlier one serves if another thread has
    // removed the entry meanwhile.
    const Held& now = it != held.end() ? it->second : entry;
    if (reason) *reason = now.reason;
    if (error) *error = now.error;
    return false;
}
