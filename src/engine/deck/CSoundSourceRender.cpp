// The deck's render path: decoded 16-bit blocks to interleaved stereo floats at the
// deck's speed, on the audio thread. No lock, no allocation, no waiting.

#include "base/common/ZUThread.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUAudioBlockPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

// What one block works on: the shared fields loaded once and stored back at the end.
struct CSoundSource::RenderState {
    double position;
    double currentSpeed;
    double previousTargetSpeed;
    int length;
    int fadeCounter;
    // This block holds the commands' applier flag (see GetSamples).
    bool applier;
    // The position the block found, after a jump it took.
    double start;
};

void CSoundSource::GetSamples(float* out, int frames) {
    // A block is rendered as the commands' applier, after what is queued: the cue return, the
    // loop's changes and exit and a scratch's cue move never meet a gesture half done. When
    // another thread applies just then, the block does none of these (the loop only wraps) and
    // leaves them to the next; it never waits.
    const bool applier = !applying_.exchange(true);
    if (applier) applyHeld();
    renderBlock(out, frames, applier);
    lastBlockTime_.store(nowMicroseconds(), relaxed);
    renderMeasurements_.store(1, relaxed);
    if (applier) {
        // What the block changed, and what was queued meanwhile.
        applyHeld();
        applying_.store(false);
        applyCommands();
    } else {
        republishView();
    }
}

void CSoundSource::GetSamplesShort(short* out, int frames) {
    if (frames > 0) std::memset(out, 0, sizeof(short) * 2 * static_cast<size_t>(frames));
}

int CSoundSource::GetCurrentPos() {
    // round(position - 0.5) with halves rounded up
    return static_cast<int>(std::floor(position_.load(relaxed)));
}

int CSoundSource::GetLength() {
    return opened_.load() ? lengthFrames_.load() : 0;
}

void CSoundSource::SetPositionAsync(double frame) {
    positionAsync_.store(frame);
}

int CSoundSource::GetCurrentPosSmoothed() {
    const double position = position_.load(relaxed);
    const int length = GetLength();
    double result = position;
    if (renderMeasurements_.fetch_add(1, relaxed) + 1 >= 2 && playing_.load(relaxed)) {
        const double elapsedMs = (nowMicroseconds() - lastBlockTime_.load(relaxed)) / 1000.0;
        result = position + elapsedMs * 44.1 * tempo_.speed();
    }
    return static_cast<int>(std::lround(std::clamp(result, 0.0, static_cast<double>(length))));
}

float CSoundSource::rawSample(int frame, int channel) const {
    const int b = frame / kBlockFrames;
    const ZUAudioBlock* block = blocks_[b].load(std::memory_order_acquire);
    if (!block) return 0.0f;
    return block->samples[2 * (frame - b * kBlockFrames) + channel];
}

float CSoundSource::frameSample(int frame, int channel) const {
    return rawSample(frame, channel) * kSampleScale;
}

void CSoundSource::GetAudioData(float* out, int startFrame, int frames) {
    const int length = lengthFrames_.load();
    if (!opened_.load() || length <= 0) {
        if (frames > 0) std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    for (int k = 0; k < frames; k++) {
        const int f = static_cast<int>((static_cast<long long>(startFrame) + k) % length);
        const int frame = f < 0 ? f + length : f;
        out[2 * k] = frameSample(frame, 0);
        out[2 * k + 1] = frameSample(frame, 1);
    }
}

void CSoundSource::wakeStreamingFromAudio() {
    if (streamingThread_) streamingThread_->wakeUpNow();
}

// Every block from the one under position - reach to the one under position + reach.
bool CSoundSource::blocksPresentFor(double position, double speed, int frames) const {
    const int length = lengthFrames_.load(relaxed);
    if (length <= 0) return false;
    const double reach = (frames + 10) * speed;
    auto blockOf = [length](double p) {
        const long long f = std::clamp<long long>(std::llround(p), 0, length - 1);
        return static_cast<int>(f / kBlockFrames);
    };
    int first = blockOf(position - reach);
    int last = blockOf(position + reach);
    if (first > last) std::swap(first, last);
    for (int b = first; b <= last; b++)
        if (!blocks_[b].load(std::memory_order_acquire)) return false;
    return true;
}

float CSoundSource::gainFor(const RenderState& s) const {
    return static_cast<float>(s.fadeCounter) / static_cast<float>(fadeLength_);
}

void CSoundSource::renderBlock(float* out, int frames, bool applier) {
    if (frames <= 0) return;
    if (frames > kEngineMaxBlockFrames) {
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    // The audio-use window: a close that begins now waits for this block to end.
    audioUse_.store(true);
    if (!opened_.load()) {
        audioUse_.store(false, std::memory_order_release);
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }

    RenderState s;
    s.applier = applier;
    s.length = lengthFrames_.load(relaxed);
    s.currentSpeed = tempo_.speed();
    s.previousTargetSpeed = tempo_.previousTarget();
    if (position_.load(relaxed) <= 0 && s.currentSpeed < 0 && tempo_.direction() > 0)
        s.currentSpeed = s.previousTargetSpeed;  // reversed into the start: turn round

    if (applier) cues_.applyReturn();
    if (applier && scratch_.scratching() && !scratch_.wasPlayingBefore()) cues_.followScratch(position_.load(relaxed));

    const double jump = positionAsync_.exchange(-1.0);
    if (jump >= 0) {
        announceSeek(jump);
        position_.store(jump);
    }
    s.position = position_.load(relaxed);
    s.start = s.position;

    const bool playing = playing_.load(relaxed) != 0;
    if (!blocksPresentFor(s.position, s.currentSpeed, frames)) {
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        lastLeft_ = lastRight_ = 0.0f;
        if (playing && ready_.load(relaxed) && !scratch_.startsFromStop())
            storePosition(s, s.position + frames * s.currentSpeed);
        tempo_.storeSpeed(s.currentSpeed);
        audioUse_.store(false, std::memory_order_release);
        wakeStreamingFromAudio();
        return;
    }

    s.fadeCounter = fadeCounter_.load(relaxed);
    // Pinned at the end it runs into, the deck keeps fading its held last frame across
    // blocks: a fresh full gain each block would repeat that frame as a buzz.
    const bool atEnd = (s.position >= s.length - 1 && s.currentSpeed > 0) || (s.position <= 0 && s.currentSpeed < 0);
    if (playing && !atEnd) s.fadeCounter = tempo_.playingFade(scratch_.scratching(), s.currentSpeed, fadeLength_);

    if (playing)
        renderFrames(out, frames, s);
    else
        holdFade(out, frames, s);

    storePosition(s, s.position);
    tempo_.storeMotion(s.currentSpeed, s.previousTargetSpeed);
    fadeCounter_.store(s.fadeCounter, relaxed);
    audioUse_.store(false, std::memory_order_release);
}

void CSoundSource::storePosition(const RenderState& s, double position) {
    if (s.applier) {
        position_.store(position, relaxed);
        return;
    }
    double found = s.start;
    position_.compare_exchange_strong(found, position, relaxed);
}

void CSoundSource::holdFade(float* out, int frames, RenderState& s) {
    for (int k = 0; k < frames; k++) {
        const float gain = gainFor(s);
        out[2 * k] = lastLeft_ * gain;
        out[2 * k + 1] = lastRight_ * gain;
        if (s.fadeCounter > 0) s.fadeCounter--;
        if (s.fadeCounter == 0) lastLeft_ = lastRight_ = 0.0f;
    }
}

// Cubic Hermite through frames i - 2 .. i + 1 at t = position - i, with the tangents
// (c - a) / 2 and (d - b) / 2, in nested form on the raw samples; the sample scale and the
// gain are applied once at the end.
inline __attribute__((always_inline)) void CSoundSource::interpolate(double position, int length, float gain,
                                                                     float& left, float& right) const {
    // Inside the track the position is never negative: truncation is the floor.
    const int i = position >= 0 ? static_cast<int>(position) : static_cast<int>(std::floor(position));
    const float t = static_cast<float>(position - i);
    float a[2], b[2], c[2], d[2];
    const int block = i / kBlockFrames;
    const int offset = i - block * kBlockFrames;
    const ZUAudioBlock* direct = (i >= 2 && i < length - 1 && offset >= 2 && offset + 1 < kBlockFrames)
                                     ? blocks_[block].load(std::memory_order_acquire)
                                     : nullptr;
    if (direct) {
        const short* p = direct->samples + 2 * (offset - 2);
        for (int ch = 0; ch < 2; ch++) {
            a[ch] = p[ch];
            b[ch] = p[2 + ch];
            c[ch] = p[4 + ch];
            d[ch] = p[6 + ch];
        }
    } else {
        const bool inside = i >= 2 && i < length - 1;
        auto index = [inside, length](long long f) {
            return inside ? static_cast<int>(f) : static_cast<int>(std::llabs(f % length));
        };
        for (int ch = 0; ch < 2; ch++) {
            a[ch] = rawSample(index(i - 2LL), ch);
            b[ch] = rawSample(index(i - 1LL), ch);
            c[ch] = rawSample(index(i), ch);
            d[ch] = rawSample(index(i + 1LL), ch);
        }
    }
    float v[2];
    for (int ch = 0; ch < 2; ch++)
        v[ch] =
            b[ch] + 0.5f * t *
                        (c[ch] - a[ch] +
                         t * (2 * a[ch] - 5 * b[ch] + 4 * c[ch] - d[ch] + t * (3 * (b[ch] - c[ch]) + d[ch] - a[ch])));
    const float scale = kSampleScale * gain;
    left = v[0] * scale;
    right = v[1] * scale;
}

void CSoundSource::renderFrames(float* out, int frames, RenderState& s) {
    float gain = gainFor(s);
    const bool scratching = scratch_.scratching();
    // Key lock and key shift splice grains; a scratch or a brake plays the track as it is.
    const bool masterTempo = tempo_.keyLock();
    const double keyFactor = tempo_.keyFactor();
    const bool splicing = (masterTempo || keyFactor != 1.0) && !scratching && !tempo_.brake();
    if (splicing && !splicerActive_) splicer_.reset(s.position);
    splicerActive_ = splicing;
    for (int k = 0; k < frames; k++) {
        if (scratch_.takeStartFromStop()) {
            s.currentSpeed = 0.0;
            s.previousTargetSpeed = 0.0;
            s.fadeCounter = 0;
            gain = 0.0f;
        }
        // Only a changing speed, a brake or a glide needs the slew.
        if (tempo_.slewing(s.currentSpeed, s.previousTargetSpeed)) {
            tempo_.slew(s.currentSpeed, s.previousTargetSpeed, s.fadeCounter,
                        s.position > 0 && s.position < s.length - 1, scratching, s.applier, fadeLength_);
            gain = gainFor(s);
        }
        s.position += s.currentSpeed;

        if (s.applier) loops_.dropFarLoopIn(s.position, beatSizeFrames_.load(relaxed));
        const bool looping = loops_.active() && !scratching;
        if (looping && s.applier)
            loops_.frame(s.position, s.currentSpeed);
        else if (looping)
            loops_.frameUnheld(s.position, s.currentSpeed);

        // Track ends hold the last frame and fade it; the deck stays playing.
        if ((!looping || !loops_.active()) && (s.position > s.length - 1 || s.position < 0)) {
            s.position = s.position < 0 ? 0.0 : static_cast<double>(s.length - 1);
            if (k > 0) {
                lastLeft_ = out[2 * k - 2];
                lastRight_ = out[2 * k - 1];
            }
            holdFade(out + 2 * k, frames - k, s);
            return;
        }

        float left, right;
        if (splicing)
            keyLockFrame(s.position, s.currentSpeed, s.length, masterTempo, keyFactor, gain, left, right);
        else
            interpolate(s.position, s.length, gain, left, right);
        out[2 * k] = left;
        out[2 * k + 1] = right;
        if (!playing_.load(relaxed)) {
            lastLeft_ = left;
            lastRight_ = right;
            holdFade(out + 2 * (k + 1), frames - k - 1, s);
            return;
        }
    }
    lastLeft_ = out[2 * frames - 2];
    lastRight_ = out[2 * frames - 1];
}
