#include "signal/analysis/TempoEstimators.h"

#include "base/common/ZULogging.h"
#include "signal/dspcore/ZUFftwTransformPool.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kTableSize = 300;  // whole BPM 0 to 299

int nextPowerOfTwo(long value) {
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}

int clampBpm(int b) {
    return std::clamp(b, 1, kTableSize - 1);
}

// 66 weights rising as 1.145^j to j = 33, then falling back to 1.145.
const std::vector<double>& smoothingKernel() {
    static const std::vector<double> kernel = [] {
        std::vector<double> k(66);
        for (int j = 0; j <= 32; j++)
            k[static_cast<size_t>(j)] = std::pow(1.145, j);
        for (int i = 0; i <= 32; i++)
            k[static_cast<size_t>(33 + i)] = std::pow(1.145, 33 - i);
        return k;
    }();
    return kernel;
}

}  // namespace

float getBPMEstimateAutocorrelationClassicAdaptive_new(const float* x, int n, int rate, float low, float high) {
    const int lo = clampBpm(static_cast<int>(low));
    const int hi = clampBpm(static_cast<int>(high));
    if (static_cast<int>(high) < static_cast<int>(low)) return 0;
    std::vector<double> score(kTableSize, 0.0);
    // 30-second windows once one fits (from 39 s on), 10-second windows before; a track
    // without any window has no estimate (0) rather than the range's top.
    const int windowSeconds = (n / rate) - 9 >= 30 ? 30 : 10;
    const int window = windowSeconds * rate;
    const int windows = std::max(0, ((n / rate) - 9) / windowSeconds);
    if (windows == 0) return 0;
    constexpr int kCount = 3;
    constexpr int kMultiples[kCount] = {1, 4, 8};
    std::vector<double> sums(static_cast<size_t>(kCount * windows));
    for (int b = lo; b <= hi; b++) {
        const int lag = static_cast<int>(std::lround(rate * 60.0 / b));
        for (int w = 0; w < windows; w++) {
            const int start = w * window;
            // Products past the array's end count as 0. The three sums are chains of
            // dependent additions, run side by side while all three have products.
            int count[kCount], common = window - 1;
            for (int m = 0; m < kCount; m++) {
                count[m] = std::min(window - 1, n - start - kMultiples[m] * lag);
                common = std::min(common, count[m]);
            }
            const float* at = x + start;
            const float *beat = at + lag, *fourBeats = at + 4 * lag, *eightBeats = at + 8 * lag;
            double c0 = 0, c1 = 0, c2 = 0;
            for (int i = 0; i < common; i++) {
                const double v = at[i];
                c0 += v * beat[i];
                c1 += v * fourBeats[i];
                c2 += v * eightBeats[i];
            }
            double c[kCount] = {c0, c1, c2};
            for (int m = 0; m < kCount; m++) {
                for (int i = std::max(common, 0); i < count[m]; i++)
                    c[m] += static_cast<double>(at[i]) * at[i + kMultiples[m] * lag];
                sums[static_cast<size_t>(m * windows + w)] = c[m];
            }
        }
        // Added up in the order of the multiples, window after window.
        for (int m = 0; m < kCount; m++)
            for (int w = 0; w < windows; w++) {
                const double c = sums[static_cast<size_t>(m * windows + w)];
                score[static_cast<size_t>(b)] += kMultiples[m] == 1 ? 2 * c : c;
            }
    }
    int best = lo;
    double bestScore = -1;
    for (int b = lo; b <= hi; b++)
        if (score[static_cast<size_t>(b)] >= bestScore) {
            bestScore = score[static_cast<size_t>(b)];
            best = b;
        }
    return static_cast<float>(best);
}

// In the transform's own buffers: the same arithmetic as through fft and ifft, without
// their copies.
std::vector<float> fftAutocorrelation(const float* x, int n, int maxLag) {
    const int size = nextPowerOfTwo(2L * n - 1);
    std::unique_ptr<ZUFftwTransform> own;
    ZUFftwTransform* fft = reusableTransform(size, own);
    if (!fft) return {};
    float* samples = fft->samples();
    std::copy(x, x + n, samples);
    std::fill(samples + n, samples + size, 0.0f);
    fft->forward();
    // The power of each bin: its inverse transform is the autocorrelation.
    float* bins = fft->bins();
    for (int k = 0; k <= size / 2; k++) {
        const float re = bins[2 * k], im = bins[2 * k + 1];
        bins[2 * k] = re * re + im * im;
        bins[2 * k + 1] = 0;
    }
    fft->inverse();
    const float scale = 1.0f / static_cast<float>(size);
    std::vector<float> r(static_cast<size_t>(std::min(maxLag, size)));
    for (size_t i = 0; i < r.size(); i++)
        r[i] = samples[i] * scale;
    return r;
}

float getBPMEstimateAutocorrelationFFT_new(const float* x, int n, int rate, float low, float high) {
    if (n < 2 || low <= 0 || high <= 0) return 0;
    const int lagShort = static_cast<int>(std::lround(rate * 60.0 / high));
    const int lagLong = static_cast<int>(std::lround(rate * 60.0 / low));
    const std::vector<float> r = fftAutocorrelation(x, n, 8 * lagLong + 5);
    // The largest r within `reach` of a lag: a multiple of a whole lag is off the true
    // period's multiple by up to half the multiple.
    auto peakNear = [&](int lag, int reach) {
        float peak = 0;
        for (int i = lag - reach; i <= lag + reach && i < static_cast<int>(r.size()); i++)
            peak = std::max(peak, r[static_cast<size_t>(i)]);
        return peak;
    };
    // Each beat lag is scored at one, four and eight beats together. A peak at one of those
    // lags alone can be a span that several tempi share (six beats of a song at 162 are four
    // beats at 108); the three together repeat only at the beat.
    int bestLag = 0;
    float best = 0;
    for (int lag = std::max(lagShort, 1); lag <= lagLong && lag < static_cast<int>(r.size()); lag++) {
        const float score = r[static_cast<size_t>(lag)] + peakNear(4 * lag, 2) + peakNear(8 * lag, 4);
        if (score > best) {
            best = score;
            bestLag = lag;
        }
    }
    return bestLag > 0 ? static_cast<float>(rate * 60) / static_cast<float>(bestLag) : 0.0f;
}

int fftForward_new(const float* x, int n, int size, int kLow, int kHigh, float& phase) {
    phase = 0;
    std::unique_ptr<ZUFftwTransform> own;
    ZUFftwTransform* fft = reusableTransform(size, own);
    if (!fft) return -1;
    float* samples = fft->samples();
    const int used = std::min(n, size);
    std::copy(x, x + used, samples);
    std::fill(samples + used, samples + size, 0.0f);
    fft->forward();
    const float* bins = fft->bins();
    int bin = -1;
    float best = 0;
    for (int k = std::max(kLow, 0); k <= kHigh && k <= size / 2; k++) {
        const float re = bins[2 * k], im = bins[2 * k + 1];
        const float magnitude = std::sqrt(re * re + im * im);
        if (magnitude > best) {
            best = magnitude;
            bin = k;
            phase = std::atan2(im, re);
        }
    }
    return bin;
}

float getBPMEstimateSimpleFFT_new(const float* x, int n, int rate, float low, float high) {
    if (n < 2) return 0;
    const int size = nextPowerOfTwo(n);
    const int kLow = static_cast<int>(std::ceil(low / 60.0 * size / rate));
    const int kHigh = static_cast<int>(std::ceil(high / 60.0 * size / rate));
    float phase = 0;
    const int bin = fftForward_new(x, n, size, kLow, kHigh, phase);
    return static_cast<float>((bin + 0.5) * 60.0 * rate / size);
}

float getBPMEstimateCombFilter_new(const float* x, int n, int rate, float low, float high) {
    const int lo = clampBpm(static_cast<int>(std::min(low, 65.0f)));
    const int hi = clampBpm(static_cast<int>(std::max(high, 165.0f)));
    const int first = static_cast<int>(std::lround(rate * 60.0 / lo));
    if (first >= n) return -1;
    std::vector<float> best(static_cast<size_t>(n), 0.0f);
    std::vector<int> winner(static_cast<size_t>(n), 0);
    std::vector<float> y(static_cast<size_t>(n));
    for (int b = lo; b <= hi; b++) {
        const int lag = static_cast<int>(std::lround(rate * 60.0 / b));
        std::fill(y.begin(), y.end(), 0.0f);
        std::copy(x, x + first, y.begin());
        for (int j = first; j < n; j++) {
            const float v = 0.873f * y[static_cast<size_t>(j - lag)] + x[j];
            y[static_cast<size_t>(j)] = v;
            if (v > best[static_cast<size_t>(j)]) {
                best[static_cast<size_t>(j)] = v;
                winner[static_cast<size_t>(j)] = b;
            }
        }
    }
    std::vector<double> histogram(kTableSize, 0.0);
    for (int j = first; j < n; j++)
        histogram[static_cast<size_t>(winner[static_cast<size_t>(j)])] += 1;
    static const double kSmoothing[9] = {0.15, 0.3, 0.65, 0.9, 1, 0.9, 0.65, 0.3, 0.15};
    int result = -1;
    double bestCount = 0;
    for (int b = lo; b <= hi; b++) {
        double smoothed = 0;
        for (int o = -4; o <= 4; o++) {
            const int at = b + o;
            if (at >= 0 && at < kTableSize) smoothed += kSmoothing[o + 4] * histogram[static_cast<size_t>(at)];
        }
        if (smoothed > bestCount) {
            bestCount = smoothed;
            result = b;
        }
    }
    return static_cast<float>(result);
}

std::vector<float> normalizedAutocorrelation(const float* x, int n, int maxLag) {
    if (n < 2 || maxLag < 1) return std::vector<float>(static_cast<size_t>(std::max(maxLag, 0)), 0.0f);
    double mean = 0;
    for (int i = 0; i < n; i++)
        mean += x[i];
    mean /= n;
    std::vector<float> centred(x, x + n);
    for (float& v : centred)
        v -= static_cast<float>(mean);
    std::vector<float> r = fftAutocorrelation(centred.data(), n, maxLag);
    r.resize(static_cast<size_t>(maxLag), 0.0f);
    const float zero = r[0];
    for (float& v : r)
        v = zero > 0 ? v / zero : 0.0f;
    return r;
}

double periodicityAt(const std::vector<float>& r, double lag) {
    const int centre = static_cast<int>(std::lround(lag));
    double best = 0;
    for (int i = std::max(centre - 2, 1); i <= centre + 2 && i < static_cast<int>(r.size()); i++)
        best = std::max(best, static_cast<double>(r[static_cast<size_t>(i)]));
    return best;
}

double beatPeriodicity(const std::vector<float>& r, int rate, float low, float high) {
    if (low <= 0 || high <= 0) return 0;
    const int shortest = static_cast<int>(std::lround(rate * 60.0 / high));
    // Up to four beats at the lowest tempo: a beat slower than the range (found at its
    // double) and a bar count as much as a beat.
    const int longest = 4 * static_cast<int>(std::lround(rate * 60.0 / low));
    double best = 0;
    for (int i = std::max(shortest, 1); i <= longest && i < static_cast<int>(r.size()); i++)
        best = std::max(best, static_cast<double>(r[static_cast<size_t>(i)]));
    return best;
}

namespace {

double beatLag(int rate, double bpm) {
    return rate * 60.0 / bpm;
}

}  // namespace

float selectEstimate(float classic, float autocorrelation, float simple, float comb, const std::vector<float>& r,
                     int rate, float low, float high) {
    // In order of precedence: a group's tempo is its first member's. An estimate above the
    // range heard the beat whose half the range holds, and agrees at that half (a comb filter
    // at 164 sides with the classic estimate at 83 in a four-on-the-floor at 165).
    float estimates[4] = {autocorrelation, classic, simple, comb};
    for (float& e : estimates)
        if (e > high + kEstimatesAgree && e / 2 >= low - kEstimatesAgree) e /= 2;
    auto usable = [&](float bpm) { return bpm > 0 && bpm >= low - kEstimatesAgree && bpm <= high + kEstimatesAgree; };
    float best = 0;
    int bestSize = 0;
    double bestStrength = -1;
    for (int i = 0; i < 4; i++) {
        if (!usable(estimates[i])) continue;
        int size = 0;
        bool first = true;
        for (int j = 0; j < 4; j++) {
            if (!usable(estimates[j]) || std::fabs(estimates[j] - estimates[i]) >= kEstimatesAgree) continue;
            size++;
            if (j < i) first = false;
        }
        if (!first) continue;  // the group was weighed at its first member
        const double strength = periodicityAt(r, beatLag(rate, estimates[i]));
        if (size > bestSize || (size == bestSize && strength > bestStrength)) {
            best = estimates[i];
            bestSize = size;
            bestStrength = strength;
        }
    }
    return best > 0 ? best : classic;
}

double goertzelMagnitude(const float* x, int n, double frequency) {
    const double w = frequency * 2 * M_PI / static_cast<float>(n);
    const double c = std::cos(w), s = std::sin(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; i++) {
        const double s0 = 2 * c * s1 - s2 + x[i];
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - c * s2, im = s * s2;
    return static_cast<float>(std::sqrt(re * re + im * im));
}

namespace {

// Frequencies whose recursions share one pass over the array: each recursion is a chain of
// dependent steps, and several side by side keep the processor busy while each waits.
constexpr int kGoertzelBlock = 8;
using GoertzelPair = double __attribute__((vector_size(16)));

// Up to kGoertzelBlock frequencies; each lane computes what goertzelMagnitude does, step
// for step, so each result has the same bits. Lanes past count run frequency 0 and are
// dropped.
void goertzelBlock(const float* x, int n, const double* frequencies, int count, double* magnitudes) {
    constexpr int kPairs = kGoertzelBlock / 2;
    double c[kGoertzelBlock], s[kGoertzelBlock];
    for (int k = 0; k < kGoertzelBlock; k++) {
        const double w = (k < count ? frequencies[k] : 0.0) * 2 * M_PI / static_cast<float>(n);
        c[k] = std::cos(w);
        s[k] = std::sin(w);
    }
    GoertzelPair twoC[kPairs], s1[kPairs], s2[kPairs];
    for (int p = 0; p < kPairs; p++) {
        twoC[p] = GoertzelPair{2 * c[2 * p], 2 * c[2 * p + 1]};
        s1[p] = s2[p] = GoertzelPair{0, 0};
    }
    for (int i = 0; i < n; i++) {
        const double v = x[i];
        const GoertzelPair value = {v, v};
        for (int p = 0; p < kPairs; p++) {
            const GoertzelPair s0 = twoC[p] * s1[p] - s2[p] + value;
            s2[p] = s1[p];
            s1[p] = s0;
        }
    }
    for (int k = 0; k < count; k++) {
        const double last = s1[k / 2][k % 2], before = s2[k / 2][k % 2];
        const double re = last - c[k] * before, im = s[k] * before;
        magnitudes[k] = static_cast<float>(std::sqrt(re * re + im * im));
    }
}

}  // namespace

void goertzelMagnitudes(const float* x, int n, const double* frequencies, int count, double* magnitudes) {
    for (int k = 0; k < count; k += kGoertzelBlock)
        goertzelBlock(x, n, frequencies + k, std::min(kGoertzelBlock, count - k), magnitudes + k);
}

namespace {

void addMark(float* marks, int n, int index, float value) {
    if (index >= 0 && index < n) marks[index] += value;
}

struct EvenGrid {
    int phase = 0;
    double score = 0;
};

// The phase (1 to the rounded period, in grid values) at which an even grid of that period
// gathers the most onsets, each beat read with half of its neighbours; the first strongest.
EvenGrid strongestEvenGrid(const float* x, int n, double period) {
    EvenGrid best;
    const int p = static_cast<int>(std::lround(period));
    for (int d = 1; d <= p; d++) {
        double score = 0;
        for (double g = d; g < n - 2; g += period) {
            const int h = static_cast<int>(std::lround(g));
            if (h < 1 || h > n - 2) continue;
            score += x[h] + 0.5 * (x[h - 1] + x[h + 1]);
        }
        if (score > best.score) {
            best.score = score;
            best.phase = d;
        }
    }
    return best;
}

}  // namespace

double evenGridFit(const float* x, int n, float bpm) {
    if (bpm < 1 || n < 3) return 0;
    return strongestEvenGrid(x, n, 60.0 / bpm * 441.0).score;
}

double steadyTempo(const float* x, int n, double estimate) {
    const double whole = std::round(estimate);
    if (!(std::fabs(estimate - whole) < kWholeReach)) return estimate;
    const double atEstimate = evenGridFit(x, n, static_cast<float>(estimate));
    const double atWhole = evenGridFit(x, n, static_cast<float>(whole));
    return atWhole >= (1 - kWholeFitLoss) * atEstimate ? whole : estimate;
}

void markBeatsUsingNormal(const float* x, int n, float bpm, float* marks, float markValue, int markOffset) {
    if (bpm < 1 || n < 3 || !marks) return;
    const double period = 60.0 / bpm * 441.0;
    const int p = static_cast<int>(std::lround(period));
    const int phase = strongestEvenGrid(x, n, period).phase;
    for (double g = phase >= p ? phase - p : phase; g < n + markOffset; g += period)
        addMark(marks, n, static_cast<int>(std::lround(g)) - markOffset, markValue);
}

void markBeatsUsingDP(const float* x, int n, float bpm, float* marks, float markValue, int markOffset) {
    if (bpm < 1 || !marks) return;
    const double period = 60.0 / bpm * 441.0;
    const int p = static_cast<int>(std::lround(period));
    const int span = 2 * p - p / 2;
    if (p < 2 || span < 0) return;
    std::vector<double> transition(static_cast<size_t>(span + 1));
    for (int i = 0; i <= span; i++) {
        const double z = 3.8 * std::log((2.0 * p - i) / period);
        transition[static_cast<size_t>(i)] = std::exp(-0.5 * z * z) - 1.0;
    }
    std::vector<double> score(x, x + n);
    std::vector<int> link(static_cast<size_t>(n), -1);
    for (int j = 2 * p; j < n; j++) {
        double best = 0;
        int winner = -1;
        const double* previous = score.data() + (j - 2 * p);
        for (int i = 0; i <= span; i++) {
            const double v = previous[i] + transition[static_cast<size_t>(i)];
            if (v > best) {
                best = v;
                winner = i;
            }
        }
        score[static_cast<size_t>(j)] = best + x[j];
        // Without a predecessor worth taking the chain ends here: it never runs on through
        // silence, marking beats that are not there.
        link[static_cast<size_t>(j)] = winner < 0 ? -1 : j - 2 * p + winner;
    }
    // An onset in the last markOffset values has not reached its peak yet: a beat there
    // would be marked too early.
    int last = -1;
    double top = 0;
    for (int i = 0; i < n - std::max(markOffset, 0); i++)
        if (score[static_cast<size_t>(i)] > top) {
            top = score[static_cast<size_t>(i)];
            last = i;
        }
    if (last < 0) {
        ZULOG("ERROR: totalBeats is 0 !");
        return;
    }
    for (int i = last; i >= 0; i = link[static_cast<size_t>(i)])
        addMark(marks, n, i - markOffset, markValue);
}

namespace {

// The automatic ranges by their codes; any other value is a tempo, searched 1 BPM around.
struct SuggestedRange {
    float code, low, high;
};
constexpr SuggestedRange kRanges[] = {{-1, 76, 150}, {-2, 56, 100}, {-3, 101, 195}};
// The suggested tempi whose ranges (and the comb filter's reach beyond them) the whole-BPM
// tables hold.
constexpr float kLowestSuggestion = 16, kHighestSuggestion = 284;

}  // namespace

void bpmRangeForSuggestion(float suggestedBpm, float& low, float& high) {
    for (const SuggestedRange& range : kRanges)
        if (suggestedBpm == range.code) {
            low = range.low, high = range.high;
            return;
        }
    low = suggestedBpm - 1, high = suggestedBpm + 1;
}

float usableSuggestion(float suggestedBpm) {
    for (const SuggestedRange& range : kRanges)
        if (suggestedBpm == range.code) return suggestedBpm;
    return suggestedBpm >= kLowestSuggestion && suggestedBpm <= kHighestSuggestion ? suggestedBpm : -1;
}

void RectifySignal(float* x, int m) {
    if (m < 1) return;
    for (int i = 0; i < m; i++)
        x[i] = std::fabs(x[i]);
    const std::vector<double>& kernel = smoothingKernel();
    std::vector<float> smoothed(static_cast<size_t>(m));
    constexpr int kReach = 65;
    int i = 0;
    for (; i < m && i < kReach; i++) {
        double sum = 0;
        for (int j = 0; j <= i; j++)
            sum += kernel[static_cast<size_t>(j)] * x[i - j];
        smoothed[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
    // Four values at a time, each its own chain of additions in the same order.
    const double* k = kernel.data();
    for (; i + 4 <= m; i += 4) {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int j = 0; j <= kReach; j++) {
            s0 += k[j] * x[i - j];
            s1 += k[j] * x[i + 1 - j];
            s2 += k[j] * x[i + 2 - j];
            s3 += k[j] * x[i + 3 - j];
        }
        smoothed[static_cast<size_t>(i)] = static_cast<float>(s0);
        smoothed[static_cast<size_t>(i) + 1] = static_cast<float>(s1);
        smoothed[static_cast<size_t>(i) + 2] = static_cast<float>(s2);
        smoothed[static_cast<size_t>(i) + 3] = static_cast<float>(s3);
    }
    for (; i < m; i++) {
        double sum = 0;
        for (int j = 0; j <= kReach; j++)
            sum += kernel[static_cast<size_t>(j)] * x[i - j];
        smoothed[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
    const float after = x[m];
    for (int i = 0; i < m; i++) {
        const float next = i + 1 < m ? smoothed[static_cast<size_t>(i) + 1] : after;
        const float d = next - smoothed[static_cast<size_t>(i)];
        x[i] = d > 0 ? d : 0;
    }
    const float peak = *std::max_element(x, x + m);
    if (peak > 0.5f)
        for (int i = 0; i < m; i++)
            x[i] /= peak;
}
