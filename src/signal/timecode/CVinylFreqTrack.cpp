/*
 * Turns stereo carrier audio into speed, quality and bin-spread results. A block is halved in rate
 * by the decimator, passes through two shelf filters per channel, then goes piece by piece to the
 * frequency analyser, whose power reading is median filtered and mapped to a quality between 0 and
 * 1. Filter histories, analyser phase and decimator state carry over between blocks, so
 * consecutive calls must bring consecutive audio. Setters that touch this state hold a Pause, and
 * a block that arrives while the flag is down yields no results. The state getters and setters let
 * a caller save that history and put it back.
 */
#include "signal/timecode/CVinylFreqTrack.h"

#include <algorithm>
#include <cmath>

CVinylFreqTrack::CVinylFreqTrack(double rate, long hop, long maxStagesIn, bool warmUp, double scaler)
    : decimator(maxStagesIn),
      hopSize(hop),
      decimationStages(std::max(0L, maxStagesIn)),
      maxStages(std::max(0L, maxStagesIn)),
      freqScaler(scaler),
      sampleRate(rate) {
    // These starting values hold until SetLoShelfGain and SetLoShelfCutoff replace them.
    for (auto& s : shelves) {
        s.SetTapweight(-0.98585f);
        s.SetGain(1.0f);
    }
    // A virtual call in a constructor runs this class's own version, so an override in a derived
    // class is not reached here.
    ClearState();
    if (!warmUp) freqTerp.SetWinTick(7);
}

void CVinylFreqTrack::ProcessFloatBuffer(float* left, float* right, long frames, double* speed, double* quality,
                                         long* spread, long& count, double rate) {
    // Zeroed before the flag is tested, so a paused call reports no results instead of leaving the
    // caller's old count in place.
    count = 0;
    if (!enabled.load(std::memory_order_acquire)) return;
    // Corrects for a device rate that differs from the constructor's: 48000 against 44100 scales
    // each speed by about 1.088.
    const double ratio = rate / sampleRate;
    long decimated = 0;
    // The output overwrites the input, and from here on positions and lengths count decimated
    // samples, not input frames.
    decimator.HalfBandDecimate(left, right, left, right, frames, decimated);
    shelves[0].ProcessBuffer(left, left, decimated);
    shelves[2].ProcessBuffer(left, left, decimated);
    shelves[1].ProcessBuffer(right, right, decimated);
    shelves[3].ProcessBuffer(right, right, decimated);

    long pos = 0;
    // One analyser call gives at most one result, so the rest of the block is offered again from
    // where the last call stopped. When no frame completes, the loop ends.
    while (pos < decimated) {
        long consumed = 0, bin = 0, binSpread = 0;
        double frequency = 0, power = 0, peak = 0;
        const bool frame = freqTerp.AnalyzeBuffer(left + pos, right + pos, decimated - pos, consumed, hopSize,
                                                  frequency, power, peak, true, bin, binSpread);
        pos += consumed;
        if (!frame) break;
        currBin = bin;
        powMedian->FilterBuff(&power, &power, nullptr, 1);
        // Keeps the logarithm finite on silence: a power of 0 becomes 1e-16, which is -160 dB.
        power = std::max(power, 1e-16);
        double d = 10.0 * std::log10(power) - powerThreshold;
        // Above the threshold the slope is ten times steeper: 3 dB over counts as 30, while 3 dB
        // under stays -3. Quality therefore climbs quickly for a good signal and fades slowly for
        // a weak one.
        if (d > 0) d *= 10.0;
        // The arctangent divided by pi spans -0.5 to 0.5, so a power right at the threshold scores
        // about 0.5. The cap holds even if the approximation overshoots.
        const double q = std::min(1.0, arcTan.approx_arctan(d * sensitivity) * invPi + 0.5);
        // With almost no confidence the speed is reported as 0 rather than as a noise frequency.
        if (q < 0.005) frequency = 0.0;
        speed[count] = freqScaler * ratio * frequency;
        quality[count] = q;
        spread[count] = binSpread;
        ++count;
    }
}

void CVinylFreqTrack::SetLoShelfGain(double g) {
    Pause pause(enabled);
    for (auto& s : shelves)
        s.SetGain(static_cast<float>(g));
}

void CVinylFreqTrack::SetLoShelfCutoff(double hz) {
    Pause pause(enabled);
    // The shelves run after decimation, so the cutoff is taken against the reduced rate: one stage
    // halves it. Set the cutoff again after changing the number of stages.
    for (auto& s : shelves)
        s.UpdateTapweight(hz, sampleRate / double(1L << decimationStages));
}

void CVinylFreqTrack::ClearState() {
    Pause pause(enabled);
    currBin = 0;
    freqTerp.ClearState();
    powMedian3.ClearState();
    powMedian5.ClearState();
    decimator.ClearState();
    for (auto& s : shelves)
        s.SetState(0.0f);
}

void CVinylFreqTrack::SetAnalState(const float* left, const float* right) {
    Pause pause(enabled);
    freqTerp.SetAnalState(left, right);
}

void CVinylFreqTrack::SetAnalPhase(long p) {
    Pause pause(enabled);
    freqTerp.SetAnalPhase(p);
}

void CVinylFreqTrack::SetPrevFFT(const float* re1, const float* im1, const float* re2, const float* im2) {
    Pause pause(enabled);
    freqTerp.SetPrevFFT(re1, im1, re2, im2);
}

void CVinylFreqTrack::SetMedFiltFreqState(const long* values) {
    Pause pause(enabled);
    freqTerp.SetMedFiltState(values);
}

// Acts on the median filter now selected, so choose the filter length before restoring its state.
void CVinylFreqTrack::SetMedFiltPowState(const double* values) {
    Pause pause(enabled);
    powMedian->SetState(values);
}

long CVinylFreqTrack::GetMedFiltPowState(double* values) const {
    powMedian->GetState(values);
    return powMedian->GetStateLen();
}

void CVinylFreqTrack::SetEQStateL(float first, float second) {
    Pause pause(enabled);
    shelves[0].SetState(first);
    shelves[2].SetState(second);
}

void CVinylFreqTrack::SetEQStateR(float first, float second) {
    Pause pause(enabled);
    shelves[1].SetState(first);
    shelves[3].SetState(second);
}

// With two states in each branch a stage takes 2 + 2 + 1 = 5 values, the stride used by
// SetDeciState and GetDeciState. Two stages then need 2 * 5 + 1 = 11.
long CVinylFreqTrack::GetDeciStateSize() const {
    return decimationStages * (decimator.GetState0Len() + decimator.GetState1Len() + 1) + 1;
}

void CVinylFreqTrack::SetDeciState(const double* left, const double* right) {
    Pause pause(enabled);
    for (long s = 0; s < decimationStages; ++s) {
        const double* l = left + s * 5;
        const double* r = right + s * 5;
        decimator.SetState0(s, l, r);
        decimator.SetState1(s, l + 2, r + 2);
        decimator.SetZinv(s, l[4], r[4]);
    }
    // The toggle counter is shared by both channels: it is read from the left array only, though
    // GetDeciState writes it to both.
    decimator.SetToggled(static_cast<long>(left[decimationStages * 5]));
}

void CVinylFreqTrack::GetDeciState(double* left, double* right) const {
    for (long s = 0; s < decimationStages; ++s) {
        double* l = left + s * 5;
        double* r = right + s * 5;
        decimator.GetState0(s, l, r);
        decimator.GetState1(s, l + 2, r + 2);
        l[4] = decimator.GetZinvL(s);
        r[4] = decimator.GetZinvR(s);
    }
    left[decimationStages * 5] = right[decimationStages * 5] = double(decimator.GetToggled());
}

void CVinylFreqTrack::SetHopSize(long hop) {
    Pause pause(enabled);
    hopSize = hop;
}

void CVinylFreqTrack::SetDecimationStagesHopSizeFiltLengUseMedi(long stages, long hop, long filterLength,
                                                                bool useMedian) {
    // An out-of-range stage count rejects the whole call, so hop and filter settings stay as they
    // were too.
    if (stages < 0 || stages > maxStages) return;
    Pause pause(enabled);
    decimator.SetCurrNumStages(stages);
    decimationStages = stages;
    hopSize = hop;
    freqTerp.SetMedFiltLeng(filterLength);
    freqTerp.UseBinMedFilt(useMedian);
    // Any other length leaves the power median as it is. A newly chosen filter is cleared so that
    // it does not start from values of its last use.
    if (filterLength == 5 || filterLength == 3) {
        powMedian = filterLength == 5 ? static_cast<CMedianFilter<double>*>(&powMedian5) : &powMedian3;
        powMedian->ClearState();
    }
}
