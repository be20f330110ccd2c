#pragma once
// The background analysis queue and the body of the "analyze" thread: the user's analyse
// commands queue file paths; the thread hands each to a worker, which decides whether the file
// still needs analysis and analyses it with a batch analyser, and the thread then stores tempo,
// beat grid, gain (and key when asked) and the stripe in the library. The thread reads no file
// itself, so that a file whose drive does not answer holds its own worker only. While work remains the skin shows
// "%d remaining" and a turning spinner, which the per-frame tick reads from here.
//
// Threads: producers (the menu handlers) push from any thread; the "analyze" thread is the
// only consumer and owns the analysers, lending each to one worker thread per file; the tick
// reads the status without a lock (the fields are atomic). Shut-down deletes the queue with
// its analysers after joining the thread.

#include "base/common/ZULink.h"
#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ZUBatchAudioDetection;
class ZUDatabase;

// What the queue needs of the application above it; start-up installs it, tests fill it.
class ZUBatchAnalysisHost {
public:
    virtual ~ZUBatchAnalysisHost() = default;
    virtual bool hasMainWindow() = 0;
    // Shut-down has started: the thread stops after the file in hand.
    virtual bool shutdownStarted() = 0;
    // An integer preference; false when there is no preference store or it lacks the key.
    virtual bool getIntPreference(const char* key, int& value) = 0;
    virtual ZUString stripesFolder() = 0;
};
// What the batch analysis needs from above, its one set of links; start-up installs it whole.
struct ZUBatchAnalysisLinks {
    ZULink<ZUBatchAnalysisHost*> host;
};
void installBatchAnalysisLinks(const ZUBatchAnalysisLinks& links);
void uninstallBatchAnalysisLinks();

// How start-up runs the thread: ZUThread(analyze_thread_function, &queue, level, period, "analyze").
constexpr int kAnalyzeThreadLevel = 0;
constexpr int kAnalyzeThreadPeriodMs = 340;

// The files waiting for analysis, the analysers and what the skin shows while work remains:
// one object, which the engine object owns (start-up makes it before the "analyze" thread
// and deletes it after that thread is gone; the handlers reach it through the engine
// objects, the thread through its argument).
class ZUBatchAnalysisQueue {
public:
    // library: where files are looked up and results stored; it outlives the queue.
    explicit ZUBatchAnalysisQueue(ZUDatabase* library);
    ~ZUBatchAnalysisQueue();
    ZUBatchAnalysisQueue(const ZUBatchAnalysisQueue&) = delete;
    ZUBatchAnalysisQueue& operator=(const ZUBatchAnalysisQueue&) = delete;

    // Queues a file path (any thread). The thread looks at the queue once per period.
    void add(const ZUString& path);
    // Takes the oldest queued path; false when none is queued (tests drain the queue so).
    bool takeQueued(ZUString& path);
    std::size_t queuedApprox() const;

    // The settings' key detection for the analysers in use (any thread); the thread also
    // reads "DetectMusicalKey" before every file.
    void setDetectMusicalKey(bool on);

    // One pass of the "analyze" thread (the only consumer): several files are analysed at
    // once on workers of the pass (all cores but one), and a file of a drive none of them reads
    // starts at once even beyond that; each file's results reach the library as it ends, one
    // after another, so a file whose drive does not answer holds no other drive's files.
    // Shut-down stops the analyses in progress and stores none of them. A
    // "UseSteadyBpmDetection" that differs from the one the analysers were built with builds
    // new analysers for the next file.
    void runPass();
    // Whether the file still needs analysis; trackId receives its library id (-1 when unknown).
    // A library file whose analysis this session ended without a complete result (no tempo,
    // no gain) does not, until its modification time or the key setting changes; one the library
    // marks as not decoding always does: its file is opened again.
    bool isFileOkToBeAnalyzed(const ZUString& path, int& trackId);
    // The files whose analysis is still reading or working (any thread): what a close that waits
    // for the pass waits for.
    std::vector<std::string> filesInHand() const;
    // Publishes the number of files left for the tick.
    void updateStatus(int remaining);

    // ---- read by the per-frame tick ----
    // True once after each change of the status text; out (64 bytes) receives "%d remaining"
    // or an empty text.
    bool takeStatusMessage(char* out, std::size_t size);
    // Files left as last published; the spinner shows while it is above 0.
    int remaining() const { return remaining_.load(); }
    // The last pass that analysed or met files: its number (from 1) and how many of its files
    // could not be read (they do not decode: the library marks them, Track `unreadable`);
    // {0, 0} before any.
    struct RunEnd {
        uint32_t run = 0;
        int unreadable = 0;
    };
    RunEnd lastRunEnd() const;

private:
    class Workers;
    ZUBatchAudioDetection* freeAnalyser(ZUBatchAnalysisHost* host, const Workers& workers);
    void deleteAnalysers();
    bool unfinishedBefore(const ZUString& path, bool withKey);
    // A file that could not be read: counted for the pass and marked in the library.
    void noteUnreadable(const ZUString& path, const ZUString& reason);
    // The library marks the file as not decoding and it did not change since: a file that is
    // gone, which is not analysed, still counts as not read.
    bool isKnownUnreadable(const ZUString& path);
    void rememberUnfinished(const ZUString& path, std::filesystem::file_time_type modified, bool withKey);
    void takeInHand(const ZUString& path);
    void leaveInHand(const ZUString& path);

    ZUDatabase* const library_;
    ZULockFreeQueue<ZUString> files_;
    // The files on the pass's workers, each until its worker returns.
    mutable std::mutex inHandLock_;
    std::vector<std::string> inHand_;
    // The number shown in the status text (0: empty text) and the changed flag, set after it.
    std::atomic<int> remaining_{0};
    std::atomic<bool> statusChanged_{false};
    // The pass's files that could not be read ("analyze" thread only), their paths, and the last
    // pass's end, its number and that count in one word, so that the tick reads a pair.
    int unreadableInPass_ = 0;
    std::unordered_set<std::string> unreadableInPassPaths_;
    std::atomic<uint64_t> runEnd_{0};
    // The "analyze" thread's analysers, one per worker; each serves one file at a time. Added
    // and replaced only there and at deletion, under the lock, so the settings reach them.
    std::vector<std::unique_ptr<ZUBatchAudioDetection>> analysers_;
    std::mutex analysersLock_;
    // The steady-tempo setting the analysers were built with ("analyze" thread only).
    bool analysersSteady_ = false;
    // Files whose analysis ended without a complete result (no tempo or no gain): analysing them
    // again gives the same, so they wait until the file changes. Kept for the session only, by
    // path, with the modification time and the key setting they were analysed under.
    struct Unfinished {
        std::filesystem::file_time_type modified;
        bool withKey;
    };
    std::mutex unfinishedLock_;
    std::unordered_map<std::string, Unfinished> unfinished_;
};

// The body of the "analyze" thread: queue is the ZUBatchAnalysisQueue; always true, so the
// thread runs until it is deleted.
bool analyze_thread_function(void* queue);
// How many files are analysed at once; 0 (the default) chooses from the machine's cores.
void setBatchAnalysisWorkerCount(int count);
