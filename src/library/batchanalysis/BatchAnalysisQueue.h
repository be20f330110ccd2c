#pragma once
// The background analysis queue and the body of the "analyze" thread: the user's analyse
// commands queue file paths; the thread takes them one at a time, decides whether each file
// still needs analysis and hands it to the batch analyser, which stores tempo, beat grid,
// gain (and key when asked) and the stripe in the library. While work remains the skin shows
// "%d remaining" and a turning spinner, which the per-frame tick reads from here.
//
// Threads: producers (the menu handlers) push from any thread; the "analyze" thread is the
// only consumer and owns the analysers, lending each to one worker thread per file; the tick reads the status without a
// lock (the fields are atomic). Shut-down deletes the analyser after joining the thread.

#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUString.h"

#include <atomic>
#include <cstddef>

class ZUBatchAudioDetection;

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
void setBatchAnalysisHost(ZUBatchAnalysisHost* host);
ZUBatchAnalysisHost* getBatchAnalysisHost();

// How start-up runs the thread: ZUThread(analyze_thread_function, nullptr, level, period, "analyze").
constexpr int kAnalyzeThreadLevel = 0;
constexpr int kAnalyzeThreadPeriodMs = 340;

// File paths waiting for analysis. The thread looks at the queue once per period.
extern ZULockFreeQueue<ZUString> analyzeFifoList;
// Set when "UseSteadyBpmDetection" changed: the thread builds a new analyser for the next file.
extern std::atomic<bool> updateBatchAudioDetection;

// The settings' key detection for the analyser in use (any thread); the thread also reads
// "DetectMusicalKey" before every file.
void setBatchDetectMusicalKey(bool on);

// One pass of the "analyze" thread; always true, so the thread runs until it is deleted.
// Several files are analysed at once on workers of the pass (all cores but one); their
// results reach the library one after another in the order the files were queued. Shut-down
// stops the analyses in progress and stores none of them.
bool analyze_thread_function(void*);
// How many files are analysed at once; 0 (the default) chooses from the machine's cores.
void setBatchAnalysisWorkerCount(int count);
// Whether the file still needs analysis; trackId receives its library id (-1 when unknown).
// A library file whose analysis this session ended without a complete result (no tempo, no
// gain, not decodable) does not, until its modification time or the key setting changes.
bool IsFileOkToBeAnalyzed(const ZUString& path, int& trackId);
// Publishes the number of files left for the tick.
void updateBackgroundTasksStatus(int remaining);
// Shut-down: deletes the analysers once the thread is gone.
void deleteBatchAudioDetection();

// ---- read by the per-frame tick ----
// True once after each change of the status text; out (64 bytes) receives "%d remaining"
// or an empty text.
bool takeBackgroundTasksMessage(char* out, std::size_t size);
extern std::atomic<bool> backgroundTasksSpinnerShow;
// Degrees; 0 whenever the spinner starts. The tick turns it.
extern std::atomic<float> backgroundTasksSpinnerAngle;
