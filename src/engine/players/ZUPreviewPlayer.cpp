#include "engine/players/ZUPreviewPlayer.h"

#include "base/common/ZUDriveReads.h"
#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUSpscRingBuffer.h"
#include "base/common/ZUThread.h"
#include "media/codecs/ZUMasterCodec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;
constexpr int kFrameBytes = 2 * static_cast<int>(sizeof(float));
constexpr int kRingBytes = 705600;                             // 2 s of stereo floats
constexpr int kRefillBelow = kEngineRate * 2 * sizeof(float);  // 1 s
constexpr int kReadFrames = kEngineRate;
constexpr int kStreamingPeriodMs = 300;
constexpr int kFirstPlayerId = 40;

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One opened file: its decoder, used by one read at a time, and the second it reads into. Closed
// by a read of its drive once the player lets go of it.
struct Session {
    Session(const ZUString& path, uint64_t number, int playerId)
        : path(path),
          number(number),
          decoder(std::make_unique<ZUMasterCodec>(playerId)),
          buffer(new float[2 * static_cast<size_t>(kReadFrames)]()) {}
    const ZUString path;
    const uint64_t number;  // the request that opened it
    std::mutex readLock;    // held by the read that uses the decoder; drive reads only
    bool retired = false;   // under readLock: closed, read no more
    std::unique_ptr<ZUMasterCodec> decoder;
    std::unique_ptr<float[]> buffer;
};

}  // namespace

struct ZUPreviewPlayer::Shared : std::enable_shared_from_this<Shared> {
    enum class Phase { closed, opening, open };

    Shared(int index, int playOnOpen, int timerOnly, ZUDriveReads& reads)
        : index(index), playOnOpen(playOnOpen), timerOnly(timerOnly), reads(reads) {}

    // ---- under lock, from the asking threads
    uint64_t requestOpen(const ZUString& path, int tag);
    void closeLocked();
    void setPlaying(int on);
    void requestRestart(int frames) {
        restartTarget.store(frames);
        restartRequest.fetch_add(1, release);
    }
    int timerPosition();

    // ---- drive reads
    void open(uint64_t number, const ZUString& path, int tag);
    void readAhead(Session& s, int request, int position);
    void retire(std::shared_ptr<Session> s);

    // ---- "streamingPreview"
    static bool streamingFunction(void* self) {
        static_cast<Shared*>(self)->schedule();
        return true;
    }
    void schedule();
    void wakeStreaming() {
        if (streaming) streaming->wakeUpNow();
    }

    const int index;
    const int playOnOpen;
    const int timerOnly;
    ZUDriveReads& reads;

    // Held for memory work only: never across a read, an open or a close of a file.
    mutable std::mutex lock;
    std::condition_variable settled;  // a request opened, failed or was replaced
    ZUString wantedPath;
    Phase phase = Phase::closed;
    std::shared_ptr<Session> session;  // the open file
    bool readAsked = false;            // a read of the session's next second is asked or under way
    std::unique_ptr<ZUThread> streaming;

    // Written under lock; the drive reads' `wanted` reads them without.
    std::atomic<uint64_t> newest{0};         // the newest open or close
    std::atomic<uint64_t> sessionNumber{0};  // the open session's, 0 without

    std::atomic<int> opened{0};
    std::atomic<int> playing{0};
    std::atomic<int> length{0};
    std::atomic<double> lengthSeconds{0.0};
    std::atomic<int> playPosition{0};    // frames handed to the mixer
    std::atomic<int> decodePosition{0};  // frames read from the file; written under lock
    std::atomic<int> events{0};
    std::atomic<int> endSignalled{0};

    // The emptying hand-over described in the header.
    std::atomic<int> restartRequest{0};  // the asking thread raises
    std::atomic<int> restartTarget{0};
    std::atomic<int> producerRequest{0};  // under lock: the request whose seconds may be put
    std::atomic<int> emptiedRequest{0};   // audio thread: the request whose ring it emptied

    // Timer-only players: the clock reading and position when play last started.
    std::atomic<long long> timerStartUs{0};
    std::atomic<int> timerBase{0};

    ZUSpscRingBuffer ring{kRingBytes};
};

// ---- asking threads ----------------------------------------------------------------------------

uint64_t ZUPreviewPlayer::Shared::requestOpen(const ZUString& path, int tag) {
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        const bool same = phase != Phase::closed && path == wantedPath;
        closeLocked();
        if (same) return 0;  // asking for the previewed track again stops it
        number = newest.load() + 1;
        newest.store(number);
        wantedPath = path;
        phase = Phase::opening;
    }
    reads.ask(
        path.toFileSystem(), [self = shared_from_this(), number, path, tag] { self->open(number, path, tag); },
        // The read holds the state as long as this may be asked.
        [self = this, number] { return self->newest.load() == number; });
    return number;
}

void ZUPreviewPlayer::Shared::closeLocked() {
    newest.store(newest.load() + 1);  // an open under way is dropped
    wantedPath = ZUString();
    phase = Phase::closed;
    events.store(0);
    endSignalled.store(0);
    opened.store(0);
    playing.store(0);
    length.store(0);
    if (session) retire(std::move(session));
    session.reset();
    sessionNumber.store(0);
    readAsked = false;
    settled.notify_all();
}

void ZUPreviewPlayer::Shared::setPlaying(int on) {
    if (timerOnly) {
        if (on && !playing.load()) timerStartUs.store(nowUs());
        if (!on && playing.load()) timerBase.store(timerPosition());
    }
    playing.store(on);
    if (on) endSignalled.store(0);
}

int ZUPreviewPlayer::Shared::timerPosition() {
    const int base = timerBase.load();
    if (!playing.load()) return base;
    const double elapsedMs = (nowUs() - timerStartUs.load()) / 1000.0;
    const int total = length.load();
    const int position = static_cast<int>(std::min<double>(base + elapsedMs * 44.1, total));
    if (position >= total && !endSignalled.exchange(1)) {
        timerBase.store(total);
        playing.store(0);
        events.fetch_or(kEventEnded);
    }
    return position;
}

// ---- drive reads -------------------------------------------------------------------------------

void ZUPreviewPlayer::Shared::open(uint64_t number, const ZUString& path, int tag) {
    auto s = std::make_shared<Session>(path, number, kFirstPlayerId + index);
    ZUCodecBase::OpenStruct request;
    request.path = path;
    request.format = TDSPAudioFormat{kEngineRate, 2, 32, 32, 0, 0};
    const bool opens = s->decoder->openFileOrStream(&request, 2 * kReadFrames);
    const int total = opens ? request.format.length : 0;
    if (!opens) {
        ZULOG("ZUPreviewPlayer::OpenFileName -- file not opened '%s', selfId=%d, tag=%d", path.toStdString().c_str(),
              index, tag);
    } else if (total <= 0) {
        ZULOG("ZUPreviewPlayer::OpenFileName -- file size 0");
    }
    // Only the length was needed, or nothing of it will be.
    if (timerOnly || total <= 0) s->decoder->close();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (newest.load() == number && total <= 0) {
            wantedPath = ZUString();
            phase = Phase::closed;
            events.store(kEventOpenFailed);
            settled.notify_all();
            return;
        }
        if (newest.load() == number) {
            if (!timerOnly) {
                session = s;
                sessionNumber.store(number);
            }
            readAsked = false;
            length.store(total);
            lengthSeconds.store(total / kEngineRateHz);
            playPosition.store(0);
            timerBase.store(0);
            requestRestart(0);
            events.store(kEventOpened);
            endSignalled.store(0);
            opened.store(1, release);
            phase = Phase::open;
            setPlaying(playOnOpen);
            settled.notify_all();
            wakeStreaming();
            return;
        }
    }
    s->decoder->close();  // a newer request came meanwhile
}

void ZUPreviewPlayer::Shared::readAhead(Session& s, int request, int position) {
    int got = 0;
    {
        std::lock_guard<std::mutex> reading(s.readLock);
        if (s.retired) return;
        got = s.decoder->getSamples(s.buffer.get(), kReadFrames, position);
    }
    std::lock_guard<std::mutex> hold(lock);
    if (session.get() != &s) return;
    readAsked = false;
    // A jump since it was asked: the streaming thread asks again from the new place.
    if (producerRequest.load(relaxed) == request && emptiedRequest.load(acquire) == request &&
        decodePosition.load(relaxed) == position) {
        const int frames = std::min(got, length.load() - position);
        if (frames < 1) {
            decodePosition.store(length.load(), release);  // the end of the file
        } else {
            // Less than one second was ready when it was asked, and only the audio thread took
            // from the ring since, so two seconds of room hold another one.
            ring.putBlock(s.buffer.get(), frames * kFrameBytes);
            decodePosition.store(position + frames, release);
        }
    }
    wakeStreaming();
}

void ZUPreviewPlayer::Shared::retire(std::shared_ptr<Session> s) {
    const std::string file = s->path.toFileSystem();
    reads.ask(file, [s = std::move(s)] {
        std::lock_guard<std::mutex> reading(s->readLock);
        s->retired = true;
        s->decoder->close();
    });
}

// ---- "streamingPreview" ------------------------------------------------------------------------

void ZUPreviewPlayer::Shared::schedule() {
    std::shared_ptr<Session> s;
    int request = 0, position = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!opened.load(acquire) || timerOnly || !session) return;
        request = restartRequest.load(acquire);
        if (producerRequest.load(relaxed) != request) {
            // Nothing from before the request is put any more; the audio thread may empty the ring.
            decodePosition.store(restartTarget.load());
            producerRequest.store(request, release);
        }
        if (emptiedRequest.load(acquire) != request || readAsked) return;
        position = decodePosition.load(relaxed);
        if (ring.getUsed() >= kRefillBelow || position >= length.load()) return;
        readAsked = true;
        s = session;
    }
    const uint64_t number = s->number;
    reads.ask(
        s->path.toFileSystem(),
        [self = shared_from_this(), s, request, position] { self->readAhead(*s, request, position); },
        [self = this, number] { return self->sessionNumber.load() == number; });
}

// ---- the player --------------------------------------------------------------------------------

ZUPreviewPlayer::ZUPreviewPlayer(int index, int playOnOpen, int timerOnly, ZUDriveReads* reads)
    : shared_(std::make_shared<Shared>(index, playOnOpen, timerOnly, reads ? *reads : ZUDriveReads::shared())) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->streaming =
        std::make_unique<ZUThread>(Shared::streamingFunction, shared_.get(), 1, kStreamingPeriodMs, "streamingPreview");
    thread_ = shared_->streaming.get();
}

ZUPreviewPlayer::~ZUPreviewPlayer() {
    Close();
    std::unique_ptr<ZUThread> streaming;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        streaming = std::move(shared_->streaming);
    }
    streaming.reset();  // it never waits for a read
}

bool ZUPreviewPlayer::requestOpen(const ZUString& path) {
    return shared_->requestOpen(path, tag.load()) != 0;
}

bool ZUPreviewPlayer::OpenFileName(ZUString path) {
    const uint64_t number = shared_->requestOpen(path, tag.load());
    if (number == 0) return true;
    Shared& s = *shared_;
    std::unique_lock<std::mutex> hold(s.lock);
    s.settled.wait(hold, [&] { return s.newest.load() != number || s.phase != Shared::Phase::opening; });
    return s.newest.load() == number && s.phase == Shared::Phase::open;
}

void ZUPreviewPlayer::Close() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closeLocked();
}

void ZUPreviewPlayer::CloseIfEnded() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->phase == Shared::Phase::open && shared_->endSignalled.load()) shared_->closeLocked();
}

bool ZUPreviewPlayer::isOpening() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->phase == Shared::Phase::opening;
}

ZUString ZUPreviewPlayer::getFileName() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->wantedPath;
}

double ZUPreviewPlayer::getLengthSeconds() const {
    return shared_->lengthSeconds.load();
}

void ZUPreviewPlayer::SetPlaying(int on) {
    shared_->setPlaying(on);
}

int ZUPreviewPlayer::GetPlaying() {
    return shared_->opened.load() ? shared_->playing.load() : 0;
}

int ZUPreviewPlayer::GetLength() {
    return shared_->opened.load(relaxed) ? shared_->length.load(relaxed) : 0;
}

void ZUPreviewPlayer::SetPosition(int frames) {
    Shared& s = *shared_;
    // Outside the track the decoder would refuse to read and the track would end at once.
    frames = std::clamp(frames, 0, std::max(s.length.load(), 0));
    s.playPosition.store(frames);
    s.timerBase.store(frames);
    s.timerStartUs.store(nowUs());
    s.requestRestart(frames);
    thread_->wakeUpNow();
}

int ZUPreviewPlayer::GetCurrentPos() {
    const int position = GetCurrentPosNoCallbacks();
    if (const int events = shared_->events.exchange(0)) {
        if (EndCallback callback = endCallback.load()) callback(events, tag.load(), shared_->index);
    }
    return position;
}

int ZUPreviewPlayer::GetCurrentPosNoCallbacks() {
    if (!shared_->opened.load()) return 0;
    return shared_->timerOnly ? shared_->timerPosition() : shared_->playPosition.load();
}

void ZUPreviewPlayer::GetSamples(float* buffer, int frames) {
    if (frames <= 0) return;
    Shared& s = *shared_;
    const int bytes = frames * kFrameBytes;
    if (s.opened.load(acquire) && !s.timerOnly) {
        const int request = s.restartRequest.load(acquire);
        if (s.producerRequest.load(acquire) != request) {
            thread_->wakeUpNow();  // it has to acknowledge the request first
        } else if (s.emptiedRequest.load(relaxed) != request) {
            s.ring.clear();
            s.emptiedRequest.store(request, release);
            thread_->wakeUpNow();
        } else if (s.playing.load(relaxed)) {
            // Read before the ring: once everything is decoded, every block is in it.
            const bool allDecoded = s.decodePosition.load(acquire) >= s.length.load(relaxed);
            if (s.ring.getBlock(buffer, bytes)) {
                s.playPosition.fetch_add(frames, relaxed);
                return;
            }
            if (!allDecoded) {
                thread_->wakeUpNow();  // underrun
            } else {
                // Fewer frames than a block are left: they are not played.
                s.playing.store(0);
                if (!s.endSignalled.exchange(1)) s.events.fetch_or(kEventEnded);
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
