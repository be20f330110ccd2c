// Track loading and the streaming thread: requests, opening and closing, decoding into
// pooled blocks nearest the play position first, and the hand-over of play events.

#include "media/codecs/ZUMasterCodec.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURealtime.h"
#include "base/common/ZUThread.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUAudioBlockPool.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "library/database/ZUDatabase.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr const char* kServicePrefix = "pulselocker://song/";
constexpr const char* kDeviceLibraryPrefix = "ipod-library://item/";
// The decoders' player id for a look at a requested file: no player's (no video decoder).
constexpr int kProbePlayerId = 61;
// Asking for this path closes the deck's track and opens nothing.
constexpr const char* kUnloadPath = "---$";
// A play-event item that asks the streaming thread to tell the decoder about a jump:
// position = target, seekTarget = whether a loop is active.
constexpr int kDecoderSeek = 100;

std::string logPath(const ZUString& path) {
    std::string text = path.toStdString();
    if (text.size() > 4096) text.resize(4096);
    return text;
}

// The address that asks a deck to close its track.
bool isUnloadPath(const ZUString& path) {
    return path == ZUString(kUnloadPath);
}

// Noise after a valid header decodes to a stray frame here and there, which is no track; a
// damaged stretch plays as silence beside the sound that decodes. The sound is missing while more
// was lost than the longest stretch that decoded whole and no stretch is long enough for a
// listener: the one rule of the look before a load and of the load itself.
constexpr int kSoundStretchFrames = kEngineRate;
bool soundMissing(const ZUMasterCodec& codec) {
    const int stretch = codec.longestSoundRun();
    return codec.lostFrames() > stretch && stretch < kSoundStretchFrames;
}

int toMs(double frames) {
    return static_cast<int>(std::lround(frames / 44.1));
}

}  // namespace

// ---- requests (main and render threads) ------------------------------------------------

int CSoundSource::OpenFileName(const ZUCodecBase::OpenStruct* request, const TZUDatabaseTrack* record) {
    if (!request) return 0;
    ZUExclusiveLock lock(requestLock_);
    if (loadRequested_.load())
        ZULOG("deck %d: the load of '%s' gives way to '%s'", deckIndex_, logPath(request_.path).c_str(),
              logPath(request->path).c_str());
    // The track the deck holds plays on until the streaming thread knows the new one plays.
    postEvent(kEventLoadRequested);
    serviceAnswered_ = false;
    request_.path = request->path;
    request_.linkedPath = request->linkedPath;
    request_.stream = request->stream;
    request_.playAfterLoading = request->playAfterLoading;
    if (record) {
        desiredSong_Details = *record;
        desiredSongValid_ = true;
    } else if (library_ && library_->getTrackIdOnlyIfFound(-1, request->path, &desiredSong_Details)) {
        desiredSongValid_ = true;
    } else {
        // A file the library does not know yet is added on the streaming thread.
        ZUDatabase::resetTrack(&desiredSong_Details, true);
        desiredSongValid_ = false;
    }
    requestsAsked_.fetch_add(1);
    post({kTrackRequested});
    loadRequested_.exchange(true);
    streamingThread_->wakeUpNow();
    return 1;
}

int CSoundSource::GetLoadingProgressPercent() {
    const int count = blockCount_.load();
    if (count < 1) return 0;
    int loaded = 0;
    for (int i = 0; i < count; i++)
        loaded += blockLoaded_[i].load(std::memory_order_relaxed) ? 1 : 0;
    return loaded * 100 / count;
}

ZUString CSoundSource::GetFileName() {
    if (!opened_.load()) return ZUString();
    ZUExclusiveLock lock(requestLock_);
    return request_.path;
}

ZUString CSoundSource::GetRequestedFileName() {
    ZUExclusiveLock lock(requestLock_);
    return loadRequested_.load() && !isUnloadPath(request_.path) ? request_.path : ZUString();
}

void CSoundSource::announceSeek(double target) {
    const double position = position_.load(std::memory_order_relaxed);
    if (std::fabs(position - target) <= 1.0) return;
    // The decoder belongs to the streaming thread: it hears of the jump there.
    queuePlayEvent(kDecoderSeek, static_cast<int>(std::lround(target)), loops_.active() ? 1 : 0);
    if (streamingService_.load() && isStream_.load() && playing_.load())
        queuePlayEvent(ZUDeckStreamingService::kSeek, static_cast<int>(std::lround(position)),
                       static_cast<int>(std::lround(target)));
}

// ---- the streaming pass ---------------------------------------------------------------

void CSoundSource::UnSyncThreadProc_DISK() {
    if (streamingPassRunning_.exchange(1)) return;
    drainPlayEvents();
    // A load asked for while one was handled is taken at once after it.
    while (loadRequested_.load() && !shuttingDown_.load()) {
        if (!handleLoadRequest()) {
            streamingPassRunning_.store(0);
            return;
        }
    }
    if (opened_.load() && !fillAroundPosition()) return;  // shutting down: stays marked running
    checkAnalysisStart();
    streamingPassRunning_.store(0);
}

void CSoundSource::drainPlayEvents() {
    auto handle = [this](const TQueueItemPlayEvent& item) {
        if (item.type == kDecoderSeek) {
            if (opened_.load()) decoder_->announceSeekToSample(item.position, item.seekTarget != 0);
            return;
        }
        ZUDeckStreamingService* service = streamingService_.load();
        if (!service) return;
        if (item.type < 0 || item.type > 3) {
            ZULOG("error: unknown play event type");
            return;
        }
        service->sendPlayEvent(deckIndex_, item.type, toMs(item.position),
                               item.type == ZUDeckStreamingService::kSeek ? toMs(item.seekTarget) : -1);
    };
    TQueueItemPlayEvent item;
    while (audioPlayEvents_.getBlock(&item, sizeof item))
        handle(item);
    while (playEvents_.try_dequeue(item))
        handle(item);
}

bool CSoundSource::handleLoadRequest() {
    TZUDatabaseTrack record;
    bool recordValid;
    const ZUCodecBase::OpenStruct held = openRequest_;  // the open track's, if one is open
    {
        ZUExclusiveLock lock(requestLock_);
        openRequest_ = request_;
        record = desiredSong_Details;
        recordValid = desiredSongValid_;
        requestTaken_ = requestsAsked_.load();
    }
    const ZUString path = openRequest_.path;
    // A file is known to open and sound before the track the deck holds closes.
    if (isLocalFileRequest()) {
        std::optional<ZUString> why;
        {
            const ReadingFile reading(*this, path);
            why = whyRequestedFileDoesNotPlay(record, recordValid);
        }
        if (newerRequest()) {
            // Another load was asked for meanwhile: it is taken instead; the deck keeps its track.
            openRequest_ = held;
            return true;
        }
        if (why) {
            refuseRequest(held, *why);
            return true;
        }
    }
    ZULOG_DEBUG(" *|* requesting loading track '%s', CloseSource", logPath(path).c_str());
    PlayPause(0);
    ready_.store(0);
    CloseSource();

    if (!(path == lastStreamUrl_)) {
        if (ZUDeckStreamingService* service = streamingService_.load()) service->cancelAndDestroySong(deckIndex_);
        ZULOG_DEBUG(" *|* requesting different track (cancel any currently loaded/loading song)");
    }
    if (isUnloadPath(path)) {
        lastStreamUrl_ = ZUString();
        finishRequest();
        ZULOG_DEBUG(" *|* track unloaded");
        postEvent(kEventUnloaded);
        return true;
    }
    if (path.contains(ZUString(kServicePrefix))) {
        if (!openRequest_.stream || !(path == lastStreamUrl_)) {
            lastStreamUrl_ = path;
            finishRequest();
            ZULOG(" *|* requesting Pulselocker track '%s'", logPath(path).c_str());
            if (ZUDeckStreamingService* service = streamingService_.load())
                service->loadSong(
                    deckIndex_, path.toStdString(),
                    [this, path](std::istream* stream, const std::string& message, bool show) {
                        onServiceLoaded(path, stream, message, show);
                        return true;
                    },
                    [this](float fraction) { return onServiceProgress(fraction); });
            else
                onServiceLoaded(path, nullptr, "Pulselocker is not available", true);  // never "Loading..." for good
            return false;
        }
        lastStreamUrl_ = ZUString();
        ZULOG(" *|* loading same Pulselocker track '%s'", logPath(path).c_str());
        // A song asked for by its address alone: the service has told the library what it is.
        if (!recordValid && library_) recordValid = library_->getTrackIdOnlyIfFound(-1, path, &record);
    }

    // The file at a known path may hold another song than the one the library read (one saved
    // over it, a link re-pointed): the library reads it again first, so that no tempo or grid of
    // another song is taken for it; the copy also takes the print of its audio.
    if (recordValid && library_ && record.id >= 0 && record.tags[TagFileName] == path) {
        {
            const ReadingFile reading(*this, path);
            library_->refreshTrackFromFile(record.id);
        }
        TZUDatabaseTrack now;
        if (library_->getTrackIdData(record.id, &now) && !(now.fileStamp == record.fileStamp)) record = now;
    }
    ZULOG_DEBUG(" *|* OpenSource track stream=%d", openRequest_.stream ? 1 : 0);
    currentSong_Details = record;
    currentSongValid_ = recordValid;
    OpenSource();
    const bool play = openRequest_.playAfterLoading && !newerRequest();
    openRequest_.playAfterLoading = false;
    finishRequest();
    if (play && opened_.load()) PlayPause(1);
    return true;
}

void CSoundSource::finishRequest() {
    ZUExclusiveLock lock(requestLock_);
    if (!newerRequest()) loadRequested_.store(false);
}

bool CSoundSource::isLocalFileRequest() const {
    const ZUString& path = openRequest_.path;
    return !openRequest_.stream && !path.endsWith(ZUString("$")) && !path.contains(ZUString(kServicePrefix)) &&
           !path.contains(ZUString(kDeviceLibraryPrefix));
}

std::optional<ZUString> CSoundSource::whyRequestedFileDoesNotPlay(TZUDatabaseTrack& record, bool& recordValid) {
    const ZUString& path = openRequest_.path;
    // Looked for here, never on the thread that asked: the look-up may wait for a drive that does
    // not answer. A missing file is only said; nothing of it is added or marked.
    if (!FileExists(path)) {
        ZULOG("'%s' is not loaded: no such file", logPath(path).c_str());
        return ZUString();
    }
    bool added = false;
    if (!recordValid && library_) {
        // Read here, not on the thread that asked: the file may be slow to answer.
        library_->addFileNow(path, nullptr, true);
        recordValid = library_->getTrackIdOnlyIfFound(-1, path, &record);
        added = true;
    }
    // A marked file may have been mended without looking changed (its access rights given back,
    // a good copy put over it keeping its time): opened again at every load.
    if (recordValid && library_ && !record.unreadable.isEmpty()) {
        if (added || !library_->checkMarkAgain(record.id)) {
            library_->getTrackIdData(record.id, &record);
            ZULOG("'%s' is not loaded: %s", logPath(path).c_str(), record.unreadable.toStdString().c_str());
            return record.unreadable.isEmpty() ? ZUString(ZUDatabase::kNotOpened) : record.unreadable;
        }
        ZULOG("'%s' plays now: its mark is gone", logPath(path).c_str());
        library_->getTrackIdData(record.id, &record);
    }
    // What a zip holds is read here too; a video's or karaoke track's picture has decoders of its own.
    if (path.endsWithNoCase(ZUString(".zip")) && !ZUDatabase::isFileAccepted(path, 0)) return ZUString();
    if (ZUDatabase::getFileMediaType(path) != 0) return std::nullopt;
    // With no track to keep, the open itself finds out, at the cost of one decode instead of two.
    if (!opened_.load()) return std::nullopt;
    std::optional<ZUString> why = probeRequestedFile();
    if (why && !why->isEmpty()) {
        ZULOG("'%s' is not loaded: %s", logPath(path).c_str(), why->toStdString().c_str());
        markUnplayable(*why);
    }
    return why;
}

// Opens the requested file with a decoder of its own and decodes as OpenSource would, until the
// sound starts or the file shows that it lost most of what it holds: the reason it does not play
// (empty for a length refused), none when it plays.
std::optional<ZUString> CSoundSource::probeRequestedFile() {
    ZUMasterCodec probe(kProbePlayerId);
    ZUCodecBase::OpenStruct os = openRequest_;
    os.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
    if (!probe.openFileOrStream(&os, 2 * kBlockFrames)) return ZUString(ZUDatabase::kNotOpened);
    const int length = os.format.length;
    if (length < 1 || length > kMaxLengthFrames) {
        ZULOG("error: track length %d refused", length);
        return ZUString();
    }
    std::vector<short> samples(2 * static_cast<size_t>(kBlockFrames));
    int decoded = 0;
    bool end = false;
    do {
        const int got = std::clamp(probe.getSamplesShort(samples.data(), kBlockFrames, decoded), 0, kBlockFrames);
        decoded += got;
        end = got < kBlockFrames;
    } while (!end && soundMissing(probe) && decoded < kMaxLengthFrames && !shuttingDown_.load() && !newerRequest());
    if (decoded < 1 || (end && soundMissing(probe))) {
        ZULOG("error: nothing could be decoded (%d frames, %d lost)", decoded, probe.lostFrames());
        return ZUString(ZUDatabase::kNothingDecoded);
    }
    return std::nullopt;
}

// The library marks an audio file a load found unplayable, as an addition does.
void CSoundSource::markUnplayable(const ZUString& reason) {
    const ReadingFile reading(*this, openRequest_.path);  // looks for the song's lyrics file
    if (library_ && isLocalFileRequest() && ZUDatabase::getFileMediaType(openRequest_.path) == 0)
        library_->setUnreadable(openRequest_.path, reason);
}

// The load ends here, said on the deck; a track the deck holds stays open and plays on as it did.
void CSoundSource::refuseRequest(const ZUCodecBase::OpenStruct& held, const ZUString& why) {
    if (opened_.load()) {
        openRequest_ = held;
    } else {
        // Nothing is kept: a service song asked for before this load is not wanted any more.
        if (ZUDeckStreamingService* service = streamingService_.load()) service->cancelAndDestroySong(deckIndex_);
        lastStreamUrl_ = ZUString();
        CloseSource();  // says closed: a close of all decks never waits for this one
    }
    {
        ZUExclusiveLock lock(requestLock_);
        // A load asked for meanwhile is taken next: it says what becomes of it.
        if (newerRequest()) return;
        if (opened_.load()) request_ = held;
        request_.playAfterLoading = false;
        loadErrorText_ = why;
        loadRequested_.store(false);
    }
    openRequest_.playAfterLoading = false;
    postEvent(kEventOpenFailed);
}

void CSoundSource::onServiceLoaded(const ZUString& path, std::istream* stream, const std::string& message,
                                   bool showMessage) {
    ZULOG(" *|* loaded Pulselocker track OK=%d", stream ? 1 : 0);
    ZUExclusiveLock lock(requestLock_);
    // Another track was asked for meanwhile: this song's stream must not open under its path.
    if (!(request_.path == path)) return;
    serviceAnswered_ = true;
    if (stream) {
        request_.stream = stream;
        loadRequested_.exchange(true);
        streamingThread_->wakeUpNow();
        return;
    }
    loadErrorText_ = showMessage ? ZUString(message.c_str()) : ZUString();
    if (showMessage) postEvent(kEventOpenFailed);
}

bool CSoundSource::onServiceProgress(float fraction) {
    if (shuttingDown_.load()) return false;
    ZUExclusiveLock lock(requestLock_);
    if (serviceAnswered_) return true;
    streamProgress.store(fraction);
    postEvent(kEventStreamProgress);
    return true;
}

// False when the pass must stop because the deck is shutting down.
bool CSoundSource::fillAroundPosition() {
    const int b = static_cast<int>(std::max(0.0, std::floor(position_.load()))) / kBlockFrames;
    FillBlock(b);
    if (shuttingDown_.load()) return false;
    FillBlock(tempo_.heading() > 0 ? b + 1 : b - 1);

    // Leaves a sweep when the play position has moved onto blocks that are not there yet,
    // so that the next pass starts again where the deck plays.
    auto playAreaMissing = [this] {
        if (!playing_.load() || std::fabs(tempo_.heading()) <= 0.1) return false;
        const int count = blockCount_.load();
        const int p = static_cast<int>(std::max(0.0, std::floor(position_.load()))) / kBlockFrames;
        auto missing = [this](int i) { return !blocks_[i].load(std::memory_order_relaxed); };
        return (p < count && missing(p)) || (p > 0 && p - 1 < count && missing(p - 1)) ||
               (p + 1 < count && missing(p + 1));
    };
    // The block count is read on every step: decoding may find the track longer or
    // shorter than announced.
    auto sweep = [&](int from, int to) {
        for (int i = from; i < std::min(to, blockCount_.load()); i++) {
            if (shuttingDown_.load()) return false;
            if (!blocks_[i].load(std::memory_order_relaxed)) {
                FillBlock(i);
                if (loadRequested_.load()) return true;
            }
            if (playAreaMissing()) return true;
        }
        return true;
    };
    if (!sweep(b, kMaxBlocks)) return false;
    if (loadRequested_.load()) return true;
    return sweep(0, b);
}

void CSoundSource::checkAnalysisStart() {
    if (opened_.load() && !loadRequested_.load()) applyForcedLockBpm();
    if (opened_.load() && !lossReported_ && !loadRequested_.load() && wholeTrackDecoded()) reportLoss();
    // A stored analysis is done from the opening on; its marks are whole once the last block is.
    decideBeatGridReady(analysisDone_.load());
    if (!opened_.load() || analysisDone_.load() || loadRequested_.load() || analysisStarted_ || !wholeTrackDecoded())
        return;
    analysisStarted_ = true;
    if (!shuttingDown_.load())
        analysisThread_ = std::make_unique<ZUThread>(&CSoundSource::analysisThreadProc, this, 1, -1, "SC-bpm2");
}

// The track is decoded whole: the library learns how much of its sound was lost, so that the row of
// a partly damaged song says so, with the length that plays of it (the deck's own copy of the record
// takes both too, and so brings nothing older back when it closes).
void CSoundSource::reportLoss() {
    lossReported_ = true;
    if (!currentSongValid_ || !library_ || isStream_.load()) return;
    const int lostMs = static_cast<int>(std::lround(decoder_->lostFrames() / 44.1));
    const int lengthMs = static_cast<int>(std::lround(lengthFrames_.load() / 44.1));
    TZUDatabaseTrack& r = currentSong_Details;
    const int shown = lostMs < ZUDatabase::kLeastLossShownMs ? 0 : lostMs;
    if (shown > 0 || r.lostMs > 0) {
        r.lengthMs = lengthMs;
        r.tags[TagTime] = ZUDatabase::lengthText(lengthMs);
    }
    r.lostMs = shown;
    library_->setSoundLost(trackPath_, lostMs, lengthMs);
}

bool CSoundSource::wholeTrackDecoded() const {
    if (!loading_.endFound()) return false;
    const int count = blockCount_.load();
    for (int i = 0; i < count; i++)
        if (!blockLoaded_[i].load(std::memory_order_relaxed)) return false;
    return true;
}

// The one place that decides that the beat marks in display buffer 2 are final, and so that the
// beat phase, the beat-snapped gestures and sync read them, whichever way the marks came: read
// from the stripe at opening (each block marks its beats as it is decoded), found by the deck's
// own analysis, or found again after a tempo set by hand. They are final once the analysis is
// done and every block is decoded: from then on nothing writes them but the beat phase's own
// added marks. `analysisDone` is the analysis' state as the caller knows it: the streaming
// thread reads it, the analysis passes it as it ends (every block is decoded before it starts).
// Only ever sets the flag; opening a track and a tempo set by hand clear it on the streaming
// thread while no analysis runs.
void CSoundSource::decideBeatGridReady(bool analysisDone) {
    if (!analysisDone || !opened_.load() || loadRequested_.load() || beatGridReady_.load()) return;
    if (wholeTrackDecoded()) beatGridReady_.store(true, std::memory_order_release);
}

// ---- opening and closing (streaming thread) --------------------------------------------

CSoundSource::ReadingFile::ReadingFile(CSoundSource& deck, const ZUString& path)
    : deck_(deck), hold_(deck.inHand_, path.toStdString()) {
    if (deck_.readingDepth_++ == 0) deck_.trackLock_.unlock();
}

CSoundSource::ReadingFile::~ReadingFile() {
    if (--deck_.readingDepth_ == 0) deck_.trackLock_.lock();
}

void CSoundSource::CloseSource() {
    if (opened_.load())
        closeTrack(true);
    else
        sourceClosed.store(true);  // nothing open counts as closed: a close-all never waits forever
}

void CSoundSource::closeTrack(bool saveDetails) {
    if (analysisThread_) {
        const ReadingFile reading(*this, trackPath_);  // the analysis reads the file for its print
        analysisThread_.reset();
    }
    if (ZUDeckStreamingService* service = streamingService_.load(); service && isStream_.load())
        service->sendPlayEvent(deckIndex_, ZUDeckStreamingService::kEject, toMs(position_.load()), -1);
    isStream_.store(false);
    ExitLoop(1);
    if (saveDetails) saveDetailsToDatabase();

    opened_.store(0);
    waitForAudioUseToEnd();
    {
        const ReadingFile reading(*this, trackPath_);
        decoder_->close();
    }
    releaseAllBlocks();
    blockCount_.store(0);
    lengthFrames_.store(0);
    playedSinceLoad_.store(0);
    freeDisplayBuffers();
    sourceClosed.store(true);
}

int CSoundSource::OpenSource() {
    if (opened_.load()) return 0;
    tempo_.setGridSuitable(false);
    post({kAlwaysInSync, 0});
    beatGridReady_.store(false);
    playedSinceLoad_.store(0);

    openRequest_.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
    bool opens = false;
    {
        const ReadingFile reading(*this, openRequest_.path);
        opens = decoder_->openFileOrStream(&openRequest_, 2 * kBlockFrames);
    }
    if (!opens) {
        if (isLocalFileRequest()) {
            markUnplayable(ZUString(ZUDatabase::kNotOpened));
            ZUExclusiveLock lock(requestLock_);
            loadErrorText_ = ZUString(ZUDatabase::kNotOpened);
        }
        postEvent(kEventOpenFailed);
        lengthFrames_.store(0);
        return 0;
    }
    positionAsync_.store(-1.0);
    const int length = openRequest_.format.length;
    lengthFrames_.store(length);
    if (length < 1 || length > kMaxLengthFrames) {
        // Nothing of this track reached the deck: its record keeps what it had.
        ZULOG("error: track length %d refused", length);
        closeTrack(false);
        postEvent(kEventOpenFailed);
        return 0;
    }
    isStream_.store(openRequest_.stream != nullptr);
    blockCount_.store((length + kBlockFrames - 1) / kBlockFrames);
    loading_.setEndFound(false);
    trackPath_ = openRequest_.path;
    forcedLockBpm_.store(std::numeric_limits<float>::quiet_NaN());
    rebuildDetection_ = false;

    if (recreateDetector_.exchange(false)) createDetector();
    if (detector_) {
        detector_->resetAndStartProcessing(length, 0);
        tempo_.setGridSuitable(detector_->isBeatGridSuitableForAlwaysInSync());
    }
    displayProcessing_->reset();
    displayGain_.store(1.0f);
    loading_.resetForTrack();
    allocateDisplayBuffers();

    hasStoredAnalysis_ = loadDetailsFromDatabase();
    hasStoredAnalysisAtomic_.store(hasStoredAnalysis_);
    needsStripeSave_ = !hasStoredAnalysis_;

    FillBlock(0);
    const bool undecodable = lengthFrames_.load() < 1 || mostlyUndecodable();
    if (newerRequest()) {
        // Asked for instead meanwhile: nothing of this track reached the deck.
        closeTrack(false);
        return 0;
    }
    if (undecodable) {
        ZULOG("error: nothing could be decoded (%d frames, %d lost)", lengthFrames_.load(), decoder_->lostFrames());
        ZULOG("'%s' is not loaded: %s", logPath(openRequest_.path).c_str(), ZUDatabase::kNothingDecoded);
        closeTrack(false);
        markUnplayable(ZUString(ZUDatabase::kNothingDecoded));
        {
            ZUExclusiveLock lock(requestLock_);
            loadErrorText_ = ZUString(ZUDatabase::kNothingDecoded);
        }
        postEvent(kEventOpenFailed);
        return 0;
    }
    if (cues_.autoEnabled()) positionAsync_.store(cues_.stored(ZUDeckCues::kMixIn));
    fadeCounter_.store(fadeLength_);
    opened_.store(1);
    ready_.store(1);
    postEvent(kEventOpened);
    return 1;
}

// Past the first block decoding goes on while the sound is missing, until a stretch long enough
// for a listener decodes (a damaged start) or the end shows that none does.
bool CSoundSource::mostlyUndecodable() {
    int next = 1;
    while (soundMissing(*decoder_) && !loading_.endFound() && !shuttingDown_.load() && !newerRequest() &&
           FillBlock(next))
        next++;
    return loading_.endFound() && soundMissing(*decoder_);
}

void CSoundSource::allocateDisplayBuffers() {
    ZUExclusiveLock lock(displayLock_);
    displayFrames_ = blockCount_.load() * kBlockFrames;
    const int count = static_cast<int>(std::lround(displayFrames_ * 0.01));
    displayGeneration_.fetch_add(1, std::memory_order_release);
    for (auto& buffer : displayBuffers_) {
        float* values = new float[static_cast<size_t>(count) + 1]();
        buffer.store(values, std::memory_order_release);
    }
    displayCapacity_ = count + 1;
    displayCount_.store(count);
}

void CSoundSource::freeDisplayBuffers() {
    ZUExclusiveLock lock(displayLock_);
    displayGeneration_.fetch_add(1, std::memory_order_release);
    for (auto& buffer : displayBuffers_)
        delete[] buffer.exchange(nullptr);
    displayCount_.store(0);
    displayFrames_ = 0;
    displayCapacity_ = 0;
}

// Sizes the display buffers for `blocks` blocks, keeping their values. Values past a
// smaller count stay as they are: nothing reads past the count, and the audio thread may
// be inside a window on the buffers.
void CSoundSource::resizeDisplayBuffers(int blocks) {
    const int count = blocks * kDisplayValuesPerBlock;
    ZUExclusiveLock lock(displayLock_);
    displayGeneration_.fetch_add(1, std::memory_order_release);
    if (count + 1 > displayCapacity_) {
        // Grown by half again at least, so that a track found much longer than announced
        // does not copy its buffers block after block.
        const int capacity = std::max(
            count + 1, std::min(displayCapacity_ + displayCapacity_ / 2, kMaxBlocks * kDisplayValuesPerBlock + 1));
        const int keep = std::min(displayCount_.load(), count);  // the spare last value stays 0
        float* previous[kDisplayBuffers];
        for (int i = 0; i < kDisplayBuffers; i++) {
            float* values = new float[static_cast<size_t>(capacity)]();
            if (float* from = displayBuffers_[i].load()) std::copy(from, from + keep, values);
            previous[i] = displayBuffers_[i].exchange(values, std::memory_order_acq_rel);
        }
        waitForAudioUseToEnd();
        for (float* values : previous)
            delete[] values;
        displayCapacity_ = capacity;
    }
    displayCount_.store(count);
    displayFrames_ = blocks * kBlockFrames;
}

// A length other than the one the track opened with, before anything was decoded.
void CSoundSource::announceLength(int frames) {
    loading_.setLength(frames);
    const int blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    for (int i = blockCount_.load(); i < blocks; i++)
        blockLoaded_[i].store(0);
    blockCount_.store(blocks);
    resizeDisplayBuffers(blocks);
}

// Block `block` was read whole up to or past the announced end: the track goes on. The
// length grows to what was read and the next block is read to find more.
void CSoundSource::readPastAnnouncedEnd(int block, int frames) {
    const int end = block * kBlockFrames + frames;
    if (block + 1 >= kMaxBlocks) {
        foundDecodedEnd(std::min(end, kMaxLengthFrames), true);  // the longest track a deck holds
        return;
    }
    blockLoaded_[block + 1].store(0);
    blockCount_.store(block + 2);
    resizeDisplayBuffers(block + 2);
    loading_.setLength(end);
}

// Decoding reached the track's end at `frames` (or, when not `final`, found nothing from
// there on): the announced length becomes the decoded one, and blocks read past it go
// back to the pool.
void CSoundSource::foundDecodedEnd(int frames, bool final) {
    loading_.setEndFound(final);
    const int blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    const int old = loading_.setLength(frames);
    if (frames != old) ZULOG("track length %d frames decoded, %d announced", frames, old);
    if (detector_) detector_->setTotalFrames(frames);
    const int count = blockCount_.load();
    if (blocks < count) {
        waitForAudioUseToEnd();  // the audio thread reads no block past the new end from now on
        for (int i = blocks; i < count; i++) {
            blockLoaded_[i].store(0);
            if (ZUAudioBlock* block = blocks_[i].exchange(nullptr)) ZUAudioBlockPool::get()->releaseBlock(block);
        }
    }
    blockCount_.store(blocks);
    if (blocks != count) resizeDisplayBuffers(blocks);
}

// ---- blocks ---------------------------------------------------------------------------

int CSoundSource::FillBlock(int n) {
    if (n < 0 || n >= blockCount_.load() || blocks_[n].load() || blockLoaded_[n].load()) return 0;
    ZUAudioBlock* block = ZUAudioBlockPool::get()->getFreeBlock();
    if (!block) {
        ZULOG("ERROR -- could not allocate block from pool or memory !");
        return 0;
    }
    const int start = n * kBlockFrames;
    int framesToRead = std::min(kBlockFrames, lengthFrames_.load() - start);
    // Until decoding has found the end, blocks are read whole: a read short of a block
    // shows where the track ends, a whole block at the announced end that it goes on.
    // (The decoder reads at least 256 frames at a time; the block has room for them.)
    const int ask = loading_.endFound() ? std::max(framesToRead, 256) : kBlockFrames;
    int read = 0;
    {
        const ReadingFile reading(*this, trackPath_);
        read = decoder_->getSamplesShort(block->samples, ask, start);
    }
    const int got = std::clamp(read, 0, ask);
    if (!loading_.endFound()) {
        // Nothing at all after a jump past the end only bounds the track: its end lies
        // somewhere before, where a read that follows decoded audio will find it.
        if (got < ask)
            foundDecodedEnd(start + got, got > 0 || n == 0 || blockLoaded_[n - 1].load());
        else if (start + got >= lengthFrames_.load())
            readPastAnnouncedEnd(n, got);
        if (n >= blockCount_.load()) {
            ZUAudioBlockPool::get()->releaseBlock(block);  // nothing of the track lies here
            return 0;
        }
        framesToRead = std::min(kBlockFrames, lengthFrames_.load() - start);
    }
    const int framesRead = std::min(got, framesToRead);
    block->framesRead = framesRead;
    std::fill(block->samples + 2 * framesRead, block->samples + 2 * kBlockFrames, short(0));
    if (framesRead != framesToRead) ZULOG("error: framesRead=%d, framesToRead=%d", framesRead, framesToRead);
    blocks_[n].store(block, std::memory_order_release);

    const int at = n * kDisplayValuesPerBlock;
    float* level = displayBuffer(1);
    float* marks = displayBuffer(2);
    float* band = displayBuffer(3);
    float* detection = displayBuffer(4);
    if (level && framesRead > 0) {
        ZUExclusiveLock lock(displayLock_);  // the displays read these values meanwhile
        displayGeneration_.fetch_add(1, std::memory_order_release);
        displayProcessing_->process(block->samples, framesRead, 2, level + at, marks + at, band + at);
        if (detector_) {
            if (hasStoredAnalysis_)
                detector_->markBeatsPositionsForInterval(marks, displayCount_.load(), at, at + kDisplayValuesPerBlock,
                                                         beatMarks_, -1, 4);
            else
                detector_->process(block->samples, framesRead, 2, detection + at, n == 0 ? 1 : 0);
        }
        if (displayProcessing_->getMaxValue() > 0.05f) displayGain_.store(1.0f / displayProcessing_->getMaxValue());
    }
    blockLoaded_[n].store(1);
    postEvent(kEventBlockDecoded);
    return 1;
}

void CSoundSource::ClearBlock(int n, int release) {
    if (n < 0 || n > kMaxBlocks - 1 || n >= blockCount_.load()) return;
    if (!release || !blocks_[n].load()) return;
    blockLoaded_[n].store(0);
    ZUAudioBlockPool::get()->releaseBlock(blocks_[n].exchange(nullptr));
}

void CSoundSource::releaseAllBlocks() {
    const int count = blockCount_.load();
    for (int i = 0; i < count; i++)
        ClearBlock(i, 1);
}
