#include "media/tags/ZUTagSave.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUFileAttributes.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZUGlobalTaskDispatch.h"
#include "base/common/ZULogging.h"
#include "media/tags/ZUTag.h"
#include "media/tags/ZUTagCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kCopyChunk = size_t{1} << 20;
constexpr auto kGatePoll = std::chrono::milliseconds(10);

// What tells the file a save began with from one put in its place or written meanwhile.
struct FileState {
    ZUFileId id;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileState& o) const {
        return id == o.id && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileState stateOf(const struct stat& st) {
    return {{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, st.st_size, st.st_mtim};
}

// A save waiting for those before it, its `done` with it.
struct QueuedSave {
    ZUTagSaveRequest request;
    std::function<void(const ZUTagSaveResult&)> done;
};

// The saves under way (the one running first, then those waiting: one at a time, so that two
// saves of one song never write over each other), the one whose copy the close's progress line
// shows, and the files this program's saves put in their songs' places.
std::mutex savesLock;
std::condition_variable savesEnded;
std::deque<QueuedSave> queued;
ZUTagSaveProgress progress;
std::string gate;
// The file a save put at the song's path (links followed) in place of the file that was there.
std::map<std::pair<std::string, ZUFileId>, ZUFileId> replacedBy;
// Links in `replacedBy` followed at the most: a loop (inode numbers used again) ends there.
constexpr int kMaxReplacements = 64;

void setCopied(const std::string& path, double copied) {
    std::lock_guard<std::mutex> hold(savesLock);
    progress = {path, copied};
}

void waitAtGate() {
    std::string at;
    {
        std::lock_guard<std::mutex> hold(savesLock);
        at = gate;
    }
    if (at.empty()) return;
    ZULOG("tag: the save waits at its copy step");
    while (::access(at.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(kGatePoll);
}

// The file a link leads to, links in its folders too: the edit belongs to it, and links stay.
std::string linkTarget(const std::string& path, std::string& why) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        why = "it cannot be found: " + FileErrorText(errno);
        return std::string();
    }
    std::string target = real;
    std::free(real);
    return target;
}

// Whether the copy may replace the file: a regular file the user may write, of one name only.
bool mayReplace(const std::string& path, struct stat& st, std::string& why) {
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        // The write bits, not only access(): the super-user may write anything, but a file the
        // user made read-only stays as it is.
        why = "it is read-only";
    } else if (st.st_nlink > 1) {
        // A copy renamed over one name would part it from the others, and an edit in place would
        // leave a half-written song under every name should it stop mid-way.
        why = "it has " + std::to_string(st.st_nlink) + " names (hard links), which an edit would part";
    }
    return why.empty();
}

// The song's bytes into the copy, a chunk at a time, telling how far it got.
bool copyBytes(const std::string& from, const std::string& to, off_t size, std::string& why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    std::vector<char> chunk(kCopyChunk);
    off_t done = 0;
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t put = 0; ok && put < got;) {
            const ssize_t wrote = ::write(out, chunk.data() + put, static_cast<size_t>(got - put));
            ok = wrote > 0;
            if (ok) put += wrote;
        }
        done += got;
        setCopied(from, size > 0 ? static_cast<double>(done) / static_cast<double>(size) : 1.0);
    }
    if (!ok) why = "it could not be copied: " + FileErrorText(errno != 0 ? errno : EIO);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

bool writeChanges(const std::string& copy, const std::vector<ZUTagChange>& changes, std::string& why) {
    ZUTag tag;
    if (!tag.open(ZUString::fromFileSystem(copy.c_str()))) {
        why = "its copy could not be read";
        return false;
    }
    for (const ZUTagChange& change : changes)
        tag.setField(change.field, change.value);
    if (tag.save()) return true;
    why = tag.saveRefusal().empty() ? std::string("the tag library could not write it") : tag.saveRefusal();
    return false;
}

// Whether the file at `path` is `opened`, or what this program's saves put in its place since.
bool isOrReplaced(const std::string& path, const ZUFileId& opened, const ZUFileId& now) {
    std::lock_guard<std::mutex> hold(savesLock);
    ZUFileId at = opened;
    for (int n = 0; at != now && n < kMaxReplacements; ++n) {
        const auto next = replacedBy.find({path, at});
        if (next == replacedBy.end()) return false;
        at = next->second;
    }
    return at == now;
}

// Noted before the rename: an editor that looks at the song meanwhile may already see the copy.
void noteReplacement(const std::string& path, const ZUFileId& was, const ZUFileId& copy) {
    std::lock_guard<std::mutex> hold(savesLock);
    // The copy's inode number may have been another file's, which this program replaced before.
    replacedBy.erase({path, copy});
    replacedBy[{path, was}] = copy;
}

void forgetReplacement(const std::string& path, const ZUFileId& was) {
    std::lock_guard<std::mutex> hold(savesLock);
    replacedBy.erase({path, was});
}

// The copy takes the file's place when the file is still the one the save began with.
bool replaceSong(const std::string& copy, const std::string& path, const FileState& began, std::string& why) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !(stateOf(now) == began)) {
        why = "it changed while its tags were written; nothing was written, try again";
        return false;
    }
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat made {};
    if (fd < 0 || ::fstat(fd, &made) != 0) {
        why = "its copy could not replace it: " + FileErrorText(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    const ZUFileId copyId = stateOf(made).id;
    noteReplacement(path, began.id, copyId);
    const bool replaced = replaceWithWholeFile(fd, copy, path);
    if (!replaced) {
        why = "its copy could not replace it: " + FileErrorText(errno);
        // Renamed, but its folder not flushed: the song is the copy all the same.
        if (fileIdentity(path) != copyId) forgetReplacement(path, began.id);
    }
    ::close(fd);
    return replaced;
}

}  // namespace

ZUFileId fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

ZUTagSaveResult saveTagChanges(const ZUTagSaveRequest& request) {
    ZUTagSaveResult result;
    std::string& why = result.why;
    const std::string path = linkTarget(request.path, why);
    struct stat st {};
    if (path.empty() || !mayReplace(path, st, why)) return result;
    const FileState began = stateOf(st);
    if (!isOrReplaced(path, request.opened, began.id)) {
        // A link re-pointed, or the file replaced, while the editor was open.
        why = "the path now leads to another file than the one the editor showed";
        return result;
    }
    const std::string copy = makeTagCopy(path, &why);
    if (copy.empty()) {
        if (why.empty()) why = "no copy can be made in its folder: " + FileErrorText(errno);
        return result;
    }
    waitAtGate();
    // The attributes once the bytes are written: a write may clear some (file capabilities).
    result.written = copyBytes(path, copy, st.st_size, why) && writeChanges(copy, request.changes, why) &&
                     keepFileAttributes(path, st, copy, why) && replaceSong(copy, path, began, why);
    if (result.written || ::unlink(copy.c_str()) == 0) {
        endTagCopy(copy);
    } else {
        ZULOG("tag: the copy '%s' could not be removed (%s); the next start removes it", copy.c_str(),
              FileErrorText(errno).c_str());
        leaveTagCopy(copy);
    }
    return result;
}

namespace {

// Runs the queued saves one after another, the first one first, until none is left.
bool runQueuedSaves() {
    for (;;) {
        QueuedSave save;
        {
            std::lock_guard<std::mutex> hold(savesLock);
            save = queued.front();
            progress = {save.request.path, 0.0};
        }
        const ZUTagSaveResult result = saveTagChanges(save.request);
        if (!result.written)
            ZULOG("tag: the tags of '%s' were not written: %s", save.request.path.c_str(), result.why.c_str());
        if (save.done) save.done(result);
        std::lock_guard<std::mutex> hold(savesLock);
        queued.pop_front();
        if (queued.empty()) progress = {};
        savesEnded.notify_all();
        if (queued.empty()) return true;
    }
}

}  // namespace

void startTagSave(ZUTagSaveRequest request, std::function<void(const ZUTagSaveResult&)> done) {
    {
        std::lock_guard<std::mutex> hold(savesLock);
        queued.push_back({std::move(request), std::move(done)});
        // The running save takes this one on when it ends.
        if (queued.size() > 1) {
            ZULOG("tag: the save of '%s' waits for the tag saves before it", queued.back().request.path.c_str());
            return;
        }
        progress = {queued.front().request.path, 0.0};
    }
    ZUDispatchQueueThreadPool* pool = ZUGlobalTaskDispatch::getInstance().lowPool();
    // Once the dispatcher stopped (the close's end) nothing is left to hold: the caller's thread.
    if (!pool || !pool->addTask(runQueuedSaves)) runQueuedSaves();
}

bool waitForTagSaves(std::chrono::milliseconds atMost) {
    std::unique_lock<std::mutex> hold(savesLock);
    return savesEnded.wait_for(hold, atMost, [] { return queued.empty(); });
}

ZUTagSaveProgress tagSaveProgress() {
    std::lock_guard<std::mutex> hold(savesLock);
    return progress;
}

void setTagSaveGateForTests(const std::string& at) {
    std::lock_guard<std::mutex> hold(savesLock);
    gate = at;
}
