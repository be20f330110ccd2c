/*
 * Collects stereo samples in two rings and, each time a hop is complete, can transform the last N
 * of them, left as the real and right as the imaginary part. All instances share one FFT plan,
 * made by the first and destroyed by the last, while the rings and work arrays belong to each
 * instance.
 */
#include "CPeriodogram.h"

#include "ZUAppleAccelerateFFT.h"

#include <fftw3.h>

#include <algorithm>

namespace {
fftwf_plan gPlan = nullptr;
int gInstances = 0;
}  // namespace

CPeriodogram::CPeriodogram() {
    // FFTW's planner is not thread-safe, unlike execution, so planning and the instance count are
    // guarded while FFTProc runs unlocked.
    std::lock_guard<std::mutex> guard(fftwPlanLock());
    workRe = static_cast<float*>(fftwf_malloc(sizeof(float) * N));
    workIm = static_cast<float*>(fftwf_malloc(sizeof(float) * N));
    if (gInstances++ == 0) {
        fftwf_iodim dim{static_cast<int>(N), 1, 1};
        gPlan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, workRe, workIm, workRe, workIm, FFTW_ESTIMATE);
    }
    std::fill(workRe, workRe + N, 0.0f);
    std::fill(workIm, workIm + N, 0.0f);
}

CPeriodogram::~CPeriodogram() {
    std::lock_guard<std::mutex> guard(fftwPlanLock());
    if (--gInstances == 0 && gPlan) {
        fftwf_destroy_plan(gPlan);
        gPlan = nullptr;
    }
    fftwf_free(workRe);
    fftwf_free(workIm);
}

bool CPeriodogram::AnalyzeBuffer(const float* left, const float* right, float* outRe, float* outIm, long available,
                                 long& consumed, long& produced, long hop, bool doFFT) {
    produced = 0;
    for (long i = 0; i < available; ++i) {
        bufL[writeIndex] = left[i];
        bufR[writeIndex] = right[i];
        // The mask wraps the index correctly only while N is a power of two.
        writeIndex = (writeIndex + 1) & (N - 1);
        if (++phase >= hop) {
            phase = 0;
            // The caller resumes after this sample: with hop 4, phase 1 and 10 samples available,
            // consumed is 3.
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
    for (long k = 0; k < N; ++k) {
        // writeIndex points at the oldest sample, so the work arrays run from oldest to newest.
        workRe[k] = bufL[(writeIndex + k) & (N - 1)];
        workIm[k] = bufR[(writeIndex + k) & (N - 1)];
    }
    // The split plan computes the forward transform e^(-2πikn/N).
    fftwf_execute_split_dft(gPlan, workRe, workIm, workRe, workIm);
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

// GetAnalState writes oldest first, so its arrays fit here with writeIndex 0; phase stays as it
// was.
void CPeriodogram::SetAnalState(const float* left, const float* right) {
    std::copy(left, left + N, bufL);
    std::copy(right, right + N, bufR);
    writeIndex = 0;
}

void CPeriodogram::GetAnalState(float* left, float* right) const {
    for (long k = 0; k < N; ++k) {
        left[k] = bufL[(writeIndex + k) & (N - 1)];
        right[k] = bufR[(writeIndex + k) & (N - 1)];
    }
}
