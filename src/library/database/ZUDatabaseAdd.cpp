// Adding files and folders: queued to the "asyncOpsDB" worker so that the user interface
// never waits for a folder scan, or at once when the caller needs the id.

#include "library/database/ZUDatabase.h"
#include "signal/dspcore/PitchKeys.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZUThread.h"
#include "base/common/ZUZip.h"
#include "library/database/ZUList.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace {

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

ZUString lowerExt(const ZUString& path) {
    ZUString ext = path.getExt();
    ext.makeLowercase();
    return ext;
}

bool ZUDB_asyncOps_thread_function(void* data) {
    static_cast<ZUDatabase*>(data)->asyncOpsThreadProc();
    return true;
}

// Runs fn with the list while it is still registered: a list removed while its files are
// still queued is never touched. The registry is held shared (registry before list lock).
template <typename F>
void withRegisteredList(uint64_t listId, F&& fn) {
    if (listId == 0) return;
    ZUSharedLock registry(ZUList::cSectionLists);
    if (ZUList* list = ZUList::findRegisteredLocked(listId)) fn(list);
}

uint64_t registryIdOf(ZUList* list) {
    return list ? list->getRegistryId() : 0;
}

TZUListTrack newRow(int id) {
    TZUListTrack row;
    row.trackId = id;
    return row;
}

// Files of a folder handled together: their tags read at once, stored under one hold of the
// lock, their rows appended together. Small enough that rows appear while a large folder
// is still being read.
constexpr size_t kAddBatch = 64;

std::atomic<int> importThreadsChosen{0};

int importThreadCount() {
    const int chosen = importThreadsChosen.load();
    if (chosen > 0) return chosen;
    // Reading tags mostly waits for the disk, so every core may take part.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Calls fill(i) for every i below count on up to `threads` threads, this one included.
template <typename F>
void forEachInParallel(size_t count, int threads, F&& fill) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            fill(i);
    };
    std::vector<std::thread> helpers;
    const size_t extra = std::min(count, static_cast<size_t>(std::max(threads, 1))) - (count > 0 ? 1 : 0);
    for (size_t t = 0; t < extra; t++)
        helpers.emplace_back(work);
    work();
    for (std::thread& h : helpers)
        h.join();
}

}  // namespace

ZUDatabase::~ZUDatabase() {
    stopLoad();
    worker_.reset();
    AsyncOp* op = nullptr;
    while (asyncOps_.try_dequeue(op))
        delete op;
}

void ZUDatabase::startWorker() {
    std::call_once(workerStarted_, [this] {
        worker_ = std::make_unique<ZUThread>(ZUDB_asyncOps_thread_function, this, 0, 190, "asyncOpsDB");
    });
}

// ---- which files the library takes ----------------------------------------------------------

bool ZUDatabase::isFileAccepted(const ZUString& path, int checkExists) {
    ZUString name = path.getName();
    // Compared exactly: a collation may treat other punctuation as equal to ".".
    if (!name.isEmpty() && name.units()[0] == u'.') return false;
    if (checkExists && !path.endsWith(ZUString("$")) && !FileExists(path)) return false;
    ZUString ext = lowerExt(path);
    if (ext == ZUString("zip")) return doesZipContainsCdg(path.toStdString().c_str());
    return isOneOf(ext, kAcceptedExtensions);
}

int ZUDatabase::getFileMediaType(const ZUString& path) {
    ZUString ext = lowerExt(path);
    if (isOneOf(ext, kVideoExtensions)) return 1;
    if (ext == ZUString("zip")) return 2;
    if ((ext == ZUString("mp3") || ext == ZUString("wav")) && path.len() > 4) {
        if (FileExists(path.left(path.len() - 4) + ZUString(".cdg"))) return 2;
    }
    return 0;
}

bool ZUDatabase::fillTrackDetails(const ZUString& path, TZUDatabaseTrack* t, ZUTag* tag) {
    if (!t || !tag) return false;
    resetTrack(t, true);
    t->mediaType = getFileMediaType(path);
    if (!tag->open(path)) return false;
    for (int i = 0; i < kTagFieldCount; i++)
        tag->getField(i, &t->tags[i]);
    t->genreIds[0] = ZUTag::getGenreIdFromString(t->tags[TagGenre]);
    // A key the file's tags name is the track's key until an analysis finds another.
    t->keyIndex = getPitchKeyIndex(t->tags[TagKey].toStdString().c_str());
    int sampleRate, channels, bitDepth, bitRate, lengthMs, size;
    if (tag->getAudioProperties(sampleRate, channels, bitDepth, bitRate, lengthMs, size)) {
        t->lengthMs = lengthMs;
        t->size = size;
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
    asyncOps_.push(new AsyncOp{0, path, registryIdOf(list)});
}

void ZUDatabase::addFolder(const ZUString& path, ZUList* list, bool withSubfolders) {
    startWorker();
    asyncOps_.push(new AsyncOp{withSubfolders ? 2 : 1, path, registryIdOf(list)});
    worker_->wakeUpNow();
}

ZUDatabase::AddProgress ZUDatabase::addProgress() const {
    const uint64_t word = addProgress_.load();
    return {static_cast<int>(word >> 32), static_cast<int>(word & 0xFFFFFFFFu)};
}

// Done and found share one word, so a reader never sees more done than found.
void ZUDatabase::addProgressFound(int files) {
    addProgress_.fetch_add(static_cast<uint64_t>(files));
}

void ZUDatabase::addProgressDone() {
    addProgress_.fetch_add(uint64_t{1} << 32);
}

void ZUDatabase::asyncOpsThreadProc() {
    AsyncOp* op = nullptr;
    // Counted per run of the queue: the next run starts again from nothing.
    struct Finished {
        std::atomic<uint64_t>& progress;
        ~Finished() { progress.store(0); }
    } finished{addProgress_};
    while (asyncOps_.try_dequeue(op)) {
        if (op->kind == 2 || op->kind == 1) {
            addDirAsync(op->path, op->kind == 2, op->listId);
        } else {
            addProgressFound(1);
            addFileAsync(op->path, op->listId);
            addProgressDone();
        }
        withRegisteredList(op->listId, [](ZUList* l) { l->callListChangedCallback(); });
        delete op;
    }
}

void ZUDatabase::setImportThreadCount(int count) {
    importThreadsChosen.store(std::max(0, count));
}

void ZUDatabase::addFileAsync(const ZUString& path, uint64_t listId) {
    if (!isFileAccepted(path, 0)) return;
    int id = findTrackId(-1, path);
    if (id >= 0) {
        processTrackInternal(false, id, nullptr, listId);
        return;
    }
    auto* t = new TZUDatabaseTrack();
    if (fillTrackDetails(path, t, &workerTag_)) {
        processTrackInternal(false, -1, t, listId);
    } else {
        delete t;
    }
}

void ZUDatabase::addFilesAsync(const std::vector<ZUString>& paths, uint64_t listId) {
    struct Item {
        ZUString path;
        int id = -1;
        std::unique_ptr<TZUDatabaseTrack> record;  // a new file's, once its tags are read
    };
    const int threads = importThreadCount();
    for (size_t from = 0; from < paths.size(); from += kAddBatch) {
        std::vector<Item> items;
        for (size_t i = from; i < std::min(paths.size(), from + kAddBatch); i++) {
            if (!isFileAccepted(paths[i], 0)) continue;
            items.push_back(Item{paths[i], findTrackId(-1, paths[i]), nullptr});
        }
        std::vector<size_t> unknown;
        for (size_t i = 0; i < items.size(); i++)
            if (items[i].id < 0) unknown.push_back(i);
        forEachInParallel(unknown.size(), threads, [&](size_t k) {
            Item& item = items[unknown[k]];
            ZUTag tag;
            auto t = std::make_unique<TZUDatabaseTrack>();
            if (fillTrackDetails(item.path, t.get(), &tag)) item.record = std::move(t);
        });
        if (std::any_of(items.begin(), items.end(), [](const Item& i) { return i.record != nullptr; })) {
            ZUExclusiveLock exclusive(lock_);
            for (Item& item : items)
                if (item.record) item.id = addOrUpdateInternal(item.record.get(), true);
        }
        // The database lock is released before the list's is taken (lock order).
        std::vector<TZUListTrack> rows;
        for (const Item& item : items)
            if (item.id >= 0) rows.push_back(newRow(item.id));
        withRegisteredList(listId, [&rows](ZUList* l) { l->addLines(rows); });
        // The batch's files done at once (the high half of the progress word).
        addProgress_.fetch_add(static_cast<uint64_t>(std::min(paths.size(), from + kAddBatch) - from) << 32);
    }
}

// The files the library takes from a folder, its sub-folders' first (depth first) when
// recursing, in the order they are added.
static void listFolder(const ZUString& folder, bool recurse, std::vector<ZUString>& files) {
    for (bool foldersPass : {true, false}) {
        if (foldersPass && !recurse) continue;
        void* handle = nullptr;
        ZUString name;
        bool isDir = false;
        if (!findFirst(folder, ZUString("*"), &handle, &name, &isDir)) continue;
        do {
            ZUString path = folder;
            path.appendSeparatorIfNeeded();
            path += name;
            if (foldersPass && isDir) listFolder(path, true, files);
            if (!foldersPass && !isDir && ZUDatabase::isFileAccepted(path, 0)) files.push_back(path);
        } while (findNext(handle, &name, &isDir));
        findClose(handle);
    }
}

// The whole tree is listed first, so that the progress knows how many files there are.
void ZUDatabase::addDirAsync(const ZUString& folder, bool recurse, uint64_t listId) {
    std::vector<ZUString> files;
    listFolder(folder, recurse, files);
    addProgressFound(static_cast<int>(files.size()));
    addFilesAsync(files, listId);
}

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
        ZUTag tag;
        TZUDatabaseTrack t;
        if (!fillTrackDetails(path, &t, &tag)) return;
        ZUExclusiveLock exclusive(lock_);
        id = addOrUpdateInternal(&t);
    }
    if (list && id >= 0) list->addLine(newRow(id), -1, true, true);
}
