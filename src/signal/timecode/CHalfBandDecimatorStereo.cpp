/*
 * Halves the rate once per active stage by averaging two allpass branches, one fed the current
 * sample and one the sample held before it. A single counter, toggle, schedules the whole cascade:
 * bit s tells stage s whether to hold its input or to run and pass a result on. All filter state
 * lives in the stages, so a stream may be split into blocks of any size.
 */
#include "signal/timecode/CHalfBandDecimatorStereo.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kC0 = 0.216940906255, kC1 = 0.918076321803;
constexpr double kD0 = 0.620488245554, kD1 = 0.992832812075;
constexpr double kDenormalGuard = 1e-16;

// A double too small for a normal float would turn subnormal on conversion and slow down whatever
// processes the output.
float flushSubnormal(double v) {
    const float f = static_cast<float>(v);
    return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f;
}
}  // namespace

CHalfBandDecimatorStereo::CHalfBandDecimatorStereo(long maxStagesIn)
    : maxStages(std::max(0L, maxStagesIn)),
      currStages(maxStages),
      mask((1L << maxStages) - 1),
      stages(static_cast<size_t>(maxStages)) {}

// Each branch nests one first-order allpass inside the delay path of another. The output uses the
// old u[0] before it is replaced, and u[1] is read before its own update, so the statement order
// matters.
double CHalfBandDecimatorStereo::runStage(Channel& c, double x) {
    const double y1 = kC0 * x + c.u[0];
    double w = x - kC0 * y1;
    double t = kC1 * w + c.u[1];
    c.u[0] = t;
    c.u[1] = w - kC1 * t + kDenormalGuard;

    // Each branch feeds back its own output; mixing in the other branch's output would
    // leave the image band barely attenuated.
    const double z = c.zinv;
    const double y2 = kD0 * z + c.v[0];
    w = z - kD0 * y2;
    t = kD1 * w + c.v[1];
    c.v[0] = t;
    c.v[1] = w - kD1 * t + kDenormalGuard;
    return (y1 + y2) * 0.5;
}

void CHalfBandDecimatorStereo::HalfBandDecimate(const float* inL, const float* inR, float* outL, float* outR,
                                                long frames, long& produced) {
    produced = 0;
    if (currStages == 0) {
        for (long i = 0; i < frames; ++i) {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
        produced = frames;
        return;
    }
    for (long i = 0; i < frames; ++i) {
        // With two stages, starting from 0, toggle runs 1, 2, 3, 0. At 1 stage 0 runs and stage 1
        // holds its result, at 2 stage 0 holds, and at 3 both run, giving one output per four
        // inputs.
        toggle = (toggle + 1) & mask;
        double l = inL[i], r = inR[i];
        bool passed = true;
        for (long s = 0; s < currStages; ++s) {
            Stage& st = stages[static_cast<size_t>(s)];
            if (((toggle >> s) & 1) == 0) {
                st.ch[0].zinv = l;
                st.ch[1].zinv = r;
                passed = false;
                break;
            }
            l = runStage(st.ch[0], l);
            r = runStage(st.ch[1], r);
        }
        if (passed) {
            // Both inputs were read into l and r first and produced never exceeds i, which is what
            // makes in-place use work.
            outL[produced] = flushSubnormal(l);
            outR[produced] = flushSubnormal(r);
            ++produced;
        }
    }
}

// Stages are checked against the maximum, not the active count, so idle stages can be loaded too.
// An invalid stage is ignored, and the matching getters then leave their outputs untouched.
void CHalfBandDecimatorStereo::SetState0(long stage, const double* left, const double* right) {
    if (!validStage(stage)) return;
    auto& s = stages[static_cast<size_t>(stage)];
    std::copy(left, left + 2, s.ch[0].u);
    std::copy(right, right + 2, s.ch[1].u);
}

void CHalfBandDecimatorStereo::SetState1(long stage, const double* left, const double* right) {
    if (!validStage(stage)) return;
    auto& s = stages[static_cast<size_t>(stage)];
    std::copy(left, left + 2, s.ch[0].v);
    std::copy(right, right + 2, s.ch[1].v);
}

void CHalfBandDecimatorStereo::GetState0(long stage, double* left, double* right) const {
    if (!validStage(stage)) return;
    const auto& s = stages[static_cast<size_t>(stage)];
    std::copy(s.ch[0].u, s.ch[0].u + 2, left);
    std::copy(s.ch[1].u, s.ch[1].u + 2, right);
}

void CHalfBandDecimatorStereo::GetState1(long stage, double* left, double* right) const {
    if (!validStage(stage)) return;
    const auto& s = stages[static_cast<size_t>(stage)];
    std::copy(s.ch[0].v, s.ch[0].v + 2, left);
    std::copy(s.ch[1].v, s.ch[1].v + 2, right);
}

double CHalfBandDecimatorStereo::GetZinvL(long stage) const {
    return validStage(stage) ? stages[static_cast<size_t>(stage)].ch[0].zinv : 0.0;
}

double CHalfBandDecimatorStereo::GetZinvR(long stage) const {
    return validStage(stage) ? stages[static_cast<size_t>(stage)].ch[1].zinv : 0.0;
}

void CHalfBandDecimatorStereo::SetZinv(long stage, double left, double right) {
    if (!validStage(stage)) return;
    stages[static_cast<size_t>(stage)].ch[0].zinv = left;
    stages[static_cast<size_t>(stage)].ch[1].zinv = right;
}

void CHalfBandDecimatorStereo::ClearState() {
    for (auto& s : stages)
        s = Stage{};
    toggle = 0;
}

// Filter memories are kept, and only the counter is cut to its new range: going from 3 stages to
// 2, toggle 6 becomes 2. An out-of-range count changes nothing.
void CHalfBandDecimatorStereo::SetCurrNumStages(long n) {
    if (n < 0 || n > maxStages) return;
    currStages = n;
    mask = (1L << n) - 1;
    toggle &= mask;
}
