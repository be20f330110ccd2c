// Pitch, tempo, beat grid and sync: the deck's speed from its pitch and direction, the
// beat snapshot taken before every audio block and the phase alignment with another deck.

#include "base/common/ZUEngineRate.h"
#include "base/common/ZURealtime.h"
#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUDeckStreamingService.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr float kBeatMark = 50.0f;  // a display value above this marks a beat

}  // namespace

bool CSoundSource::isAvailable() const {
    return !loadRequested_.load(relaxed) && !shuttingDown_.load(relaxed) && opened_.load(relaxed) &&
           ready_.load(relaxed);
}

void CSoundSource::applyPitch(int pitch) {
    pitch_.store(pitch);
    const double speed = direction_.load() * (1.0 + pitch / 10000.0);
    baseSpeed_.store(speed);
    if (!scratch_.scratching()) {
        speedRampActive_.store(0);
        targetSpeed_.store(speed);
    }
}

// In timecode mode the pitch follows the speed the timecode asks for.
static int pitchFor(bool timecode, int pitch, double targetSpeed) {
    if (!timecode) return pitch;
    const double speed = std::fabs(targetSpeed);
    return speed == 0 ? 0 : static_cast<int>(std::lround((speed - 1.0) * 10000.0));
}

int CSoundSource::GetPitch() const {
    const DeckView v = view();
    return pitchFor(v.timecodeMode != 0, v.pitch, targetSpeed_.load());
}

int CSoundSource::pitchNow() const {
    return pitchFor(timecodeMode_.load() != 0, pitch_.load(), targetSpeed_.load());
}

void CSoundSource::applyDirection(int direction) {
    direction = direction < 0 ? -1 : 1;
    if (direction != direction_.load()) {
        if (playing_.load() && isStream_.load() && streamingService_.load()) {
            const int p = static_cast<int>(std::lround(position_.load()));
            queuePlayEvent(1, p, -1);
            queuePlayEvent(0, p, -1);
        }
        alwaysInSync_.store(false);
    }
    direction_.store(direction);
    applyPitch(pitch_.load());
}

float CSoundSource::GetCurrentBPM() {
    const int length = lengthFrames_.load(relaxed);
    if (!isAvailable() || length <= 0 || !analysisDone_.load(relaxed)) return 0.0f;
    const double p = std::clamp(position_.load(relaxed), 0.0, static_cast<double>(length - 1));
    if (!blocks_[static_cast<int>(p) / kBlockFrames].load(relaxed)) return 0.0f;
    return detectedBpm_.load(relaxed);
}

float CSoundSource::GetCurrentBeatSize() {
    if (!isAvailable()) return 0.0f;
    const float bpm = GetCurrentBPM();
    return bpm > 1.0f ? 60.0f * kEngineRate / bpm : static_cast<float>(kDefaultBeatFrames);
}

void CSoundSource::BeforeGetSamples(int phase) {
    if (phase == 0)
        CalculateNearestBeatsInfo();
    else if (phase == 1 && syncRequest_.load(relaxed))
        TryToSyncToOtherDeck(false);
}

void CSoundSource::CalculateNearestBeatsInfo() {
    const int length = lengthFrames_.load(relaxed);
    if (!isAvailable() || length <= 0) {
        nearestBeats_.store(NearestBeats{});
        return;
    }
    const int p = static_cast<int>(std::floor(position_.load(relaxed)));
    const float bpm = GetCurrentBPM();
    const int L = bpm > 0 ? static_cast<int>(std::lround(60.0 * kEngineRateHz / bpm)) : kDefaultBeatFrames;
    NearestBeats beats{p, L, nearestBeats_.load().phase, -1};
    float& phase = beats.phase;
    float* marks = beatGridReady_.load(std::memory_order_acquire) ? openDisplayBufferForAudio(2) : nullptr;
    if (marks) {
        // The buffers hold displayCount + 1 values; a damaged length never reaches past them.
        const int n = std::min(length / 100, displayCount_.load(relaxed));
        const int s = std::clamp(p / 100, 0, n);
        const int b = L / 100;
        const int w = 4 * b / 3;
        auto find = [&](int from, int to) {
            for (int i = std::max(from, 0); i < to; i++)
                if (marks[i] > kBeatMark) return i;
            return -1;
        };
        int taken = find(s, std::min(n, s + w) + 1);
        if (taken < 0) {
            const int j = find(s + w + 1, std::min(n, s + 2 * w) + 1);
            if (j >= 0 && j - b >= 0) {
                // The beat before the next one found; the displays read this buffer meanwhile.
                std::atomic_ref<float>(marks[j - b]).fetch_add(55.0f, relaxed);
                displayGeneration_.fetch_add(1, std::memory_order_release);
                taken = j - b;
            }
        }
        if (taken < 0) taken = s;
        closeAudioUse();
        phase = b > 0 ? std::clamp(1.0f - static_cast<float>(taken - s) / static_cast<float>(b), 0.0f, 1.0f) : 0.0f;
        if (currentSpeed_.load(relaxed) < 0) phase = 1.0f - phase;
    }
    if (L > 0) {
        const int d = p - p % L;
        const int c = static_cast<int>(std::lround(L * phase));
        const int bar = (d + c - (p - c <= d ? L : 0)) / L;
        beats.beatInBar = ((bar % 4) + 4) % 4;
    }
    nearestBeats_.store(beats);
}

void CSoundSource::GetNearestBeatsInfo(int& beatFrame, int& beatLength, float& phase, int& beatInBar) const {
    const NearestBeats beats = nearestBeats_.load();
    beatFrame = beats.frame;
    beatLength = beats.length;
    phase = beats.phase;
    beatInBar = beats.beatInBar;
}

int CSoundSource::getNearestBeatSample(int back, int ahead) {
    if (!isAvailable()) return 0;
    const double position = position_.load();
    const int f = static_cast<int>(std::floor(position));
    const int length = lengthFrames_.load();
    if (ahead == -1) ahead = back;
    ZUExclusiveLock lock(displayLock_);
    const float* marks = beatGridReady_.load(std::memory_order_acquire) ? displayBuffer(2) : nullptr;
    if (marks) {
        const int n = std::min(length / 100, displayCount_.load());
        const int from = std::clamp((f - back) / 100, 0, n);
        const int to = std::clamp((f + ahead) / 100, 0, n);
        for (int i = from; i < to; i++)
            if (marks[i] > kBeatMark) return std::clamp(i * 100, 0, length - 1);
    }
    return f;
}

void CSoundSource::AdvanceDeckPosition(float delta) {
    if (!isAvailable()) return;
    // In double: a float position would snap to whole frames, and to several frames deep
    // into a long track, at every nudge.
    const double position = position_.load(relaxed);
    double n = position + delta;
    if (loops_.active()) {
        const ZUDeckLoops::LoopRange pending = loops_.pendingRange();
        const double start = pending.start;
        const double end = pending.end;
        const double beat = beatSizeFrames_.load(relaxed);
        if (n < start)
            n = beat + delta + position;
        else if (n > end)
            n = position - (beat - delta);
        if (n >= start && n <= end) position_.store(n, relaxed);
        return;
    }
    if (n >= 0 && n <= lengthFrames_.load(relaxed)) position_.store(n, relaxed);
}

void CSoundSource::TryToSyncToOtherDeck(bool force) {
    if (!force && currentSpeed_.load(relaxed) != targetSpeed_.load(relaxed)) return;
    CSoundSource* other = syncRequest_.load(std::memory_order_acquire);
    if (other) {
        const NearestBeats own = nearestBeats_.load();
        float d = own.phase - other->nearestBeats_.load().phase;
        if (d > 0.5f)
            d -= 1.0f;
        else if (d < -0.5f)
            d += 1.0f;
        const float sign = targetSpeed_.load(relaxed) < 0 ? -1.0f : 1.0f;
        AdvanceDeckPosition(-static_cast<float>(own.length) * d * sign);
    }
    // A request made meanwhile stays for the next block.
    syncRequest_.compare_exchange_strong(other, nullptr, std::memory_order_relaxed);
}

// The pitch that plays this deck's tempo at the other deck's; false when out of range.
bool CSoundSource::matchTempo(CSoundSource* other) {
    if (!other || other == this || other->isLoadPending()) return false;
    const float own = GetCurrentBPM();
    const float theirs = other->GetCurrentBPM();
    if (own == 0 || theirs == 0) return false;
    const long target = std::lround(((other->GetPitch() / 10000.0 + 1.0) * theirs / own - 1.0) * 10000.0);
    if (std::labs(target) > 5000) return false;
    if (pitchNow() != target) applyPitch(static_cast<int>(target));
    return true;
}

bool CSoundSource::sync(CSoundSource* other) {
    if (!isAvailable()) return false;
    if (!playing_.load()) {
        playing_.store(1);
        cues_.started();
        PlayStatusChanged(1);
    }
    if (!matchTempo(other)) return false;
    syncRequest_.store(other, std::memory_order_release);
    return true;
}
