// Key lock by grain splicing: the play head reads the track at normal speed and every
// 3528 frames jumps by what the speed asks for, at the lag whose 400-frame correlation is
// highest, crossfading into the new place. The key shift only changes the reported key.

#include "dsp/deck/CSoundSource.h"
#include "dsp/deck/ZUAudioBlockPool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int kSearch = 150;

int signOf(double s) {
    return s > 0 ? 1 : s < 0 ? -1 : 0;
}

int wrap(long long f, int length) {
    const long long r = f % length;
    return static_cast<int>(r < 0 ? r + length : r);
}

}  // namespace

void CSoundSource::SetPitchKey(int cents) {
    keyCents_.store(cents);
    keyFactor_.store(std::exp2(cents / 1200.0));
}

int CSoundSource::GetOriginalKeyIndex() {
    const int key = trackKeyIndex_.load();
    return key >= 0 && key <= 24 ? key : 0;
}

int CSoundSource::GetCurrentKeyIndex() {
    const int k = GetOriginalKeyIndex();
    if (k == 0) return 0;
    const int n = static_cast<int>(std::lround(keyCents_.load() / 100.0));
    const int group = 12 * ((k - 1) / 12);
    int r = ((k - 1) - group + n) % 12;
    if (r < 0) r += 12;
    return group + r + 1;
}

// Sum over the stereo frames a.., b.. of the raw products; blocks are walked in runs so
// the inner loop is a plain vectorisable product. Missing blocks count as silence.
long long CSoundSource::correlateRaw(int a, int b, int length) const {
    long long sum = 0;
    while (length > 0) {
        const int ba = a / kBlockFrames;
        const int bb = b / kBlockFrames;
        const int oa = a - ba * kBlockFrames;
        const int ob = b - bb * kBlockFrames;
        const int run = std::min({length, kBlockFrames - oa, kBlockFrames - ob});
        const ZUAudioBlock* blockA = blocks_[ba].load(std::memory_order_acquire);
        const ZUAudioBlock* blockB = blocks_[bb].load(std::memory_order_acquire);
        if (blockA && blockB) {
            const short* x = blockA->samples + 2 * oa;
            const short* y = blockB->samples + 2 * ob;
            long long runSum = 0;  // one product fits an int; the sum needs 64 bits
            for (int k = 0; k < 2 * run; k++)
                runSum += static_cast<int>(x[k]) * static_cast<int>(y[k]);
            sum += runSum;
        }
        a += run;
        b += run;
        length -= run;
    }
    return sum;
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
    return static_cast<double>(correlateRaw(start, start + lag, length)) * kSampleScale * kSampleScale;
}

void CSoundSource::keyLockAdvance(double speed, double& position) {
    const int sign = signOf(speed);
    position += sign;
    if (++grainPhase_ < kGrainLength) return;
    position += sign * spliceOffset_;
    grainPhase_ = 0;
    const int skip = static_cast<int>(std::lround((std::fabs(speed) - 1.0) * kGrainLength));
    const int diff = skip - previousCorrection_;
    spliceOffset_ = diff;
    // Nothing to splice at normal speed: the deck plays the track unchanged.
    if (diff == 0) return;
    const int start =
        static_cast<int>(std::lround(position)) + kGrainLength + (diff < 0 ? -kCrossfadeLength : kCrossfadeLength);
    int best = 0;
    double highest = 0.0;
    for (int l = -kSearch + 2; l < kSearch; l += 4) {
        const double c = AutoCorrelationInternal(start, kCrossfadeLength, l - diff);
        if (c > highest) {
            highest = c;
            best = l;
        }
    }
    const int coarse = best;
    for (int m = coarse - 3; m <= coarse + 3; m++) {
        const double c = AutoCorrelationInternal(start, kCrossfadeLength, m - diff);
        if (c > highest) {
            highest = c;
            best = m;
        }
    }
    previousCorrection_ = -best;
    spliceOffset_ = diff - best;
}

void CSoundSource::keyLockFrame(double position, double speed, int length, float gain, float& left,
                                float& right) const {
    const int i = wrap(static_cast<long long>(std::floor(position)), length);
    float l = rawSample(i, 0);
    float r = rawSample(i, 1);
    const int w = grainPhase_ + kCrossfadeLength - kGrainLength;
    if (w >= 0 && spliceOffset_ != 0) {
        const int other = wrap(static_cast<long long>(i) + signOf(speed) * spliceOffset_, length);
        const float x = static_cast<float>(w) / kCrossfadeLength * static_cast<float>(M_PI / 2);
        const float c = std::cos(x);
        const float s = std::sin(x);
        l = l * c * c + rawSample(other, 0) * s * s;
        r = r * c * c + rawSample(other, 1) * s * s;
    }
    const float scale = kSampleScale * gain;
    left = l * scale;
    right = r * scale;
}
