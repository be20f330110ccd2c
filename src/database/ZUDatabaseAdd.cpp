// Adding files and folders: queued to the "asyncOpsDB" worker so that the user interface
// never waits for a folder scan, or at once when the caller needs the id.

#include "database/ZUDatabase.h"
#include "dsp/core/PitchKeys.h"

#include "common/ZUFileSystem.h"
#include "common/ZUThread.h"
#include "common/ZUZip.h"
#include "database/ZUList.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>

namespace {

// The entries are in lower case because lowerExt() lowers the extension before the comparison.
// "zip" is left out, as isFileAccepted() decides on an archive by what it holds.
const char* const kAcceptedExtensions[] = {"mp3", "m4a",  "mp4",  "ogg", "wma", "aif", "aiff", "fla",  "flac",
                                           "wav", "au",   "aac",  "cda", "avi", "asf", "flv",  "m4v",  "mkv",
                                           "mpg", "mpeg", "divx", "mpe", "mov", "wmv", "cda$", "aif$", "aiff$"};
const char* const kVideoExtensions[] = {"avi", "mpg", "mov",  "m4v",  "mp4", "asf", "wmv",
                                        "flv", "mkv", "mpeg", "divx", "vob", "mpe"};

template <size_t N>
bool isOneOf(const ZUString& ext, const char* const (&list)[N]) {
    for (const char* e : list)
        if (ext == ZUString(e)) return true;
    return false;
}

// Both the acceptance test and the media type go through here, so "Song.MP3" and "song.mp3" are
// treated alike.
ZUString lowerExt(const ZUString& path) {
    ZUString ext = path.getExt();
    ext.makeLowercase();
    return ext;
}

// Plain function for the thread to call: data is the database that startWorker() passed, and one
// call empties the queue.
bool ZUDB_asyncOps_thread_function(void* data) {
    static_cast<ZUDatabase*>(data)->asyncOpsThreadProc();
    return true;
}

// Runs fn with the list while it is still registered: a list removed while its files are
// still queued is never touched. The registry is held shared (registry before list lock).
template <typename F>
void withRegisteredList(uint64_t listId, F&& fn) {
    // Id 0 stands for "no list", the value registryIdOf() gives for a null pointer.
    if (listId == 0) return;
    ZUSharedLock registry(ZUList::cSectionLists);
    if (ZUList* list = ZUList::findRegisteredLocked(listId)) fn(list);
}

// Taken on the caller's thread, while the pointer is still good; the queued operation then carries
// only the number.
uint64_t registryIdOf(ZUList* list) {
    return list ? list->getRegistryId() : 0;
}

TZUListTrack newRow(int id) {
    TZUListTrack row;
    row.trackId = id;
    return row;
}

}  // namespace

ZUDatabase::~ZUDatabase() {
    // The worker goes first because its function uses this object and takes from the same queue.
    // Operations that never ran have no other owner and are freed afterwards.
    worker_.reset();
    AsyncOp* op = nullptr;
    while (asyncOps_.try_dequeue(op))
        delete op;
}

void ZUDatabase::startWorker() {
    // The thread is made by the first queued add, and call_once keeps simultaneous first adds from
    // making two.
    std::call_once(workerStarted_, [this] {
        worker_ = std::make_unique<ZUThread>(ZUDB_asyncOps_thread_function, this, 0, 190, "asyncOpsDB");
    });
}

// ---- which files the library takes ----------------------------------------------------------

bool ZUDatabase::isFileAccepted(const ZUString& path, int checkExists) {
    ZUString name = path.getName();
    // Compared exactly: a collation may treat other punctuation as equal to ".".
    if (!name.isEmpty() && name.units()[0] == u'.') return false;
    // The queued path passes 0 and skips this test; a file that is gone then fails in
    // fillTrackDetails(), when its tag is opened. Paths ending in "$" are exempt from it.
    if (checkExists && !path.endsWith(ZUString("$")) && !FileExists(path)) return false;
    ZUString ext = lowerExt(path);
    if (ext == ZUString("zip")) return doesZipContainsCdg(path.toStdString().c_str());
    return isOneOf(ext, kAcceptedExtensions);
}

// Returns 1 for video, 2 for a zip or for an mp3 or wav with a .cdg file beside it, and 0 for the
// rest.
int ZUDatabase::getFileMediaType(const ZUString& path) {
    ZUString ext = lowerExt(path);
    if (isOneOf(ext, kVideoExtensions)) return 1;
    if (ext == ZUString("zip")) return 2;
    // For "song.mp3" the last four characters are cut and "song.cdg" is looked for. The length
    // test makes sure that something is left in front of the suffix.
    if ((ext == ZUString("mp3") || ext == ZUString("wav")) && path.len() > 4) {
        if (FileExists(path.left(path.len() - 4) + ZUString(".cdg"))) return 2;
    }
    return 0;
}

// On false the record may be partly filled, so callers must drop it. The tag object is borrowed
// and is closed again on success.
bool ZUDatabase::fillTrackDetails(const ZUString& path, TZUDatabaseTrack* t, ZUTag* tag) {
    if (!t || !tag) return false;
    resetTrack(t, true);
    t->mediaType = getFileMediaType(path);
    if (!tag->open(path)) return false;
    for (int i = 0; i < kTagFieldCount; i++)
        tag->getField(i, &t->tags[i]);
    // Needs the tags, so it has to follow the loop that reads them.
    t->genreIds[0] = ZUTag::getGenreIdFromString(t->tags[TagGenre]);
    // A key the file's tags name is the track's key until an analysis finds another.
    t->keyIndex = getPitchKeyIndex(t->tags[TagKey].toStdString().c_str());
    int sampleRate, channels, bitDepth, bitRate, lengthMs, size;
    // A file without readable audio properties is still taken; these fields then stay as
    // resetTrack() left them.
    if (tag->getAudioProperties(sampleRate, channels, bitDepth, bitRate, lengthMs, size)) {
        t->lengthMs = lengthMs;
        t->size = size;
        // Stored a thousand times larger than the tag reader gives it: 320 becomes 320000.
        t->bitRate = bitRate * 1000;
        t->sampleRate = sampleRate;
        t->channels = channels;
        t->bitDepth = bitDepth;
        t->tags[TagTime] = lengthText(lengthMs);
    }
    t->timeAdded = static_cast<int64_t>(std::time(nullptr));
    tag->close();
    return true;
}

// ---- queued -----------------------------------------------------------------------------------

void ZUDatabase::addFile(const ZUString& path, ZUList* list) {
    startWorker();
    // Kind 0 is a single file. The queue owns the operation until asyncOpsThreadProc() has run and
    // deleted it, or the destructor frees it.
    asyncOps_.push(new AsyncOp{0, path, registryIdOf(list)});
}

void ZUDatabase::addFolder(const ZUString& path, ZUList* list, bool withSubfolders) {
    startWorker();
    asyncOps_.push(new AsyncOp{withSubfolders ? 2 : 1, path, registryIdOf(list)});
    worker_->wakeUpNow();
}

void ZUDatabase::asyncOpsThreadProc() {
    AsyncOp* op = nullptr;
    while (asyncOps_.try_dequeue(op)) {
        if (op->kind == 2 || op->kind == 1) {
            addDirAsync(op->path, op->kind == 2, op->listId);
        } else {
            addFileAsync(op->path, op->listId);
        }
        // Called once per operation, after a whole folder, not once per file. The list is looked
        // up again because it may have been removed meanwhile.
        withRegisteredList(op->listId, [](ZUList* l) { l->callListChangedCallback(); });
        delete op;
    }
}

void ZUDatabase::addFileAsync(const ZUString& path, uint64_t listId) {
    if (!isFileAccepted(path, 0)) return;
    int id = findTrackId(-1, path);
    // A file the database already has is not read again; its id just goes to the list.
    if (id >= 0) {
        processTrackInternal(false, id, nullptr, listId);
        return;
    }
    // On success processTrackInternal() takes ownership and deletes the record; otherwise it is
    // freed here.
    auto* t = new TZUDatabaseTrack();
    if (fillTrackDetails(path, t, &workerTag_)) {
        processTrackInternal(false, -1, t, listId);
    } else {
        delete t;
    }
}

void ZUDatabase::addDirAsync(const ZUString& folder, bool recurse, uint64_t listId) {
    // Two passes put the files of subfolders before the folder's own: with A/x.mp3 and A/B/y.mp3,
    // y is added first. Without recursion only the second pass runs.
    for (bool foldersPass : {true, false}) {
        if (foldersPass && !recurse) continue;
        // Each pass and each level of recursion has a handle of its own, so a nested scan can't
        // disturb the one it was started from.
        void* handle = nullptr;
        ZUString name;
        bool isDir = false;
        if (!findFirst(folder, ZUString("*"), &handle, &name, &isDir)) continue;
        do {
            ZUString path = folder;
            path.appendSeparatorIfNeeded();
            path += name;
            if (foldersPass && isDir) addDirAsync(path, true, listId);
            if (!foldersPass && !isDir) addFileAsync(path, listId);
        } while (findNext(handle, &name, &isDir));
        findClose(handle);
    }
}

// With id -1 the record t is stored and then deleted here, whatever the result. With a known id t
// isn't used and only the list entry is made.
void ZUDatabase::processTrackInternal(bool, int id, TZUDatabaseTrack* t, uint64_t listId) {
    if (id == -1) {
        if (!t) return;
        {
            ZUExclusiveLock exclusive(lock_);
            id = addOrUpdateInternal(t);
        }
        delete t;
    }
    // The database lock is released before the list's is taken (lock order).
    if (id >= 0) withRegisteredList(listId, [id](ZUList* l) { l->addLine(newRow(id), -1, false, true); });
}

// ---- at once ----------------------------------------------------------------------------------

void ZUDatabase::addFileNow(const ZUString& path, ZUList* list) {
    if (!isFileAccepted(path, 1)) return;
    int id = findTrackId(-1, path);
    if (id < 0) {
        // A tag object of its own, since the worker may be using workerTag_ at this moment.
        ZUTag tag;
        TZUDatabaseTrack t;
        if (!fillTrackDetails(path, &t, &tag)) return;
        // Locked only after the file has been read, so slow disk access doesn't hold up other
        // users of the database.
        ZUExclusiveLock exclusive(lock_);
        id = addOrUpdateInternal(&t);
    }
    // The lock ended with the block above, keeping the same lock order as the queued path. The
    // list is used through its pointer, so the caller must keep it alive during the call.
    if (list && id >= 0) list->addLine(newRow(id), -1, true, true);
}
