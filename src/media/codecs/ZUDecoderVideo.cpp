/*
 * Plays a video file, or a CDG file with the sound file beside it, as one codec: the loading side
 * pulls samples through getSamples while a renderer fetches pictures with GetNextFrame. The
 * renderer finds the decoder by player id in a global table. pictureLock_ guards the video stream
 * and the audio rate and start time that pictures are matched to, and callbackLock_ guards the
 * seek callback. open raises a start request in stateWord_; close raises a stop request and may
 * wait for the renderer's answer before it closes the streams.
 */
#include "media/codecs/ZUDecoderVideo.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {
std::atomic<ZUDecoderVideo*> gRegistry[ZUDecoderVideo::kRegistrySize];

const char* const kVideoSuffixes[] = {".mp4",  ".m4v", ".mov",  ".avi", ".mkv", ".webm", ".flv", ".mpg",
                                      ".mpeg", ".wmv", ".divx", ".vob", ".ts",  ".3gp",  ".ogv", ".cdg"};

bool isVideoPath(const ZUString& path) {
    // These suffixes include the dot, so a name that merely ends in the letters "mp4" does not
    // match.
    for (const char* suffix : kVideoSuffixes)
        if (path.endsWithNoCase(ZUString(suffix))) return true;
    return false;
}

// The sound beside a CDG file: the same path and name with ".mp3", else ".wav".
ZUString cdgSoundPath(const ZUString& cdgPath) {
    const ZUString base = cdgPath.getPathAndName();
    // Both spellings are tried because a file system may tell upper from lower case.
    for (const char* suffix : {".mp3", ".MP3", ".wav", ".WAV"}) {
        ZUString candidate = base + ZUString(suffix);
        if (FileExists(candidate)) return candidate;
    }
    return ZUString();
}
}  // namespace

ZUDecoderVideo::ZUDecoderVideo(int playerId) : ZUCodecBase(playerId) {
    // A later decoder with the same id replaces the entry. An id outside the table is not
    // registered, and getCodecById gives nullptr for it.
    if (playerId >= 0 && playerId < kRegistrySize) gRegistry[playerId].store(this);
}

ZUDecoderVideo::~ZUDecoderVideo() {
    // A newer decoder may have taken the entry since: only our own is removed.
    if (playerId_ >= 0 && playerId_ < kRegistrySize) {
        // compare_exchange_strong overwrites its expected value on a mismatch, so it needs a local
        // variable holding this.
        ZUDecoderVideo* self = this;
        gRegistry[playerId_].compare_exchange_strong(self, nullptr);
    }
    close();
}

ZUDecoderVideo* ZUDecoderVideo::getCodecById(int playerId) {
    if (playerId < 0 || playerId >= kRegistrySize) return nullptr;
    return gRegistry[playerId].load();
}

bool ZUDecoderVideo::open(OpenStruct* os) {
    if (!os || os->forWriting || os->stream || opened_.load()) return false;
    if (!isVideoPath(os->path)) return false;
    if (!openPicturesAndSound(os, os->path.endsWithNoCase(ZUString(".cdg")))) return false;
    opened_.store(true);
    stateWord_.store(kStartRequest);
    return true;
}

// The picture lock is held in two short spans and not while the sound opens, so renderer calls
// need not wait for that. Failing to open the pictures fails the whole open; missing sound only
// sets noAudio_.
bool ZUDecoderVideo::openPicturesAndSound(OpenStruct* os, bool cdg) {
    double duration;
    {
        ZUExclusiveLock lock(pictureLock_);
        if (!video_.openVideoStream(os->path, nullptr, cdg)) return false;
        duration = video_.getSeconds();
    }
    const ZUString soundPath = cdg ? cdgSoundPath(os->path) : os->path;
    TDSPAudioFormat format;
    const bool sound = !soundPath.isEmpty() && audio_.openAudioStream(soundPath, nullptr, &format);
    noAudio_ = !sound;
    if (sound) {
        // Known now, so that the picture side never reads the sound's state later.
        audio_.primeStartTime();
    } else {
        // Starts from a fresh format, whatever the failed open left in it. The silent track is as
        // long as the pictures: 10.5 seconds at 44100 Hz make 463050 frames.
        format = TDSPAudioFormat{};
        format.sampleRate = kEngineRate;
        format.channels = 2;
        format.bitDepth = format.bitDepth2 = 16;
        format.length = static_cast<int32_t>(std::lrint(duration * kEngineRate));
    }
    ZUExclusiveLock lock(pictureLock_);
    audioRate_ = sound ? audio_.getSampleRate() : kEngineRate;
    audioPtsStart_ = sound ? audio_.getAudioPtsStart() : 0.0;
    os->format = format;
    return true;
}

int ZUDecoderVideo::getSamples(char* buffer, int frames, int startFrame) {
    if (!opened_.load() || !buffer || frames <= 0) return 0;
    if (noAudio_) {
        // Four bytes a frame match the 16-bit stereo format announced at open. startFrame does not
        // matter, as silence is the same everywhere, and the full count is returned even past the
        // announced length.
        std::memset(buffer, 0, static_cast<size_t>(frames) * 4);
        return frames;
    }
    return audio_.getSamples(buffer, frames, startFrame);
}

float ZUDecoderVideo::getSeconds() {
    if (!noAudio_) return audio_.getSeconds();
    ZUSharedLock lock(pictureLock_);
    return static_cast<float>(video_.getSeconds());
}

void ZUDecoderVideo::close() {
    // The exchange lets one caller through, so the destructor's close after an explicit one does
    // nothing.
    if (!opened_.exchange(false)) return;
    stateWord_.fetch_or(kStopRequest);
    // Only players 0 and 1 with a renderer attached wait for an answer; otherwise the state word
    // is cleared at once.
    if (playerId_ > 1 || !rendererAttached_.load())
        stateWord_.store(0);
    else
        waitForRenderer();
    {
        ZUExclusiveLock lock(pictureLock_);
        video_.closeVideoStream();
    }
    audio_.closeAudioStream();
    noAudio_ = false;
}

void ZUDecoderVideo::waitForRenderer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (stateWord_.load() != 0) {
        // A renderer that detaches during the wait can no longer answer, so its request is cleared
        // on its behalf.
        if (!rendererAttached_.load()) {
            stateWord_.store(0);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The stop request stays raised for the renderer to see; the picture lock keeps
            // its thread off the streams that are closed now.
            ZULOG("warning: the video renderer did not answer the stop request");
            return;
        }
        ZUThread::sleep_ms(10);
    }
}

void ZUDecoderVideo::announceSeekToSample(int sample, bool flag) {
    // The lock is held through the callback, so once SetOnAnnounceSeekToSampleCallBack returns,
    // the old callback is no longer running. A callback must not replace itself from inside, as
    // that would wait for its own lock. It gets seconds: sample 88200 at 44100 Hz is 2.0.
    ZUSharedLock lock(callbackLock_);
    if (seekCallback_) seekCallback_(seekUser_, static_cast<float>(sample) / static_cast<float>(audioRate_), flag);
}

void ZUDecoderVideo::SetOnAnnounceSeekToSampleCallBack(SeekCallback callback, void* user) {
    ZUExclusiveLock lock(callbackLock_);
    seekCallback_ = callback;
    seekUser_ = user;
}

int ZUDecoderVideo::GetSampleRate() {
    ZUSharedLock lock(pictureLock_);
    return audioRate_;
}

double ZUDecoderVideo::GetFrameRate() {
    // Shared, so getters do not hold up each other, but they do wait while GetNextFrame or close
    // holds the lock exclusively.
    ZUSharedLock lock(pictureLock_);
    return video_.getFrameRate();
}

int ZUDecoderVideo::GetFrameWidth() {
    ZUSharedLock lock(pictureLock_);
    return video_.getFrameWidth();
}

int ZUDecoderVideo::GetFrameHeight() {
    ZUSharedLock lock(pictureLock_);
    return video_.getFrameHeight();
}

double ZUDecoderVideo::GetFirstFramePts() {
    ZUSharedLock lock(pictureLock_);
    return video_.getFirstFramePts();
}

int ZUDecoderVideo::GetLoopCount() {
    ZUSharedLock lock(pictureLock_);
    return video_.getLoopCount();
}

bool ZUDecoderVideo::IsCDG() {
    ZUSharedLock lock(pictureLock_);
    return video_.isCDG();
}

bool ZUDecoderVideo::GetNextFrame(void* pixels, double* time, int samplePos) {
    // Exclusive, because fetching a picture moves the video stream on, and close must not take it
    // away meanwhile. After close the isOpened test makes this return false.
    ZUExclusiveLock lock(pictureLock_);
    if (!video_.isOpened() || !time) return false;
    return video_.getNextFrame(pixels, time, samplePos, audioRate_, false, audioPtsStart_);
}
