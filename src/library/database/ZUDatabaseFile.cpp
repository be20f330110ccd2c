// The library file: every track record and every saved list in one XML file, written as
// text and read back with libxml2's streaming reader, attribute by attribute.

#include "library/database/ZUDatabase.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/common/ZUXml.h"
#include "library/database/ZULibraryFileSource.h"
#include "library/database/ZUList.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kMaxTextUnits = 4094;  // longer texts are cut, in memory too
constexpr size_t kMaxReadTextBytes = 8191;
// A file path that is no UTF-8 is written readably in "fnam" (U+FFFD for each odd byte), and
// byte for byte here: printable ASCII but "%" as it is, every other byte as "%" and two hex digits.
constexpr const char* kFileBytesAttribute = "fnam_bytes";
// The file the library last knew at the path, "inode:size:modification time in ns", and the
// print of its audio in hex; earlier builds skip both (and drop them on their save).
constexpr const char* kFileStampAttribute = "fstamp";
constexpr const char* kAudioPrintAttribute = "aprint";

// What an attribute of a track element fills.
enum Attr : int {
    kTag0 = 0,  // 0..11: the twelve tags
    kId = kTagFieldCount,
    kBpm,
    kBpmNone,
    kSuggestedBpm,
    kDurationMs,
    kDuration,
    kGain,
    kPitchKey,
    kEqLow,
    kEqMid,
    kEqHigh,
    kCurrentCue,
    kCueIn,
    kCueOut,
    kCueInUser,
    kCueOutUser,
    kSize,
    kHighlightId,
    kHighlightColor,
    kMediaType,
    kOfflineStatus,
    kImageAddress,
    kLinkedFile,
    kIsNew,
    kExplicit,
    kStripe,
    kRating,
    kPlayCount,
    kBitRate,
    kBitDepth,
    kSampleRate,
    kChannels,
    kTimeAdded,
    kTimePlayed,
    kFileBytes,
    kFileStamp,
    kAudioPrint,
    kUnreadable,
    kLostMs,
    kCue0 = 100,     // 100..115: "cue1".."cue16"
    kLoopIn0 = 200,  // 200..207: "loop1_in".."loop8_in"
    kLoopOut0 = 300,
    kGenre0 = 400,  // 400..402: "gnr1".."gnr3"
};

const std::unordered_map<std::string_view, int>& attributeCodes() {
    static const std::unordered_map<std::string_view, int> codes = [] {
        static std::vector<std::string> names;  // storage for the numbered names
        names.reserve(64);
        std::unordered_map<std::string_view, int> m = {
            {"id", kId},
            {"bpm", kBpm},
            {"bpm_none", kBpmNone},
            {"suggested_bpm", kSuggestedBpm},
            {"duration_ms", kDurationMs},
            {"duration", kDuration},
            {"pgain", kGain},
            {"pitch_key", kPitchKey},
            {"eql", kEqLow},
            {"eqm", kEqMid},
            {"eqh", kEqHigh},
            {"currentcue", kCurrentCue},
            {"cue_in", kCueIn},
            {"cue_out", kCueOut},
            {"cue_in_user", kCueInUser},
            {"cue_out_user", kCueOutUser},
            {"size", kSize},
            {"hid", kHighlightId},
            {"highlightColor", kHighlightColor},
            {"mediatype", kMediaType},
            {"ostatus", kOfflineStatus},
            {"imgurl", kImageAddress},
            {"linkedfile", kLinkedFile},
            {"isnew", kIsNew},
            {"explicit", kExplicit},
            {"stripe", kStripe},
            {"rating", kRating},
            {"playCount", kPlayCount},
            {"bitRate", kBitRate},
            {"bitDepth", kBitDepth},
            {"sr", kSampleRate},
            {"ch", kChannels},
            {"dtAdded", kTimeAdded},
            {"dtPlayed", kTimePlayed},
            {kFileBytesAttribute, kFileBytes},
            {kFileStampAttribute, kFileStamp},
            {kAudioPrintAttribute, kAudioPrint},
            {"unreadable", kUnreadable},
            {"lost_ms", kLostMs},
        };
        for (int i = 0; i < kTagFieldCount; i++)
            m.emplace(CTagIDs[i], kTag0 + i);
        for (int i = 0; i < 16; i++)
            names.push_back("cue" + std::to_string(i + 1));
        for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
            names.push_back("loop" + std::to_string(i + 1) + "_in");
            names.push_back("loop" + std::to_string(i + 1) + "_out");
        }
        for (int i = 0; i < 3; i++)
            names.push_back("gnr" + std::to_string(i + 1));
        size_t n = 0;
        for (int i = 0; i < 16; i++)
            m.emplace(names[n++], kCue0 + i);
        for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
            m.emplace(names[n++], kLoopIn0 + i);
            m.emplace(names[n++], kLoopOut0 + i);
        }
        for (int i = 0; i < 3; i++)
            m.emplace(names[n++], kGenre0 + i);
        return m;
    }();
    return codes;
}

int attributeCode(const char* name) {
    const auto& codes = attributeCodes();
    auto it = codes.find(name);
    return it == codes.end() ? -1 : it->second;
}

}  // namespace

// The reader hands out an attribute's name as the same interned string at every element, so
// a name is looked up by its text once and then found by its address (checked against a
// copy of the text, so a reused address is never mistaken).
class ZUDatabase::AttributeCodes {
public:
    int code(const char* name) {
        const size_t start = (reinterpret_cast<uintptr_t>(name) >> 3) % kSlots;
        for (size_t i = 0; i < kSlots; i++) {
            Entry& e = entries_[(start + i) % kSlots];
            if (!e.address) {
                const int found = attributeCode(name);
                if (used_ < kSlots - 1) {  // one slot stays empty, which ends every search
                    e = Entry{name, name, found};
                    used_++;
                }
                return found;
            }
            if (e.address == name && e.name == name) return e.code;
        }
        return attributeCode(name);
    }

private:
    struct Entry {
        const char* address = nullptr;
        std::string name;
        int code = -1;
    };
    static constexpr size_t kSlots = 128;
    std::array<Entry, kSlots> entries_;
    size_t used_ = 0;
};

namespace {

std::atomic<int> loadHelperMode{-1};

// A helper only pays while a core is free for it: on a busy machine handing records from
// core to core costs more than it saves, and the reader stores them itself.
bool loadHelperPays() {
    const int mode = loadHelperMode.load();
    if (mode >= 0) return mode == 1;
    const unsigned cores = std::thread::hardware_concurrency();
    double load = 0;
    return cores >= 2 && getloadavg(&load, 1) == 1 && load <= cores - 1;
}

}  // namespace

void ZUDatabase::setLoadHelper(int mode) {
    loadHelperMode.store(mode);
}

namespace {

// Written before a load thread starts, which is what orders it before the thread's reads.
std::string readGate;

void waitAtReadGate(const std::atomic<bool>& stop) {
    constexpr auto kGatePoll = std::chrono::milliseconds(10);
    while (!readGate.empty() && !stop.load() && access(readGate.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(kGatePoll);
}

}  // namespace

void ZUDatabase::setReadGate(const std::string& path) {
    readGate = path;
}

// Stores the records the reader makes on a thread of its own, in the file's order, so that
// reading the next records overlaps storing the last ones (and first touching the memory
// they take). The reading thread holds the library exclusively meanwhile, for both; finish()
// returns once every record handed over is stored.
class ZUDatabase::RecordStorer {
public:
    explicit RecordStorer(ZUDatabase& db) : db_(db), helper_(loadHelperPays()) {}
    ~RecordStorer() { finish(); }
    RecordStorer(const RecordStorer&) = delete;
    RecordStorer& operator=(const RecordStorer&) = delete;

    void add(TZUDatabaseTrack&& record, int id) {
        if (!helper_) {
            db_.storeReadRecordLocked(record, id);
            return;
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        batch_.push_back(Read{std::move(record), id});
        if (batch_.size() == kBatch) handOver();
    }

    void finish() {
        if (!thread_.joinable()) return;
        handOver();
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
        done_ = false;
    }

private:
    struct Read {
        TZUDatabaseTrack record;
        int id;
    };
    static constexpr size_t kBatch = 256;
    static constexpr size_t kMaxWaiting = 8;  // batches read ahead: bounds the memory

    // Batches go round: a fresh one each time would take (and fault in) new memory.
    void handOver() {
        if (batch_.empty()) return;
        std::vector<Read> next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            room_.wait(guard, [this] { return waiting_.size() < kMaxWaiting; });
            waiting_.push_back(std::move(batch_));
            if (!spare_.empty()) {
                next = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        ready_.notify_one();
        batch_ = std::move(next);
        batch_.reserve(kBatch);
    }

    void run() {
        setThreadName("libraryLoad");
        std::vector<Read> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                ready_.wait(guard, [this] { return !waiting_.empty() || done_; });
                if (waiting_.empty()) return;
                batch = std::move(waiting_.front());
                waiting_.pop_front();
            }
            room_.notify_one();
            // Under the reading thread's hold of the library, which ends only after finish().
            for (Read& r : batch)
                db_.storeReadRecordLocked(r.record, r.id);
            batch.clear();
            std::lock_guard<std::mutex> guard(lock_);
            spare_.push_back(std::move(batch));
        }
    }

    ZUDatabase& db_;
    const bool helper_;
    std::vector<Read> batch_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<Read>> waiting_;
    std::vector<std::vector<Read>> spare_;
    bool done_ = false;
    std::thread thread_;
};

namespace {

int readInt(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

int64_t readInt64(const char* text) {
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

// "duration" is in seconds; a length whose milliseconds do not fit is unknown (-1).
int lengthFromSeconds(int seconds) {
    if (seconds <= 0) return seconds;
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return ms > INT_MAX ? -1 : static_cast<int>(ms);
}

float readFloat(const char* text) {
    return static_cast<float>(parseRealC(text));
}

// "inode:size:ns", all three whole; anything else is no stamp.
TZUFileStamp readStampText(const char* text) {
    TZUFileStamp stamp;
    char* end = nullptr;
    errno = 0;
    const unsigned long long inode = std::strtoull(text, &end, 10);
    if (end == text || *end != ':') return stamp;
    const char* sizeText = end + 1;
    const long long size = std::strtoll(sizeText, &end, 10);
    if (end == sizeText || *end != ':' || size < 0) return stamp;
    const char* timeText = end + 1;
    const long long modified = std::strtoll(timeText, &end, 10);
    if (end == timeText || *end != '\0' || errno != 0) return stamp;
    stamp.inode = inode;
    stamp.size = size;
    stamp.modifiedNs = modified;
    return stamp;
}

uint64_t readHex64(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 16);
    return end == text || *end != '\0' || errno != 0 ? 0 : value;
}

bool readBool(const char* text) {
    for (const char* word : {"OK", "YES", "Y", "TRUE", "1"})
        if (strcasecmp(text, word) == 0) return true;
    return false;
}

ZUString readText(const char* text) {
    size_t length = std::strlen(text);
    if (length <= kMaxReadTextBytes) return ZUString(text);
    size_t end = kMaxReadTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return ZUString(std::string(text, end).c_str());
}

const char* name(xmlTextReaderPtr reader) {
    return reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
}

bool isElement(xmlTextReaderPtr reader, const char* element, int depth) {
    return xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(reader) == depth &&
           std::strcmp(name(reader), element) == 0;
}

bool isEndElement(xmlTextReaderPtr reader, const char* element, int depth) {
    return xmlTextReaderNodeType(reader) == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == depth &&
           std::strcmp(name(reader), element) == 0;
}

// Escapes UTF-8 text for an attribute value, whatever its length.
class XmlEscaper {
public:
    const char* operator()(const std::string& utf8) {
        buffer_.resize(utf8.size() * 6 + 1);
        EscapeStrForXML(utf8.c_str(), buffer_.data());
        return buffer_.data();
    }

private:
    std::vector<char> buffer_;
};

// Takes the text as written: cut to its first 4094 units, in the record too.
const char* textForFile(ZUString& text, XmlEscaper& escape) {
    if (text.len() > kMaxTextUnits) text.truncate(kMaxTextUnits);
    return escape(text.toStdString());
}

}  // namespace

// ---- damaged files -----------------------------------------------------------------------------

namespace {

bool samePath(const ZUString& a, const ZUString& b) {
    if (a == b) return true;
    struct stat x, y;
    return stat(a.toStdString().c_str(), &x) == 0 && stat(b.toStdString().c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

}  // namespace

void ZUDatabase::noteDamagedLoad(const ZUString& path, int tracks, int lists) {
    if (!FileHasContentToLose(path)) return;
    ZUString copy = KeepDamagedCopy(path);
    if (copy.isEmpty()) {
        ZULOG(
            "error: library file '%s' is damaged (%d tracks, %d lists read) and no copy could be written; it "
            "will not be saved over",
            path.toStdString().c_str(), tracks, lists);
    } else {
        ZULOG("error: library file '%s' is damaged (%d tracks, %d lists read); a copy is kept in '%s'",
              path.toStdString().c_str(), tracks, lists, copy.toStdString().c_str());
    }
    ZUExclusiveLock exclusive(lock_);
    damaged_ = DamagedLoad{true, copy, tracks, lists, ZUString()};
    damagedPath_ = copy.isEmpty() ? path : ZUString();
}

void ZUDatabase::copyDamagedFileBeforeSaving(const ZUString& path) {
    ZUString damaged;
    {
        ZUSharedLock shared(lock_);
        damaged = damagedPath_;
    }
    if (damaged.isEmpty() || !samePath(path, damaged)) return;
    // The copy may succeed now (room was made on the disk meanwhile). Without one the file stays
    // held: the atomic save refuses to replace it and records why, so that whoever saved (the
    // close's question, the running saver) tells the user.
    ZUString copy = KeepDamagedCopy(damaged);
    if (copy.isEmpty()) return;
    ZULOG("a copy of the damaged library file '%s' is kept in '%s'", damaged.toStdString().c_str(),
          copy.toStdString().c_str());
    ZUExclusiveLock exclusive(lock_);
    damaged_.copyPath = copy;
    damagedPath_ = ZUString();
}

bool ZUDatabase::foundNoFileWhenRead(const ZUString& path) {
    ZUString notAFile;
    {
        ZUSharedLock shared(lock_);
        notAFile = damaged_.notAFile;
    }
    return !notAFile.isEmpty() && samePath(path, notAFile);
}

ZUDatabase::DamagedLoad ZUDatabase::damagedLoad() {
    ZUSharedLock shared(lock_);
    return damaged_;
}

ZUString ZUDatabase::damagedLoadMessage() {
    DamagedLoad d = damagedLoad();
    ZUString text;
    if (!d.notAFile.isEmpty()) {
        text.printf(
            "The library file \"%s\" is not a regular file: it was not read, and the library will not be saved "
            "over it.",
            d.notAFile);
        return text;
    }
    if (!d.damaged) return text;
    if (d.copyPath.isEmpty()) {
        text.printf(
            "The library file is damaged: only %d tracks and %d lists could be read. No copy of it could be "
            "written, so the library will not be saved over it.",
            d.tracks, d.lists);
    } else {
        text.printf(
            "The library file is damaged: only %d tracks and %d lists could be read. The whole file is kept in "
            "\"%s\".",
            d.tracks, d.lists, d.copyPath);
    }
    return text;
}

// ---- loading ---------------------------------------------------------------------------------

// Where the reader is in the file; the load thread's alone.
struct ZUDatabase::FileWalk {
    explicit FileWalk(LoadJob& running) : job(running) {}
    LoadJob& job;
    AttributeCodes attributes;
    RecordStorer* storer = nullptr;
    bool inDatabase = false;
    bool inTracks = false;
    bool tracksDone = false;
    bool inLists = false;
    bool listsDone = false;
    bool stopped = false;
    ZULibraryFileSource* source = nullptr;
    int tracks = 0;
    int lists = 0;
};

bool ZUDatabase::load(const ZUString& path, CreateListFunc createList, void* user) {
    startLoad(path);
    return finishLoad(createList, user);
}

void ZUDatabase::startLoad(const ZUString& path, std::function<void()> read) {
    stopLoad();
    loadJob_.reset();
    auto job = std::make_unique<LoadJob>();
    job->path = path;
    job->read = std::move(read);
    loadProgress_.store(0.0f);
    std::promise<void> held;
    std::future<void> holding = held.get_future();
    LoadJob* running = job.get();
    job->thread = std::thread([this, running, &held] { loadNewInternal(*running, [&held] { held.set_value(); }); });
    holding.wait();
    loadJob_ = std::move(job);
}

bool ZUDatabase::loadRead() const {
    return !loadJob_ || loadJob_->ended.load();
}

void ZUDatabase::stopLoad() {
    if (!loadJob_) return;
    loadJob_->stop.store(true);
    if (loadJob_->thread.joinable()) loadJob_->thread.join();
}

bool ZUDatabase::finishLoad(CreateListFunc createList, void* user) {
    std::unique_ptr<LoadJob> job = std::move(loadJob_);
    if (!job) return false;
    if (job->thread.joinable()) job->thread.join();
    if (job->stop.load()) return false;
    for (SavedList& list : job->lists)
        makeSavedList(list, createList, user);
    return job->whole;
}

float ZUDatabase::loadProgress() const {
    return loadProgress_.load(std::memory_order_relaxed);
}

void ZUDatabase::loadNewInternal(LoadJob& job, const std::function<void()>& holding) {
    setThreadName("libraryLoad");
    const ZUString& path = job.path;
    const std::string file = path.toStdString();
    FileWalk walk(job);
    // Outlives the reader, which reads through it.
    ZULibraryFileSource source;
    auto opened = ZULibraryFileSource::Opened::Missing;
    xmlTextReaderPtr reader = nullptr;
    bool exists = false;
    int status = 0;
    {
        ZUExclusiveLock exclusive(lock_);
        holding();
        highestIdRead_ = -1;
        ZULOG("start reading db (db is at '%s')", file.c_str());
        // Saves killed mid-way leave their temporary files, often as large as the library.
        if (int stale = removeStaleTemporaries(path))
            ZULOG("removed %d unfinished temporary files of '%s'", stale, file.c_str());
        opened = source.open(file, &job.stop);
        exists = opened != ZULibraryFileSource::Opened::Missing;
        walk.source = &source;
        if (opened == ZULibraryFileSource::Opened::Ok)
            reader = xmlReaderForIO(&ZULibraryFileSource::read, &ZULibraryFileSource::close, &source, file.c_str(),
                                    nullptr, kZUXmlParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (reader) {
            RecordStorer storer(*this);
            walk.storer = &storer;
            status = walkFile(reader, walk, true);
            storer.finish();
            walk.storer = nullptr;
        }
        // Also after damage: tracks added later must never take the id of a loaded one.
        if (lastId_ < highestIdRead_) lastId_ = highestIdRead_;
    }
    // The lists only need the reader: the library is free again.
    if (reader && status == 1 && !walk.stopped) status = walkFile(reader, walk, false);
    if (reader) xmlFreeTextReader(reader);
    if (walk.stopped) {
        ZULOG("reading db stopped (%d tracks, %d lists read)", walk.tracks, walk.lists);
    } else if (opened == ZULibraryFileSource::Opened::NotAFile) {
        ZULOG("error: library file '%s' is not a regular file: it is not read, and the library is not saved over it",
              file.c_str());
        ZUExclusiveLock exclusive(lock_);
        damaged_ = DamagedLoad{};
        damaged_.notAFile = path;
    } else if (exists && !reader) {
        ZULOG("error: cannot open xml reader");
        noteDamagedLoad(path, 0, 0);
    } else if (reader && status != 0) {
        ZULOG("error: failed to parse XML");
        noteDamagedLoad(path, walk.tracks, walk.lists);
    } else if (reader) {
        ZULOG("finish reading db (%d tracks, %d lists)[2]", walk.tracks, walk.lists);
        job.whole = true;
    }
    loadProgress_.store(-1.0f);
    job.ended.store(true);
    if (job.read) job.read();
}

int ZUDatabase::walkFile(void* readerPtr, FileWalk& walk, bool afterTracks) {
    auto reader = static_cast<xmlTextReaderPtr>(readerPtr);
    constexpr int kProgressEvery = 1024;
    int status;
    int elements = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        if (walk.job.stop.load(std::memory_order_relaxed)) break;
        int type = xmlTextReaderNodeType(reader);
        if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT) continue;
        if (++elements % kProgressEvery == 0 && walk.source->size() > 0)
            loadProgress_.store(
                std::min(1.0f, static_cast<float>(walk.source->consumed()) / static_cast<float>(walk.source->size())),
                std::memory_order_relaxed);
        if (!walk.inDatabase) {
            walk.inDatabase = isElement(reader, "database", 0) && !xmlTextReaderIsEmptyElement(reader);
        } else if (walk.inTracks) {
            if (isElement(reader, "track", 2)) {
                if (!walk.storer) return -1;  // a second walk never meets tracks
                waitAtReadGate(walk.job.stop);
                processXmlTrackNewInternal(reader, walk.attributes, *walk.storer);
                walk.tracks++;
            } else if (isEndElement(reader, "tracks", 1)) {
                walk.inTracks = false;
                walk.tracksDone = true;
                if (afterTracks) return status;
            }
        } else if (walk.inLists) {
            if (isElement(reader, "list", 2)) {
                bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
                walk.lists++;
                walk.job.lists.emplace_back();
                if ((status = processXmlListNewInternal(reader, empty, walk.job.lists.back(), walk.job.stop)) != 1)
                    break;
            } else if (isEndElement(reader, "lists", 1)) {
                walk.inLists = false;
                walk.listsDone = true;
            }
        } else if (!walk.tracksDone && isElement(reader, "tracks", 1)) {
            walk.inTracks = !xmlTextReaderIsEmptyElement(reader);
        } else if (!walk.listsDone && isElement(reader, "lists", 1)) {
            walk.inLists = !xmlTextReaderIsEmptyElement(reader);
        }
    }
    // Also when the source ended the reading: what was read is then only part of the file.
    if (walk.job.stop.load()) walk.stopped = true;
    return status;
}

void ZUDatabase::processXmlTrackNewInternal(void* readerPtr, AttributeCodes& attributes, RecordStorer& storer) {
    auto reader = static_cast<xmlTextReaderPtr>(readerPtr);
    TZUDatabaseTrack t;
    resetTrack(&t, true);
    // Absent attributes give these.
    t.size = -1;
    t.bitRate = t.bitDepth = t.sampleRate = t.channels = -1;
    t.keyIndex = -1;
    t.mediaType = 0;
    t.timeAdded = static_cast<int64_t>(std::time(nullptr));
    int id = -1;
    int durationMs = -1;
    int durationSeconds = -1;
    std::string fileBytes;

    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const int code = attributes.code(name(reader));
        if (code < 0) continue;
        const char* v = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
        if (!v) continue;
        if (code >= kGenre0) {
            t.genreIds[code - kGenre0] = readInt(v);
        } else if (code >= kLoopOut0) {
            t.savedLoops[code - kLoopOut0][1] = readInt(v);
        } else if (code >= kLoopIn0) {
            t.savedLoops[code - kLoopIn0][0] = readInt(v);
        } else if (code >= kCue0) {
            // Files have always left a cue that is not set out (and never written one at 0), so
            // an explicit 0 is a cue at the track's start.
            const int cue = readInt(v);
            t.cuePoints[code - kCue0] = cue < 0 ? TZUDatabaseTrack::kNoCue : cue;
        } else if (code < kTagFieldCount) {
            t.tags[code] = readText(v);
        } else {
            switch (code) {
                case kId:
                    id = readInt(v);
                    break;
                case kBpm:
                    t.tempo = readFloat(v);
                    break;
                case kBpmNone:
                    t.tempoNotFound = readBool(v);
                    break;
                case kSuggestedBpm:
                    t.suggestedTempo = readFloat(v);
                    break;
                case kDurationMs:
                    durationMs = readInt(v);
                    break;
                case kDuration:
                    durationSeconds = readInt(v);
                    break;
                case kGain:
                    t.gain = readFloat(v);
                    t.gainValid = true;
                    break;
                case kPitchKey:
                    t.keyIndex = readInt(v);
                    break;
                case kEqLow:
                    t.equaliser[0] = readFloat(v);
                    break;
                case kEqMid:
                    t.equaliser[1] = readFloat(v);
                    break;
                case kEqHigh:
                    t.equaliser[2] = readFloat(v);
                    break;
                case kCurrentCue: {
                    int cue = readInt(v);
                    t.currentCue = cue >= 1 && cue <= 20 ? cue - 1 : 0;
                    break;
                }
                case kCueIn: {
                    int cue = readInt(v);
                    t.cuePoints[TZUDatabaseTrack::kCueIn] = cue < 0 ? 0 : cue;
                    break;
                }
                case kCueOut:
                    t.cuePoints[TZUDatabaseTrack::kCueOut] = readInt(v);
                    break;
                case kCueInUser:
                    t.cueInSetByUser = readBool(v);
                    break;
                case kCueOutUser:
                    t.cueOutSetByUser = readBool(v);
                    break;
                case kSize:
                    t.size = readInt(v);
                    break;
                case kHighlightId:
                    t.highlightId = readInt(v);
                    break;
                case kHighlightColor: {
                    ZUColorFloat c = decodeColorStr2(v);
                    t.highlightColor[0] = c.r;
                    t.highlightColor[1] = c.g;
                    t.highlightColor[2] = c.b;
                    t.highlightColor[3] = 1;
                    t.highlightColorSet = true;
                    break;
                }
                case kMediaType: {
                    int type = readInt(v);
                    t.mediaType = type < 0 ? 0 : type;
                    break;
                }
                case kOfflineStatus: {
                    int status = readInt(v);
                    t.offlineStatus = status < 0 ? 0 : status > kOfflineStatusLast ? kOfflineStreamedOnly : status;
                    break;
                }
                case kImageAddress:
                    t.imageAddress = readText(v);
                    break;
                case kLinkedFile:
                    t.linkedFile = readText(v);
                    break;
                case kIsNew:
                    t.isNew = readBool(v);
                    break;
                case kExplicit:
                    t.isExplicit = readBool(v);
                    break;
                case kStripe: {
                    // Only a name of the library's own form ever becomes a path.
                    ZUString stripe = readText(v);
                    if (isStripeName(stripe)) t.stripeName = stripe;
                    break;
                }
                case kRating:
                    t.rating = readFloat(v);
                    break;
                case kPlayCount: {
                    int count = readInt(v);
                    t.playCount = count < 0 ? 0 : count;
                    break;
                }
                case kBitRate:
                    t.bitRate = readInt(v);
                    break;
                case kBitDepth:
                    t.bitDepth = readInt(v);
                    break;
                case kSampleRate:
                    t.sampleRate = readInt(v);
                    break;
                case kChannels:
                    t.channels = readInt(v);
                    break;
                case kTimeAdded:
                    t.timeAdded = readInt64(v);
                    break;
                case kTimePlayed:
                    t.timePlayed = readInt64(v);
                    break;
                case kFileBytes:
                    fileBytes = v;
                    break;
                case kFileStamp: {
                    const uint64_t print = t.fileStamp.audioPrint;
                    t.fileStamp = readStampText(v);
                    t.fileStamp.audioPrint = print;
                    break;
                }
                case kAudioPrint:
                    t.fileStamp.audioPrint = readHex64(v);
                    break;
                case kUnreadable:
                    t.unreadable = readText(v);
                    break;
                case kLostMs:
                    t.lostMs = std::max(0, readInt(v));
                    break;
                default:
                    break;
            }
        }
    }
    xmlTextReaderMoveToElement(reader);
    // The path's own bytes win over its readable form, whichever came first.
    if (!fileBytes.empty()) {
        ZUString path = ZUString::fromEscapedFileSystem(fileBytes.c_str());
        if (path.len() <= kMaxTextUnits) t.tags[TagFileName] = std::move(path);
    }

    t.lengthMs = durationMs;
    if (durationMs < 1) t.lengthMs = lengthFromSeconds(durationSeconds);
    storer.add(std::move(t), id);
}

void ZUDatabase::storeReadRecordLocked(TZUDatabaseTrack& t, int id) {
    // An id at or below the last one handed out, or one already read, is renumbered:
    // a record is never overwritten by another of the same file. So is one that would
    // leave no room for the ids of tracks added later.
    if (id <= lastId_ || id > kHighestKeptId || byId_.count(id)) {
        if (lastId_ == INT_MAX) {
            ZULOG("error: no track id left for a track of the library file");
            return;
        }
        id = lastId_ + 1;
        lastId_ = id;
    }
    if (id > highestIdRead_) highestIdRead_ = id;
    t.id = id;
    addOrUpdateInternal(&t, true);
}

namespace {

// One row of a saved list, its attributes in any order.
TZUListTrack readListItem(xmlTextReaderPtr reader) {
    TZUListTrack row;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const char* n = name(reader);
        const char* v = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
        if (!v) continue;
        if (std::strcmp(n, "id") == 0) {
            row.trackId = readInt(v);
        } else if (std::strcmp(n, "ins") == 0) {
            row.selected = readBool(v);
        } else if (std::strcmp(n, "added") == 0) {
            // Read as text is read: cut first.
            row.timeAdded =
                std::strlen(v) <= kMaxReadTextBytes ? readInt64(v) : readInt64(readText(v).toStdString().c_str());
        }
    }
    xmlTextReaderMoveToElement(reader);
    return row;
}

}  // namespace

int ZUDatabase::processXmlListNewInternal(void* readerPtr, bool isEmpty, SavedList& list,
                                          const std::atomic<bool>& stop) {
    auto reader = static_cast<xmlTextReaderPtr>(readerPtr);
    list.name = decodeNewStrNode2(reader, "name");
    list.type = decodeNewIntNode(reader, "type");
    list.subtype = decodeNewIntNode(reader, "subtype");
    list.cursor = decodeNewIntNode(reader, "cursor");
    xmlTextReaderMoveToElement(reader);
    int status = 1;
    if (isEmpty) return status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        if (stop.load(std::memory_order_relaxed) || isEndElement(reader, "list", 2)) break;
        if (isElement(reader, "item", 3)) list.rows.push_back(readListItem(reader));
    }
    return status;
}

void ZUDatabase::makeSavedList(SavedList& saved, CreateListFunc createList, void* user) {
    ZUList* list = createList ? createList(saved.name, saved.type, saved.subtype, user) : nullptr;
    if (!list) return;
    {
        ZUExclusiveLock exclusive(list->lock_);
        list->savedOrder_.clear();
    }
    // Appended in one step: a saved list may hold the whole library.
    const size_t taken = list->addLines(saved.rows);
    // The library's own list holds each track once; repeated rows an earlier version left in
    // it name tracks it already shows, and no record goes with them.
    if (taken < saved.rows.size())
        ZULOG("list '%s': %d repeated rows of its tracks left out", saved.name.toStdString().c_str(),
              static_cast<int>(saved.rows.size() - taken));
    list->setMainCursor(saved.cursor, true, true);
    list->callListChangedCallback();
}

// ---- saving ----------------------------------------------------------------------------------

bool ZUDatabase::save(const ZUString& path, bool withLists) {
    std::lock_guard<std::mutex> oneSave(saveLock_);
    struct stat info;
    // A pipe, a device or a folder at the file's place is the user's; the library never
    // replaces it. One that was there when the library was read was said then: logged only.
    if (stat(path.toStdString().c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (foundNoFileWhenRead(path)) {
            ZULOG("error: not saving the library over '%s': it is not a regular file", path.toStdString().c_str());
            return false;
        }
        // One put there since leaves the library unsaved: the stream refuses it and records why,
        // so that the running save says it and the close asks, before the text is made for it.
        ZUAtomicFileStream refused;
        if (!refused.open(path)) return false;
        refused.discard();  // a file again by now: saved below
    }
    copyDamagedFileBeforeSaving(path);
    std::ostringstream text;
    writeXmlHeaderUTF8(text);
    text << "<database version=\"1\">\n";
    const std::vector<SavedList> lists = savedLists();
    {
        // Held exclusively: a text too long for the file is cut in the record too.
        ZUExclusiveLock exclusive(lock_);
        writeTracksLocked(text, lists);
    }
    if (withLists) writeLists(text, lists);
    text << "</database>\n";
    // The user's whole collection, with where every file lies: for the user's eyes alone.
    if (!writeFileAtomically(path, text.str(), true)) {
        ZULOG("error saving db to '%s'", path.toStdString().c_str());
        return false;
    }
    ZULOG("db written OK");
    return true;
}

namespace {
bool isServiceTrack(const TZUDatabaseTrack& t) {
    return t.tags[TagFileName].toStdString().rfind("pulselocker://", 0) == 0;
}

// What the user or the program made of a service track that the service cannot tell again.
bool heldBeyondTheService(const TZUDatabaseTrack& t) {
    if (t.offlineStatus != kOfflineLocalFile && t.offlineStatus != kOfflineStreamedOnly) return true;  // locker
    if (t.playCount > 0 || t.timePlayed > 0 || t.playedSinceStartup) return true;                      // been on a deck
    if (t.rating > 0 || t.highlightId >= 0 || t.highlightColorSet) return true;
    if (t.cueInSetByUser || t.cueOutSetByUser) return true;
    for (int i = 0; i < 16; i++)
        if (t.cuePoints[i] >= 0) return true;
    for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++)
        if (t.savedLoops[i][0] > 0) return true;
    return false;
}
}  // namespace

std::vector<ZUDatabase::SavedList> ZUDatabase::savedLists() {
    std::vector<SavedList> saved;
    lists_.forEach([&](ZUList* list) {
        if (!list->isSavedInDatabase()) return;
        // Read only: a save leaves filters, selections and cursors as they are.
        ZUSharedLock shared(list->lock_);
        SavedList entry;
        entry.name = list->name_;
        entry.type = list->type_;
        entry.subtype = list->subtype_;
        entry.cursor = list->rowsForSaveLocked(&entry.rows);
        saved.push_back(std::move(entry));
    });
    return saved;
}

void ZUDatabase::writeTracksLocked(std::ostream& out, const std::vector<SavedList>& lists) {
    XmlEscaper escape;
    std::unordered_set<int32_t> listed;
    for (const SavedList& list : lists)
        for (const TZUListTrack& row : list.rows)
            listed.insert(row.trackId);
    out << "<tracks>\n";
    records_.forEach([&](TZUDatabaseTrack& t) {
        if (isServiceTrack(t) && !listed.count(t.id) && !heldBeyondTheService(t)) return;
        out << "<track id=\"" << t.id << "\" ";
        for (int i = 0; i < kTagFieldCount; i++)
            if (!t.tags[i].isEmpty()) out << CTagIDs[i] << "=\"" << textForFile(t.tags[i], escape) << "\" ";
        if (t.tags[TagFileName].hasKeptBytes())
            out << kFileBytesAttribute << "=\"" << escape(t.tags[TagFileName].toEscapedFileSystem()) << "\" ";
        out << "bpm=\"" << t.tempo << "\" ";
        // A reader that does not know the attribute skips it and analyses the track again.
        if (t.tempoNotFound) out << "bpm_none=\"true\" ";
        if (t.suggestedTempo != -1) out << "suggested_bpm=\"" << t.suggestedTempo << "\" ";
        out << "duration_ms=\"" << t.lengthMs << "\" ";
        if (t.gainValid) out << "pgain=\"" << t.gain << "\" ";
        out << "pitch_key=\"" << t.keyIndex << "\" ";
        out << "eql=\"" << t.equaliser[0] << "\" eqm=\"" << t.equaliser[1] << "\" eqh=\"" << t.equaliser[2] << "\" ";
        out << "currentcue=\"" << t.currentCue + 1 << "\" ";
        for (int i = 0; i < 16; i++)
            if (t.cuePoints[i] >= 0) out << "cue" << i + 1 << "=\"" << t.cuePoints[i] << "\" ";
        out << "cue_in=\"" << t.cuePoints[TZUDatabaseTrack::kCueIn] << "\" ";
        out << "cue_out=\"" << t.cuePoints[TZUDatabaseTrack::kCueOut] << "\" ";
        if (t.cueInSetByUser) out << "cue_in_user=\"true\" ";
        if (t.cueOutSetByUser) out << "cue_out_user=\"true\" ";
        for (int i = 0; i < TZUDatabaseTrack::kSavedLoops; i++) {
            if (t.savedLoops[i][0] <= 0) continue;
            out << "loop" << i + 1 << "_in=\"" << t.savedLoops[i][0] << "\" ";
            out << "loop" << i + 1 << "_out=\"" << t.savedLoops[i][1] << "\" ";
        }
        out << "size=\"" << t.size << "\" ";
        for (int i = 0; i < 3; i++)
            if (t.genreIds[i] >= 0) out << "gnr" << i + 1 << "=\"" << t.genreIds[i] << "\" ";
        if (t.highlightId >= 0) out << "hid=\"" << t.highlightId << "\" ";
        if (t.highlightColorSet) {
            char color[16];
            encodeColorStr2(ZUColorFloat{t.highlightColor[0], t.highlightColor[1], t.highlightColor[2], 1}, color,
                            false);
            out << "highlightColor=\"" << color << "\" ";
        }
        if (t.mediaType >= 0) out << "mediatype=\"" << t.mediaType << "\" ";
        if (t.offlineStatus > 0) out << "ostatus=\"" << t.offlineStatus << "\" ";
        if (!t.imageAddress.isEmpty()) out << "imgurl=\"" << textForFile(t.imageAddress, escape) << "\" ";
        if (!t.linkedFile.isEmpty()) out << "linkedfile=\"" << textForFile(t.linkedFile, escape) << "\" ";
        out << "isnew=\"" << (t.isNew ? "true" : "false") << "\" ";
        out << "explicit=\"" << (t.isExplicit ? "true" : "false") << "\" ";
        if (!t.stripeName.isEmpty()) out << "stripe=\"" << textForFile(t.stripeName, escape) << "\" ";
        if (t.rating > 0) out << "rating=\"" << t.rating << "\" ";
        out << "playCount=\"" << t.playCount << "\" ";
        if (t.bitRate > 0) out << "bitRate=\"" << t.bitRate << "\" ";
        if (t.bitDepth > 0) out << "bitDepth=\"" << t.bitDepth << "\" ";
        if (t.sampleRate > 0) out << "sr=\"" << t.sampleRate << "\" ";
        if (t.channels > 0) out << "ch=\"" << t.channels << "\" ";
        out << "dtAdded=\"" << t.timeAdded << "\" ";
        out << "dtPlayed=\"" << t.timePlayed << "\" ";
        if (t.fileStamp.taken())
            out << kFileStampAttribute << "=\"" << t.fileStamp.inode << ":" << t.fileStamp.size << ":"
                << t.fileStamp.modifiedNs << "\" ";
        if (t.fileStamp.audioPrint != 0) {
            char print[24];
            std::snprintf(print, sizeof print, "%016llx", static_cast<unsigned long long>(t.fileStamp.audioPrint));
            out << kAudioPrintAttribute << "=\"" << print << "\" ";
        }
        // Builds before it skip the attribute: the track is then only found unplayable when loaded.
        if (!t.unreadable.isEmpty()) out << "unreadable=\"" << textForFile(t.unreadable, escape) << "\" ";
        // Builds before it skip it too: the track shows as whole until a load decodes it again.
        if (t.lostMs > 0) out << "lost_ms=\"" << t.lostMs << "\" ";
        out << "/>\n";
    });
    out << "</tracks>\n";
}

void ZUDatabase::writeLists(std::ostream& out, const std::vector<SavedList>& lists) {
    XmlEscaper escape;
    out << "<lists>\n";
    for (const SavedList& list : lists) {
        out << "  <list name=\"" << escape(list.name.toStdString()) << "\" type=\"" << list.type << "\" subtype=\""
            << list.subtype << "\" cursor=\"" << list.cursor << "\">\n";
        for (const TZUListTrack& row : list.rows) {
            out << "    <item id=\"" << row.trackId << "\"";
            if (row.selected) out << " ins=\"1\"";
            if (row.timeAdded > 0) out << " added=\"" << row.timeAdded << "\"";
            out << "/>\n";
        }
        out << "  </list>\n";
    }
    out << "</lists>\n";
}
