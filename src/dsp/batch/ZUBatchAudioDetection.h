#pragma once
// Analyses one audio file at a time away from the decks: decodes the whole file, finds its
// tempo, beat grid, ReplayGain gain (and, when asked, its musical key), computes its waveform
// curves, writes the results into the library and stores the track's stripe file.
//
// Runs on the background analysis thread only; the library calls take the library's own
// locks. setDetectMusicalKey may be called from the settings' change callback meanwhile.

#include "common/ZUString.h"
#include "dsp/core/TDSPAudioFormat.h"

#include <atomic>
#include <memory>

class ZUAudioDetection;
class ZUAudioDisplayProcessing;
class ZUMasterCodec;

class ZUBatchAudioDetection {
public:
    // Files of this many frames (1201 seconds at 44100 Hz) or more are skipped.
    static constexpr int kMaxFrames = 52964100;

    ZUBatchAudioDetection(const ZUString& stripesFolder, bool useV1, bool steady);
    ~ZUBatchAudioDetection();
    ZUBatchAudioDetection(const ZUBatchAudioDetection&) = delete;
    ZUBatchAudioDetection& operator=(const ZUBatchAudioDetection&) = delete;

    void setDetectMusicalKey(bool on) { detectMusicalKey_.store(on, std::memory_order_relaxed); }
    bool getDetectMusicalKey() const { return detectMusicalKey_.load(std::memory_order_relaxed); }

    // Analyses path and stores tempo, length, gain, key (when asked) and the stripe; the
    // length is what decoding found. A file that cannot be opened, decodes to nothing or
    // decodes to kMaxFrames or more leaves the library unchanged.
    void analyzeFileAndUpdateDatabase(const ZUString& path, int unused = 0);

private:
    ZUString stripesFolder_;
    TDSPAudioFormat format_;
    std::unique_ptr<ZUMasterCodec> codec_;
    std::unique_ptr<ZUAudioDetection> detector_;
    std::unique_ptr<ZUAudioDisplayProcessing> display_;
    std::atomic<bool> detectMusicalKey_{false};
};
