/*
 * Saves through a uniquely named temporary file beside the target, which is synced and then
 * renamed over it. A non-empty temp_ marks a save in progress, from a successful open until close
 * or discard, so a second close or discard does nothing. The names in progress are also kept in a
 * process-wide set, by which the cleanup tells a file still being written from a leftover.
 */
#include "common/ZUAtomicFileStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace {
std::atomic<unsigned> tempCounter{0};

// The names of this process's temporary files that a stream has open: never stale. A name
// alone is unique, as it holds the process id and a counter.
std::mutex liveTempsLock;
std::set<std::string> liveTemps;

// Stores the bare name, as readdir returns it. Without a slash, npos + 1 wraps to 0 and the whole
// name is kept.
void setLive(const std::string& temp, bool live) {
    std::string name = temp.substr(temp.rfind('/') + 1);
    std::lock_guard<std::mutex> hold(liveTempsLock);
    if (live)
        liveTemps.insert(name);
    else
        liveTemps.erase(name);
}

// The process id of a name "<prefix><pid>-<n>" of our own pattern, else -1.
long tempOwner(const std::string& name, const std::string& prefix) {
    // With the prefix "a.xml.tmp-", "a.xml.tmp-812-3" gives 812, while "a.xml.tmp-812-" and
    // "a.xml.tmp-812-3x" give -1 and so are never removed.
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    const char* p = name.c_str() + prefix.size();
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    // Ids of 0 or below are refused, as kill would take them for process groups.
    if (end == p || *end != '-' || pid <= 0 || *p == '-' || *p == '+') return -1;
    const char* n = end + 1;
    if (*n == '\0') return -1;
    for (; *n; ++n)
        if (*n < '0' || *n > '9') return -1;
    return pid;
}

bool processRuns(long pid) {
    // Signal 0 delivers nothing and only checks; EPERM means the process exists but belongs to
    // someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Run before the rename, so that the target's name does not come to stand for data not yet on
// disk.
bool syncToDisk(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

ZUAtomicFileStream::~ZUAtomicFileStream() {
    if (temp_.empty()) return;
    // Compared with the count at open, not with 0: a stream opened and finished while another
    // exception unwinds sees 1 both times and is still saved.
    if (std::uncaught_exceptions() > exceptionsAtOpen_)
        discard();
    else
        close();
}

bool ZUAtomicFileStream::open(const ZUString& path) {
    if (!temp_.empty()) discard();
    // Needed after discard, which leaves failbit set.
    clear();
    target_ = path.hasContent() ? path.toStdString() : std::string();
    if (target_.empty() || target_.back() == '/') {
        setstate(std::ios::failbit);
        return false;
    }
    temp_ = target_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter.fetch_add(1));
    // Registered before the file exists, so a cleanup on another thread cannot take it for a
    // leftover.
    setLive(temp_, true);
    std::ofstream::open(temp_, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!is_open()) {
        setLive(temp_, false);
        temp_.clear();
        setstate(std::ios::failbit);
        return false;
    }
    // The new file keeps the access rights of the one it replaces.
    struct stat old;
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    if (stat(target_.c_str(), &old) == 0) chmod(temp_.c_str(), old.st_mode & 07777);
    exceptionsAtOpen_ = std::uncaught_exceptions();
    return true;
}

bool ZUAtomicFileStream::close() {
    if (temp_.empty()) return false;
    bool ok;
    if (is_open()) {
        flush();
        ok = good();
        std::ofstream::close();
        // Closing can still fail while writing out the buffer, so the state is checked again.
        ok = ok && !fail();
    } else {
        ok = !fail();  // closed through the base class: its close flushed
    }
    // Each step runs only if the one before succeeded; the rename comes last, so any failure
    // leaves the target as it was.
    ok = ok && syncToDisk(temp_) && std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        std::remove(temp_.c_str());
        setstate(std::ios::failbit);
    }
    setLive(temp_, false);
    temp_.clear();
    return ok;
}

void ZUAtomicFileStream::discard() {
    if (temp_.empty()) return;
    std::ofstream::close();
    std::remove(temp_.c_str());
    setLive(temp_, false);
    temp_.clear();
    setstate(std::ios::failbit);
}

bool ZUAtomicFileStream::restrictToOwner() {
    // Replaces the rights open copied from the old file, such as 0644, with 0600; the rename
    // carries them to the target.
    return !temp_.empty() && chmod(temp_.c_str(), S_IRUSR | S_IWUSR) == 0;
}

bool writeFileAtomically(const ZUString& path, std::string_view bytes) {
    ZUAtomicFileStream out;
    if (!out.open(path)) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write needs no check of its own: it leaves the stream failed, and close then
    // returns false.
    return out.close();
}

int removeStaleTemporaries(const ZUString& path) {
    std::string target = path.hasContent() ? path.toStdString() : std::string();
    size_t slash = target.rfind('/');
    if (target.empty() || slash == target.size() - 1) return 0;
    // "a.xml" is looked for in ".", "/a.xml" in "/" and "/x/a.xml" in "/x".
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
        // Our own id always counts as running, so the live names decide; this also catches
        // leftovers of an earlier process that had the same id.
        if (pid == self) {
            std::lock_guard<std::mutex> hold(liveTempsLock);
            stale = !liveTemps.count(entry->d_name);
        } else {
            stale = !processRuns(pid);
        }
        struct stat info;
        // lstat does not follow links, so a link or folder with such a name stays.
        if (stale && lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && std::remove(file.c_str()) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}
