#include "library/batchanalysis/BatchAnalysisQueue.h"

#include "base/common/ZUFileSystem.h"
#include "library/batchanalysis/ZUBatchAudioDetection.h"
#include "library/database/ZUDatabase.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

ZULockFreeQueue<ZUString> analyzeFifoList;
std::atomic<bool> updateBatchAudioDetection{false};
std::atomic<bool> backgroundTasksSpinnerShow{false};
std::atomic<float> backgroundTasksSpinnerAngle{0.0f};

namespace {

std::atomic<ZUBatchAnalysisHost*> gHost{nullptr};
// The "analyze" thread's analysers, one per worker; each serves one file at a time. Added and
// replaced only there and at shut-down, under the lock, so that the settings can reach them.
std::vector<std::unique_ptr<ZUBatchAudioDetection>> analysers;
std::mutex analysersLock;
std::atomic<int> workerCountOverride{0};
// The number shown in the status text (0: empty text) and the changed flag, set after it.
std::atomic<int> backgroundTasksRemaining{0};
std::atomic<bool> backgroundTasksMessageSignal{false};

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
    if (!ZUDatabase::getStripePath(stripesFolder, t.stripeName, &path) || !FileExists(path)) return false;
    std::ifstream in(path.toFileSystem(), std::ios::binary);
    if (!in) {
        unreadable = true;
        return true;
    }
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    return (b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24) == 1;
}

// Files whose analysis ended without a complete result (the file cannot be opened, has no
// tempo or no gain): analysing them again gives the same, so they wait until the file
// changes. Kept for the session only, by path, with the modification time and the key
// setting they were analysed under.
struct Unfinished {
    std::filesystem::file_time_type modified;
    bool withKey;
};
std::mutex unfinishedLock;
std::unordered_map<std::string, Unfinished> unfinished;

bool modificationTime(const ZUString& path, std::filesystem::file_time_type& modified) {
    std::error_code error;
    modified = std::filesystem::last_write_time(std::filesystem::path(path.toFileSystem()), error);
    return !error;
}

bool unfinishedBefore(const ZUString& path, bool withKey) {
    std::filesystem::file_time_type modified;
    if (!modificationTime(path, modified)) return false;
    std::lock_guard<std::mutex> lock(unfinishedLock);
    auto it = unfinished.find(path.toFileSystem());
    return it != unfinished.end() && it->second.modified == modified && it->second.withKey == withKey;
}

bool needsAnalysis(const ZUString& path, int& trackId, ZUDatabase* db, ZUBatchAnalysisHost* host) {
    if (!FileExists(path) && !path.endsWith(ZUString("$"))) return false;
    TZUDatabaseTrack t;
    if (!db->getTrackIdOnlyIfFound(-1, path, &t)) return true;
    trackId = t.id;
    const bool tempoKnown = t.tempo >= ZUDatabase::kLowestTempo && t.gainValid && !t.tags[TagTempo].isEmpty();
    const bool analysed = t.lengthMs > 0 && (tempoKnown || t.tempoNotFound);
    if (!analysed) return true;
    if (preferenceOn(host, "DetectMusicalKey") && (t.keyIndex <= 0 || t.tags[TagKey].isEmpty())) return true;
    bool unreadable;
    const bool current = stripeIsCurrent(host->stripesFolder(), t, unreadable);
    if (unreadable) return false;
    return !current;
}

// A file being analysed on a worker; its results are stored in the order files were taken.
struct InFlight {
    ZUString path;
    ZUBatchAudioDetection* analyser = nullptr;
    bool withKey = false;
    bool knownTime = false;
    std::filesystem::file_time_type modified;
    std::future<bool> analysed;
};

class Workers {
public:
    Workers(ZUBatchAnalysisHost* host, int count) : host_(host), count_(count) {}
    ~Workers() { cancel(); }

    bool full() const { return static_cast<int>(inFlight_.size()) >= count_; }
    int size() const { return static_cast<int>(inFlight_.size()); }
    bool has(const ZUString& path) const {
        return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) { return f.path == path; });
    }

    void start(const ZUString& path) {
        InFlight f;
        f.path = path;
        f.withKey = preferenceOn(host_, "DetectMusicalKey");
        f.knownTime = modificationTime(path, f.modified);
        f.analyser = freeAnalyser();
        f.analyser->setDetectMusicalKey(f.withKey);
        ZUBatchAudioDetection* analyser = f.analyser;
        f.analysed =
            std::async(std::launch::async, [analyser, path, this] { return analyser->analyzeFile(path, &stop_); });
        inFlight_.push_back(std::move(f));
    }

    // Stores the oldest file's results once it is analysed; false when shut-down came first.
    bool finishOldest() {
        InFlight& f = inFlight_.front();
        while (f.analysed.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (host_->shutdownStarted()) return false;
        }
        if (f.analysed.get()) f.analyser->storeResults(f.path);
        rememberUnfinished(f);
        inFlight_.pop_front();
        return true;
    }

    bool finishAll() {
        while (!inFlight_.empty())
            if (!finishOldest()) return false;
        return true;
    }

    // Stops every analysis in progress; their results are dropped.
    void cancel() {
        stop_.store(true);
        inFlight_.clear();  // each future waits for its worker
        stop_.store(false);
    }

private:
    ZUBatchAudioDetection* freeAnalyser() {
        for (auto& a : analysers)
            if (std::none_of(inFlight_.begin(), inFlight_.end(),
                             [&](const InFlight& f) { return f.analyser == a.get(); }))
                return a.get();
        auto fresh = std::make_unique<ZUBatchAudioDetection>(host_->stripesFolder(), false,
                                                             preferenceOn(host_, "UseSteadyBpmDetection"));
        std::lock_guard<std::mutex> hold(analysersLock);
        analysers.push_back(std::move(fresh));
        return analysers.back().get();
    }

    // Remembers a file the library still does not count as analysed.
    void rememberUnfinished(const InFlight& f) {
        int after = -1;
        ZUDatabase* db = ZUDatabase::getInstance();
        if (f.knownTime && db && needsAnalysis(f.path, after, db, host_) && after >= 0) {
            std::lock_guard<std::mutex> lock(unfinishedLock);
            unfinished[f.path.toFileSystem()] = Unfinished{f.modified, f.withKey};
        }
    }

    ZUBatchAnalysisHost* host_;
    int count_;
    std::deque<InFlight> inFlight_;
    std::atomic<bool> stop_{false};
};

int workerCount() {
    const int chosen = workerCountOverride.load();
    if (chosen > 0) return chosen;
    // All cores but one, so the decks and the drawing keep theirs; a machine of two cores or
    // fewer analyses one file at a time.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
}

}  // namespace

void setBatchAnalysisHost(ZUBatchAnalysisHost* host) {
    gHost.store(host);
}

ZUBatchAnalysisHost* getBatchAnalysisHost() {
    return gHost.load();
}

void setBatchDetectMusicalKey(bool on) {
    std::lock_guard<std::mutex> hold(analysersLock);
    for (auto& analyser : analysers)
        analyser->setDetectMusicalKey(on);
}

bool IsFileOkToBeAnalyzed(const ZUString& path, int& trackId) {
    trackId = -1;
    ZUDatabase* db = ZUDatabase::getInstance();
    ZUBatchAnalysisHost* host = gHost.load();
    if (!db || !host) return false;
    if (!needsAnalysis(path, trackId, db, host)) return false;
    return trackId < 0 || !unfinishedBefore(path, preferenceOn(host, "DetectMusicalKey"));
}

void updateBackgroundTasksStatus(int remaining) {
    if (remaining < 1) {
        if (backgroundTasksRemaining.exchange(0) != 0) backgroundTasksMessageSignal.store(true);
        backgroundTasksSpinnerShow.store(false);
        return;
    }
    if (!backgroundTasksSpinnerShow.load()) {
        backgroundTasksSpinnerAngle.store(0.0f);
        backgroundTasksSpinnerShow.store(true);
    }
    backgroundTasksRemaining.store(remaining);
    backgroundTasksMessageSignal.store(true);
}

bool takeBackgroundTasksMessage(char* out, std::size_t size) {
    if (!backgroundTasksMessageSignal.exchange(false)) return false;
    if (!out || size == 0) return true;
    const int remaining = backgroundTasksRemaining.load();
    if (remaining > 0)
        std::snprintf(out, size, "%d remaining", remaining);
    else
        out[0] = 0;
    return true;
}

void setBatchAnalysisWorkerCount(int count) {
    workerCountOverride.store(std::max(0, count));
}

bool analyze_thread_function(void*) {
    ZUBatchAnalysisHost* host = gHost.load();
    if (!host || !host->hasMainWindow()) return true;
    Workers workers(host, workerCount());
    // Counts every file not yet finished: those queued, those on workers and the one in hand.
    auto remaining = [&] { return static_cast<int>(analyzeFifoList.size_approx()) + workers.size(); };
    ZUString path;
    for (;;) {
        if (!workers.full() && analyzeFifoList.try_dequeue(path)) {
            if (host->shutdownStarted()) return true;
            // The same file twice, or a new analyser: what is in progress is stored first.
            const bool rebuild = updateBatchAudioDetection.load();
            if ((rebuild || workers.has(path)) && !workers.finishAll()) return true;
            if (rebuild && updateBatchAudioDetection.exchange(false)) {
                deleteBatchAudioDetection();
                // Another detector may find what this one did not.
                std::lock_guard<std::mutex> lock(unfinishedLock);
                unfinished.clear();
            }
            updateBackgroundTasksStatus(remaining() + 1);
            int id;
            if (IsFileOkToBeAnalyzed(path, id)) workers.start(path);
            continue;
        }
        if (workers.size() == 0) break;
        if (!workers.finishOldest()) return true;
        updateBackgroundTasksStatus(remaining());
    }
    updateBackgroundTasksStatus(static_cast<int>(analyzeFifoList.size_approx()));
    return true;
}

void deleteBatchAudioDetection() {
    std::vector<std::unique_ptr<ZUBatchAudioDetection>> gone;
    {
        std::lock_guard<std::mutex> hold(analysersLock);
        gone.swap(analysers);
    }
}
