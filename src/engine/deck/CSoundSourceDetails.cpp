// Track details: what the deck takes from the track's library record and stripe file when
// a track opens, its own tempo and gain analysis, the automatic mix points, and what goes
// back to the library when the track closes.

#include "base/common/ZUFileSystem.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUAudioBlockPool.h"
#include "library/database/ZUDatabase.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/dspcore/PitchKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

constexpr int kStripeVersion = 1;

// A marked beat carries +55, +65 or +75 on top of its level.
float unmark(float v) {
    if (v > 50 && v < 60) return v - 55;
    if (v > 60 && v < 70) return v - 65;
    if (v > 70 && v < 80) return v - 75;
    return v;
}

float approxDb(float v) {
    if (v <= 0) return -318.7f;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t mantissaBits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    const float log2v = static_cast<float>(exponent - 128) + ((-1.0f / 3.0f * m + 2.0f) * m - 2.0f / 3.0f);
    return 20.0f * log2v / 3.3125f;
}

class StripeReader {
public:
    // Only a regular file: a named pipe in its place would keep the loading deck waiting.
    explicit StripeReader(const ZUString& path) {
        if (FileIsRegular(path)) in_.open(path.toFileSystem(), std::ios::binary);
    }
    bool readInt(int32_t& v) { return readBytes(&v, 4); }
    bool readBytes(void* out, size_t n) {
        if (!in_.is_open()) return false;
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<size_t>(in_.gcount()) == n;
    }

private:
    std::ifstream in_;
};

}  // namespace

// ---- opening ---------------------------------------------------------------------------

bool CSoundSource::loadDetailsFromDatabase() {
    TZUDatabaseTrack& r = currentSong_Details;
    // A track without a record starts from nothing: no name, key, equaliser, gain or cue of
    // the track before it.
    if (!currentSongValid_) ZUDatabase::resetTrack(&r, true);
    loading_.loadStored(r);
    {
        ZUExclusiveLock lock(requestLock_);
        artist_ = r.tags[TagArtist];
        title_ = r.tags[TagTitle];
    }
    if (!currentSongValid_) {
        ZULOG("error: loadDetailsFromDatabase: not valid");
        return false;
    }
    lockedBpm_ = r.suggestedTempo;
    ZULOG("loadDetailsFromDatabase: '%s' cueSel=%d; cue0=%d, cue1=%d, cue2=%d (currentSong_Details.current_cue=%d)",
          r.tags[TagTitle].toStdString().c_str(), cues_.current(), cues_.stored(0), cues_.stored(1), cues_.stored(2),
          r.currentCue);

    const bool keyKnown = r.keyIndex > 0 && !r.tags[TagKey].isEmpty();
    if ((detectMusicalKey_.load() && !keyKnown) || r.stripeName.isEmpty() || !(r.tempo > 1 || r.tempoNotFound))
        return false;
    if (r.stripeName.toStdString().size() <= 2) return false;
    ZUString path;
    // Only names of the library's own form become paths below the stripes folder.
    if (!ZUDatabase::getStripePath(stripesFolder_, r.stripeName, &path)) {
        ZULOG("warning: stripe name of another form ignored");
        return false;
    }
    ZULOG("loading full stripe='%s'", path.toStdString().c_str());
    if (!FileExists(path)) {
        r.stripeName = ZUString();
        return false;
    }
    if (!readStripe(path)) {
        // Nothing of the damaged stripe stays: the deck analyses the track again.
        beatMarks_.clear();
        displayGain_.store(1.0f);
        tempo_.setGridSuitable(detector_ && detector_->isBeatGridSuitableForAlwaysInSync());
        ZUExclusiveLock lock(displayLock_);
        displayGeneration_.fetch_add(1, std::memory_order_release);
        const int count = displayCount_.load();
        for (int b : {0, 3})
            if (float* buffer = displayBuffers_[b].load()) std::fill(buffer, buffer + count + 1, 0.0f);
        return false;
    }
    detectedBpm_.store(r.tempo);
    analysisDone_.store(true);
    ZULOG("loaded OK full stripe");
    return true;
}

// The stored milliseconds are the decoded length rounded, so the frames lie within half a
// millisecond of them; a stripe fits when one length there gives its number of blocks (a
// track a few frames past a whole second is one block longer than its milliseconds say).
int CSoundSource::lengthForStripe(int lengthMs, int values) {
    if (lengthMs <= 0 || values <= 0 || values % kDisplayValuesPerBlock != 0) return 0;
    const long long blocks = values / kDisplayValuesPerBlock;
    const double centre = lengthMs * 44.1;
    const long long lowest =
        std::max<long long>({1, (blocks - 1) * kBlockFrames + 1, std::llround(std::ceil(centre - 22.05))});
    const long long highest =
        std::min<long long>({kMaxLengthFrames, blocks * kBlockFrames, std::llround(std::floor(centre + 22.05))});
    if (lowest > highest) return 0;
    return static_cast<int>(std::clamp(std::llround(centre), lowest, highest));
}

// Each read is checked against the deck's own buffers: a count must match the track's,
// and beat marks must be display indexes of this track.
bool CSoundSource::readStripe(const ZUString& path) {
    StripeReader in(path);
    auto bad = [](int n) {
        ZULOG("warning: bad stripe data(%d)", n);
        return false;
    };
    int32_t version = 0;
    if (!in.readInt(version) || version != kStripeVersion) {
        ZULOG("info: old stripe format (version %d, expecting %d); discarding", version, kStripeVersion);
        return false;
    }
    int32_t n = 0;
    if (!in.readInt(n)) return bad(1);
    // The container's length is an estimate; the record holds the length an earlier
    // decoding found, and a stripe made for that length is this track's.
    if (n != displayCount_.load()) {
        const int frames = lengthForStripe(currentSong_Details.lengthMs, n);
        if (frames < 1) return bad(1);
        announceLength(frames);
    }
    const int count = displayCount_.load();
    float* detection = displayBuffers_[3].load();
    float* level = displayBuffers_[0].load();
    if (!detection || !level) return bad(1);
    if (!in.readBytes(detection, sizeof(float) * static_cast<size_t>(count))) return bad(2);
    float gain = 1.0f;
    if (!in.readBytes(&gain, sizeof gain)) return bad(3);
    if (!in.readInt(n) || n != count) return bad(4);
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    if (!in.readBytes(bytes.data(), bytes.size())) return bad(6);
    {
        ZUExclusiveLock lock(displayLock_);
        displayGeneration_.fetch_add(1, std::memory_order_release);
        for (int i = 0; i < count; i++)
            level[i] = bytes[static_cast<size_t>(i)] / 255.0f;
    }
    int32_t grid = 0;
    if (!in.readInt(grid)) return bad(7);
    int32_t unused = 0;
    if (!in.readInt(unused)) return bad(8);
    if (!in.readInt(unused)) return bad(9);
    int32_t marks = 0;
    // A track analysed without a tempo has no beats to mark.
    const int fewestMarks = currentSong_Details.tempoNotFound ? 0 : 1;
    if (!in.readInt(marks) || marks < fewestMarks || marks > count) return bad(10);
    std::vector<int32_t> positions(static_cast<size_t>(marks));
    if (!in.readBytes(positions.data(), sizeof(int32_t) * positions.size())) return bad(11);
    for (int32_t p : positions)
        if (p < 0 || p >= count) return bad(11);
    std::sort(positions.begin(), positions.end());
    beatMarks_.assign(positions.begin(), positions.end());
    displayGain_.store(gain);
    tempo_.setGridSuitable(grid == 1);
    if (grid != 1) post({kAlwaysInSync, 0});
    return true;
}

// ---- analysis ("SC-bpm2") ---------------------------------------------------------------

bool CSoundSource::analysisThreadProc(void* self) {
    static_cast<CSoundSource*>(self)->analyse();
    return true;
}

void CSoundSource::analyse() {
    postEvent(kEventAnalysisStarted);
    TZUDatabaseTrack& r = currentSong_Details;
    detectedBpm_.store(0.0f);
    r.gain = 0;
    r.gainValid = false;
    // The deck detects no key: the record keeps the key it has, so that closing the track
    // never stores "no key" over a key found elsewhere.
    r.suggestedTempo = lockedBpm_;
    const int count = displayCount_.load();
    float* detection = displayBuffer(4);
    float* marks = displayBuffer(2);
    bool ok = false;
    const bool canDetect = detector_ && detection && marks;
    if (count > 1323 && canDetect) {
        // The displays read the marks while the detection runs: it marks a copy, which goes
        // into the buffer in one step. Nothing else writes the marks until the grid is ready.
        // The detection transforms its curve in place; a curve transformed before (by an
        // earlier analysis, or as a stripe holds it) is made again from the decoded audio.
        std::vector<float> curve =
            rebuildDetection_ ? detectionFromBlocks(count) : std::vector<float>(detection, detection + count);
        std::vector<float> marked(marks, marks + count);
        // The locked tempo goes as the user typed it: a whole number of it would move the grid.
        ok = detector_->detectAudioFeatures(curve.data(), count, lockedBpm_, marked.data());
        ZUExclusiveLock lock(displayLock_);
        displayGeneration_.fetch_add(1, std::memory_order_release);
        std::copy(marked.begin(), marked.end(), marks);
        std::copy(curve.begin(), curve.end(), detection);
    }
    if (ok) {
        const float bpm = detector_->getAverageBPM();
        detectedBpm_.store(bpm);
        r.tempo = bpm;
        const int length = lengthFrames_.load();
        r.lengthMs = static_cast<int>(std::lround(length / 44.1));
        r.tags[TagTempo] = ZUString();
        r.tags[TagTempo].printf("%.1f", static_cast<double>(bpm));
        const int seconds = static_cast<int>(length / kEngineRate);
        r.tags[TagTime] = ZUString();
        r.tags[TagTime].printf("%02d:%02d", seconds / 60, seconds % 60);
        if (detector_->isAutoGainValid()) {
            r.gain = detector_->getAutoGain();
            r.gainValid = true;
            trackGain_.store(r.gain);
            trackGainValid_.store(true);
        }
        if (currentSongValid_ && library_)
            library_->updateTrack(trackPath_, bpm, r.lengthMs, false, nullptr, r.gainValid, r.gain);
    } else {
        ZULOG("error: detectAudioFeatures failed");
    }
    if (detectedBpm_.load() < 0) detectedBpm_.store(0.0f);
    // A track too short or too even for a tempo gets none from any later analysis either.
    r.tempoNotFound = canDetect && !(detectedBpm_.load() >= ZUDatabase::kLowestTempo);
    if (r.tempoNotFound) {
        r.lengthMs = static_cast<int>(std::lround(lengthFrames_.load() / 44.1));
        if (currentSongValid_ && library_) library_->setTempoNotFound(trackPath_, r.lengthMs);
    }
    // The library keeps which audio this was found in: another song saved at the path later is
    // analysed again, and this copy's results are then not merged over it.
    if (currentSongValid_ && library_ && (ok || r.tempoNotFound))
        if (const uint64_t print = library_->takeAudioPrint(trackPath_)) r.fileStamp.audioPrint = print;
    decideBeatGridReady(true);
    placeAutoCuePoints(cues_.autoUseLevel(), cues_.autoInDb(), cues_.autoOutDb());
    if (!playing_.load() && cues_.autoEnabled()) positionAsync_.store(cues_.stored(ZUDeckCues::kMixIn));
    // Last: whoever sees the analysis done also sees its grid, its cue points and its jump.
    analysisDone_.store(true);
    postEvent(kEventAnalysisFinished);
}

// The detector's curve of the whole track from the decoded blocks, fed in order as on a first
// load. Every block is in memory while an analysis runs.
std::vector<float> CSoundSource::detectionFromBlocks(int count) {
    std::vector<float> curve(static_cast<size_t>(count) + 1, 0.0f);
    detector_->resetAndStartProcessing(lengthFrames_.load(), 0);
    const int blocks = std::min(blockCount_.load(), count / kDisplayValuesPerBlock);
    for (int i = 0; i < blocks; i++)
        if (const ZUAudioBlock* block = blocks_[i].load(std::memory_order_acquire); block && block->framesRead > 0)
            detector_->process(block->samples, block->framesRead, 2, curve.data() + i * kDisplayValuesPerBlock,
                               i == 0 ? 1 : 0);
    curve.resize(static_cast<size_t>(count));
    return curve;
}

void CSoundSource::calculateAutoCueInOutPoints(bool useLevel, float inDb, float outDb) {
    if (analysisDone_.load() || hasStoredAnalysis_) placeAutoCuePoints(useLevel, inDb, outDb);
}

void CSoundSource::placeAutoCuePoints(bool useLevel, float inDb, float outDb) {
    const int length = lengthFrames_.load();
    if (length < 60 * kEngineRate) return;
    const float* values = displayBuffer(useLevel ? 1 : 2);
    const int count = displayCount_.load();
    if (!values || count < 2) return;
    auto db = [values](int i) { return approxDb(unmark(values[i])); };
    if (!cues_.mixInKept()) {
        int in = 0;
        for (int i = 0; i < count / 2; i++)
            if (db(i) > inDb) {
                in = i * 100;
                break;
            }
        cues_.placeMixIn(in);
    }
    if (!cues_.mixOutKept(length)) {
        int found = (count - 1) * 100;
        for (int i = count - 1; i >= count / 2 + 1; i--)
            if (db(i) > outDb) {
                found = i * 100;
                break;
            }
        cues_.placeMixOut(found);
    }
}

void CSoundSource::SetForceLockBPM(float bpm) {
    ZULOG("CSoundSource::SetForceLockBPM -- value=%f", static_cast<double>(bpm));
    forcedLockBpm_.store(bpm);
    if (streamingThread_) streamingThread_->wakeUpNow();
}

// The streaming thread takes a forced tempo over once no analysis runs, so the detector
// and the display data are never changed under a running analysis.
void CSoundSource::applyForcedLockBpm() {
    const float bpm = forcedLockBpm_.exchange(std::numeric_limits<float>::quiet_NaN());
    if (std::isnan(bpm)) return;
    if (analysisThread_) {
        const ReadingFile reading(*this, trackPath_);  // the analysis reads the file for its print
        analysisThread_.reset();
    }
    beatGridReady_.store(false);
    waitForAudioUseToEnd();
    lockedBpm_ = bpm;
    if (float* marks = displayBuffer(2)) {
        ZUExclusiveLock lock(displayLock_);
        displayGeneration_.fetch_add(1, std::memory_order_release);
        const int count = displayCount_.load();
        for (int i = 0; i < count; i++)
            marks[i] = unmark(marks[i]);
    }
    if (detector_) detector_->resetForBpmSuggested();
    rebuildDetection_ = true;
    hasStoredAnalysis_ = false;
    hasStoredAnalysisAtomic_.store(false);
    needsStripeSave_ = true;
    analysisDone_.store(false);
    analysisStarted_ = false;
}

// ---- settings and values --------------------------------------------------------------

void CSoundSource::setSteadyBpmDetectionMode(bool on) {
    if (on == steadyBpmMode_.load()) return;
    steadyBpmMode_.store(on);
    recreateDetector_.store(true);
}

void CSoundSource::setAutoCueDetectParams(bool useLevel, float inDb, float outDb) {
    cues_.setAutoParams(useLevel, inDb, outDb);
}

void CSoundSource::GetEqGainValues(float& low, float& mid, float& high, float& gain) {
    if (!opened_.load()) {
        low = mid = high = gain = 0;
        return;
    }
    low = eqValues_[0].load();
    mid = eqValues_[1].load();
    high = eqValues_[2].load();
    gain = trackGainValid_.load() ? trackGain_.load() : 0.0f;
}

void CSoundSource::SetEqGainValues(float low, float mid, float high, float gain) {
    if (!opened_.load() || !ready_.load()) return;
    const float values[3] = {low, mid, high};
    for (int i = 0; i < 3; i++)
        if (values[i] > -100) eqValues_[i].store(values[i]);
    if (gain > -100) {
        trackGain_.store(gain);
        trackGainValid_.store(true);
    }
}

ZUString CSoundSource::GetArtist() {
    if (!opened_.load() || lengthFrames_.load() <= 0) return ZUString();
    ZUExclusiveLock lock(requestLock_);
    return artist_;
}

ZUString CSoundSource::GetTitle() {
    if (!opened_.load() || lengthFrames_.load() <= 0) return ZUString();
    ZUExclusiveLock lock(requestLock_);
    return title_;
}

// ---- closing --------------------------------------------------------------------------

void CSoundSource::saveDetailsToDatabase() {
    if (!currentSongValid_) {
        ZULOG("error: saveDetailsToDatabase: not valid");
        return;
    }
    TZUDatabaseTrack& r = currentSong_Details;
    r.suggestedTempo = lockedBpm_;
    loading_.store(r);
    const int cue = cues_.current();
    if (needsStripeSave_ && analysisDone_.load())
        ZUDatabase::saveStripe(&r, stripesFolder_, detector_.get(), tempo_.gridSuitable(), displayGain_.load(),
                               displayBuffer(4), displayBuffer(1), displayBuffer(2), displayCount_.load());
    ZULOG("saveDetailsToDatabase: '%s' cueSel=%d; cue0=%d, cue1=%d, cue2=%d (currentSong_Details.current_cue=%d)",
          r.tags[TagTitle].toStdString().c_str(), cue, r.cuePoints[0], r.cuePoints[1], r.cuePoints[2], r.currentCue);
    // The deck finds no keys: the library keeps whatever key it holds now.
    TZUDatabaseTrack merged = r;
    merged.keyIndex = -1;
    if (library_) library_->updateTrackMerge(&merged);
}

bool CSoundSource::storeDetailsWithoutStreaming(std::chrono::milliseconds wait) {
    // The thread lets go of the track between its reads: tried again until the wait is over.
    constexpr auto kTryEvery = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> track(trackLock_, std::try_to_lock);
    for (const auto until = std::chrono::steady_clock::now() + wait;
         !track.owns_lock() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(kTryEvery);
        track.try_lock();
    }
    if (!track.owns_lock()) {
        ZULOG("error: deck %d: its streaming thread holds the track; what closing it stores is lost", deckIndex_);
        return false;
    }
    if (!opened_.load() || !currentSongValid_) return true;
    ZULOG("deck %d: what closing the track stores is taken without its streaming thread", deckIndex_);
    if (!analysisStarted_ || analysisDone_.load()) {
        saveDetailsToDatabase();
        return true;
    }
    // An analysis under way writes the record (it may wait for the file's drive): what the deck
    // holds goes onto the library's copy of the record, and the next load analyses the track.
    TZUDatabaseTrack own;
    if (!library_ || !library_->getTrackIdData(currentSong_Details.id, &own)) return true;
    own.suggestedTempo = lockedBpm_;
    loading_.store(own);
    own.keyIndex = -1;
    library_->updateTrackMerge(&own);
    return true;
}
