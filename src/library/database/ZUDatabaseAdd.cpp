// Adding files and folders: queued to the "asyncOpsDB" worker so that the user interface
// never waits for a folder scan, or at once when the caller needs the id.

#include "library/database/ZUDatabase.h"
#include "signal/dspcore/PitchKeys.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/common/ZUZip.h"
#include "library/database/ZUList.h"
#include "library/database/ZUiTunes.h"
#include "media/codecs/ZUDecoderFFMpeg.h"
#include "media/codecs/ZUSoundStart.h"
#include "media/tags/ZUTagCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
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

// The path a file is listed by: doubled and trailing separators and "." names dropped, and
// "name/.." taken out where the name is a folder itself, not a link (through a link ".." leads
// elsewhere, so it stays). Names the same file as the path given; relative paths and entries
// that need no file stay as they are.
ZUString cleanPath(const ZUString& path) {
    const std::string given = path.toFileSystem();
    if (given.empty() || given[0] != '/') return path;
    std::vector<std::string> names;
    std::string kept;  // the names so far, joined, each after a "/"
    size_t from = 1;
    while (from <= given.size()) {
        size_t to = given.find('/', from);
        if (to == std::string::npos) to = given.size();
        const std::string name = given.substr(from, to - from);
        from = to + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            struct stat info {};
            if (names.empty()) continue;  // the root's parent is the root
            if (names.back() != ".." && lstat(kept.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                kept.resize(kept.size() - names.back().size() - 1);
                names.pop_back();
                continue;
            }
        }
        names.push_back(name);
        kept += "/" + name;
    }
    if (kept.empty()) kept.push_back('/');  // not = "/": a false -Wrestrict of GCC 12 at -O3
    return kept == given ? path : ZUString::fromFileSystem(kept.c_str());
}

bool ZUDB_asyncOps_thread_function(void* data) {
    static_cast<ZUDatabase*>(data)->asyncOpsWorkerLoop();
    return false;
}

// Runs fn with the list while it is still registered: a list removed while its files are
// still queued is never touched. The registry is held shared (registry before list lock).
template <typename F>
void withRegisteredList(ZUListRegistry& lists, uint64_t listId, F&& fn) {
    if (listId == 0) return;
    ZUSharedLock registry(lists.lock());
    if (ZUList* list = lists.findLocked(listId)) fn(list);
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
std::atomic<bool> addChecksSound{true};

// The test's gate file; published by the flag, as the worker may already run.
std::string addGate;
std::atomic<bool> addGateSet{false};

void waitAtAddGate(const std::atomic<bool>& stop) {
    constexpr auto kGatePoll = std::chrono::milliseconds(10);
    if (!addGateSet.load(std::memory_order_acquire)) return;
    while (!stop.load() && access(addGate.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(kGatePoll);
}

int importThreadCount() {
    const int chosen = importThreadsChosen.load();
    if (chosen > 0) return chosen;
    // Reading tags mostly waits for the disk, so every core may take part.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Reads items in order on helper threads while the caller takes them a batch at a time, so
// that the readers never wait at the end of a batch for the slowest of them, and the caller
// stores one batch while the next ones are read. The caller reads too while its batch is not
// complete and unread items are left.
class OrderedReaders {
public:
    template <typename F>
    OrderedReaders(size_t count, size_t batch, int threads, F&& read)
        : count_(count), batch_(batch), left_(new std::atomic<size_t>[(count + batch - 1) / batch]), read_(read) {
        for (size_t b = 0; b * batch < count; b++)
            left_[b].store(std::min(batch, count - b * batch));
        const size_t helpers = std::min(count, static_cast<size_t>(std::max(threads, 1))) - (count > 0 ? 1 : 0);
        for (size_t t = 0; t < helpers; t++)
            helpers_.emplace_back([this] {
                while (readOne()) {
                }
            });
    }

    ~OrderedReaders() {
        next_.store(count_);  // what nobody took yet stays unread
        for (std::thread& h : helpers_)
            h.join();
    }

    OrderedReaders(const OrderedReaders&) = delete;
    OrderedReaders& operator=(const OrderedReaders&) = delete;

    // Returns once every item of batch b has been read.
    void waitForBatch(size_t b) {
        while (left_[b].load() > 0) {
            if (readOne()) continue;
            std::unique_lock<std::mutex> hold(lock_);
            batchDone_.wait(hold, [&] { return left_[b].load() == 0; });
        }
    }

private:
    bool readOne() {
        const size_t i = next_++;
        if (i >= count_) return false;
        read_(i);
        if (left_[i / batch_].fetch_sub(1) == 1) {
            // Under the lock, so that a caller between its check and its wait does not miss it.
            std::lock_guard<std::mutex> hold(lock_);
            batchDone_.notify_all();
        }
        return true;
    }

    const size_t count_, batch_;
    std::unique_ptr<std::atomic<size_t>[]> left_;
    std::function<void(size_t)> read_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::condition_variable batchDone_;
    std::vector<std::thread> helpers_;
};

}  // namespace

ZUDatabase::~ZUDatabase() {
    stopLoad();
    endTagCopySweep();
    stopAdding_.store(true);
    {
        std::lock_guard<std::mutex> hold(workerLock_);
        workerStop_ = true;
    }
    workerWake_.notify_all();
    worker_.reset();
    AsyncOp* op = nullptr;
    while (asyncOps_.try_dequeue(op))
        delete op;
}

void ZUDatabase::startWorker() {
    std::call_once(workerStarted_, [this] {
        worker_ = std::make_unique<ZUThread>(ZUDB_asyncOps_thread_function, this, 0, -1, "asyncOpsDB");
    });
}

void ZUDatabase::announceOps() {
    {
        std::lock_guard<std::mutex> hold(workerLock_);
        opsQueued_ = true;
    }
    workerWake_.notify_one();
}

void ZUDatabase::asyncOpsWorkerLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(workerLock_);
            workerWake_.wait(hold, [this] { return opsQueued_ || workerStop_; });
            if (workerStop_) return;
            opsQueued_ = false;
            workerBusy_ = true;
        }
        asyncOpsThreadProc();
        requestSave();
        {
            std::lock_guard<std::mutex> hold(workerLock_);
            workerBusy_ = false;
        }
        workerIdle_.notify_all();
    }
}

void ZUDatabase::stopAdding() {
    stopAdding_.store(true);
    std::unique_lock<std::mutex> hold(workerLock_);
    workerIdle_.wait(hold, [this] { return !workerBusy_; });
}

// ---- which files the library takes ----------------------------------------------------------

bool ZUDatabase::isFileAccepted(const ZUString& path, int checkExists) {
    ZUString name = path.getName();
    // Compared exactly: a collation may treat other punctuation as equal to ".".
    if (!name.isEmpty() && name.units()[0] == u'.') return false;
    if (checkExists && !path.endsWith(ZUString("$")) && !FileExists(path)) return false;
    ZUString ext = lowerExt(path);
    if (ext == ZUString("zip")) return doesZipContainsCdg(path.toFileSystem().c_str());
    return isOneOf(ext, kAcceptedExtensions);
}

int ZUDatabase::getFileMediaTypeByName(const ZUString& path) {
    ZUString ext = lowerExt(path);
    if (isOneOf(ext, kVideoExtensions)) return 1;
    if (ext == ZUString("zip")) return 2;
    return 0;
}

int ZUDatabase::getFileMediaType(const ZUString& path) {
    if (const int byName = getFileMediaTypeByName(path)) return byName;
    ZUString ext = lowerExt(path);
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

// ---- whether a file plays ---------------------------------------------------------------------

namespace {

// The decoder's player id for the check: no player's.
constexpr int kProbePlayerId = 60;
// The sound starts once a frame of it decodes; the decoder reads on until one does or the file
// ends, so that damaged first frames alone do not make a file one without sound.
constexpr int kProbeFrames = 1;

}  // namespace

// The decoder every player tries for a sound file, used alone: a folder's files are checked on
// the reader threads side by side, and no player's decoders wait for them.
ZUString ZUDatabase::audioProblem(const ZUString& path) {
    // Most files show at a quick look whether their sound starts; the others are opened as a
    // player opens them, which also tells why they do not play.
    const ZUSoundStart look = soundStartOf(path);
    if (look == ZUSoundStart::kStarts) return ZUString();
    if (look == ZUSoundStart::kNoSound) return ZUString(kNothingDecoded);
    if (!FileIsRegular(path)) return ZUString(kNotOpened);
    ZUDecoderFFMpeg decoder(kProbePlayerId);
    ZUCodecBase::OpenStruct os;
    os.path = path;
    os.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
    if (!decoder.open(&os)) return ZUString(kNotOpened);
    const int channels = os.format.channels;
    int decoded = 0;
    if (channels > 0 && os.format.sampleRate > 0 && os.format.length > 0) {
        std::vector<int16_t> samples(static_cast<size_t>(kProbeFrames) * static_cast<size_t>(channels));
        decoded = decoder.getSamples(reinterpret_cast<char*>(samples.data()), kProbeFrames, 0);
    }
    decoder.close();
    return decoded > 0 ? ZUString() : ZUString(kNothingDecoded);
}

bool ZUDatabase::checksAudio(const TZUDatabaseTrack& t) {
    return t.mediaType == 0 && !pathNeedsNoFile(t.tags[TagFileName]);
}

// ---- queued -----------------------------------------------------------------------------------

void ZUDatabase::addFile(const ZUString& path, ZUList* list) {
    startWorker();
    asyncOps_.push(new AsyncOp{0, path, registryIdOf(list)});
    announceOps();
}

void ZUDatabase::addFolder(const ZUString& path, ZUList* list, bool withSubfolders) {
    startWorker();
    asyncOps_.push(new AsyncOp{withSubfolders ? 2 : 1, path, registryIdOf(list)});
    announceOps();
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

ZUDatabase::NothingNew ZUDatabase::nothingNew() const {
    return nothingNew_.load();
}

// A track listed by the path as given (before paths were cleaned) keeps that path.
ZUString ZUDatabase::pathToAdd(const ZUString& given) {
    return findTrackId(-1, given) >= 0 ? given : cleanPath(given);
}

void ZUDatabase::asyncOpsThreadProc() {
    AsyncOp* op = nullptr;
    AsyncOp* next = nullptr;  // taken from the queue, not yet run
    // Counted per run of the queue: the next run starts again from nothing.
    struct Finished {
        std::atomic<uint64_t>& progress;
        ~Finished() { progress.store(0); }
    } finished{addProgress_};
    auto take = [&](AsyncOp*& out) {
        out = next;
        next = nullptr;
        return out != nullptr || asyncOps_.try_dequeue(out);
    };
    while (take(op)) {
        std::unique_ptr<AsyncOp> owned(op);
        if (stopAdding_.load()) continue;
        if (op->kind == 2 || op->kind == 1) {
            addDirAsync(op->path, op->kind == 2, op->listId);
        } else {
            // Files queued one by one for one list (a playlist's songs) are added together, so
            // that the library is searched once for files it knows by other paths.
            std::vector<ZUString> paths{pathToAdd(op->path)};
            AsyncOp* more = nullptr;
            while (asyncOps_.try_dequeue(more)) {
                if (more->kind != 0 || more->listId != op->listId) {
                    next = more;  // runs next, in its turn
                    break;
                }
                paths.push_back(pathToAdd(more->path));
                delete more;
            }
            addProgressFound(static_cast<int>(paths.size()));
            addFilesAsync(paths, op->listId);
        }
        withRegisteredList(lists_, op->listId, [](ZUList* l) { l->callListChangedCallback(); });
    }
}

void ZUDatabase::setAddGate(const std::string& path) {
    if (path.empty() || addGateSet.load()) return;
    addGate = path;
    addGateSet.store(true, std::memory_order_release);
}

void ZUDatabase::setImportThreadCount(int count) {
    importThreadsChosen.store(std::max(0, count));
}

void ZUDatabase::setAddChecksSound(bool on) {
    addChecksSound.store(on);
}

void ZUDatabase::addFilesAsync(const std::vector<ZUString>& paths, uint64_t listId) {
    std::vector<AddedFile> files;
    for (const ZUString& path : paths) {
        if (!isFileAccepted(path, 0)) continue;
        files.emplace_back();
        files.back().path = path;
        files.back().id = findTrackId(-1, path);
    }
    identifyFiles(files);
    AddCounts counts;
    // Known files are read again only when they changed; their place in the order stays.
    OrderedReaders readers(files.size(), kAddBatch, importThreadCount(), [this, &files](size_t i) {
        const ZUFilesInHand::Hold reading(adding_, files[i].path.toStdString());
        readAddedFile(files[i]);
    });
    for (size_t from = 0, batch = 0; from < files.size(); from += kAddBatch, batch++) {
        // What is not stored yet stays out; the rows of what is stored are all appended.
        if (stopAdding_.load()) return;
        const size_t to = std::min(files.size(), from + kAddBatch);
        if (batch > 0) waitAtAddGate(stopAdding_);
        if (stopAdding_.load()) return;
        readers.waitForBatch(batch);
        storeAndList(files, from, to, listId, counts);
        // The batch's files done at once (the high half of the progress word).
        addProgress_.fetch_add(static_cast<uint64_t>(to - from) << 32);
    }
    // Files the library does not take count as done too.
    addProgress_.fetch_add(static_cast<uint64_t>(paths.size() - files.size()) << 32);
    if (counts.added + counts.known == 0) return;
    ZULOG("files added to the library: %d new, %d known (%d of them read again), %d cannot be played", counts.added,
          counts.known, counts.readAgain, counts.unplayable);
    nothingNew_.store({nothingNew_.load().pass + 1, counts.added == 0 ? counts.known : 0, counts.readAgain});
}

void ZUDatabase::readAddedFile(AddedFile& file) {
    printAudioIfNeeded(file);
    if (file.sameAs >= 0 || (file.id >= 0 && !file.changed)) return;
    file.read = true;
    ZUTag tag;
    auto t = std::make_unique<TZUDatabaseTrack>();
    if (fillTrackDetails(file.path, t.get(), &tag)) {
        // A file read again for its mark's going plays: its caller just found so.
        if (checksAudio(*t) && addChecksSound.load(std::memory_order_relaxed) && !file.readAgain && !file.callerOpensIt)
            t->unreadable = audioProblem(file.path);
        if (!t->unreadable.isEmpty())
            ZULOG("the file '%s' cannot be played: %s", file.path.toStdString().c_str(),
                  t->unreadable.toStdString().c_str());
        file.record = std::move(t);
    } else if (file.id < 0) {
        ZULOG("cannot read the file '%s': not added", file.path.toStdString().c_str());
    } else {
        ZULOG("cannot read the changed file '%s': its track stays as it was", file.path.toStdString().c_str());
    }
}

void ZUDatabase::storeFilesLocked(std::vector<AddedFile>& files, size_t from, size_t to, std::vector<int>& changed) {
    for (size_t i = from; i < to; i++) {
        AddedFile& file = files[i];
        file.unplayable = file.record && !file.record->unreadable.isEmpty();
        if (file.id >= 0 && file.sameAs < 0 && file.stamped) {
            TZUDatabaseTrack* stored = getTrackIdDataUnsafe(file.id);
            const AudioChange change = stored ? audioChangeOf(*stored, file) : AudioChange::kSame;
            // The user's, of the song before; nor does a file that does not play (a broken download)
            // empty it.
            const bool keepsComment =
                change == AudioChange::kLength || change == AudioChange::kRecording || file.unplayable;
            if (stored && file.record && keepsComment && file.record->tags[TagComment].isEmpty())
                file.record->tags[TagComment] = stored->tags[TagComment];
            bool shown = stored && file.record && takeFileDetails(*stored, *file.record);
            if (shown) noteChange();
            // Also for a file that could not be read: it is not tried again until it changes once more.
            shown = (stored && takeStampLocked(*stored, file, change)) || shown;
            if (shown) changed.push_back(file.id);
        } else if (file.record && file.id < 0) {
            // Added meanwhile by another caller: that record stays the only one for the path.
            file.id = findIdByPathLocked(file.path);
            if (file.stamped) file.record->fileStamp = recordStamp(file.stamp);
            if (file.id < 0) file.id = addOrUpdateInternal(file.record.get(), true);
        }
        file.record.reset();
    }
}

// Stores the batch's records under one hold of the lock and appends the rows together.
void ZUDatabase::storeAndList(std::vector<AddedFile>& files, size_t from, size_t to, uint64_t listId,
                              AddCounts& counts) {
    std::vector<int> changed;
    if (std::any_of(files.begin() + from, files.begin() + to, [](const AddedFile& f) { return f.toStore(); })) {
        ZUExclusiveLock exclusive(lock_);
        storeFilesLocked(files, from, to, changed);
    }
    // The database lock is released before a list's is taken (lock order).
    for (int id : changed)
        lists_.markRowsAsDirty(id);
    std::vector<TZUListTrack> rows;
    for (size_t i = from; i < to; i++) {
        AddedFile& file = files[i];
        if (file.sameAs >= 0) file.id = files[file.sameAs].id;
        if (file.id < 0) continue;
        rows.push_back(newRow(file.id));
        const bool isNew = file.read && file.sameAs < 0 && !file.changed;
        counts.unplayable += file.unplayable ? 1 : 0;
        counts.added += isNew ? 1 : 0;
        counts.known += isNew ? 0 : 1;
        counts.readAgain += file.changed && file.read ? 1 : 0;
    }
    withRegisteredList(lists_, listId, [&rows](ZUList* l) { l->addLines(rows); });
}

// The files the library takes from a folder, its sub-folders' first (depth first) when
// recursing, in the order they are added; each counted as found at once, so that the progress
// grows while a large tree is listed. Linked folders are followed, but a folder is listed once
// (known by its device and inode): a link back up the tree, or two links to one folder, never
// list it again. Stops when asked.
void ZUDatabase::listFolder(const ZUString& folder, bool recurse, int depth, std::set<ZUFileId>& listed,
                            std::vector<ZUString>& files) {
    ZUFileId id;
    std::optional<ZUFilesInHand::Hold> listing(std::in_place, adding_, folder.toStdString());
    if (stopAdding_.load() || !getFileId(folder, &id) || !listed.insert(id).second) return;
    // The folder is read once, and each entry asked once whether it is a folder.
    std::vector<ZUString> folders, own;
    void* handle = nullptr;
    ZUString name;
    bool isDir = false;
    if (!findFirst(folder, ZUString("*"), &handle, &name, &isDir)) return;
    do {
        ZUString path = folder;
        path.appendSeparatorIfNeeded();
        path += name;
        if (isDir) {
            if (recurse && depth < kMaxFolderDepth) folders.push_back(std::move(path));
        } else if (ZUDatabase::isFileAccepted(path, 0)) {
            own.push_back(std::move(path));
            addProgressFound(1);
        }
    } while (!stopAdding_.load(std::memory_order_relaxed) && findNext(handle, &name, &isDir));
    findClose(handle);
    listing.reset();
    for (const ZUString& sub : folders)
        listFolder(sub, true, depth + 1, listed, files);
    files.insert(files.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
}

void ZUDatabase::removeStaleTagCopies() {
    std::call_once(sweepStarted_, [this] {
        sweep_ = std::thread([this] {
            setThreadName("tagCopySweep");
            removeStaleTagCopiesAsync();
        });
    });
}

void ZUDatabase::endTagCopySweep() {
    std::call_once(sweepStarted_, [] {});
    if (sweep_.joinable()) sweep_.join();
}

std::string ZUDatabase::tagCopySweepFolder() const {
    std::lock_guard<std::mutex> hold(sweepLock_);
    return sweepFolder_;
}

// Only the copies this program listed, in their folders: nothing else of the library's is read.
void ZUDatabase::removeStaleTagCopiesAsync() {
    const int removed = removeListedTagCopies(tagCopyCutoff(), [this](const std::string& folder) {
        std::lock_guard<std::mutex> hold(sweepLock_);
        sweepFolder_ = folder;
    });
    if (removed) ZULOG("removed %d unfinished tag copies that stopped saves left", removed);
}

// The whole tree is listed first, so that the files come in the order the user sees them.
void ZUDatabase::addDirAsync(const ZUString& folder, bool recurse, uint64_t listId) {
    std::vector<ZUString> files;
    std::set<ZUFileId> listed;
    listFolder(cleanPath(folder), recurse, 0, listed, files);
    addFilesAsync(files, listId);
}

// ---- at once ----------------------------------------------------------------------------------

void ZUDatabase::addFileNow(const ZUString& path, ZUList* list, bool callerOpensIt) {
    if (!isFileAccepted(path, 1)) return;
    int id = findTrackId(-1, path);
    takeFileNow(path, id, false, false, callerOpensIt);
    if (list && id >= 0) list->addLine(newRow(id), -1, true, true);
}
