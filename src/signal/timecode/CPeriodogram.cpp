/*
 * Writes samples into a ring and, each time phase reaches the hop, transforms the latest 256 with
 * left as the real and right as the imaginary part. A hop below 256 therefore gives overlapping
 * frames.
 */
#include "signal/timecode/CPeriodogram.h"

#include <algorithm>

bool CPeriodogram::AnalyzeBuffer(const float* left, const float* right, float* outRe, float* outIm, long available,
                                 long& consumed, long& produced, long hop, bool doFFT) {
    produced = 0;
    for (long i = 0; i < available; ++i) {
        bufL[writeIndex] = left[i];
        bufR[writeIndex] = right[i];
        writeIndex = (writeIndex + 1) & (N - 1);
        // Comparing with >= lets a hop that has shrunk below the current phase complete on the
        // next sample.
        if (++phase >= hop) {
            phase = 0;
            // Later samples are left unread, so the caller has to come back with the remainder.
            consumed = i + 1;
            if (doFFT) {
                FFTProc(outRe, outIm, N);
                produced = N;
            }
            return true;
        }
    }
    consumed = available;
    return false;
}

void CPeriodogram::FFTProc(float* outRe, float* outIm, long count) {
    float* workRe = fft.re();
    float* workIm = fft.im();
    for (long k = 0; k < N; ++k) {
        // After each write writeIndex points at the oldest sample, so reading from there restores
        // time order.
        workRe[k] = bufL[(writeIndex + k) & (N - 1)];
        workIm[k] = bufR[(writeIndex + k) & (N - 1)];
    }
    fft.Forward();
    const long n = std::min(N, count);
    std::copy(workRe, workRe + n, outRe);
    std::copy(workIm, workIm + n, outIm);
}

void CPeriodogram::ClearAnalState() {
    std::fill(bufL, bufL + N, 0.0f);
    std::fill(bufR, bufR + N, 0.0f);
    writeIndex = 0;
    phase = 0;
}

void CPeriodogram::SetAnalState(const float* left, const float* right) {
    std::copy(left, left + N, bufL);
    std::copy(right, right + N, bufR);
    // Index 0 now holds the oldest sample, matching what GetAnalState writes; phase is left as it
    // was.
    writeIndex = 0;
}

void CPeriodogram::GetAnalState(float* left, float* right) const {
    for (long k = 0; k < N; ++k) {
        left[k] = bufL[(writeIndex + k) & (N - 1)];
        right[k] = bufR[(writeIndex + k) & (N - 1)];
    }
}
