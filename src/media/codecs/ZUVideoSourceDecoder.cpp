/*
 * Keeps a ring of decoded pictures around a deck's play position and hands out the one nearest to
 * it. StartPlayback fills the ring with memory and starts the thread; each pass compares the
 * stored time stamps with the position, seeks if nothing held is near, and decodes on.
 * pinNewPicture reads the same stamps from the showing thread. A stamp of -1 marks a slot without
 * a usable picture, and the stamps together with the pin are what keep the two threads off the
 * same pixels.
 */
#include "media/codecs/ZUVideoSourceDecoder.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
constexpr double kNoOldest = 9223372036854775808.0;  // 2^63
// Pictures an hour or more from the position do not count as found: nearestSlot then answers -1.
constexpr double kFirstBestDistance = 3600.0;

void* alignedAllocate(std::size_t bytes) {
    return av_malloc(bytes);
}
void alignedFree(void* pixels) {
    av_free(pixels);
}
std::atomic<ZUVideoSourceDecoder::Allocator> gAllocate{&alignedAllocate};
std::atomic<ZUVideoSourceDecoder::Deallocator> gRelease{&alignedFree};
std::atomic<bool> gThreadEnabled{true};
}  // namespace

// Change the pair only while no ring is allocated: freeSlots uses the function set at that moment,
// not the one that matched the allocation.
void ZUVideoSourceDecoder::setFrameAllocator(Allocator allocate, Deallocator release) {
    gAllocate = allocate ? allocate : &alignedAllocate;
    gRelease = release ? release : &alignedFree;
}

void ZUVideoSourceDecoder::setDecodingThreadEnabled(bool enabled) {
    gThreadEnabled = enabled;
}

ZUVideoSourceDecoder::ZUVideoSourceDecoder(int selfId, ZUAudioSignalSource* source) : selfId(selfId), source(source) {
    decoder = ZUDecoderVideo::getCodecById(selfId);
    if (!decoder) {
        ZULOG("ZUVideoSourceDecoder -- ERROR -- can not get codec object");
        return;
    }
    decoder->attachRenderer();
    decoder->SetOnAnnounceSeekToSampleCallBack(&ZUVideoSourceDecoder_OnAnnounceSeekToSample, this);
}

ZUVideoSourceDecoder::~ZUVideoSourceDecoder() {
    StopPlayback();
    if (decoder) {
        decoder->SetOnAnnounceSeekToSampleCallBack(nullptr, nullptr);
        decoder->detachRenderer();
    }
}

int ZUVideoSourceDecoder::slotsFor(int selfId, int width, int height, double frameRate) {
    if (selfId > 1) return kPreviewSlots;
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(width, 1)) * std::max(height, 1) * 4;
    // At 1920 x 1080 all 128 slots fit. At 3840 x 2160 a picture takes four times the bytes, so 32
    // fit; at 7680 x 4320 only 8 do, and at 30 pictures a second the least of 15 + 1 = 16 wins.
    const int fitting = static_cast<int>(std::min<std::size_t>(kDeckRingBytes / frameBytes, kDeckSlots));
    // The look-ahead must fit beside the picture on show, whatever the size.
    const int least = static_cast<int>(std::ceil(kLookAhead * std::max(frameRate, 1.0))) + 1;
    return std::max(fitting, least);
}

void ZUVideoSourceDecoder::followRequests() {
    if (!decoder) return;
    const int word = decoder->getStateWord();
    if (word & ZUDecoderVideo::kStopRequest) {
        StopPlayback();
        decoder->clearStateWord();
    } else if (word & ZUDecoderVideo::kStartRequest) {
        StartPlayback();
        // Cleared last: the decoding pass does nothing while the word is nonzero, so it stays off
        // the ring until the start is complete.
        decoder->clearStateWord();
    }
}

void ZUVideoSourceDecoder::StartPlayback() {
    if (playing.load() || !decoder) return;
    seekAnnounced = 0;
    lastShownTime = -1;
    lastAudioTime = -1;
    writeIndex = -1;
    seeks = 0;
    lastSeekSample = -1;
    const int width = decoder->GetFrameWidth(), height = decoder->GetFrameHeight();
    const int wanted = slotsFor(selfId, width, height, decoder->GetFrameRate());
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 1)) * std::max(height, 1) * 4;
    Allocator allocate = gAllocate.load();
    frameCount = 0;
    // A slot without memory stays out of the ring: the decoder would refuse it forever.
    for (int i = 0; i < wanted; i++) {
        void* pixels = allocate(bytes);
        if (!pixels) {
            ZULOG("CRITICAL ERROR -- can not allocate memory for the video frames !!!");
            continue;
        }
        frames[frameCount].pixels = static_cast<unsigned char*>(pixels);
        frames[frameCount].timeStamp = -1;
        frameCount++;
    }
    // Until the first pass has decoded something, no seek is made: the decoder just reads on from
    // where it stands.
    primed = 0;
    if (gThreadEnabled.load())
        thread =
            std::make_unique<ZUThread>(&DV_thread_function, this, kThreadLevel, kThreadPeriodMs, "videoSourceRenderer");
    playing = 1;
}

void ZUVideoSourceDecoder::StopPlayback() {
    if (!playing.load()) return;
    playing = 0;
    // The thread must be gone before freeSlots, since a pass may be writing into a slot.
    thread.reset();
    writeIndex = -1;
    freeSlots();
}

void ZUVideoSourceDecoder::freeSlots() {
    Deallocator release = gRelease.load();
    for (int i = 0; i < frameCount; i++) {
        frames[i].timeStamp = -1;
        release(frames[i].pixels);
        frames[i].pixels = nullptr;
    }
    frameCount = 0;
}

int ZUVideoSourceDecoder::GetVideoWidth() {
    return decoder ? decoder->GetFrameWidth() : -1;
}

int ZUVideoSourceDecoder::GetVideoHeight() {
    return decoder ? decoder->GetFrameHeight() : -1;
}

void ZUVideoSourceDecoder::GetVideoSourcePosAndLen(double& pos, double& len) {
    if (!source) {
        pos = 0;
        len = -1;
        return;
    }
    pos = source->GetCurrentPos() / kEngineRateHz;
    len = source->GetLength() / kEngineRateHz;
}

void ZUVideoSourceDecoder_OnAnnounceSeekToSample(void* user, float, int) {
    auto* self = static_cast<ZUVideoSourceDecoder*>(user);
    // Runs on the seeking thread, so it leaves just a flag for the next pass. Other videos need
    // none: their jumps show as a ring with no picture near the position.
    if (self && self->isCdg()) self->seekAnnounced = 1;
}

bool ZUVideoSourceDecoder::DV_thread_function(void* user) {
    static_cast<ZUVideoSourceDecoder*>(user)->DVThreadFunction();
    return true;
}

int ZUVideoSourceDecoder::nearestSlot(double pos, double& distance) const {
    int best = -1;
    distance = kFirstBestDistance;
    for (int i = 0; i < frameCount; i++) {
        const double t = frames[i].timeStamp.load();
        if (t < 0) continue;
        const double d = std::fabs(t - pos);
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

bool ZUVideoSourceDecoder::decodeOne(int seekSample, double& timeStamp) {
    // Clear the stamp, then look at the pin: either the showing thread sees the cleared stamp
    // and hands nothing on, or this thread sees its pin and leaves the slot whole.
    Slot* target = nullptr;
    int slot = writeIndex;
    // One slot at most is pinned, so a second try gets past it. In a ring of one pinned slot both
    // tries meet the same slot and nothing is decoded.
    for (int tries = 0; tries < 2 && !target; tries++) {
        slot = (slot + 1) % frameCount;
        const double old = frames[slot].timeStamp.exchange(-1);
        if (pinned.load() != slot)
            target = &frames[slot];
        else
            frames[slot].timeStamp = old;
    }
    if (!target) return false;
    double t = 0;
    // On failure the slot stays empty, writeIndex stays put so the next call tries the same slot,
    // and the caller's timeStamp keeps its old value.
    if (!decoder->GetNextFrame(target->pixels, &t, seekSample)) return false;
    if (selfId >= 2) t -= decoder->GetFirstFramePts();
    target->timeStamp = t;
    writeIndex = slot;
    timeStamp = t;
    return true;
}

void ZUVideoSourceDecoder::DVThreadFunction() {
    if (!decoder || decoder->getStateWord() != 0 || frameCount == 0) return;
    const bool cdg = decoder->IsCDG();
    const double lookAhead = cdg ? kLookAheadCdg : kLookAhead;
    double pos = 0, len = -1;
    GetVideoSourcePosAndLen(pos, len);
    double target = pos + lookAhead;
    // Near the end the look-ahead wraps to the start: position 199.8 of 200 seconds gives 200.3,
    // then 0.3.
    if (target > len) target -= len;
    const double prev = lastAudioTime.exchange(pos);

    double oldest = kNoOldest, newest = -1;
    for (int i = 0; i < frameCount; i++) {
        const double t = frames[i].timeStamp.load();
        if (t == -1) continue;
        oldest = std::min(oldest, t);
        newest = std::max(newest, t);
    }
    if (!seekAnnounced.load()) {
        // At position 10 the target is 10.5: a ring from 8.2 to 10.6 needs no work. A ring that
        // begins after the target does not cover it, as after a jump back.
        const bool covered = cdg ? target <= newest : (oldest < target && target <= newest);
        if (covered) return;
    }

    double distance = 0;
    const bool near = nearestSlot(pos, distance) >= 0 && distance <= kNearEnough;
    int seekSample = -1;
    if (!near && primed.load() && !(cdg && !seekAnnounced.load())) {
        seekAnnounced = 0;
        const int rate = decoder->GetSampleRate();
        const int s = static_cast<int>(std::lround(rate * pos));
        writeIndex = -1;
        // The next pass then reads -1 as the previous position and cannot take it for a jump back.
        lastAudioTime = -1;
        for (int i = 0; i < frameCount; i++)
            if (i != pinned.load()) frames[i].timeStamp = -1;
        // Aims before the position so that decoding runs up to it. At rate 44100 and position 10,
        // sample 441000 becomes 436590 after a jump forward and 396900 after a jump back; near the
        // start it stops at 0.
        const int back = (cdg || prev > pos) ? rate : rate / 10;
        seekSample = s > back ? s - back : 0;
        seeks++;
        lastSeekSample = seekSample;
    }

    double last = seekSample < 0 && writeIndex >= 0 ? frames[writeIndex].timeStamp.load() : -1;
    decodeOne(seekSample, last);
    primed = 1;
    if (decoder->getStateWord() != 0) return;
    // Decodes on to half the look-ahead, at most 64 more pictures a pass; failed tries count too.
    // A pending request ends it early, so StopPlayback does not wait for the rest.
    for (int attempt = 0; attempt < kFillAttempts && last < pos + lookAhead / 2; attempt++) {
        if (decoder->getStateWord() != 0) return;
        decodeOne(-1, last);
    }
}

const unsigned char* ZUVideoSourceDecoder::pinNewPicture() {
    if (!playing.load()) return nullptr;
    const bool cdg = decoder->IsCDG();
    double pos = 0, len = -1;
    GetVideoSourcePosAndLen(pos, len);
    double distance = 0;
    const int slot = nearestSlot(pos, distance);
    if (slot < 0 || (distance > kNearEnough && !cdg)) return nullptr;
    const double chosen = frames[slot].timeStamp.load();
    if (chosen == lastShownTime) return nullptr;
    // Pin, then look again: a slot the decoding thread had begun to rewrite shows -1 now.
    pinned = slot;
    if (frames[slot].timeStamp.load() != chosen) {
        pinned = -1;
        return nullptr;
    }
    // Noted only once the pin holds, so a picture lost to the decoding thread can still be chosen
    // on a later call.
    lastShownTime = chosen;
    return frames[slot].pixels;
}

void ZUVideoSourceDecoder::unpinPicture() {
    pinned = -1;
}
