#include "engine/players/ZUPreviewPlayer.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUMasterCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;
constexpr int kFrameBytes = 2 * static_cast<int>(sizeof(float));

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ZUPreviewPlayer::ZUPreviewPlayer(int index, int playOnOpen, int timerOnly)
    : index_(index),
      playOnOpen_(playOnOpen),
      timerOnly_(timerOnly),
      decoder_(std::make_unique<ZUMasterCodec>(40 + index)),
      decodeBuffer_(new float[2 * static_cast<size_t>(kReadFrames)]()) {
    thread_ = std::make_unique<ZUThread>(streaming_thread_function, this, 1, 300, "streamingPreview");
}

ZUPreviewPlayer::~ZUPreviewPlayer() {
    Close();
    thread_.reset();
}

bool ZUPreviewPlayer::OpenFileName(ZUString path) {
    if (opened_.load()) {
        const bool same = path == fileName_;
        Close();
        if (same) return true;  // opening the previewing track again stops it
    }
    {
        ZUExclusiveLock lock(decoderLock_);
        ZUCodecBase::OpenStruct request;
        request.path = path;
        request.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
        if (!decoder_->openFileOrStream(&request, 2 * kReadFrames)) {
            ZULOG("ZUPreviewPlayer::OpenFileName -- file not opened '%s', selfId=%d, tag=%d",
                  path.toStdString().c_str(), index_, tag.load());
            return false;
        }
        const int length = request.format.length;
        if (length <= 0) {
            decoder_->close();
            events_.store(0);
            ZULOG("ZUPreviewPlayer::OpenFileName -- file size 0");
            return false;
        }
        if (timerOnly_) decoder_->close();  // only the length was needed
        length_.store(length);
        lengthSeconds_.store(length / kEngineRateHz);
        playPosition_.store(0);
        timerBase_.store(0);
        requestRestart(0);
        fileName_ = path;
        events_.store(0);
        endSignalled_.store(0);
        opened_.store(1, release);
    }
    wakeStreaming();
    SetPlaying(playOnOpen_);
    return true;
}

void ZUPreviewPlayer::Close() {
    if (!opened_.load()) return;
    ZUExclusiveLock lock(decoderLock_);
    events_.store(0);
    endSignalled_.store(0);
    opened_.store(0);
    playing_.store(0);
    decoder_->close();
    length_.store(0);
    fileName_ = ZUString();
}

void ZUPreviewPlayer::SetPlaying(int on) {
    if (timerOnly_) {
        if (on && !playing_.load()) timerStartUs_.store(nowUs());
        if (!on && playing_.load()) timerBase_.store(timerPosition());
    }
    playing_.store(on);
    if (on) endSignalled_.store(0);
}

int ZUPreviewPlayer::GetPlaying() {
    return opened_.load() ? playing_.load() : 0;
}

int ZUPreviewPlayer::GetLength() {
    return opened_.load(relaxed) ? length_.load(relaxed) : 0;
}

void ZUPreviewPlayer::SetPosition(int frames) {
    // Outside the track the decoder would refuse to read and the track would end at once.
    frames = std::clamp(frames, 0, std::max(length_.load(), 0));
    playPosition_.store(frames);
    timerBase_.store(frames);
    timerStartUs_.store(nowUs());
    requestRestart(frames);
    wakeStreaming();
}

void ZUPreviewPlayer::requestRestart(int frames) {
    restartTarget_.store(frames);
    restartRequest_.fetch_add(1, release);
}

int ZUPreviewPlayer::timerPosition() {
    const int base = timerBase_.load();
    if (!playing_.load()) return base;
    const double elapsedMs = (nowUs() - timerStartUs_.load()) / 1000.0;
    const int length = length_.load();
    const int position = static_cast<int>(std::min<double>(base + elapsedMs * 44.1, length));
    if (position >= length && !endSignalled_.exchange(1)) {
        timerBase_.store(length);
        playing_.store(0);
        events_.fetch_or(kEventEnded);
    }
    return position;
}

int ZUPreviewPlayer::GetCurrentPos() {
    const int position = GetCurrentPosNoCallbacks();
    if (const int events = events_.exchange(0)) {
        if (EndCallback callback = endCallback.load()) callback(events, tag.load(), index_);
    }
    return position;
}

int ZUPreviewPlayer::GetCurrentPosNoCallbacks() {
    if (!opened_.load()) return 0;
    return timerOnly_ ? timerPosition() : playPosition_.load();
}

void ZUPreviewPlayer::wakeStreaming() {
    if (thread_) thread_->wakeUpNow();
}

bool ZUPreviewPlayer::streaming_thread_function(void* self) {
    static_cast<ZUPreviewPlayer*>(self)->AsyncStreamingFunction();
    return true;
}

void ZUPreviewPlayer::AsyncStreamingFunction() {
    ZUExclusiveLock lock(decoderLock_);
    if (!opened_.load(acquire) || timerOnly_) return;
    const int request = restartRequest_.load(acquire);
    if (producerRequest_.load(relaxed) != request) {
        // Nothing from before the request is put any more; the audio thread may empty the ring.
        decodePosition_.store(restartTarget_.load());
        producerRequest_.store(request, release);
    }
    if (emptiedRequest_.load(acquire) != request) return;

    const int length = length_.load();
    const int position = decodePosition_.load(relaxed);
    if (ring_.getUsed() >= kRefillBelow || position >= length) return;
    const int got = decoder_->getSamples(decodeBuffer_.get(), kReadFrames, position);
    const int frames = std::min(got, length - position);
    if (frames < 1) {
        decodePosition_.store(length, release);  // end of the file
        return;
    }
    // Less than one second was ready, so two seconds of room hold another one.
    ring_.putBlock(decodeBuffer_.get(), frames * kFrameBytes);
    decodePosition_.store(position + frames, release);
}

void ZUPreviewPlayer::GetSamples(float* buffer, int frames) {
    if (frames <= 0) return;
    const int bytes = frames * kFrameBytes;
    if (opened_.load(acquire) && !timerOnly_) {
        const int request = restartRequest_.load(acquire);
        if (producerRequest_.load(acquire) != request) {
            thread_->wakeUpNow();  // it has to acknowledge the request first
        } else if (emptiedRequest_.load(relaxed) != request) {
            ring_.clear();
            emptiedRequest_.store(request, release);
            thread_->wakeUpNow();
        } else if (playing_.load(relaxed)) {
            // Read before the ring: once everything is decoded, every block is in it.
            const bool allDecoded = decodePosition_.load(acquire) >= length_.load(relaxed);
            if (ring_.getBlock(buffer, bytes)) {
                playPosition_.fetch_add(frames, relaxed);
                return;
            }
            if (!allDecoded) {
                thread_->wakeUpNow();  // underrun
            } else {
                // Fewer frames than a block are left: they are not played.
                playing_.store(0);
                if (!endSignalled_.exchange(1)) events_.fetch_or(kEventEnded);
            }
        }
    }
    std::memset(buffer, 0, static_cast<size_t>(bytes));
}

void ZUPreviewPlayer::SetMixInPoint(double seconds) {
    mixInSeconds_ = seconds;
    mixInFrames_ = static_cast<int>(std::lrint(seconds * kEngineRate));
}

void ZUPreviewPlayer::SetMixOutPoint(double seconds) {
    mixOutSeconds_ = seconds;
    mixOutFrames_ = static_cast<int>(std::lrint(seconds * kEngineRate));
}

void ZUPreviewPlayer::SetMixInPointFrames(int frames) {
    mixInFrames_ = frames;
    mixInSeconds_ = frames / kEngineRateHz;
}

void ZUPreviewPlayer::SetMixOutPointFrames(int frames) {
    mixOutFrames_ = frames;
    mixOutSeconds_ = frames / kEngineRateHz;
}
