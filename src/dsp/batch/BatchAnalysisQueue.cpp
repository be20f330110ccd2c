#include "dsp/batch/BatchAnalysisQueue.h"

#include "common/ZUFileSystem.h"
#include "database/ZUDatabase.h"
#include "dsp/batch/ZUBatchAudioDetection.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

ZULockFreeQueue<ZUString> analyzeFifoList;
std::atomic<bool> updateBatchAudioDetection{false};
std::atomic<bool> backgroundTasksSpinnerShow{false};
std::atomic<float> backgroundTasksSpinnerAngle{0.0f};

namespace {

std::atomic<ZUBatchAnalysisHost*> gHost{nullptr};
// The "analyze" thread's; replaced only there and at shut-down, under the lock, so that the
// settings can reach the one in use.
std::unique_ptr<ZUBatchAudioDetection> batchAudioDetection;
std::mutex batchAudioDetectionLock;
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
    std::ifstream in(path.toStdString(), std::ios::binary);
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
    modified = std::filesystem::last_write_time(std::filesystem::path(path.toStdString()), error);
    return !error;
}

bool unfinishedBefore(const ZUString& path, bool withKey) {
    std::filesystem::file_time_type modified;
    if (!modificationTime(path, modified)) return false;
    std::lock_guard<std::mutex> lock(unfinishedLock);
    auto it = unfinished.find(path.toStdString());
    return it != unfinished.end() && it->second.modified == modified && it->second.withKey == withKey;
}

bool needsAnalysis(const ZUString& path, int& trackId, ZUDatabase* db, ZUBatchAnalysisHost* host) {
    if (!FileExists(path) && !path.endsWith(ZUString("$"))) return false;
    TZUDatabaseTrack t;
    if (!db->getTrackIdOnlyIfFound(-1, path, &t)) return true;
    trackId = t.id;
    const bool analysed = t.tempo >= 10 && t.lengthMs > 0 && t.gainValid && !t.tags[TagTempo].isEmpty();
    if (!analysed) return true;
    if (preferenceOn(host, "DetectMusicalKey") && (t.keyIndex <= 0 || t.tags[TagKey].isEmpty())) return true;
    bool unreadable;
    const bool current = stripeIsCurrent(host->stripesFolder(), t, unreadable);
    if (unreadable) return false;
    return !current;
}

// Analyses one file; remembers it when the library still does not count it as analysed.
void analyseFile(ZUBatchAnalysisHost* host, const ZUString& path, int id) {
    const bool withKey = preferenceOn(host, "DetectMusicalKey");
    if (updateBatchAudioDetection.exchange(false) || !batchAudioDetection) {
        auto fresh = std::make_unique<ZUBatchAudioDetection>(host->stripesFolder(), false,
                                                             preferenceOn(host, "UseSteadyBpmDetection"));
        {
            std::lock_guard<std::mutex> hold(batchAudioDetectionLock);
            batchAudioDetection.swap(fresh);
        }
        fresh.reset();  // the earlier one, outside the lock
        // Another detector may find what this one did not.
        std::lock_guard<std::mutex> lock(unfinishedLock);
        unfinished.clear();
    }
    std::filesystem::file_time_type modified;
    const bool known = modificationTime(path, modified);
    batchAudioDetection->setDetectMusicalKey(withKey);
    batchAudioDetection->analyzeFileAndUpdateDatabase(path, id);
    int after = -1;
    ZUDatabase* db = ZUDatabase::getInstance();
    if (known && db && needsAnalysis(path, after, db, host) && after >= 0) {
        std::lock_guard<std::mutex> lock(unfinishedLock);
        unfinished[path.toStdString()] = Unfinished{modified, withKey};
    }
}

}  // namespace

void setBatchAnalysisHost(ZUBatchAnalysisHost* host) {
    gHost.store(host);
}

ZUBatchAnalysisHost* getBatchAnalysisHost() {
    return gHost.load();
}

void setBatchDetectMusicalKey(bool on) {
    std::lock_guard<std::mutex> hold(batchAudioDetectionLock);
    if (batchAudioDetection) batchAudioDetection->setDetectMusicalKey(on);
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

bool analyze_thread_function(void*) {
    ZUBatchAnalysisHost* host = gHost.load();
    if (!host || !host->hasMainWindow()) return true;
    int n = static_cast<int>(analyzeFifoList.size_approx());
    ZUString path;
    while (analyzeFifoList.try_dequeue(path)) {
        if (host->shutdownStarted()) return true;
        // Counts every file not yet finished, the one about to be analysed included.
        updateBackgroundTasksStatus(n);
        n = static_cast<int>(analyzeFifoList.size_approx());
        int id;
        if (IsFileOkToBeAnalyzed(path, id)) analyseFile(host, path, id);
    }
    updateBackgroundTasksStatus(n);
    return true;
}

void deleteBatchAudioDetection() {
    std::lock_guard<std::mutex> hold(batchAudioDetectionLock);
    batchAudioDetection.reset();
}
