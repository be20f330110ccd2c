#pragma once
// The tempo estimators and beat markers of the second tempo detector. Every estimator takes
// the rectified onset array x of n values on a grid of `rate` values per second and the BPM
// range, and returns a BPM. They run once per track on the analysis thread and allocate
// their work arrays; their transforms are reused while a ZUFftwTransformReuse lives on the
// thread (see ZUFftwTransformPool.h).

#include <vector>

// The BPM range searched for a suggested tempo: -1 gives 76 to 150, -2 56 to 100, -3 101 to
// 195, any other value s (a tempo, to the hundredth or finer) gives s - 1 to s + 1.
void bpmRangeForSuggestion(float suggestedBpm, float& low, float& high);
// The suggestion the detectors work with: a range code, or a tempo whose range the estimators'
// tables hold; anything else (a damaged library value: 0, not a number, far too fast) is none
// (-1).
float usableSuggestion(float suggestedBpm);
// Turns the first m onset values into beat-onset strength: the rectified values are smoothed
// by a 66-value kernel, then each becomes the positive part of its rise to the next (x[m]
// closes the last); the m values are divided by their maximum when it exceeds 0.5.
void RectifySignal(float* x, int m);

// Autocorrelation over 10 s or 30 s windows, scored per whole BPM at 1, 4 and 8 beats.
float getBPMEstimateAutocorrelationClassicAdaptive_new(const float* x, int n, int rate, float low, float high);
// Autocorrelation through the FFT: the beat lag whose autocorrelation at 1, 4 and 8 beats
// sums largest; 0 when x does not repeat at any.
float getBPMEstimateAutocorrelationFFT_new(const float* x, int n, int rate, float low, float high);
// The first maxLag values of the autocorrelation of x (bin power, so a true autocorrelation).
std::vector<float> fftAutocorrelation(const float* x, int n, int maxLag);
// The strongest spectral bin within the range.
float getBPMEstimateSimpleFFT_new(const float* x, int n, int rate, float low, float high);
// The bin with the largest magnitude among [kLow, kHigh] of x zero-padded to size, or -1;
// phase receives its phase.
int fftForward_new(const float* x, int n, int size, int kLow, int kHigh, float& phase);
// Comb-filter resonators per whole BPM; the BPM that wins most grid positions.
float getBPMEstimateCombFilter_new(const float* x, int n, int rate, float low, float high);

// The autocorrelation of x less its mean, divided by its value at lag 0: 1 at lag 0, near 0
// at lags where x does not repeat. The first maxLag values; all 0 when x is constant.
std::vector<float> normalizedAutocorrelation(const float* x, int n, int maxLag);
// The normalised autocorrelation r at a fractional lag: its largest value within two grid
// values, so that a period between grid values is found whole.
double periodicityAt(const std::vector<float>& r, double lag);
// How strongly the onsets repeat at any beat or bar period of the range: the largest
// periodicity from the range's shortest beat lag to four of its longest. Near 0 for a track
// without a beat.
double beatPeriodicity(const std::vector<float>& r, int rate, float low, float high);
// Two estimates this close (in BPM) agree.
constexpr float kEstimatesAgree = 2.0f;
// Settles between the estimates (classic autocorrelation, FFT autocorrelation, simple FFT,
// comb filter) by agreement, each above the range counted at its half: estimates within 2 BPM
// of each other form a group, the largest group wins, a tie goes to the group whose tempo
// repeats more strongly in r; the group's tempo is its first member's in the order above the
// classic one (FFT autocorrelation first).
float selectEstimate(float classic, float autocorrelation, float simple, float comb, const std::vector<float>& r,
                     int rate, float low, float high);
// The magnitude of x's Fourier component at `frequency` cycles per array (fractional
// frequencies allowed), by the Goertzel recursion.
double goertzelMagnitude(const float* x, int n, double frequency);
// goertzelMagnitude at each of count frequencies, into magnitudes (the same values), with
// one pass over x for several frequencies at a time.
void goertzelMagnitudes(const float* x, int n, const double* frequencies, int count, double* magnitudes);

// How well an even grid at bpm fits the onsets x over the whole array: the onsets it gathers
// (as markBeatsUsingNormal weighs them) at its strongest phase.
double evenGridFit(const float* x, int n, float bpm);
// The whole number is taken for a steady grid only within this reach of the estimate (BPM)...
constexpr double kWholeReach = 0.15;
// ... and only where its grid loses at most this part of the estimate's fit over the song.
constexpr double kWholeFitLoss = 0.02;
// The tempo of a steady grid for a refined estimate: the whole number within kWholeReach when
// its even grid stays on the song's beats over the whole array as well as the estimate's does,
// so that a grid found with a little noise is steadied but a true tempo is not moved; else the
// estimate.
double steadyTempo(const float* x, int n, double estimate);

// Beats on an even grid at bpm, phased to the strongest onsets; adds markValue to
// marks[index - markOffset] of every beat.
void markBeatsUsingNormal(const float* x, int n, float bpm, float* marks, float markValue, int markOffset);
// Beats by dynamic programming: each beat follows its predecessor by half a period to two
// periods, preferring the period; adds markValue at every beat found (shifted as above).
void markBeatsUsingDP(const float* x, int n, float bpm, float* marks, float markValue, int markOffset);
