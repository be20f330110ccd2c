/*
 * Decodes timecode audio by running a speed tracker and a position demodulator over the same
 * block. The tracker works on a copy of the input and gives speed, quality and spread per step;
 * the demodulator then takes a delayed copy of the input together with those speeds and spreads
 * and gives positions. A table of ten parameter sets configures both for one kind of record. The
 * handle owns all working memory, so processing reuses buffers made in MPVT2_CreateNew, and its
 * ready flag makes processing return early while a new set is being applied.
 */
#include "signal/timecode/MPVT2.h"

#include "base/common/ZUEngineRate.h"
#include "signal/timecode/CHanning.h"
#include "signal/timecode/CVinylDemodDecode.h"
#include "signal/timecode/CVinylFreqTrack.h"
#include "signal/timecode/CZinvStereo.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr long kSteps = 512;
constexpr long kResultSteps = 256;
constexpr long kSymbolWork = 704;
// At 32 input frames per step this allows 8192 / 32 = 256 results, well inside the 512 steps the
// arrays hold.
constexpr int64_t kMaxFramesPerCall = 8192;

// One row of settings for the tracker, the delay line and the demodulator. In the table hop <<
// stages is 32 in each row (16 << 1 or 32 << 0), so one step spans 32 input frames whichever row
// is chosen.
struct Generation {
    long delay;
    long stages, hop, filterLength;
    bool median;
    double scaler, cutoff;
    long modulatorBin;
    std::vector<long> bins;
    bool reversed, xorBits, interleaved;
    long relax, width;
    int fixedAmplitude;  // -1 kept
    long constellation, stateBits;
    bool parity;
    long demodStages;
    double err0, err1, minRatio, maxRatio;
    long spreadLimit;
    int fixedSpeed;  // -1 kept
};

// Must stay above the table, which copies it during start-up. Its 11 entries fill specialBins
// exactly, so no row may list more.
const std::vector<long> kBins34 = {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36};

// The row index is the generation number, so the order must not change. Rows 3 and 4 differ only
// in the reversed flag.
const Generation kGenerations[10] = {
    {256,   1,     16,   5,    true, 1.0 / 8, 100, 17, {17, 20, 23, 26, 29, 32, 35, 38, 41, 44},
     false, false, true, 3,    17,   -1,      8,   3,  false,
     1,     0.2,   0.6,  0.25, 2.5,  2,       0},
    {256,   1,     16,   5,    true, 1.0 / 9, 100, 18, {18, 21, 24, 27, 30, 33, 36, 39, 42, 45},
     false, false, true, 3,    17,   -1,      8,   3,  false,
     1,     0.2,   0.6,  0.25, 2.5,  2,       0},
    {256,   1,     16,   3,    true, 1.0 / 12, 200, 16, {2, 5, 8, 16, 19, 22, 25, 28, 31, 34},
     false, false, true, 3,    17,   -1,       8,   3,  false,
     1,     0.2,   0.6,  0.25, 2.5,  2,        0},
    {128, 0,  32, 3, false, 1.0 / 7, 250,  20,  kBins34, false, false, true, 2,
     18,  -1, 8,  4, true,  1,       0.45, 0.9, 0.25,    2.5,   2,     0},
    {128, 0,  32, 3, false, 1.0 / 7, 250,  20,  kBins34, true, false, true, 2,
     18,  -1, 8,  4, true,  1,       0.45, 0.9, 0.25,    2.5,  2,     0},
    {128,  0, 32,  5,   false, 1.0 / 14, 200, 20, {2, 5, 8, 11, 17, 20, 23, 26}, false, false, true, 2, 20, 1, 16, 4,
     true, 0, 0.2, 0.6, 0.4,   2.0,      2,   0},
    {128,  0, 32,   3,   false, 1.0 / 111, 250, 231, {231, 234, 237, 240, 243}, false, false, false, 2, 11, 1, 16, 4,
     true, 1, 0.45, 0.9, 0.25,  2.5,       3,   1},
    {128,  0, 32,   3,   false, 2.0 / 3, 250, 21, {27, 24, 21, 18, 12, 9, 6, 3}, true, false, false, 2, 18, 0, 8, 5,
     true, 1, 0.45, 0.9, 0.25,  2.5,     3,   -1},
    {128,  0, 32,   3,   false, 2.0 / 3, 250, 21, {3, 6, 9, 12, 18, 21, 24, 27}, true, false, true, 2, 18, -1, 8, 5,
     true, 1, 0.45, 0.9, 0.25,  2.5,     3,   -1},
    {128,  0, 32,   3,   false, 1.0 / 111, 250, 234, {231, 228, 225, 222}, false, false, false, 2, 8, -1, 16, 4,
     true, 1, 0.45, 0.9, 0.25,  2.5,       3,   -1},
};

// Builds a windowed cosine and sine that make `bin` turns in 128 samples, divided by 128 so that
// the later sum acts as an average. Whole extra turns per sample change nothing: bin 231 gives the
// same wave as 231 - 128 = 103.
void modulatorTables(const float* hann128, long bin, float* cosTable, float* sinTable) {
    for (int i = 0; i < 128; ++i) {
        const double a = 2 * M_PI * double(bin) * i / 128.0;
        cosTable[i] = float(hann128[i] * std::cos(a) / 128.0);
        sinTable[i] = float(hann128[i] * std::sin(a) / 128.0);
    }
}
}  // namespace

struct MPVT2Handle {
    std::unique_ptr<CVinylFreqTrack> tracker;
    std::unique_ptr<CVinylDemodDecode> demod;
    std::unique_ptr<CZinvStereo> delay;
    // The result arrays have one slot more than kSteps because processing appends a copy of the
    // last step for the demodulator.
    double speed[kSteps + 1] = {};
    double quality[kSteps + 1] = {};
    int64_t spread[kSteps + 1] = {};
    double sampleRate = kEngineRate;
    int64_t ready = 0;
    std::vector<float> left, right;
    int64_t capacity = 0;
    int64_t specialBins[11] = {};
    double symI[kSymbolWork] = {}, symQ[kSymbolWork] = {};
    int64_t codes[kSteps + 1] = {};
    double errors[kSteps + 1] = {};
    double positions[kSteps + 1] = {};
    bool absoluteMode = true;
    int64_t generation = 0;
    bool fixedSpeed = false;
    CHanning hann128{128};
};

MPVT2Handle* MPVT2_CreateNew(int maximumFrames, double sampleRate) {
    auto* h = new MPVT2Handle;
    h->sampleRate = sampleRate;
    CHanning hann256(256);
    float cosTable[128], sinTable[128];
    modulatorTables(h->hann128.GetWindow(), 17, cosTable, sinTable);
    // Ten bins are in use, as the count passed below says; the eleventh entry only fills the
    // array.
    const long bins[11] = {17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 0};
    std::copy(bins, bins + 11, h->specialBins);
    h->demod = std::make_unique<CVinylDemodDecode>(256, hann256.GetWindow(), cosTable, sinTable, 768, 0.25, 2.5, 8, 3,
                                                   3, 17, 8, 10, bins, kEngineRateHz);
    h->demod->SetMaxErrMetric(0.2, 0);
    h->demod->SetMaxErrMetric(0.6, 1);
    // The third argument caps decimation at one stage. A table row with more would have its stage,
    // hop and filter settings refused by the tracker.
    h->tracker = std::make_unique<CVinylFreqTrack>(kEngineRateHz, 32, 1, true, 0.125);
    h->tracker->SetLoShelfGain(0.0001);
    h->tracker->SetLoShelfCutoff(100);
    h->tracker->SetPowerThreshold(-30);
    h->tracker->SetSensitivity(2.0);
    h->capacity = std::max<int64_t>(maximumFrames, 2048);
    h->left.assign(size_t(h->capacity), 0.0f);
    h->right.assign(size_t(h->capacity), 0.0f);
    h->delay = std::make_unique<CZinvStereo>(128);
    h->ready = 1;
    return h;
}

void MPVT2_Destruct(MPVT2Handle* h) {
    delete h;
}

void MPVT2_ProcessBuffer(MPVT2Handle* h, float* left, float* right, int64_t frames, double* speed, double* quality,
                         double* position, int64_t* count) {
    // Outputs and *count stay untouched in this case.
    if (!h->ready) return;
    // The internal arrays hold one call's worth: longer blocks are cut, not overrun.
    const long n = long(std::clamp<int64_t>(frames, 0, std::min(h->capacity, kMaxFramesPerCall)));
    // The tracker filters and decimates in place, so it gets copies; the caller's samples are
    // needed intact for the delay line further down.
    std::copy(left, left + n, h->left.begin());
    std::copy(right, right + n, h->right.begin());
    long k = 0;
    // The tracker is skipped here: speed and quality are a constant 1, with one step per 32
    // frames, so 512 frames give 16.
    if (h->fixedSpeed) {
        std::fill(h->speed, h->speed + kSteps, 1.0);
        std::fill(h->quality, h->quality + kSteps, 1.0);
        std::fill(h->spread, h->spread + kSteps, 1);
        k = n / 32;
    } else {
        long spread[kSteps];
        h->tracker->ProcessFloatBuffer(h->left.data(), h->right.data(), n, h->speed, h->quality, spread, k,
                                       h->sampleRate);
        // Copied element by element because long and int64_t can differ in width between
        // platforms.
        std::copy(spread, spread + k, h->spread);
    }
    // A block too short to finish a step still reports one: slot 0 as an earlier call left it, or
    // 0 if nothing was written yet.
    if (k == 0) k = 1;
    k = std::min(k, kSteps);
    const int64_t outCount = std::min<int64_t>(k, *count);
    *count = outCount;
    // Must follow the tracker, since it overwrites the working buffers with delayed raw input. It
    // also runs when positions are switched off, so the line holds current audio when they are
    // switched on again.
    h->delay->DelayIt(left, right, h->left.data(), h->right.data(), n);

    if (!h->absoluteMode) {
        std::fill(position, position + outCount, -1.0);
    } else {
        if (outCount < 1) return;
        // Repeats the last step so that the demodulator gets k + 1 entries. With k at its limit of
        // 512 this writes index 512, the last slot.
        h->speed[k] = h->speed[k - 1];
        h->spread[k] = h->spread[k - 1];
        // Converts the hop back to input frames: a hop of 16 after one halving stage is 16 << 1 =
        // 32.
        const long stepFrames = h->tracker->GetHopSize() << h->tracker->GetDecimationStages();
        long symbols = 0, npos = 0;
        const long rc = h->demod->DemodSignalAndDecode(h->left.data(), h->right.data(), n, h->speed, h->spread, k + 1,
                                                       stepFrames, 32, 0, h->symI, h->symQ, 0, 0, symbols, h->codes,
                                                       h->errors, h->positions, npos, h->sampleRate);
        // A failed decode is treated like one without positions, so the loop below writes -1
        // throughout.
        if (rc != 0) npos = 0;
        // When fewer positions than steps come back, the last one is repeated: 3 positions for 5
        // steps use entries 0, 1, 2, 2, 2.
        for (int64_t i = 0; i < outCount; ++i)
            position[i] = npos > 0 ? h->positions[std::min<int64_t>(i, npos - 1)] : -1.0;
    }
    std::copy(h->speed, h->speed + outCount, speed);
    std::copy(h->quality, h->quality + outCount, quality);
}

void MPVT2_SetCutoffSharpness(MPVT2Handle* h, double value) {
    h->tracker->SetSensitivity(value);
}

void MPVT2_SetAbsoluteMode(MPVT2Handle* h, int value) {
    // Only the lowest bit counts, so 2 switches positions off and 3 switches them on.
    h->absoluteMode = (value & 1) != 0;
}

void MPVT2_SetVinylGeneration(MPVT2Handle* h, int64_t g) {
    // Lowered while the parts are reconfigured; each way out of this function must raise it again
    // or processing stays silent.
    h->ready = 0;
    if (g < 0 || g > 9) {
        h->ready = 1;
        return;
    }
    const Generation& gen = kGenerations[g];
    h->generation = g;
    // A fresh line starts with silence, so no audio delayed under the previous generation reaches
    // the demodulator.
    h->delay = std::make_unique<CZinvStereo>(gen.delay);

    CVinylFreqTrack& t = *h->tracker;
    // Stages come before the cutoff, because the cutoff is computed from the decimated rate.
    // Clearing comes last, so the filters start empty with their new settings.
    t.SetDecimationStagesHopSizeFiltLengUseMedi(gen.stages, gen.hop, gen.filterLength, gen.median);
    t.SetFreqScaler(gen.scaler);
    t.SetLoShelfCutoff(gen.cutoff);
    t.ClearState();

    float cosTable[128], sinTable[128];
    modulatorTables(h->hann128.GetWindow(), gen.modulatorBin, cosTable, sinTable);
    // Zeroes the tail first: a row with 4 bins would otherwise keep 7 from the row before.
    std::fill(h->specialBins, h->specialBins + 11, 0);
    std::copy(gen.bins.begin(), gen.bins.end(), h->specialBins);

    CVinylDemodDecode& d = *h->demod;
    d.SetWindowedDotProd(cosTable, sinTable);
    d.SetBitReversed(gen.reversed);
    d.SetBitXOR(gen.xorBits);
    d.SetBitInterleaved(gen.interleaved);
    d.SetSpecialBins(long(gen.bins.size()), gen.bins.data());
    d.SetTCMRelaxPeriod(gen.relax);
    d.SetTCMBitWidth(gen.width);
    // With -1 the earlier choice stays in force, so the outcome can depend on what was selected
    // before. Going from 5 to 0 keeps fixed amplitude on, whereas 7 turns it off.
    if (gen.fixedAmplitude >= 0) d.SetFixedAmplitude(gen.fixedAmplitude == 1);
    d.SetTCMConstellationAndStateSize(gen.constellation, gen.stateBits);
    d.SetParityCheck(gen.parity);
    d.SetDeciNumStages(gen.demodStages);
    d.SetMaxErrMetric(gen.err0, 0);
    d.SetMaxErrMetric(gen.err1, 1);
    d.SetMinMaxResampRatio(gen.minRatio, gen.maxRatio);
    d.SetBinSpreadLimit(gen.spreadLimit);
    // The same carry-over applies here: going from 6 to 7 keeps the fixed speed, while going from
    // 6 to 0 ends it.
    if (gen.fixedSpeed >= 0) h->fixedSpeed = gen.fixedSpeed == 1;
    h->ready = 1;
}

int64_t MPVT2_GetVinylGeneration(const MPVT2Handle* h) {
    return h->generation;
}

const CVinylDemodDecode* MPVT2_GetDemodulator(const MPVT2Handle* h) {
    return h->demod.get();
}

bool MPVT2_IsFixedSpeed(const MPVT2Handle* h) {
    return h->fixedSpeed;
}
