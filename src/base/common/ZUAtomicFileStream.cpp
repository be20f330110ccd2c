#include "base/common/ZUAtomicFileStream.h"

#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t kFallbackMask = 022;
// Links followed at the most before a chain of them counts as a loop.
constexpr int kMaxLinks = 40;
constexpr size_t kCompareChunk = 64 * 1024;

// The names of this process's temporary files that a stream has open: never stale. A name
// alone is unique, as it holds the process id and a random part.
std::mutex liveTempsLock;
std::set<std::string> liveTemps;

thread_local ZUSaveFailure lastFailure;

std::atomic<void (*)(int)> flushObserver{nullptr};

bool flush(int fd) {
    if (void (*observe)(int) = flushObserver.load()) observe(fd);
    return fsync(fd) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::mutex fullDiskLock;
std::string fullDiskFolder;

bool onFullDisk(const std::string& target) {
    std::lock_guard<std::mutex> hold(fullDiskLock);
    return !fullDiskFolder.empty() && target.compare(0, fullDiskFolder.size(), fullDiskFolder) == 0 &&
           (target.size() == fullDiskFolder.size() || target[fullDiskFolder.size()] == '/' ||
            fullDiskFolder.back() == '/');
}

// errno as the failing call left it; a stream that failed without one failed in writing.
int failureCause() {
    return errno != 0 ? errno : EIO;
}

int writeFailureCause(int fd) {
    const int seen = errno;
    struct statvfs disk;
    if (fd >= 0 && fstatvfs(fd, &disk) == 0 && disk.f_bavail == 0) return ENOSPC;
    return seen != 0 ? seen : EIO;
}

std::string fileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The process id of a name "<prefix><pid>-<letters and digits>" of our own pattern, else -1.
long tempOwner(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    const char* p = name.c_str() + prefix.size();
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || pid <= 0 || *p == '-' || *p == '+') return -1;
    const char* n = end + 1;
    if (*n == '\0') return -1;
    for (; *n; ++n) {
        const char c = *n;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return -1;
    }
    return pid;
}

bool processRuns(long pid) {
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    return kFallbackMask;
}

// The folder of a file a link led to, spelled without links or "..": the file's own place.
std::string inItsFolder(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return file;
    char* folder = realpath(slash == 0 ? "/" : file.substr(0, slash).c_str(), nullptr);
    if (!folder) return file;
    std::string place = folder;
    std::free(folder);
    return (place == "/" ? place : place + "/") + file.substr(slash + 1);
}

// The file the path's links lead to (the path itself when it is none): a save replaces that file
// and the links stay (a settings file linked from a dotfiles folder). A link to a file not made
// yet leads to where it will be. Empty, with errno set, for a loop.
std::string followLinks(const std::string& path) {
    std::string at = path;
    for (int n = 0; n < kMaxLinks; ++n) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return n == 0 ? at : inItsFolder(at);
        char to[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), to, sizeof to - 1);
        if (length <= 0) return at;
        const std::string link(to, static_cast<size_t>(length));
        const size_t slash = at.rfind('/');
        at = link.front() == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return std::string();
}

// What is at the path: what a link leads to, or the link itself.
int statAt(const std::string& path, struct stat* info, bool followLink) {
    return followLink ? stat(path.c_str(), info) : lstat(path.c_str(), info);
}

// Whether the file holds those bytes with those rights already: a save then leaves it as it is.
bool holdsTheSame(const std::string& file, int written, mode_t mode, bool followLink) {
    struct stat old, now;
    if (statAt(file, &old, followLink) != 0 || !S_ISREG(old.st_mode) || (old.st_mode & 07777) != mode ||
        fstat(written, &now) != 0 || old.st_size != now.st_size)
        return false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    std::vector<char> a(kCompareChunk), b(kCompareChunk);
    bool same = true;
    for (off_t at = 0; same && at < now.st_size;) {
        const ssize_t got = pread(written, a.data(), a.size(), at);
        same = got > 0 && pread(fd, b.data(), static_cast<size_t>(got), at) == got &&
               std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) == 0;
        at += got;
    }
    ::close(fd);
    return same;
}

// The rights the target ends with: those of the file it replaces, else a new file's.
mode_t finalMode(const std::string& target, bool ownerOnly, bool followLink) {
    if (ownerOnly) return kOwnerOnly;
    struct stat old;
    if (statAt(target, &old, followLink) == 0 && !S_ISLNK(old.st_mode)) return old.st_mode & 07777;
    return 0666 & ~creationMask();
}

// Whether the file has names besides the one saved through (a hard link in a dotfiles folder):
// renaming a new file over one name would leave the others with the old bytes.
bool hasOtherNames(const std::string& file) {
    struct stat info;
    return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

bool copyBytes(int from, int to, off_t size) {
    std::vector<char> chunk(kCompareChunk);
    for (off_t at = 0; at < size;) {
        const ssize_t got = pread(from, chunk.data(), chunk.size(), at);
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(to, chunk.data() + done, static_cast<size_t>(got - done), at + done);
            if (put < 0) return false;
            done += put;
        }
        at += got;
    }
    return true;
}

// Writes the temporary's bytes over the file itself, so that every name of it sees them. The
// temporary is whole on the disk first and stays until the file is flushed; the room is taken
// before a byte is written, so a full disk leaves the file as it was.
bool overwriteInPlace(int fd, const std::string& target, mode_t mode) {
    struct stat written, old;
    if (!flush(fd) || fstat(fd, &written) != 0) return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (out < 0) return false;
    bool ok = fstat(out, &old) == 0;
    if (ok && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    if (ok && written.st_size > old.st_size) {
        const int error = posix_fallocate(out, old.st_size, written.st_size - old.st_size);
        if (error != 0) {
            errno = error;
            ok = false;
        }
    }
    ok = ok && copyBytes(fd, out, written.st_size) && ftruncate(out, written.st_size) == 0 &&
         ((old.st_mode & 07777) == mode || fchmod(out, mode) == 0) && flush(out);
    const int error = errno;
    ::close(out);
    errno = error;
    return ok;
}

int removeStaleTemporariesOf(const std::string& target);

}  // namespace

ZUAtomicFileStream::~ZUAtomicFileStream() {
    if (temp_.empty()) return;
    if (std::uncaught_exceptions() > exceptionsAtOpen_)
        discard();
    else
        close();
}

bool ZUAtomicFileStream::createTemporary() {
    std::string name = target_ + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
    int fd;
    {
        // Listed as live under the lock that a clean-up of this target reads it under.
        std::lock_guard<std::mutex> hold(liveTempsLock);
        fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) liveTemps.insert(fileName(name));
    }
    if (fd < 0) return false;
    fd_ = fd;
    temp_ = name;
    // Opened through the descriptor, so the stream writes the file created above even if its
    // name has been replaced meanwhile.
    std::ofstream::open("/proc/self/fd/" + std::to_string(fd), std::ios::binary | std::ios::out | std::ios::trunc);
    if (is_open()) return true;
    ZULOG("error: cannot write the temporary file of '%s'", target_.c_str());
    releaseTemporary(true);
    return false;
}

void ZUAtomicFileStream::releaseTemporary(bool remove) {
    if (remove) unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::lock_guard<std::mutex> hold(liveTempsLock);
    liveTemps.erase(fileName(temp_));
    temp_.clear();
}

bool ZUAtomicFileStream::open(const ZUString& path, ZULinkAtTarget link) {
    if (!temp_.empty()) discard();
    clear();
    ownerOnly_ = false;
    followLink_ = link == ZULinkAtTarget::Follow;
    name_ = path.hasContent() ? path.toFileSystem() : std::string();
    target_.clear();
    error_ = 0;
    if (name_.empty() || name_.back() == '/') {
        failed(EISDIR);
        setstate(std::ios::failbit);
        return false;
    }
    errno = 0;
    target_ = followLink_ ? followLinks(name_) : name_;
    if (target_.empty()) {
        failed(failureCause());
        setstate(std::ios::failbit);
        return false;
    }
    if (!mayReplace()) {
        setstate(std::ios::failbit);
        return false;
    }
    if (int stale = removeStaleTemporariesOf(target_))
        ZULOG("removed %d unfinished temporary files of '%s'", stale, target_.c_str());
    errno = 0;
    if (!createTemporary()) {
        failed(failureCause());
        setstate(std::ios::failbit);
        return false;
    }
    exceptionsAtOpen_ = std::uncaught_exceptions();
    return true;
}

bool ZUAtomicFileStream::mayReplace() {
    struct stat info;
    // A named pipe, a device or a folder at the target's place is the user's: a save never
    // replaces it, and what the program holds stays unsaved, which the user is told (also of one
    // that was there when the file was read: the session's changes are lost all the same).
    if (statAt(target_, &info, followLink_) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        ZULOG("error: not saving over '%s': it is not a regular file", name_.c_str());
        error_ = kNotARegularFile;
        lastFailure = {name_, error_, FileErrorText(kNotARegularFile)};
        return false;
    }
    // A damaged file of which no copy could be kept is not saved over (the close asks about it).
    std::string held;
    int heldError = EEXIST;
    if (!MayReplaceDamagedFile(name_, &held, &heldError)) {
        ZULOG("error: not saving over '%s': %s", name_.c_str(), held.c_str());
        error_ = heldError;
        lastFailure = {name_, error_, held};
        return false;
    }
    return true;
}

bool ZUAtomicFileStream::close() {
    if (temp_.empty()) return false;
    bool ok;
    errno = 0;
    if (is_open()) {
        flush();
        ok = good();
        std::ofstream::close();
        ok = ok && !fail();
    } else {
        ok = !fail();  // closed through the base class: its close flushed
    }
    // The stream keeps no reason for a failed write, and what it called since may have
    // changed errno: a full disk is told by the disk itself.
    int cause = ok ? 0 : writeFailureCause(fd_);
    if (ok && onFullDisk(target_)) {
        cause = ENOSPC;
        ok = false;
    }
    // Nothing changed: the file stays as it is, its time and its inode too.
    if (ok && holdsTheSame(target_, fd_, finalMode(target_, ownerOnly_, followLink_), followLink_)) {
        releaseTemporary(true);
        return true;
    }
    // The content is whole: only now may the file allow what the target allows.
    // The program's own file is never written through a second name: that may be the user's.
    const mode_t mode = finalMode(target_, ownerOnly_, followLink_);
    const bool inPlace = ok && followLink_ && hasOtherNames(target_);
    if (inPlace)
        ok = overwriteInPlace(fd_, target_, mode);
    else
        ok = ok && fchmod(fd_, mode) == 0 && replaceWithWholeFile(fd_, temp_, target_);
    if (!ok) failed(cause != 0 ? cause : failureCause());
    releaseTemporary(!ok || inPlace);
    if (!ok) setstate(std::ios::failbit);
    return ok;
}

void ZUAtomicFileStream::failed(int error) {
    error_ = error;
    lastFailure = {name_, error, {}};
}

void ZUAtomicFileStream::discard() {
    if (temp_.empty()) return;
    std::ofstream::close();
    releaseTemporary(true);
    setstate(std::ios::failbit);
}

bool ZUAtomicFileStream::restrictToOwner() {
    if (temp_.empty()) return false;
    ownerOnly_ = true;
    return true;
}

bool writeFileAtomically(const ZUString& path, std::string_view bytes, bool ownerOnly, ZULinkAtTarget link) {
    ZUAtomicFileStream out;
    if (!out.open(path, link) || (ownerOnly && !out.restrictToOwner())) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.close();
}

bool replaceWithWholeFile(int fd, const std::string& temporary, const std::string& target) {
    if (!flush(fd) || std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    // The new name is in the folder's own blocks: without this a power cut can bring back the
    // old name, or none.
    return flushFolder(folderOf(target));
}

bool flushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = flush(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

void setFlushObserverForTests(void (*observer)(int fd)) {
    flushObserver.store(observer);
}

ZUSaveFailure takeLastSaveFailure() {
    return std::exchange(lastFailure, ZUSaveFailure{});
}

void setFullDiskFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> hold(fullDiskLock);
    fullDiskFolder = folder;
}

int removeStaleTemporaries(const ZUString& path) {
    return removeStaleTemporariesOf(path.hasContent() ? followLinks(path.toFileSystem()) : std::string());
}

namespace {

int removeStaleTemporariesOf(const std::string& target) {
    size_t slash = target.rfind('/');
    if (target.empty() || slash == target.size() - 1) return 0;
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    const long self = static_cast<long>(getpid());
    int removed = 0;
    while (dirent* entry = readdir(dir)) {
        long pid = tempOwner(entry->d_name, prefix);
        if (pid < 0) continue;
        std::string file = folder + "/" + entry->d_name;
        bool stale;
        if (pid == self) {
            std::lock_guard<std::mutex> hold(liveTempsLock);
            stale = !liveTemps.count(entry->d_name);
        } else {
            stale = !processRuns(pid);
        }
        struct stat info;
        if (stale && lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

}  // namespace
