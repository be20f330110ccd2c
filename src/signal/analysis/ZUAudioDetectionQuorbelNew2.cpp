#include "signal/analysis/ZUAudioDetectionQuorbelNew2.h"

#include "base/common/ZUEngineRate.h"
#include "signal/analysis/TempoDecision.h"
#include "signal/analysis/TempoEstimators.h"
#include "signal/dspcore/DSPHelpers.h"
#include "signal/dspcore/ZUFftwTransformPool.h"
#include "signal/dspcore/ZUVectorClones.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kGrid = 441;
// Zeros ahead of each track's audio, so that every block of 44100 samples (the first one
// too) yields its 441 values and grid index i is always the window ending at sample 100 (i + 1).
constexpr int kLeadIn = ZUAudioDetectionQuorbelNew2::kFftSize - ZUAudioDetectionQuorbelNew2::kHop;

int bin(double frequency) {
    return static_cast<int>(std::lround(frequency * ZUAudioDetectionQuorbelNew2::kFftSize / kEngineRateHz));
}

// The per-window loops, also built for wider vectors where the processor has them: the same
// operations on more values at once, so the same bits.
ZU_VECTOR_CLONES void applyWindow(const float* frame, const float* window, float* out) {
    for (int i = 0; i < ZUAudioDetectionQuorbelNew2::kFftSize; i++)
        out[i] = frame[i] * window[i];
}

// Each bin's weighted magnitude and its rise since the previous window.
ZU_VECTOR_CLONES void binRises(const float* bins, const double* weights, float* previous, float* rise, int first,
                               int end) {
    for (int b = first; b < end; b++) {
        const float re = bins[2 * b], im = bins[2 * b + 1];
        const float magnitude = static_cast<float>(weights[b] * std::sqrt(re * re + im * im));
        rise[b] = std::max(magnitude - previous[b], 0.0f);
        previous[b] = magnitude;
    }
}

}  // namespace

// Measured on click and drum tracks at 76 to 150 BPM (see the tempo tests): once rectified,
// an onset peaks 33 to 35 grid values (75 to 79 ms) after its beat, most of it the rise of
// the smoothing kernel.
const int ZUAudioDetectionQuorbelNew2::kMarkOffset = 34;

// A suggestion from here on is a tempo the steady grid takes as it is.
const float ZUAudioDetectionQuorbelNew2::kLeastGivenTempo = 56;

// The least periodicity of the onsets at a beat period for a track to have a tempo.
const double ZUAudioDetectionQuorbelNew2::kLeastPeriodicity = 0.1;

ZUAudioDetectionQuorbelNew2::ZUAudioDetectionQuorbelNew2(bool rmsSmoothing, bool steady)
    : ZUAudioDetection(rmsSmoothing), steady_(steady), pending_(kFftSize + kEngineRate, 0.0f) {
    fft_.init(kFftSize);
    std::fill(window_, window_ + kFftSize, 1.0f);
    DoWindowFunc(kWindowHann, kFftSize, window_);
    std::fill(previous_, previous_ + kFftSize / 2 + 1, 0.0f);
    std::fill(weights_, weights_ + kFftSize / 2 + 1, 0.0);
    resetInternal();
}

ZUAudioDetectionQuorbelNew2::~ZUAudioDetectionQuorbelNew2() = default;

void ZUAudioDetectionQuorbelNew2::resetInternal() {
    std::fill(previous_, previous_ + kFftSize / 2 + 1, 0.0f);
    // A second of slack for a length that decoding finds longer than announced.
    const size_t values = static_cast<size_t>(std::max(totalFrames_, 0) / kHop + 2 * kGrid);
    for (auto& band : bands_)
        if (band.size() < values) band.assign(values, 0.0f);
    bandValues_ = 0;
    // Nothing of the previous track is analysed with the next one.
    std::fill(pending_.begin(), pending_.begin() + kLeadIn, 0.0f);
    held_ = kLeadIn;
}

void ZUAudioDetectionQuorbelNew2::processInternal(const float* mono, int count, float* detectionOut) {
    if (!detectionOut || !mono || count <= 0) return;
    if (endBin_ < 0) {
        // Bands: 90-450 Hz full weight, 450-4500 Hz 0.1, 4500-8000 Hz 0.15, the rest ignored.
        const int b90 = bin(90), b450 = bin(450), b4500 = bin(4500), b8000 = bin(8000);
        for (int b = 0; b <= kFftSize / 2; b++)
            weights_[b] = b < b90 ? 0.0 : b < b450 ? 1.0 : b < b4500 ? 0.1 : b < b8000 ? 0.15 : 0.0;
        firstBin_ = b90;
        endBin_ = b8000;
        bandEnd_[0] = b450;
        bandEnd_[1] = b4500;
        bandEnd_[2] = b8000;
    }
    while (count > 0) {
        const int take = std::min(count, static_cast<int>(pending_.size()) - held_);
        std::copy(mono, mono + take, pending_.begin() + held_);
        held_ += take;
        mono += take;
        count -= take;
        // Windows are read where the samples lie; what the next windows still need moves to
        // the front.
        int start = 0;
        for (; start + kFftSize <= held_; start += kHop)
            *detectionOut++ = fftGetMagnitudeOnsetData(pending_.data() + start);
        std::copy(pending_.begin() + start, pending_.begin() + held_, pending_.begin());
        held_ -= start;
    }
}

// The positive increases of the weighted bin magnitudes since the previous window.
float ZUAudioDetectionQuorbelNew2::fftGetMagnitudeOnsetData(const float* frame) {
    float* windowed = fft_.samples();
    if (!windowed) return 0.0f;
    applyWindow(frame, window_, windowed);
    fft_.forward();
    // Magnitudes and rises bin by bin (vectorised), then summed in bin order.
    float rise[kFftSize / 2 + 1];
    binRises(fft_.bins(), weights_, previous_, rise, firstBin_, endBin_);
    // Summed in bin order as one total, band by band.
    double flux = 0;
    const bool keep = bandValues_ < static_cast<int>(bands_[0].size());
    for (int band = 0, b = firstBin_; band < kBands; band++) {
        const double before = flux;
        for (; b < bandEnd_[band]; b++)
            flux += rise[b];
        if (keep) bands_[band][static_cast<size_t>(bandValues_)] = static_cast<float>(flux - before);
    }
    if (keep) bandValues_++;
    return static_cast<float>(flux * 0.00048828125);
}

bool ZUAudioDetectionQuorbelNew2::detectAudioFeaturesInternal(float* detection, int count, float suggestedBpm,
                                                              float* marks) {
    averageBpm_ = 0;
    if (!detection || count < 1) return true;
    normalize_float_vector(detection, count, 0.75f);
    const ZUFftwTransformReuse reuse;
    const float bpm = ProcessBpm(count, detection, totalFrames_ / kEngineRate, suggestedBpm, marks);
    averageBpm_ = bpm < 0 ? 0 : bpm;
    return true;
}

namespace {

// The Goertzel search's first window around the estimate, in BPM.
constexpr double kRefineReach = 1.2;
constexpr int kHarmonics = 4;

// The tempo near `selected` whose Fourier components in x (the beat frequency and its first
// harmonics - 1 the frequency alone) are strongest: eight passes of eight frequencies (cycles
// per whole array), each narrowing around the previous pass's best; then the whole BPM when
// it is stronger still. Each pass measures all its frequencies and harmonics (at most
// kHarmonics) together.
double refineByGoertzel(const float* x, int n, double selected, int harmonics) {
    constexpr int kSteps = 8;
    // The summed magnitudes at the frequencies f[0 .. count), all measured in one go.
    auto magnitudesAt = [&](const double* f, int count, double* sums) {
        double frequencies[kSteps * kHarmonics], magnitudes[kSteps * kHarmonics];
        for (int k = 0; k < count; k++)
            for (int h = 1; h <= harmonics; h++)
                frequencies[k * harmonics + h - 1] = h * f[k];
        goertzelMagnitudes(x, n, frequencies, count * harmonics, magnitudes);
        for (int k = 0; k < count; k++) {
            double sum = 0;
            for (int h = 1; h <= harmonics; h++)
                sum += magnitudes[k * harmonics + h - 1];
            sums[k] = sum;
        }
    };
    const double cyclesPerBpm = n / 441.0 / 60.0;
    double lowF = (selected - kRefineReach) * cyclesPerBpm, highF = (selected + kRefineReach) * cyclesPerBpm;
    double bestMagnitude = 0, bestFrequency = 0;
    for (int pass = 0; pass < 8; pass++) {
        const double step = (highF - lowF) / 7;
        double passMagnitude = 0, passFrequency = lowF;
        double candidates[kSteps], magnitudes[kSteps];
        for (int k = 0; k < kSteps; k++)
            candidates[k] = static_cast<float>(lowF + k * step);
        magnitudesAt(candidates, kSteps, magnitudes);
        for (int k = 0; k < kSteps; k++) {
            const double f = candidates[k], magnitude = magnitudes[k];
            if (magnitude > passMagnitude) {
                passMagnitude = magnitude;
                passFrequency = f;
            }
        }
        if (passMagnitude > bestMagnitude) {
            bestMagnitude = passMagnitude;
            bestFrequency = passFrequency;
        }
        lowF = passFrequency - step;
        highF = passFrequency + step;
    }
    double bpm = 60.0 * bestFrequency * 441.0 / n;
    const double whole = std::round(bpm);
    const double wholeFrequency = whole * n / 26460.0;
    double wholeMagnitude = 0;
    magnitudesAt(&wholeFrequency, 1, &wholeMagnitude);
    if (wholeMagnitude > bestMagnitude) bpm = 60.0 * wholeFrequency * 441.0 / n;
    return bpm;
}

}  // namespace

ZUAudioDetectionQuorbelNew2::HeardOnsets ZUAudioDetectionQuorbelNew2::bandWeightedOnsets(int n, const float* x,
                                                                                         int rate, float low,
                                                                                         float high) const {
    HeardOnsets result;
    if (bandValues_ < n - rate) {
        result.onsets.assign(x, x + n);
        return result;
    }
    const int kept = std::min(n, bandValues_);
    const int longestLag = static_cast<int>(std::lround(rate * 60.0 / low));
    const int shortestLag = static_cast<int>(std::lround(rate * 60.0 / high));
    std::vector<float>& heard = result.onsets;
    heard.assign(static_cast<size_t>(n) + 1, 0.0f);
    for (const auto& band : bands_) {
        // Periodicity at beat and bar lags: the band that keeps time counts most. Read on a
        // coarser grid (groups of values summed): a weight needs no finer lag, and the
        // autocorrelation then costs a fraction.
        std::vector<float> coarse(static_cast<size_t>(kept / kCoarse), 0.0f);
        for (size_t i = 0; i < coarse.size(); i++)
            for (int j = 0; j < kCoarse; j++)
                coarse[i] += band[i * kCoarse + static_cast<size_t>(j)];
        std::vector<float> r =
            normalizedAutocorrelation(coarse.data(), static_cast<int>(coarse.size()), 4 * longestLag / kCoarse + 3);
        double best = 0;
        for (int i = shortestLag / kCoarse; i < static_cast<int>(r.size()); i++)
            best = std::max(best, static_cast<double>(r[static_cast<size_t>(i)]));
        double energy = 0;
        for (int i = 0; i < kept; i++)
            energy += static_cast<double>(band[static_cast<size_t>(i)]) * band[static_cast<size_t>(i)];
        if (!(energy > 0)) continue;
        result.bandRepeats.push_back(std::move(r));
        result.bandPeriodicity.push_back(best);
        const float weight = static_cast<float>(best / std::sqrt(energy / kept));
        for (int i = 0; i < kept; i++)
            heard[static_cast<size_t>(i)] += weight * band[static_cast<size_t>(i)];
    }
    normalize_float_vector(heard.data(), n, 0.75f);
    RectifySignal(heard.data(), n - 1);
    heard.resize(static_cast<size_t>(n));
    return result;
}

namespace {

// Parts of the song the tempo is judged in, each at least this long.
constexpr int kTempoPartSeconds = 10;
constexpr int kMostTempoParts = 6;

// The views the tempo is judged on: the mix's repeats, each band's, and the mix's in
// successive parts of the song.
TempoViews tempoViews(ZUAudioDetectionQuorbelNew2::HeardOnsets& heard, const std::vector<float>& repeats, int n,
                      float low) {
    TempoViews views;
    views.mix = repeats;
    views.mixRate = kGrid;
    views.bands = std::move(heard.bandRepeats);
    views.bandRate = static_cast<double>(kGrid) / ZUAudioDetectionQuorbelNew2::kCoarse;
    const int longestSpan = 4 * static_cast<int>(std::lround(kGrid * 60.0 / low)) + 3;
    const int parts = std::clamp(n / (kTempoPartSeconds * kGrid), 1, kMostTempoParts);
    const int length = n / parts;
    for (int p = 0; p < parts; p++)
        views.parts.push_back(normalizedAutocorrelation(heard.onsets.data() + p * length, length, longestSpan));
    return views;
}

}  // namespace

float ZUAudioDetectionQuorbelNew2::ProcessBpm(int n, float* x, int seconds, float suggestedBpm, float* marks) {
    if (seconds < 2) return 0;
    float low, high;
    bpmRangeForSuggestion(suggestedBpm, low, high);
    // The whole array is rectified (its last value kept as the derivative's end): onsets near
    // the track's end then peak where all the others do, and their marks land on the beats.
    RectifySignal(x, n - 1);
    if (seconds < 10) return 0;

    // How the band-weighted onsets repeat, up to two spans of four beats at the range's
    // lowest tempo: whether there is a beat at all, which estimate to trust, and the meter.
    HeardOnsets heardOnsets = bandWeightedOnsets(n, x, kGrid, low, high);
    const std::vector<float>& heard = heardOnsets.onsets;
    const int longestLag = static_cast<int>(std::lround(kGrid * 60.0 / low));
    const std::vector<float> repeats = normalizedAutocorrelation(heard.data(), n, 8 * longestLag + 3);
    const double periodicity = beatPeriodicity(repeats, kGrid, low, high);
    // Nothing repeats (a steady tone, noise): no tempo rather than a grid that is not there,
    // unless the user gave the tempo. Judged on the mix and on each band alone: drums in one
    // band keep their beat however little the others repeat.
    const double strongestBand =
        heardOnsets.bandPeriodicity.empty()
            ? 0.0
            : *std::max_element(heardOnsets.bandPeriodicity.begin(), heardOnsets.bandPeriodicity.end());
    if (suggestedBpm < 0 && periodicity < kLeastPeriodicity && strongestBand < kLeastPeriodicity) return 0;

    const float classic = getBPMEstimateAutocorrelationClassicAdaptive_new(x, n, kGrid, low, high);
    const float autocorrelation = getBPMEstimateAutocorrelationFFT_new(x, n, kGrid, low, high);
    const float simple = getBPMEstimateSimpleFFT_new(x, n, kGrid, low, high);
    testBpm_ = getBPMEstimateCombFilter_new(x, n, kGrid, low, high);
    // Where the mix hardly repeats (a band alone gave the song its tempo) the estimators that
    // add up repeats over bars count chance alignments; the onsets' strongest steady pulse, the
    // simple FFT's, is the one reading left.
    const bool barsRepeat = periodicity >= kLeastPeriodicity || !(simple >= low && simple <= high);
    const float agreed =
        barsRepeat ? selectEstimate(classic, autocorrelation, simple, testBpm_, repeats, kGrid, low, high) : simple;
    const float estimates[] = {autocorrelation, classic, simple, testBpm_};
    // How the bar is counted, in one decision on the whole song's repeats.
    const float selected = decidedTempo(tempoViews(heardOnsets, repeats, n, low), estimates, agreed, low, high);

    // x favours the low band, and the grids of four-beat songs have always come from it.
    // Where the band-weighted onsets overruled what x alone would take (another meter, or an
    // estimate the FFT autocorrelation and simple FFT do not agree on), the beats inside the
    // bar are weak in x: the band-weighted onsets then place the tempo and the beats.
    const float fromX =
        std::fabs(autocorrelation - simple) < kEstimatesAgree || classic <= 0 ? autocorrelation : classic;
    const float* onsets = selected == fromX ? x : heard.data();
    // A bar's worth of harmonics sharpens the peak that the band-weighted onsets' many
    // accents blur.
    double bpm = refineByGoertzel(onsets, n, selected, onsets == x ? 1 : kHarmonics);
    // Past the first window's reach the search climbed a slope, not a peak: the choice stands.
    if (std::fabs(bpm - selected) > kRefineReach) bpm = selected;

    if (steady_) {
        // A tempo the user gave stands as given; a found one is steadied only where that keeps
        // its grid on the beats.
        bpm = suggestedBpm >= kLeastGivenTempo ? suggestedBpm : steadyTempo(onsets, n, bpm);
        markBeatsUsingNormal(onsets, n, static_cast<float>(bpm), marks, getMarkBeat(), marks != x ? kMarkOffset : 0);
    } else {
        markBeatsUsingDP(onsets, n, static_cast<float>(bpm), marks, getMarkBeat(), marks != x ? kMarkOffset : 0);
    }
    return static_cast<float>(bpm);
}
