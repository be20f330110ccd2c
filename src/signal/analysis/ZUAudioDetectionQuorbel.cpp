#include "signal/analysis/ZUAudioDetectionQuorbel.h"

#include "base/common/ZUEngineRate.h"
#include "signal/analysis/TempoEstimators.h"
#include "signal/dspcore/DSPHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kGrid = 441;
constexpr int kBlock = kEngineRate;
constexpr int kFilterRun = 8820;  // 44100 is five runs
constexpr double kGridBeat = 441.0 * 60.0;

// Sum of x[start + i] × x[start + i + lag] over a window of `length` values, cut short where
// the lagged values would run past the n values of x.
double windowAutoCorrelation(const float* x, int n, int start, int length, int lag) {
    if (lag < 0 || start < 0) return 0;
    length = std::min(length, n - start - lag + 1);
    if (length < 2) return 0;
    return AutoCorrelation(x + start, length, lag);
}

int roundToInt(double v) {
    return static_cast<int>(std::lround(v));
}

}  // namespace

// Measured on click and drum tracks at 76 to 150 BPM (see the tempo tests): the band filters'
// delay and the rise of the smoothing kernel put an onset's rectified peak 34 to 36 grid
// values (77 to 82 ms) after its beat.
const int ZUAudioDetectionQuorbel::kMarkOffset = 35;

ZUAudioDetectionQuorbel::ZUAudioDetectionQuorbel(bool rmsSmoothing)
    : ZUAudioDetection(rmsSmoothing), filtered_(new float[kBlock]()) {
    lowPass_.change_frequency(215.0f, 1, 0.5f);
    highPass_.change_frequency(132.0f, 0, 0.5f);
}

ZUAudioDetectionQuorbel::~ZUAudioDetectionQuorbel() = default;

void ZUAudioDetectionQuorbel::resetInternal() {
    // Nothing of the previous track rings on into the next one.
    lowPass_.clear();
    highPass_.clear();
}

void ZUAudioDetectionQuorbel::processInternal(const float* mono, int count, float* detectionOut) {
    if (!detectionOut || !mono || count <= 0 || count > kBlock) return;
    std::copy(mono, mono + count, filtered_.get());
    // A short last block is padded with silence to a whole filter run, so that it is
    // filtered like the rest (and the value read past its end is silence, not old audio).
    const int padded = std::min(kBlock, (count + kFilterRun - 1) / kFilterRun * kFilterRun);
    std::fill(filtered_.get() + count, filtered_.get() + padded, 0.0f);
    for (int at = 0; at < padded; at += kFilterRun) {
        lowPass_.process_BPM_Filter(filtered_.get() + at, kFilterRun);
        highPass_.process_BPM_Filter(filtered_.get() + at, kFilterRun);
    }
    const int values = static_cast<int>(std::lrint(count * 0.01));
    if (values > 0) resample_mono_floats(kBlock, kGrid, values, filtered_.get(), detectionOut);
}

bool ZUAudioDetectionQuorbel::detectAudioFeaturesInternal(float* detection, int count, float suggestedBpm,
                                                          float* marks) {
    averageBpm_ = 0;
    if (!detection || count < 1) return true;
    normalize_float_vector(detection, count, 0.75f);
    const float bpm = ProcessBpm(count, detection, totalFrames_ / kEngineRate, suggestedBpm, marks);
    averageBpm_ = bpm < 0 ? 0 : bpm;
    return true;
}

float ZUAudioDetectionQuorbel::ProcessBpm(int n, float* x, int seconds, float suggestedBpm, float* marks) {
    if (seconds < 2) return 0;
    // The whole array is rectified, so that beat tracking near the end reads onset strength
    // like everywhere else.
    RectifySignal(x, n - 1);
    if (seconds < 10) return 0;

    float low, high;
    bpmRangeForSuggestion(suggestedBpm, low, high);
    const int lo = std::max(1, static_cast<int>(low)), hi = static_cast<int>(high);
    if (hi < lo) return 0;

    // 30-second windows once one fits, else 10-second ones; a track too short for a whole
    // 10-second window gets one window of what it has.
    const int reach = seconds - 9;
    const int windowSeconds = reach >= 30 ? 30 : 10;
    int windows = reach / windowSeconds;
    int window = windowSeconds * kGrid;
    if (windows == 0) {
        windows = 1;
        window = reach * kGrid;
    }
    const int multiples[3] = {1, 4, 8};
    std::vector<std::array<double, 3>> multipleScore(static_cast<size_t>(hi - lo + 1));
    int best = lo, bestLag = roundToInt(kGridBeat / lo);
    double bestScore = -1;
    for (int b = lo; b <= hi; b++) {
        const int lag = roundToInt(kGridBeat / b);
        double s = 0;
        std::array<double, 3>& perMultiple = multipleScore[static_cast<size_t>(b - lo)];
        for (int m = 0; m < 3; m++) {
            perMultiple[static_cast<size_t>(m)] = 0;
            for (int w = 0; w < windows; w++) {
                const double c = windowAutoCorrelation(x, n, w * window, window, multiples[m] * lag);
                s += m == 0 ? 2 * c : c;
                perMultiple[static_cast<size_t>(m)] += c;
            }
        }
        if (s >= bestScore) {
            bestScore = s;
            best = b;
            bestLag = lag;
        }
    }
    if (best < 10) return -1;
    // Without any onset (silence) there is no beat to find.
    if (bestScore <= 0) return 0;

    int multiple = 16;
    double strongest = 0;
    for (int m = 0; m < 3; m++)
        if (multipleScore[static_cast<size_t>(best - lo)][static_cast<size_t>(m)] > strongest) {
            strongest = multipleScore[static_cast<size_t>(best - lo)][static_cast<size_t>(m)];
            multiple = multiples[m];
        }

    // The period to the grid value: the lag between the neighbouring whole BPMs that
    // correlates best over the track (a later lag wins ties).
    const int length = kGrid * seconds - 9 * kGrid;
    double bestCorrelation = 0;
    for (int lag = roundToInt(kGridBeat / (best + 1)); lag <= roundToInt(kGridBeat / (best - 1)) - 1; lag++) {
        const double c = windowAutoCorrelation(x, n, 0, length, multiple * lag);
        if (c >= bestCorrelation) {
            bestCorrelation = c;
            bestLag = lag;
        }
    }
    float bpm = static_cast<float>(kGridBeat / bestLag);

    bpmSum_ = 0;
    bpmCount_ = 0;
    // Beats are tracked up to the end of the audio, not into the zeros after it that fill
    // the last block's grid values.
    const int audioValues = std::clamp(static_cast<int>((static_cast<long>(totalFrames_) + 99) / 100), 0, n);
    MarkBeatOffsets(x, n, bpm, marks, bpm, 5, (totalFrames_ > 0 ? audioValues : n) - 5);
    if (bpmSum_ > 10 && bpmCount_ > 0) bpm = static_cast<float>(bpmSum_ / bpmCount_);

    // The marks sit on the rectified onsets' peaks, which come after the beats.
    if (marks)
        for (int i = 0; i + kMarkOffset < n; i++)
            if (marks[i + kMarkOffset] > 50) marks[i] += removeMark(marks[i + kMarkOffset]);
    return bpm;
}

float ZUAudioDetectionQuorbel::removeMark(float& v) const {
    float amount = 0;
    if (v > 50 && v < 60)
        amount = getMarkBeat();
    else if (v >= 60 && v < 70)
        amount = getMarkDownbeat();
    else if (v >= 70 && v < 80)
        amount = 75;
    v -= amount;
    return amount;
}

void ZUAudioDetectionQuorbel::MarkBeatOffsets(const float* x, int n, float& bpmOut, float* marks, float bpm, int start,
                                              int end) {
    // The intervals still to track, last in first out: a stretch where a run lost the beat
    // is tracked anew before the stretches found after it.
    struct Interval {
        int start, end;
        float bpm;
    };
    std::vector<Interval> pending{{start, end, bpm}};
    while (!pending.empty()) {
        Interval iv = pending.back();
        pending.pop_back();
        float period = static_cast<float>(kGridBeat / iv.bpm);
        float peak;
        int peakPosition;
        FindMaxElement(x, iv.start, iv.end, peak, peakPosition);
        const double step = period / 8.0;
        const bool topLevel = iv.start < 10;

        // Forwards: the best of eight starting points a period apart, then the marking run.
        Run best{-1};
        int bestStart = 0;
        for (int i = 0; i < 8; i++) {
            const Run trial = track(x, n, iv.bpm, peakPosition + i * step, iv.end, 1, peak, false, nullptr);
            if (trial.score > best.score) best = trial, bestStart = i;
        }
        const double forwardFrom = peakPosition + bestStart * step;
        const Run forward =
            track(x, n, best.tempo < 10 ? iv.bpm : best.tempo, forwardFrom, iv.end, 1, peak, true, marks);
        if (topLevel && forward.tempo > 10) iv.bpm = bpmOut = forward.tempo;

        // Backwards the same way.
        best = Run{-1};
        bestStart = 0;
        for (int i = 0; i < 8; i++) {
            const Run trial = track(x, n, iv.bpm, peakPosition + i * step, iv.start, -1, peak, false, nullptr);
            if (trial.score > best.score) best = trial, bestStart = i;
        }
        const double backwardFrom = peakPosition + bestStart * step;
        const Run backward =
            track(x, n, best.tempo < 10 ? iv.bpm : best.tempo, backwardFrom, iv.start, -1, peak, true, marks);
        if (topLevel && backward.tempo > 10) iv.bpm = bpmOut = backward.tempo;

        period = static_cast<float>(kGridBeat / iv.bpm);
        const int r = backward.restart;
        if (r >= 0 && r - iv.start > 2 * period && backwardFrom - r > 2 * period)
            pending.push_back({iv.start, r, iv.bpm});
        const int f = forward.restart;
        if (f >= 0 && iv.end - f > 2 * period && f - forwardFrom > 2 * period) pending.push_back({f, iv.end, iv.bpm});
    }
}

// One run from `from` towards `bound` (direction +1 forwards, -1 backwards). Trials only
// score; the marking run marks every beat it walks over, restarts where it lost the beat for
// four or more beats, and gives its tempo to the track's average.
ZUAudioDetectionQuorbel::Run ZUAudioDetectionQuorbel::track(const float* x, int n, float bpm, double from, int bound,
                                                            int direction, float peak, bool marking, float* marks) {
    Run run;
    double period = kGridBeat / bpm;
    const int g = roundToInt(period / 18);
    const float threshold = 0.3f * peak;
    const double low = std::min<double>(from, bound), high = std::max<double>(from, bound);
    double e = from, first = from;
    int beats = 0, misses = 0, hits = 0;
    while (direction * e < direction * bound - 1 - g) {
        const int c = roundToInt(e);
        int hit = -1;
        float strongest = threshold;
        for (int i = std::max(0, c - g); i < std::min(n, c + g); i++)
            if (std::fabs(x[i]) > strongest) strongest = std::fabs(x[i]), hit = i;
        double beat = e;
        if (hit >= 0) {
            hits++;
            if (marking && misses >= 4 && hits > 3) {
                // The missed beats lose their marks; the first of them gets the restart mark.
                const int firstMissed = roundToInt(e - direction * period * misses);
                if (marks) {
                    for (int j = std::max(0, std::min(firstMissed, c + 1));
                         j <= std::min(n - 1, std::max(firstMissed, c - 1)); j++)
                        if (marks[j] > 50) removeMark(marks[j]);
                    if (firstMissed >= 0 && firstMissed < n) marks[firstMissed] += getMarkDownbeat();
                }
                run.restart = firstMissed + direction;
                break;
            }
            misses = 0;
            beat = hit;
            if (beats == 0) first = beat;
            // The period over the beats so far, once there are ten of them.
            if (beats >= 10) period = direction * (beat - first) / beats;
        } else {
            misses++;
        }
        // A backward run may start past the last value: beats out there are walked over.
        const int b = roundToInt(beat);
        const bool inside = b >= 2 && b + 2 < n;
        const bool afterLow = inside && b > low + 3, beforeHigh = inside && b < high - 3;
        if (afterLow) {
            run.score += std::fabs(x[b - 1]) + std::fabs(x[b - 2]);
            if (beforeHigh) run.score += std::fabs(x[b]) + std::fabs(x[b + 1]) + std::fabs(x[b + 2]);
        }
        // The forward run also marks its first beat, the backward run leaves it out.
        if (marking && marks && beforeHigh && (afterLow || direction > 0)) marks[b] += getMarkBeat();
        beats++;
        e = beat + direction * period;
    }
    if (beats > 20) {
        run.tempo = static_cast<float>(kGridBeat / period);
        if (marking) {
            bpmSum_ += run.tempo;
            bpmCount_++;
        }
    }
    return run;
}
