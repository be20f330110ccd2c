#include "signal/timecode/CComplexFFT256.h"

#include "signal/dspcore/ZUFftwTransform.h"

#include <fftw3.h>

#include <algorithm>

namespace {
fftwf_plan gPlan = nullptr;
int gInstances = 0;
}  // namespace

CComplexFFT256::CComplexFFT256() {
    std::lock_guard<std::mutex> guard(fftwPlanLock());
    // One block for both halves: the shared plan runs on every instance's arrays, which FFTW
    // allows only when the imaginary part lies at the same distance from the real part as in
    // the arrays the plan was made with.
    workRe = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * N));
    workIm = workRe + N;
    if (gInstances++ == 0) {
        fftwf_iodim dim{static_cast<int>(N), 1, 1};
        gPlan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, workRe, workIm, workRe, workIm, FFTW_ESTIMATE);
    }
    std::fill(workRe, workRe + N, 0.0f);
    std::fill(workIm, workIm + N, 0.0f);
}

CComplexFFT256::~CComplexFFT256() {
    std::lock_guard<std::mutex> guard(fftwPlanLock());
    if (--gInstances == 0 && gPlan) {
        fftwf_destroy_plan(gPlan);
        gPlan = nullptr;
    }
    fftwf_free(workRe);
}

void CComplexFFT256::Forward() {
    fftwf_execute_split_dft(gPlan, workRe, workIm, workRe, workIm);
}
