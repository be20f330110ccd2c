// The beat grid: the beat snapshot taken before every audio block (which the tempo part's sync
// aligns the phase with), the nearest beat for snapped gestures and a nudge of the position.

#include "base/common/ZUEngineRate.h"
#include "engine/deck/CSoundSource.h"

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

int CSoundSource::GetPitch() const {
    const DeckView v = view();
    return ZUDeckTempo::pitchFor(v.timecodeMode != 0, v.pitch, tempo_.target());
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
    else if (phase == 1 && tempo_.syncRequested() && tryHoldApplier()) {
        // The alignment moves the play position, which the gestures move too: only as the
        // applier. While another thread applies, the request waits for a later block.
        tempo_.alignToRequest(false);
        releaseApplier();
    }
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
        if (tempo_.speed() < 0) phase = 1.0f - phase;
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

// As the commands' applier.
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
