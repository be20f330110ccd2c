// The deck's construction, destruction, threads, transport basics and display data.

#include "engine/deck/CSoundSource.h"
#include "base/common/ZULogging.h"
#include "base/common/ZURealtime.h"
#include "base/common/ZUThread.h"
#include "engine/deck/ZUAudioBlockPool.h"
#include "engine/deck/ZUDeckStreamingService.h"
#include "media/codecs/ZUMasterCodec.h"
#include "signal/analysis/ZUAudioDetection.h"
#include "signal/analysis/ZUAudioDisplayProcessing.h"

#include <chrono>
#include <cmath>
#include <thread>

CSoundSource::CSoundSource(int deckIndex, const ZUString& stripesFolder, ZUDatabase* library)
    : deckIndex_(deckIndex),
      stripesFolder_(stripesFolder),
      library_(library),
      blocks_(new std::atomic<ZUAudioBlock*>[kMaxBlocks + 1]),
      blockLoaded_(new std::atomic<unsigned char>[kMaxBlocks]) {
    for (int i = 0; i <= kMaxBlocks; i++)
        blocks_[i].store(nullptr, std::memory_order_relaxed);
    for (int i = 0; i < kMaxBlocks; i++)
        blockLoaded_[i].store(0, std::memory_order_relaxed);
    beatMarks_.clear();

    displayProcessing_ = std::make_unique<ZUAudioDisplayProcessing>(kBlockFrames, true, true, true);
    createDetector();
    decoder_ = std::make_unique<ZUMasterCodec>(deckIndex_);
    publishView();
    streamingThread_ = std::make_unique<ZUThread>(&CSoundSource::streamingThreadProc, this, 0, 157, "SC-streaming");
}

CSoundSource::~CSoundSource() {
    shuttingDown_.store(1);
    streamingThread_.reset();
    analysisThread_.reset();
    {
        // The streaming thread's hold of the track, which its reads let go.
        std::lock_guard<std::mutex> track(trackLock_);
        CloseSource();
    }
    decoder_.reset();
    detector_.reset();
    displayProcessing_.reset();
}

void CSoundSource::createDetector() {
    detector_.reset(ZUAudioDetection::create(true, false, steadyBpmMode_));
    if (detector_) detector_->setMarkValues(55.0f, 65.0f);
}

bool CSoundSource::streamingThreadProc(void* self) {
    auto* deck = static_cast<CSoundSource*>(self);
    std::lock_guard<std::mutex> track(deck->trackLock_);
    deck->UnSyncThreadProc_DISK();
    // A request that came while the pass ran (a service song answered at once) is taken
    // now: a wake-up raised during the pass is not kept for the next wait.
    if (deck->loadRequested_.load() && !deck->shuttingDown_.load()) deck->UnSyncThreadProc_DISK();
    return true;
}

// ---- transport and speed --------------------------------------------------------------

void CSoundSource::playPause(int state) {
    if (cues_.takeHeldPlay(playing_.load() != 0)) return;
    const int before = playing_.load();
    const int now = state == -1 ? !before : (state != 0);
    playing_.store(now);
    if (now) {
        cues_.started();
    } else {
        scratch_.endJogScratchMode();
        cues_.paused(GetCurrentPos());
    }
    if (now != before) PlayStatusChanged(now);
}

void CSoundSource::PlayStatusChanged(int playing) {
    int reported = playing ? 1 : 0;
    if (playing && !playedSinceLoad_.exchange(1)) reported = 2;
    if (streamingService_.load() && isStream_.load())
        queuePlayEvent(reported == 0 ? 1 : 0, static_cast<int>(std::lround(position_.load())), -1);
}

// ---- play events ----------------------------------------------------------------------

void CSoundSource::queuePlayEvent(int type, int position, int seekTarget) {
    const TQueueItemPlayEvent item{type, position, seekTarget};
    // The audio thread never pushes into the growing queue: it has its own ring.
    if (ZURealtime::isAudioThread())
        audioPlayEvents_.putBlock(&item, sizeof item);
    else
        playEvents_.push(item);
}

// ---- display data ---------------------------------------------------------------------

float* CSoundSource::displayBuffer(int which) const {
    if (which < 1 || which > kDisplayBuffers) return nullptr;
    return displayBuffers_[which - 1].load(std::memory_order_acquire);
}

float* CSoundSource::openDisplayBufferForAudio(int which) {
    audioUse_.store(true);
    if (!opened_.load() || which < 1 || which > kDisplayBuffers) {
        audioUse_.store(false, std::memory_order_release);
        return nullptr;
    }
    float* buffer = displayBuffers_[which - 1].load(std::memory_order_acquire);
    if (!buffer) audioUse_.store(false, std::memory_order_release);
    return buffer;
}

// The audio thread's windows last one block at most: a short sleep loop is enough.
void CSoundSource::waitForAudioUseToEnd() {
    while (audioUse_.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

ZUString CSoundSource::takeLoadErrorText() {
    ZUExclusiveLock lock(requestLock_);
    ZUString text = loadErrorText_;
    loadErrorText_ = ZUString();
    return text;
}

void CSoundSource::sayLoadFailed(const ZUString& why) {
    {
        ZUExclusiveLock lock(requestLock_);
        loadErrorText_ = why;
    }
    postEvent(kEventOpenFailed);
}
