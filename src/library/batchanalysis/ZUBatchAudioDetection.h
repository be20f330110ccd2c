#pragma once
// Analyses one audio file at a time away from the decks: decodes the whole file, finds its
// tempo, beat grid, ReplayGain gain (and, when asked, its musical key), computes its waveform
// curves, writes the results into the library and stores the track's stripe file.
//
// One analyser serves one file at a time: analyzeFile (decoding and detection, no library
// access) may run on a worker of the analysis queue while other analysers run on others;
// storeResults writes that file's results into the library and takes the library's own
// locks. setDetectMusicalKey may be called from the settings' change callback meanwhile.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUString.h"
#include "signal/dspcore/TDSPAudioFormat.h"

#include <atomic>
#include <memory>
#include <vector>

class ZUAudioDetection;
class ZUDatabase;
class ZUAudioDisplayProcessing;
class ZUMasterCodec;

class ZUBatchAudioDetection {
public:
    // Files of this many frames (1201 seconds) or more are skipped.
    static constexpr int kMaxFrames = 1201 * kEngineRate;

    // library: where the results are stored; it outlives the analyser.
    ZUBatchAudioDetection(const ZUString& stripesFolder, bool useV1, bool steady, ZUDatabase* library);
    ~ZUBatchAudioDetection();
    ZUBatchAudioDetection(const ZUBatchAudioDetection&) = delete;
    ZUBatchAudioDetection& operator=(const ZUBatchAudioDetection&) = delete;

    void setDetectMusicalKey(bool on) { detectMusicalKey_.store(on, std::memory_order_relaxed); }
    bool getDetectMusicalKey() const { return detectMusicalKey_.load(std::memory_order_relaxed); }

    // Analyses path and stores tempo, length, gain, key (when asked) and the stripe; the
    // length is what decoding found. A file that cannot be opened, decodes to nothing or
    // decodes to kMaxFrames or more leaves the library unchanged.
    void analyzeFileAndUpdateDatabase(const ZUString& path, int unused = 0);

    // The two halves of the above. analyzeFile decodes and analyses path and keeps the
    // results; false when there is nothing to store (the file cannot be opened, decodes to
    // nothing or too much, no features, or stop became true meanwhile). storeResults puts the
    // kept results of path into the library and the stripe folder.
    bool analyzeFile(const ZUString& path, const std::atomic<bool>* stop = nullptr);
    void storeResults(const ZUString& path);
    // After analyzeFile: why the file's sound could not be read (it does not open, or decodes to
    // nothing), empty when it could, or the analysis ended for another reason.
    const ZUString& unreadable() const { return unreadable_; }

private:
    bool decode(const ZUString& path, bool withKey, const std::atomic<bool>* stop);

    // What analyzeFile found, kept for storeResults.
    std::vector<float> detection_, fullBand_, lowBand_;
    int values_ = 0, frames_ = 0;
    int lostMs_ = 0;  // of the sound the decode could not decode
    float displayScale_ = 1, bpm_ = 0, gain_ = 0;
    bool gainValid_ = false;
    char key_[64] = "";
    ZUString unreadable_;
    ZUString stripesFolder_;
    ZUDatabase* const library_;
    TDSPAudioFormat format_;
    std::unique_ptr<ZUMasterCodec> codec_;
    std::unique_ptr<ZUAudioDetection> detector_;
    std::unique_ptr<ZUAudioDisplayProcessing> display_;
    std::atomic<bool> detectMusicalKey_{false};
};
