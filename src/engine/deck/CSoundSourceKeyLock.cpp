// Key lock and key shift: the render path hands the frames to the splicer whenever the
// pitch differs from the speed; the key shift also moves the reported key.

#include "engine/deck/CSoundSource.h"
#include "engine/deck/ZUAudioBlockPool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

int CSoundSource::GetOriginalKeyIndex() {
    const int key = trackKeyIndex_.load();
    return key >= 0 && key <= 24 ? key : 0;
}

int CSoundSource::GetCurrentKeyIndex() {
    const int k = GetOriginalKeyIndex();
    if (k == 0) return 0;
    const int n = static_cast<int>(std::lround(tempo_.keyCents() / 100.0));
    const int group = 12 * ((k - 1) / 12);
    int r = ((k - 1) - group + n) % 12;
    if (r < 0) r += 12;
    return group + r + 1;
}

double CSoundSource::AutoCorrelationInternal(int start, int length, int lag) const {
    const int total = lengthFrames_.load(relaxed);
    if (length <= 0) return 0.0;
    if (lag >= 0 ? (start < 0 || static_cast<long long>(start) + length + lag >= total)
                 : (static_cast<long long>(start) + lag < 0 || static_cast<long long>(start) + length >= total))
        return 0.0;
    const int ends[4] = {start, start + length - 1, start + lag, start + lag + length - 1};
    for (int f : ends)
        if (!blocks_[f / kBlockFrames].load(std::memory_order_acquire)) return 0.0;
    const ZUKeyLockSplicer::Track track{blocks_.get(), total};
    return static_cast<double>(ZUKeyLockSplicer::dot(track, start, start + lag, length)) * kSampleScale * kSampleScale;
}

// The splicer keeps the pitch at the key shift (and, without key lock, at the speed too)
// while the deck's position moves at the speed.
void CSoundSource::keyLockFrame(double position, double speed, int length, bool masterTempo, double keyFactor,
                                float gain, float& left, float& right) {
    const double rate = (masterTempo ? 1.0 : std::fabs(speed)) * keyFactor;
    const ZUKeyLockSplicer::Track track{blocks_.get(), length};
    splicer_.frame(track, position, speed, rate, left, right);
    const float scale = kSampleScale * gain;
    left *= scale;
    right *= scale;
}
