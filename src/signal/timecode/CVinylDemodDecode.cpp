/*
 * Turns stereo audio into position codes, one result per step. DemodSignalAndDecode resamples each
 * step by its speed, halves the rate, keeps that signal in history, halves it again and feeds the
 * timing detectors. When they complete a cycle, symbolProcedure goes back to the best-timed window
 * in history, transforms it, builds one point per special bin and decodes the word. Filters,
 * history and pending describe one continuous stream, so they are cleared together whenever the
 * direction flips or the signal drops out.
 */
#include "signal/timecode/CVinylDemodDecode.h"

#include <algorithm>
#include <cmath>

namespace {
// Points that symbolProcedure adds from channel amplitudes for the 8-point table trellis: one
// before the bin points and two after.
constexpr long kTableExtraPoints = 3;

// Turns a left/right amplitude ratio into a soft bit: 1 gives 0, 1.2 gives 1 and 0.8 gives -1. The
// outer pieces meet the steep middle one at those values and are nearly flat, so extreme ratios
// add little more weight.
double softBit(double r) {
    if (r > 1.2) return 0.0625 * r + 0.925;
    if (r > 0.8) return 5 * r - 5;
    return 0.0625 * r - 1.05;
}

// Maps the amplitude ratio to a radius in the 16-point constellation. Ratios 0.5, 1 and 2 land on
// its three rings, about 0.471, 1.054 and 1.414, with straight lines between them.
double qamWeight(double r) {
    if (r > 2) return 0.0625 * r + 1.28921356237;
    if (r > 1) return 0.36012100898 * r + 0.69397154441;
    if (r > 0.5) return 1.1653760652 * r - 0.11128351181;
    return 0.94280904158 * r;
}

void normalise(double& x, double& y) {
    // The small term keeps a zero vector at zero instead of dividing by zero.
    const double len = std::sqrt(x * x + y * y) + 1e-16;
    x /= len;
    y /= len;
}
}  // namespace

// win must hold N values. The work buffers take the longest resampled block, maxBlockIn times
// maxR, plus two frames; workR reads the size of workL, so workL must stay declared first.
CVinylDemodDecode::CVinylDemodDecode(long target, const float* win, const float* cosTable, const float* sinTable,
                                     long maxBlockIn, double minR, double maxR, long constellationIn, long stateBitsIn,
                                     long relaxPeriod, long width, long T, long numSpecial, const long* specialBins,
                                     double sampleRate)
    : history(T * N + 2048),
      dotL(cosTable, sinTable),
      dotR(cosTable, sinTable),
      bumpL(T),
      bumpR(T),
      window(win, win + N),
      workL(size_t(std::ceil(double(maxBlockIn) * maxR)) + 2),
      workR(workL.size()),
      targetFFTSize(target),
      minRatio(minR),
      maxRatio(maxR),
      maxBlock(maxBlockIn),
      relax(relaxPeriod),
      bitWidth(width),
      timingSamples(T),
      nominalRate(sampleRate) {
    SetSpecialBins(numSpecial, specialBins);
    SetTCMConstellationAndStateSize(constellationIn, stateBitsIn);
    ClearState();
}

// direction, the timing results and currentPosition are left alone, so callers that restart
// tracking set direction themselves.
void CVinylDemodDecode::ClearState() {
    history.ClearState();
    dotL.ClearAnalState();
    dotR.ClearAnalState();
    bumpL.ClearState();
    bumpR.ClearState();
    resampler.ClearState();
    deci1.ClearState();
    deci2.ClearState();
    positionMedian.ClearState();
    pending = 0;
}

void CVinylDemodDecode::SetDeciNumStages(long k) {
    deci1.SetCurrNumStages(k);
}

void CVinylDemodDecode::GetDeciState(double* left, double* right) const {
    const CHalfBandDecimatorStereo* d[2] = {&deci1, &deci2};
    for (int i = 0; i < 2; ++i) {
        // Six values per decimator: the second one starts at index 6, so its stored sample is at
        // 10 and its toggle at 11.
        double* l = left + i * 6;
        double* r = right + i * 6;
        d[i]->GetState0(0, l, r);
        d[i]->GetState1(0, l + 2, r + 2);
        l[4] = d[i]->GetZinvL(0);
        r[4] = d[i]->GetZinvR(0);
        l[5] = r[5] = double(d[i]->GetToggled());
    }
}

void CVinylDemodDecode::SetDeciState(const double* left, const double* right) {
    CHalfBandDecimatorStereo* d[2] = {&deci1, &deci2};
    for (int i = 0; i < 2; ++i) {
        const double* l = left + i * 6;
        const double* r = right + i * 6;
        d[i]->SetState0(0, l, r);
        d[i]->SetState1(0, l + 2, r + 2);
        d[i]->SetZinv(0, l[4], r[4]);
        // Both channels share one toggle, so only the left copy is read back.
        d[i]->SetToggled(long(l[5]));
    }
}

long CVinylDemodDecode::GetWindowBuffState(float* left, float* right) const {
    return history.GetState(left, right, history.GetStateLen(), 0);
}

long CVinylDemodDecode::SetWindowBuffState(const float* left, const float* right, long count) {
    return history.SetState(left, right, count);
}

void CVinylDemodDecode::SetWindowedDotProd(const float* cosTable, const float* sinTable) {
    dotL.SetModulator(cosTable, sinTable);
    dotR.SetModulator(cosTable, sinTable);
}

void CVinylDemodDecode::GetBinSamps(double* left, double* right, long& fillL, long& fillR) const {
    bumpL.GetPowerSamps(left, fillL);
    bumpR.GetPowerSamps(right, fillR);
}

void CVinylDemodDecode::SetBinSamps(const double* left, const double* right, long fillL, long fillR) {
    bumpL.SetPowerSamps(left, fillL);
    bumpR.SetPowerSamps(right, fillR);
}

void CVinylDemodDecode::SetMaxErrMetric(double value, long index) {
    if (index == 0 || index == 1) errLimit[index] = value;
}

void CVinylDemodDecode::SetSpecialBins(long count, const long* list) {
    // The list is a fixed array: a longer one is cut rather than overrunning it.
    numBins = std::clamp(count, 0L, kMaxSpecialBins);
    std::copy(list, list + numBins, bins);
}

// The work buffers keep the size derived from the constructor's maxR, so hi should not exceed that
// value.
void CVinylDemodDecode::SetMinMaxResampRatio(double lo, double hi) {
    minRatio = lo;
    maxRatio = hi;
}

void CVinylDemodDecode::SetTCMConstellationAndStateSize(long c, long s) {
    decoder.reset();
    kind = Kind::None;
    constellation = c;
    stateBits = s;
    // stateBits selects a trellis and is not always the log2 of its state count: 5 picks the
    // 16-state table.
    if (c == 8 && (s == 3 || s == 4)) {
        decoder = std::make_unique<C8PSKTCM>(s);
        kind = Kind::Psk;
    } else if (c == 8 && s == 5) {
        decoder = CTable_TCM::Make8PSK16State();
        kind = Kind::Table;
    } else if (c == 16 && (s == 3 || s == 4)) {
        decoder = std::make_unique<C16QAMTCM>(s);
        kind = Kind::Qam;
    } else if (c == 16 && s == 6) {
        decoder = CTable_TCM::Make16QAM64State();
        kind = Kind::Table;
    }
    const size_t states = decoder ? size_t(decoder->GetNumStates()) : 0;
    // The decoders write one metric and one survivor per state, so both buffers must follow the
    // decoder's state count.
    survivors.assign(states, 0);
    metrics.assign(states, 0.0);
}

// Even bits are packed at the bottom and odd bits above them: at width 4, binary 0101 becomes 0011
// and 1010 becomes 1100. Each result is built in a local before it is stored, so in and out may be
// the same array.
void CVinylDemodDecode::bit_deinterleave(const uint64_t* in, uint64_t* out, long count, long width) const {
    for (long i = 0; i < count; ++i) {
        uint64_t result = 0;
        if (width > 0) {
            const long h = (width + 1) / 2;
            for (long b = 0; b < width && b < 64; ++b) {
                const uint64_t bit = (in[i] >> b) & 1;
                result |= bit << (b % 2 == 0 ? b / 2 : h + b / 2);
            }
        }
        out[i] = result;
    }
}

// Mirrors the low width bits and drops those above: at width 4, 0001 becomes 1000.
void CVinylDemodDecode::bit_reverse(const uint64_t* in, uint64_t* out, long count, long width) const {
    for (long i = 0; i < count; ++i) {
        uint64_t result = 0;
        for (long b = 0; b < width && b < 64; ++b)
            result |= ((in[i] >> b) & 1) << (width - 1 - b);
        out[i] = result;
    }
}

// Yields 0 when the low width bits hold an even number of ones.
void CVinylDemodDecode::bit_parity_check(const uint64_t* in, uint64_t* out, long count, long width) const {
    for (long i = 0; i < count; ++i) {
        uint64_t p = in[i] & 1;
        for (long b = 1; b < width && b < 64; ++b)
            p ^= (in[i] >> b) & 1;
        out[i] = p;
    }
}

uint64_t CVinylDemodDecode::runDecoder(const double* I, const double* Q, int length, double& metric0) {
    metric0 = 0.0;
    if (!decoder) return 0;
    uint64_t word = 0;
    const int tail = int(relax);
    // The casts are unchecked and rely on kind being set together with decoder.
    switch (kind) {
        case Kind::Psk:
            word = static_cast<C8PSKTCM*>(decoder.get())
                       ->DecodePSKSequence(I, Q, length, tail, metrics.data(), survivors.data());
            break;
        case Kind::Qam:
            word = static_cast<C16QAMTCM*>(decoder.get())
                       ->DecodeQAMSequence(I, Q, length, tail, metrics.data(), survivors.data());
            break;
        case Kind::Table:
            word = static_cast<CTable_TCM*>(decoder.get())
                       ->DecodeSequence(I, Q, length, tail, metrics.data(), survivors.data());
            break;
        case Kind::None:
            break;
    }
    metric0 = metrics.empty() ? 0.0 : metrics[0];
    return word;
}

bool CVinylDemodDecode::symbolProcedure(double speed, double* symI, double* symQ, long& symbolCount, int64_t& code,
                                        double& error, long timingHop) {
    // Each completed cycle moves the count one step towards the direction of travel. Starting from
    // 1, the first cycle gives 2 and the second gives 3, the first count at which a symbol is
    // read.
    direction = std::clamp<int64_t>(direction + (speed >= 0 ? 1 : -1), -3, 3);
    if (direction != 3 && direction != -3) return false;

    // Timing comes from the channel with the stronger peak; a tie goes to the right.
    const long index = bestPowerL[0] > bestPowerR[0] ? bestIndexL[0] : bestIndexR[0];
    const long histLen = history.GetStateLen();
    // Steps back past the frames the detectors have not seen yet, one window, and the hops since
    // the best timing. With 4 timing samples, index 1 and a hop of 64, the last part is 128
    // frames.
    long offset = histLen - long(pending) - N - (timingSamples - 1 - index) * timingHop;
    while (offset < 0)
        offset += histLen;
    // Left goes in as the real part and right as the imaginary part, so one transform serves both
    // channels.
    float* re = fft.re();
    float* im = fft.im();
    history.GetState(re, im, N, offset);
    for (long k = 0; k < N; ++k) {
        re[k] *= window[size_t(k)];
        im[k] *= window[size_t(k)];
    }
    fft.Forward();

    const bool table8 = constellation == 8 && stateBits == 5;
    double* I = symI + symbolCount * numBins;
    double* Q = symQ + symbolCount * numBins;
    double soft[kMaxSpecialBins] = {};
    for (long j = 0; j < numBins; ++j) {
        // Points are taken from the end of the bin list backwards; this order defines the symbol
        // order the decoder sees.
        const long k = bins[numBins - 1 - j];
        const double A = re[k], B = re[(N - k) & (N - 1)], C = im[k], D = im[(N - k) & (N - 1)];
        // Bins k and N-k separate the channels: x1 + i·x3 is twice the left spectrum and x2 - i·x4
        // twice the right. Their product below is left times the conjugate of right, so its angle
        // is the phase difference. With x1 = 2, x4 = -2 and the others 0, the point lies at -90
        // degrees and r is 1.
        const double x1 = A + B, x2 = C + D, x3 = C - D, x4 = A - B;
        double i = x1 * x2 - x3 * x4, q = x1 * x4 + x3 * x2;
        const double den = x2 * x2 + x4 * x4;
        const double r = den > 0 ? std::sqrt((x1 * x1 + x3 * x3) / den) : 0.0;
        double P = 1.0;
        if (table8)
            soft[j] = softBit(r);
        else if (constellation == 16)
            P = fixedAmplitude ? (j % 2 == 0 ? r : (r > 0 ? 1.0 / r : 0.0)) : qamWeight(r);
        const double scale = P / (std::sqrt(i * i + q * q) + 1e-16);
        i *= scale;
        q *= scale;
        // Playing backwards negates the phase difference between the channels, so the point is
        // mirrored back.
        if (speed < 0) q = -q;
        I[j] = i;
        Q[j] = q;
    }
    long length = numBins;
    // The fixed indices here expect eight bins, giving 11 points. The three extra points run past
    // this symbol's numBins slots, so the output arrays need that room after the last symbol; the
    // next symbol overwrites them.
    if (table8) {
        // Moves from the end down so that no point is overwritten before it is copied.
        for (long j = numBins; j > 0; --j) {
            I[j] = I[j - 1];
            Q[j] = Q[j - 1];
        }
        // Two soft bits select one of four axis directions: 1 and -1 give angle 0, 1 and 1 give
        // -90 degrees. These are the even points, the ones state 0 can send.
        double p0i = soft[0] - soft[1], p0q = -soft[0] - soft[1];
        normalise(p0i, p0q);
        double p10i = soft[7] - soft[6], p10q = -soft[6] - soft[7];
        normalise(p10i, p10q);
        double u = soft[2] + soft[5], v = soft[2] - soft[5];
        normalise(v, u);
        double p9i = v, p9q = u;
        // The other two amplitude bits decide on a 45 degree turn, which extends four directions
        // to eight.
        if (soft[4] - soft[3] > 0) {
            p9i = (v - u) * 0.7071067811865476;
            p9q = (v + u) * 0.7071067811865476;
        }
        normalise(p9i, p9q);
        I[0] = p0i;
        Q[0] = p0q;
        I[9] = p9i;
        Q[9] = p9q;
        I[10] = p10i;
        Q[10] = p10q;
        length = numBins + kTableExtraPoints;
    }
    ++symbolCount;

    double e = 0.0;
    uint64_t word = runDecoder(I, Q, int(length), e);
    // The order matters: inversion of the low 32 bits, deinterleaving, reversal, and only then
    // parity, whose bit is expected lowest and is shifted out.
    if (bitXor) word ^= 0xffffffffULL;
    if (bitInterleaved) bit_deinterleave(&word, &word, 1, bitWidth);
    if (bitReversed) bit_reverse(&word, &word, 1, bitWidth);
    uint64_t parity = 0;
    if (parityCheck) {
        bit_parity_check(&word, &parity, 1, bitWidth);
        word >>= 1;
    }
    code = int64_t(word);
    error = e;

    // Word 100 with fraction 0.25 gives 101.25 forwards and 99.75 backwards.
    const double candidate = speed >= 0 ? double(word) + 1.0 + fraction[0] : double(word) - fraction[0];
    // A metric within the first limit is accepted at once, but still enters the median as a
    // reference for weaker symbols.
    if (e <= errLimit[0] && parity == 0) {
        currentPosition = candidate;
        double med = 0;
        positionMedian.FilterBuff(&candidate, &med, nullptr, 1);
        return true;
    }
    // A weaker symbol needs three values in the median filter. It is kept if it lies less than 4
    // from the median; otherwise the median replaces it.
    if (e <= errLimit[1] && parity == 0) {
        double med = 0;
        positionMedian.FilterBuff(&candidate, &med, nullptr, 1);
        if (positionMedian.GetNumDelayElems() == 3) {
            currentPosition = std::fabs(candidate - med) < 4 ? candidate : med;
            return true;
        }
        return false;
    }
    // A rejected symbol breaks the run, so earlier candidates must not support later ones.
    positionMedian.ClearState();
    return false;
}

long CVinylDemodDecode::DemodSignalAndDecode(const float* L, const float* R, long n, const double* speed,
                                             const int64_t* spread, long steps, long stepFrames, long timingHop, long,
                                             double* symI, double* symQ, long, long, long& symbolCount, int64_t* code,
                                             double* error, double* position, long& stepCount, double sampleRate) {
    const long s = std::min(maxBlock, stepFrames);
    // The step arrays must cover the input: 100 frames in steps of 32 need 4 entries, so 3 entries
    // are refused before anything is written.
    if (s <= 0 || steps * s < n) return -1;
    const double speedScale = nominalRate / sampleRate;
    symbolCount = 0;
    long i = 0;
    for (long m = 0; m < n; ++i) {
        const long f = std::min(n - m, s);
        // At speed 1, nominal rate 44100 and sample rate 48000, ratio is 0.91875, and the
        // resampler advances about 1.088 input frames per output frame.
        const double ratio = std::fabs(speed[i] * speedScale);
        if (ratio < minRatio || ratio > maxRatio || spread[i] > binSpreadLimit) {
            // Clearing happens only on the first bad step; direction 0 marks the state as already
            // cleared.
            if (direction != 0) {
                ClearState();
                direction = 0;
            }
            position[i] = -1;
            code[i] = -32767;
            error[i] = 10000;
            m += f;
            continue;
        }
        if (direction > 0 && speed[i] < 0) {
            ClearState();
            direction = -1;
        } else if (direction < 0 && speed[i] >= 0) {
            ClearState();
            direction = 0;
        }
        if (direction == 0) direction = speed[i] >= 0 ? 1 : -1;

        long consumed = f, produced = long(workL.size());
        resampler.ResampleBuff(L + m, R + m, workL.data(), workR.data(), consumed, produced, 1.0 / ratio);
        long d1 = 0, d2 = 0;
        deci1.HalfBandDecimate(workL.data(), workR.data(), workL.data(), workR.data(), produced, d1);
        // History keeps the signal between the two decimators, so it must be stored before the
        // second one overwrites the work buffers.
        history.StoreIt(workL.data(), workR.data(), d1);
        pending += d1;
        deci2.HalfBandDecimate(workL.data(), workR.data(), workL.data(), workR.data(), d1, d2);

        bool accepted = false;
        int64_t stepCode = -32767;
        double stepError = 10000;
        long pos = 0;
        while (pos < d2) {
            long takenL = d2 - pos, takenR = d2 - pos;
            const bool due = dotL.StoreDataAndComputeDotProduct(workL.data() + pos, takenL, timingHop / 2);
            dotR.StoreDataAndComputeDotProduct(workR.data() + pos, takenR, timingHop / 2);
            pos += takenL;
            // One frame after the second decimator stands for two frames in history.
            pending -= 2 * takenL;
            if (!due) continue;
            // Both detectors take their value before a symbol is read; the right one writes
            // the timing fraction last.
            const bool cycle = bumpL.BumpBinPhase(dotL.GetDotProduct(), bestIndexL, bestPowerL, fraction);
            bumpR.BumpBinPhase(dotR.GetDotProduct(), bestIndexR, bestPowerR, fraction);
            if (cycle && symbolProcedure(speed[i], symI, symQ, symbolCount, stepCode, stepError, timingHop))
                accepted = true;
        }
        // Advances by what the resampler really took, so frames it left are read in the next step.
        m += consumed;
        if (accepted) {
            position[i] = currentPosition;
            code[i] = stepCode;
            error[i] = stepError;
        } else {
            position[i] = -1;
            code[i] = -32767;
            error[i] = 10000;
        }
    }
    stepCount = i;
    return 0;
}
