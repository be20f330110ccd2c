/*
 * Turns each completed periodogram frame into power, peak and a fractional peak frequency. The
 * strongest bin goes through a running median, which delays it, so earlier spectra are kept and
 * the refinement reads the one that matches the delayed bin. Three spectrum buffers rotate by
 * pointer, and the rotation comes last in a frame because the refinement still needs the old
 * order.
 */
#include "signal/timecode/CFFTFreqTerp.h"

#include <algorithm>
#include <cmath>

CFFTFreqTerp::CFFTFreqTerp() = default;

void CFFTFreqTerp::shiftHistory() {
    Spectrum* oldest = beforePrevious;
    beforePrevious = previous;
    previous = current;
    // The oldest buffer is reused for the next frame, so no spectrum is copied.
    current = oldest;
}

bool CFFTFreqTerp::AnalyzeBuffer(const float* left, const float* right, long available, long& consumed, long hop,
                                 double& frequency, double& power, double& peak, bool doFFT, long& bin, long& spread) {
    long produced = 0;
    if (!periodogram.AnalyzeBuffer(left, right, current->re, current->im, available, consumed, produced, hop, doFFT))
        return false;
    // The first five frames after a clear report zeros and bypass the median, but still fill the
    // spectrum history.
    if (winTick < 5) {
        ++winTick;
        frequency = power = peak = 0.0;
        bin = 0;
        spread = 0;
        if (useBinMedian) shiftHistory();
        return true;
    }
    double sum = 0.0;
    long peakBin = 0;
    float best = -1.0f;
    for (long k = 0; k < N; ++k) {
        const float p = current->re[k] * current->re[k] + current->im[k] * current->im[k];
        powerSpec[k] = p;
        sum += p;
        if (p > best) {
            best = p;
            peakBin = k;
        }
    }
    // By Parseval the squared bins sum to N times the squared samples, so dividing by N² gives the
    // mean power per sample.
    power = sum * scale;
    peak = powerSpec[peakBin] * scale;
    // Bin 255 becomes -1, so a peak wandering around zero looks like neighbouring values to the
    // median rather than a jump across the spectrum.
    long signedBin = peakBin > N / 2 ? peakBin - N : peakBin;

    long filtered = 0;
    binMedian->FilterBuff(&signedBin, &filtered, &spread, 1);
    long k = useBinMedian ? filtered : signedBin;
    if (k < 0) k += N;
    bin = k;

    // A median of three is centred one frame back and a median of five two frames back.
    const Spectrum* aligned = !useBinMedian ? current : (binMedian->GetStateLen() == 3 ? previous : beforePrevious);
    const long below = (k + N - 1) & (N - 1), above = (k + 1) & (N - 1);
    double delta = binTerp.Algorithm4(aligned->re[k], aligned->im[k], aligned->re[below], aligned->im[below],
                                      aligned->re[above], aligned->im[above]);
    // Algorithm4 divides by one minus a ratio, so a ratio of 1 can yield infinity or NaN, and
    // clamp would let NaN through.
    if (!std::isfinite(delta)) delta = 0.0;
    delta = std::clamp(delta, -0.5, 0.5);
    // Upper bins are negative frequencies: bin 200 with delta 0.25 gives 0.25 - 56 = -55.75.
    if (k == 0)
        frequency = delta;
    else if (k == N - 1)
        frequency = delta - 1.0;
    else
        frequency = k > N / 2 ? delta - double(N - k) : double(k) + delta;

    if (useBinMedian) shiftHistory();
    return true;
}

void CFFTFreqTerp::ClearState() {
    periodogram.ClearAnalState();
    for (auto& s : spectra)
        s = Spectrum{};
    std::fill(powerSpec, powerSpec + N, 0.0f);
    ClearMediFiltState();
    winTick = 0;
}

void CFFTFreqTerp::ClearMediFiltState() {
    median3.ClearState();
    median5.ClearState();
}

void CFFTFreqTerp::SetMedFiltLeng(long length) {
    if (length == 3)
        binMedian = &median3;
    else if (length == 5)
        binMedian = &median5;
    else
        return;
    // The filter being selected may still hold bins from its last use.
    binMedian->ClearState();
}

void CFFTFreqTerp::GetPrevFFT(float* re1, float* im1, float* re2, float* im2) const {
    std::copy(previous->re, previous->re + N, re1);
    std::copy(previous->im, previous->im + N, im1);
    std::copy(beforePrevious->re, beforePrevious->re + N, re2);
    std::copy(beforePrevious->im, beforePrevious->im + N, im2);
}

void CFFTFreqTerp::SetPrevFFT(const float* re1, const float* im1, const float* re2, const float* im2) {
    std::copy(re1, re1 + N, previous->re);
    std::copy(im1, im1 + N, previous->im);
    std::copy(re2, re2 + N, beforePrevious->re);
    std::copy(im2, im2 + N, beforePrevious->im);
}

// The array must hold as many values as the selected filter is long, 3 or 5.
void CFFTFreqTerp::SetMedFiltState(const long* values) {
    binMedian->SetState(values);
}

long CFFTFreqTerp::GetMedFiltState(long* values) const {
    binMedian->GetState(values);
    return binMedian->GetStateLen();
}
