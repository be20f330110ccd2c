#include "engine/deck/ZUKeyLockSplicer.h"

#include "engine/deck/ZUAudioBlockPool.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kBlockFrames = ZUAudioBlock::kFrames;
constexpr int kFadeStart = ZUKeyLockSplicer::kGrainLength - ZUKeyLockSplicer::kCrossfadeLength;
// Among nearly equal matches the one nearest the jump the tempo asks for wins: a match
// at the edge of the search must be this much better.
constexpr double kEdgePenalty = 0.02;

// cos² of the crossfade's quarter wave, filled before any audio runs.
const std::array<float, ZUKeyLockSplicer::kCrossfadeLength> kFadeOut = [] {
    std::array<float, ZUKeyLockSplicer::kCrossfadeLength> t{};
    for (int w = 0; w < ZUKeyLockSplicer::kCrossfadeLength; w++) {
        const double c = std::cos(w * M_PI / 2 / ZUKeyLockSplicer::kCrossfadeLength);
        t[w] = static_cast<float>(c * c);
    }
    return t;
}();

double nearness(double distance) {
    const double d = distance / ZUKeyLockSplicer::kSearchRange;
    return 1.0 - kEdgePenalty * d * d;
}

// The block's samples from frame f on, or null outside the track or in a missing block.
const short* framesAt(const ZUKeyLockSplicer::Track& t, int f) {
    if (f < 0 || f >= t.length) return nullptr;
    const int b = f / kBlockFrames;
    const ZUAudioBlock* block = t.blocks[b].load(std::memory_order_acquire);
    return block ? block->samples + 2 * (f - b * kBlockFrames) : nullptr;
}

long long energyAt(const ZUKeyLockSplicer::Track& t, int f) {
    const short* p = framesAt(t, f);
    return p ? static_cast<long long>(p[0]) * p[0] + static_cast<long long>(p[1]) * p[1] : 0;
}

}  // namespace

void ZUKeyLockSplicer::reset(double position) {
    readHead_ = lastPosition_ = position;
    grainPhase_ = 0;
    spliceOffset_ = 0.0;
}

// The track at a fractional frame: cubic Hermite through the frames around it (the
// frame itself at a whole position).
inline void ZUKeyLockSplicer::read(const Track& track, double at, float& left, float& right) {
    int i = static_cast<int>(at);
    if (at < i) i--;  // floor
    const float t = static_cast<float>(at - i);
    if (t == 0.0f) {
        const short* p = framesAt(track, i);
        left = p ? p[0] : 0.0f;
        right = p ? p[1] : 0.0f;
        return;
    }
    const float t2 = t * t, t3 = t2 * t;
    const float wa = 0.5f * (2 * t2 - t - t3), wb = 0.5f * (2 - 5 * t2 + 3 * t3);
    const float wc = 0.5f * (t + 4 * t2 - 3 * t3), wd = 0.5f * (t3 - t2);
    const short* p = framesAt(track, i - 1);
    if (p && i + 2 < track.length && (i - 1) % kBlockFrames + 3 < kBlockFrames) {
        left = wa * p[0] + wb * p[2] + wc * p[4] + wd * p[6];
        right = wa * p[1] + wb * p[3] + wc * p[5] + wd * p[7];
        return;
    }
    const float w[4] = {wa, wb, wc, wd};
    left = right = 0.0f;
    for (int k = 0; k < 4; k++)
        if (const short* q = framesAt(track, i - 1 + k)) {
            left += w[k] * q[0];
            right += w[k] * q[1];
        }
}

void ZUKeyLockSplicer::frame(const Track& track, double position, double speed, double rate, float& left,
                             float& right) {
    // The deck moved by more than its speed (a seek, a loop, a nudge): the read head follows.
    const double expected = lastPosition_ + speed;
    if (position != expected) readHead_ += position - expected;
    lastPosition_ = position;

    const double step = speed > 0 ? rate : speed < 0 ? -rate : 0.0;
    readHead_ += step;
    if (++grainPhase_ >= kGrainLength) {
        readHead_ += spliceOffset_;
        grainPhase_ = 0;
        spliceOffset_ = 0.0;
    } else if (grainPhase_ == kFadeStart) {
        planSplice(track, position, speed, step);
    }

    read(track, readHead_, left, right);
    if (grainPhase_ >= kFadeStart && spliceOffset_ != 0.0) {
        float l, r;
        read(track, readHead_ + spliceOffset_, l, r);
        const float out = kFadeOut[grainPhase_ - kFadeStart];
        left = left * out + l * (1.0f - out);
        right = right * out + r * (1.0f - out);
    }
}

// Called as the crossfade begins: the jump that brings the read head back to the deck's
// position when the crossfade ends, moved to where the track continues best.
void ZUKeyLockSplicer::planSplice(const Track& track, double position, double speed, double step) {
    const double nominal = (position + speed * kCrossfadeLength) - (readHead_ + step * kCrossfadeLength);
    const int nominalFrames = static_cast<int>(std::lround(nominal));
    // The frames the read head plays while it fades out.
    const double centre = readHead_ + step * kCrossfadeLength / 2;
    const int windowStart = static_cast<int>(std::lround(centre)) - kCrossfadeLength / 2;
    spliceOffset_ = nominalFrames == 0 ? 0.0 : chooseOffset(track, windowStart, nominalFrames);
}

// The offset within kSearchRange of nominal whose window best matches the window at
// windowStart, by normalised correlation: the coarse search finds the best few peaks, the
// fine one the top of each, between frames; among near equals the peak nearer nominal
// wins. Nominal in silence.
double ZUKeyLockSplicer::chooseOffset(const Track& track, int windowStart, int nominal) {
    int peaks[kRefinedPeaks];
    const int count = coarsePeaks(track, windowStart, nominal, peaks);
    double best = nominal;
    double bestScore = 0.0;
    for (int p = 0; p < count; p++) {
        double score = 0.0;
        const double offset = refine(track, windowStart, nominal, peaks[p], score);
        score *= nearness(offset - nominal);
        if (score > bestScore) {
            bestScore = score;
            best = offset;
        }
    }
    return best;
}

// The top of the full-rate normalised correlation near a coarse peak: the best whole
// offset, moved between frames to the top of the parabola through it and its neighbours
// (a period rarely spans whole frames, and a tone spliced a fraction of a frame off its
// phase warbles at the grain rate).
double ZUKeyLockSplicer::refine(const Track& track, int windowStart, int nominal, int coarse, double& score) {
    const int first = std::max(coarse - kFineReach, nominal - kSearchRange);
    const int last = std::min(coarse + kFineReach, nominal + kSearchRange);
    double scores[2 * kFineReach + 1];
    long long energy = dot(track, windowStart + first, windowStart + first, kCrossfadeLength);
    int best = -1;
    for (int offset = first; offset <= last; offset++) {
        if (offset > first)
            energy += energyAt(track, windowStart + offset + kCrossfadeLength - 1) -
                      energyAt(track, windowStart + offset - 1);
        const long long c = dot(track, windowStart, windowStart + offset, kCrossfadeLength);
        double& s = scores[offset - first];
        s = c > 0 && energy > 0 ? c / std::sqrt(static_cast<double>(energy)) : 0.0;
        if (best < 0 || s > scores[best]) best = offset - first;
    }
    score = scores[best];
    if (best == 0 || best == last - first || score <= 0) return first + best;
    const double before = scores[best - 1], after = scores[best + 1];
    const double curvature = before - 2 * score + after;
    if (curvature >= 0) return first + best;
    const double shift = 0.5 * (before - after) / curvature;
    score -= 0.25 * (before - after) * shift;
    return first + best + shift;
}

// The search on copies decimated by kDecimation, at every kDecimation-th offset: the
// offsets of the kRefinedPeaks best local maxima (nearer ones preferred). Returns how many
// there are (none in silence).
int ZUKeyLockSplicer::coarsePeaks(const Track& track, int windowStart, int nominal, int* peaks) {
    if (!decimateBoth(track, windowStart, windowStart + nominal - kSearchRange)) return 0;
    long long energy = 0;
    for (int j = 0; j < 2 * kWindowSamples; j++)
        energy += region_[j] * region_[j];
    for (int m = 0; m < kCoarseLags; m++) {
        if (m > 0) {
            const short* out = region_ + 2 * (m - 1);
            const short* in = out + 2 * kWindowSamples;
            energy += in[0] * in[0] + in[1] * in[1] - out[0] * out[0] - out[1] * out[1];
        }
        // 11-bit samples: the sum fits an int.
        const short* other = region_ + 2 * m;
        int c = 0;
        for (int j = 0; j < 2 * kWindowSamples; j++)
            c += window_[j] * other[j];
        coarse_[m] = c > 0 && energy > 0 ? c / std::sqrt(static_cast<double>(energy)) : 0.0;
    }
    double weights[kRefinedPeaks];
    int count = 0;
    for (int m = 0; m < kCoarseLags; m++) {
        const double s = coarse_[m];
        if (s <= 0 || (m > 0 && coarse_[m - 1] > s) || (m + 1 < kCoarseLags && coarse_[m + 1] >= s)) continue;
        const int offset = nominal - kSearchRange + m * kDecimation;
        const double w = s * nearness(offset - nominal);
        // Insertion into the list of the best, best first.
        int at = count < kRefinedPeaks ? count++ : kRefinedPeaks;
        while (at > 0 && weights[at - 1] < w) {
            if (at < kRefinedPeaks) {
                weights[at] = weights[at - 1];
                peaks[at] = peaks[at - 1];
            }
            at--;
        }
        if (at < kRefinedPeaks) {
            weights[at] = w;
            peaks[at] = offset;
        }
    }
    return count;
}

// The window and the search region decimated and scaled to 11 bits together; false when
// both are silent.
bool ZUKeyLockSplicer::decimateBoth(const Track& track, int windowStart, int regionStart) {
    decimate(track, windowStart, kWindowSamples, windowSums_);
    decimate(track, regionStart, kRegionSamples, regionSums_);
    int peak = 0;
    for (int v : windowSums_)
        peak = std::max(peak, std::abs(v));
    for (int v : regionSums_)
        peak = std::max(peak, std::abs(v));
    if (peak == 0) return false;
    int shift = 0;
    while ((peak >> shift) > kCoarseMax)
        shift++;
    for (int j = 0; j < 2 * kWindowSamples; j++)
        window_[j] = static_cast<short>(windowSums_[j] >> shift);
    for (int j = 0; j < 2 * kRegionSamples; j++)
        region_[j] = static_cast<short>(regionSums_[j] >> shift);
    return true;
}

void ZUKeyLockSplicer::decimate(const Track& track, int start, int samples, int* out) {
    for (int j = 0; j < samples; j++) {
        const int f = start + j * kDecimation;
        int l = 0, r = 0;
        const short* p = framesAt(track, f);
        if (p && f + kDecimation <= track.length && (f % kBlockFrames) + kDecimation <= kBlockFrames) {
            for (int k = 0; k < kDecimation; k++) {
                l += p[2 * k];
                r += p[2 * k + 1];
            }
        } else {
            for (int k = 0; k < kDecimation; k++)
                if (const short* q = framesAt(track, f + k)) {
                    l += q[0];
                    r += q[1];
                }
        }
        out[2 * j] = l;
        out[2 * j + 1] = r;
    }
}

long long ZUKeyLockSplicer::dot(const Track& track, int a, int b, int n) {
    // Only the frames where both ranges lie inside the track count.
    const int from = std::max({0, -a, -b});
    const int to = std::min({n, track.length - a, track.length - b});
    long long sum = 0;
    for (int k = from; k < to;) {
        const int fa = a + k, fb = b + k;
        const int run = std::min({to - k, kBlockFrames - fa % kBlockFrames, kBlockFrames - fb % kBlockFrames});
        const short* x = framesAt(track, fa);
        const short* y = framesAt(track, fb);
        if (x && y) {
            long long runSum = 0;
            for (int i = 0; i < 2 * run; i++)
                runSum += static_cast<int>(x[i]) * static_cast<int>(y[i]);
            sum += runSum;
        }
        k += run;
    }
    return sum;
}
