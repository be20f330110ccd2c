#include "library/batchanalysis/BatchAnalysisQueue.h"

#include "base/common/ZUDriveReads.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

std::atomic<ZUBatchAnalysisHost*> gHost{nullptr};
std::atomic<int> workerCountOverride{0};

bool preferenceOn(ZUBatchAnalysisHost* host, const char* key) {
    int value = 0;
    return host->getIntPreference(key, value) && value != 0;
}

// The stripe file exists and starts with the stripe format's version, 1.
bool stripeIsCurrent(const ZUString& stripesFolder, const TZUDatabaseTrack& t, bool& unreadable) {
    unreadable = false;
    if (t.stripeName.isEmpty() || t.stripeName.toStdString().size() < 3) return false;
    ZUString path;
    // The name comes from the library file: only a name of the stripe form becomes a path.
    if (!ZUDatabase::getStripePath(stripesFolder, t.stripeName, &path) || !FileIsRegular(path)) return false;
    std::ifstream in(path.toFileSystem(), std::ios::binary);
    if (!in) {
        unreadable = true;
        return true;
    }
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    return (b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24) == 1;
}

bool modificationTime(const ZUString& path, std::filesystem::file_time_type& modified) {
    std::error_code error;
    modified = std::filesystem::last_write_time(std::filesystem::path(path.toFileSystem()), error);
    return !error;
}

// A track whose file the library found it cannot decode, and which did not change since (a file
// that is gone keeps its mark).
bool knownUnreadable(const TZUDatabaseTrack& t, ZUDatabase* db) {
    return !t.unreadable.isEmpty() && !db->fileChangedSinceRead(t.id);
}

// marked: the library marks the file as not decoding. It is opened again at every request, as
// a file can be mended without changing (its access rights given back, a good copy put over it
// keeping its time).
// known: the caller has just read the file, which is not looked for again.
bool needsAnalysis(const ZUString& path, int& trackId, ZUDatabase* db, ZUBatchAnalysisHost* host,
                   bool* marked = nullptr, bool known = false) {
    if (!known && !FileExists(path) && !path.endsWith(ZUString("$"))) return false;
    TZUDatabaseTrack t;
    if (!db->getTrackIdOnlyIfFound(-1, path, &t)) return true;
    trackId = t.id;
    if (!t.unreadable.isEmpty()) {
        if (marked) *marked = true;
        return true;
    }
    const bool tempoKnown = t.tempo >= ZUDatabase::kLowestTempo && t.gainValid && !t.tags[TagTempo].isEmpty();
    const bool analysed = t.lengthMs > 0 && (tempoKnown || t.tempoNotFound);
    if (!analysed) return true;
    if (preferenceOn(host, "DetectMusicalKey") && (t.keyIndex <= 0 || t.tags[TagKey].isEmpty())) return true;
    bool unreadable;
    const bool current = stripeIsCurrent(host->stripesFolder(), t, unreadable);
    if (unreadable) return false;
    return !current;
}

// What a worker found of its file.
enum class Outcome {
    NotNeeded,        // analysed before, gone, or its analysis would end as before
    KnownUnreadable,  // the library marks it as not decoding, and it did not change since
    Analysed,         // results to store
    NothingToStore,   // analysed in vain (see the analyser's `unreadable`)
};

// A file on a worker, from its first look at the file to its analysis' end: the "analyze" thread
// reads no file itself, so a file whose drive does not answer holds its own worker only.
struct InFlight {
    ZUString path;
    std::string drive;
    ZUBatchAudioDetection* analyser = nullptr;
    bool withKey = false;
    bool knownTime = false;
    std::filesystem::file_time_type modified;
    std::future<Outcome> outcome;
};

int workerCount() {
    const int chosen = workerCountOverride.load();
    if (chosen > 0) return chosen;
    // All cores but one, so the decks and the drawing keep theirs; a machine of two cores or
    // fewer analyses one file at a time.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
}

// The mounts the pass's files are on, read once a pass: a drive is known by the path's text.
std::vector<std::string> currentMounts() {
    std::ifstream in(zuSystemPaths().mountInfo);
    std::stringstream text;
    text << in.rdbuf();
    return mountPointsOf(text.str());
}

}  // namespace

// The pass's workers. A file starts while fewer than `count` work, and always when nothing of its
// drive is on a worker: a drive that holds its files holds their workers, never the files of
// another drive. Whatever ends is stored first, in the order files end.
class ZUBatchAnalysisQueue::Workers {
public:
    Workers(ZUBatchAnalysisQueue& queue, ZUBatchAnalysisHost* host, int count)
        : queue_(queue), host_(host), count_(count), mounts_(currentMounts()) {}
    ~Workers() { cancel(); }

    int size() const { return static_cast<int>(inFlight_.size()); }
    std::string driveOf(const ZUString& path) const { return mountPointOf(path.toFileSystem(), mounts_); }
    bool mayStart(const std::string& drive) const {
        const bool driveIdle =
            std::none_of(inFlight_.begin(), inFlight_.end(), [&](const auto& f) { return f->drive == drive; });
        return driveIdle || size() < count_;
    }
    bool has(const ZUString& path) const {
        return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const auto& f) { return f->path == path; });
    }
    bool uses(const ZUBatchAudioDetection* analyser) const {
        return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const auto& f) { return f->analyser == analyser; });
    }

    void start(const ZUString& path, const std::string& drive, ZUBatchAudioDetection* analyser) {
        auto f = std::make_unique<InFlight>();
        f->path = path;
        f->drive = drive;
        f->withKey = preferenceOn(host_, "DetectMusicalKey");
        f->analyser = analyser;
        f->analyser->setDetectMusicalKey(f->withKey);
        queue_.takeInHand(path);
        InFlight* file = f.get();
        f->outcome = std::async(std::launch::async, [file, this] {
            const Outcome outcome = lookAndAnalyse(*file);
            queue_.leaveInHand(file->path);
            return outcome;
        });
        inFlight_.push_back(std::move(f));
    }

    // Stores what ended; false when shut-down came first. With wait, waits for something to end.
    bool finishEnded(bool wait) {
        for (;;) {
            bool any = false;
            for (auto it = inFlight_.begin(); it != inFlight_.end();) {
                if ((*it)->outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                    ++it;
                    continue;
                }
                finish(**it);
                it = inFlight_.erase(it);
                any = true;
            }
            if (any || !wait || inFlight_.empty()) return true;
            if (host_->shutdownStarted()) return false;
            std::this_thread::sleep_for(kPoll);
        }
    }

    bool finishAll() {
        while (!inFlight_.empty())
            if (!finishEnded(true)) return false;
        return true;
    }

    // Stops every analysis in progress; their results are dropped.
    void cancel() {
        stop_.store(true);
        inFlight_.clear();  // each future waits for its worker
        stop_.store(false);
    }

    // Files that were analysed (to store, or in vain).
    bool started() const { return started_; }

private:
    static constexpr auto kPoll = std::chrono::milliseconds(20);

    // On the worker: whether the file needs analysis, then its analysis.
    Outcome lookAndAnalyse(InFlight& f) {
        int id;
        if (!queue_.isFileOkToBeAnalyzed(f.path, id))
            return queue_.isKnownUnreadable(f.path) ? Outcome::KnownUnreadable : Outcome::NotNeeded;
        f.knownTime = modificationTime(f.path, f.modified);
        return f.analyser->analyzeFile(f.path, &stop_) ? Outcome::Analysed : Outcome::NothingToStore;
    }

    void finish(InFlight& f) {
        switch (f.outcome.get()) {
            case Outcome::NotNeeded:
                return;
            case Outcome::KnownUnreadable:
                queue_.unreadableInPass_++;  // asked for, and not read: it counts as not read again
                return;
            case Outcome::Analysed:
                f.analyser->storeResults(f.path);
                break;
            case Outcome::NothingToStore:
                if (!f.analyser->unreadable().isEmpty()) queue_.noteUnreadable(f.path, f.analyser->unreadable());
                break;
        }
        started_ = true;
        if (f.knownTime) queue_.rememberUnfinished(f.path, f.modified, f.withKey);
    }

    ZUBatchAnalysisQueue& queue_;
    ZUBatchAnalysisHost* host_;
    int count_;
    std::vector<std::string> mounts_;
    // Pointers: a worker holds its file's entry while the list changes.
    std::list<std::unique_ptr<InFlight>> inFlight_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
};

void installBatchAnalysisLinks(const ZUBatchAnalysisLinks& links) {
    gHost.store(links.host.get());
}

void uninstallBatchAnalysisLinks() {
    gHost.store(nullptr);
}

ZUBatchAnalysisQueue::ZUBatchAnalysisQueue(ZUDatabase* library) : library_(library) {}

ZUBatchAnalysisQueue::~ZUBatchAnalysisQueue() {
    deleteAnalysers();
}

void ZUBatchAnalysisQueue::add(const ZUString& path) {
    files_.push(path);
}

bool ZUBatchAnalysisQueue::takeQueued(ZUString& path) {
    return files_.try_dequeue(path);
}

std::size_t ZUBatchAnalysisQueue::queuedApprox() const {
    return files_.size_approx();
}

void ZUBatchAnalysisQueue::setDetectMusicalKey(bool on) {
    std::lock_guard<std::mutex> hold(analysersLock_);
    for (auto& analyser : analysers_)
        analyser->setDetectMusicalKey(on);
}

bool ZUBatchAnalysisQueue::unfinishedBefore(const ZUString& path, bool withKey) {
    std::filesystem::file_time_type modified;
    if (!modificationTime(path, modified)) return false;
    std::lock_guard<std::mutex> lock(unfinishedLock_);
    auto it = unfinished_.find(path.toFileSystem());
    return it != unfinished_.end() && it->second.modified == modified && it->second.withKey == withKey;
}

// Remembers a file the library still does not count as analysed.
void ZUBatchAnalysisQueue::rememberUnfinished(const ZUString& path, std::filesystem::file_time_type modified,
                                              bool withKey) {
    int after = -1;
    ZUDatabase* db = library_;
    ZUBatchAnalysisHost* host = gHost.load();
    if (db && host && needsAnalysis(path, after, db, host, nullptr, true) && after >= 0) {
        std::lock_guard<std::mutex> lock(unfinishedLock_);
        unfinished_[path.toFileSystem()] = Unfinished{modified, withKey};
    }
}

bool ZUBatchAnalysisQueue::isFileOkToBeAnalyzed(const ZUString& path, int& trackId) {
    trackId = -1;
    ZUDatabase* db = library_;
    ZUBatchAnalysisHost* host = gHost.load();
    if (!db || !host) return false;
    bool marked = false;
    if (!needsAnalysis(path, trackId, db, host, &marked)) return false;
    return trackId < 0 || marked || !unfinishedBefore(path, preferenceOn(host, "DetectMusicalKey"));
}

void ZUBatchAnalysisQueue::noteUnreadable(const ZUString& path, const ZUString& reason) {
    unreadableInPass_++;
    unreadableInPassPaths_.insert(path.toFileSystem());
    ZULOG("batch analysis: '%s' cannot be read: %s", path.toStdString().c_str(), reason.toStdString().c_str());
    if (library_) library_->setUnreadable(path, reason);
}

bool ZUBatchAnalysisQueue::isKnownUnreadable(const ZUString& path) {
    TZUDatabaseTrack t;
    return library_ && library_->getTrackIdOnlyIfFound(-1, path, &t) && knownUnreadable(t, library_);
}

std::vector<std::string> ZUBatchAnalysisQueue::filesInHand() const {
    std::lock_guard<std::mutex> hold(inHandLock_);
    return inHand_;
}

void ZUBatchAnalysisQueue::takeInHand(const ZUString& path) {
    std::lock_guard<std::mutex> hold(inHandLock_);
    inHand_.push_back(path.toStdString());
}

void ZUBatchAnalysisQueue::leaveInHand(const ZUString& path) {
    std::lock_guard<std::mutex> hold(inHandLock_);
    const auto at = std::find(inHand_.begin(), inHand_.end(), path.toStdString());
    if (at != inHand_.end()) inHand_.erase(at);
}

ZUBatchAnalysisQueue::RunEnd ZUBatchAnalysisQueue::lastRunEnd() const {
    const uint64_t word = runEnd_.load();
    return {static_cast<uint32_t>(word >> 32), static_cast<int>(word & 0xFFFFFFFFu)};
}

void ZUBatchAnalysisQueue::updateStatus(int remaining) {
    if (remaining < 1) {
        if (remaining_.exchange(0) != 0) statusChanged_.store(true);
        return;
    }
    remaining_.store(remaining);
    statusChanged_.store(true);
}

bool ZUBatchAnalysisQueue::takeStatusMessage(char* out, std::size_t size) {
    if (!statusChanged_.exchange(false)) return false;
    if (!out || size == 0) return true;
    const int remaining = remaining_.load();
    if (remaining > 0)
        std::snprintf(out, size, "%d remaining", remaining);
    else
        out[0] = 0;
    return true;
}

void setBatchAnalysisWorkerCount(int count) {
    workerCountOverride.store(std::max(0, count));
}

// An analyser no worker of the pass uses, made when there is none.
ZUBatchAudioDetection* ZUBatchAnalysisQueue::freeAnalyser(ZUBatchAnalysisHost* host, const Workers& workers) {
    for (auto& a : analysers_)
        if (!workers.uses(a.get())) return a.get();
    auto fresh = std::make_unique<ZUBatchAudioDetection>(host->stripesFolder(), false, analysersSteady_, library_);
    std::lock_guard<std::mutex> hold(analysersLock_);
    analysers_.push_back(std::move(fresh));
    return analysers_.back().get();
}

void ZUBatchAnalysisQueue::runPass() {
    ZUBatchAnalysisHost* host = gHost.load();
    if (!host || !host->hasMainWindow()) return;
    Workers workers(*this, host, workerCount());
    // Files taken from the queue that wait for room on their drive, or for their twin to end.
    std::deque<ZUString> waiting;
    // Counts every file not yet finished: those queued, waiting and on workers.
    auto remaining = [&] { return static_cast<int>(files_.size_approx() + waiting.size()) + workers.size(); };
    unreadableInPass_ = 0;
    unreadableInPassPaths_.clear();
    for (;;) {
        if (!workers.finishEnded(false)) return;
        // The oldest file that may start: one that waited, else the next queued.
        ZUString path;
        std::string drive;
        bool taken = false;
        for (auto it = waiting.begin(); it != waiting.end() && !taken; ++it) {
            drive = workers.driveOf(*it);
            if (!workers.has(*it) && workers.mayStart(drive)) {
                path = *it;
                waiting.erase(it);
                taken = true;
            }
        }
        if (!taken && files_.try_dequeue(path)) {
            if (host->shutdownStarted()) return;
            drive = workers.driveOf(path);
            if (workers.has(path) || !workers.mayStart(drive)) {
                waiting.push_back(path);
                continue;
            }
            taken = true;
        }
        if (taken) {
            // New analysers: what is in progress is stored first.
            const bool steady = preferenceOn(host, "UseSteadyBpmDetection");
            const bool rebuild = !analysers_.empty() && steady != analysersSteady_;
            if (rebuild && !workers.finishAll()) return;
            if (rebuild) {
                deleteAnalysers();
                // Another detector may find what this one did not.
                std::lock_guard<std::mutex> lock(unfinishedLock_);
                unfinished_.clear();
            }
            if (analysers_.empty()) analysersSteady_ = steady;
            updateStatus(remaining() + 1);
            if (unreadableInPassPaths_.count(path.toFileSystem()))
                unreadableInPass_++;  // asked again in the pass that found it so: not opened twice
            else
                workers.start(path, drive, freeAnalyser(host, workers));
            continue;
        }
        if (workers.size() == 0) break;
        if (!workers.finishEnded(true)) return;
        updateStatus(remaining());
    }
    updateStatus(static_cast<int>(files_.size_approx()));
    const bool started = workers.started();
    if (unreadableInPass_ > 0 || started) {
        ZULOG("batch analysis ended: %d files could not be read", unreadableInPass_);
        const uint64_t run = (runEnd_.load() >> 32) + 1;
        runEnd_.store(run << 32 | static_cast<uint32_t>(unreadableInPass_));
    }
    // The batch's results are stored: the library file gets them now.
    if ((started || unreadableInPass_ > 0) && library_) library_->requestSave();
}

bool analyze_thread_function(void* queue) {
    if (queue) static_cast<ZUBatchAnalysisQueue*>(queue)->runPass();
    return true;
}

void ZUBatchAnalysisQueue::deleteAnalysers() {
    std::vector<std::unique_ptr<ZUBatchAudioDetection>> gone;
    {
        std::lock_guard<std::mutex> hold(analysersLock_);
        gone.swap(analysers_);
    }
}
