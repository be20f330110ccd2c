#include "engine/effects/CIIRFilterBessel.h"

#include <algorithm>

namespace {

struct Section {
    double c1;
    double c2;
    bool lowPassKind;
};

struct BandDesign {
    double inputGain;
    int sections;
    Section section[4];
};

constexpr BandDesign kBands[3] = {
    {1.61606803597387e-06,
     2,
     {{1.902381209719362, 0.90813023596589, true}, {1.871143706630871, 0.8756413532699335, true}}},
    {0.06624911184645224,
     4,
     {{0.009262113814037748, 0.2432914511959453, false},
      {1.961681660190477, 0.9626416678272747, false},
      {0.1456873794746027, 0.02829410901906353, true},
      {1.932673631143553, 0.9339131720449145, true}}},
    {0.293256802062472,
     2,
     {{1.014854146667207, 0.4007327809326599, false}, {0.776218060344873, 0.1662120709779701, false}}},
};

// Left and right side by side in one vector: the same operations as two scalar runs.
typedef double Pair __attribute__((vector_size(16)));

// Direct form II; the tiny offset keeps silence out of denormal numbers.
template <int kBand>
struct BandRun {
    static constexpr const BandDesign& design = kBands[kBand];
    static constexpr int kSections = design.sections;
    Pair w1[kSections], w2[kSections];
    double (*state)[8];

    explicit BandRun(double (*s)[8]) : state(s) {
        for (int k = 0; k < kSections; k++) {
            w1[k] = Pair{state[0][2 * k], state[1][2 * k]};
            w2[k] = Pair{state[0][2 * k + 1], state[1][2 * k + 1]};
        }
    }
    ~BandRun() {
        for (int k = 0; k < kSections; k++) {
            state[0][2 * k] = w1[k][0];
            state[1][2 * k] = w1[k][1];
            state[0][2 * k + 1] = w2[k][0];
            state[1][2 * k + 1] = w2[k][1];
        }
    }
    Pair step(Pair input) {
        Pair x = input * design.inputGain;
        for (int k = 0; k < kSections; k++) {
            const Section& sec = design.section[k];
            // Only c1 * w1 sits on the recursion's path; the rest is summed beforehand, so each
            // sample waits for one multiply and one add instead of four dependent operations.
            const Pair w = (x - sec.c2 * w2[k] + 1e-30) + sec.c1 * w1[k];
            x = sec.lowPassKind ? w + 2.0 * w1[k] + w2[k] : w - 2.0 * w1[k] + w2[k];
            w2[k] = w1[k] + 1e-30;
            w1[k] = w;
        }
        return x;
    }
    // A lone left sample: the right state must not move.
    float stepLeftOnly(float input) {
        Pair keep1[kSections], keep2[kSections];
        for (int k = 0; k < kSections; k++)
            keep1[k] = w1[k], keep2[k] = w2[k];
        const float y = static_cast<float>(step(Pair{input, 0.0})[0]);
        for (int k = 0; k < kSections; k++)
            w1[k][1] = keep1[k][1], w2[k][1] = keep2[k][1];
        return y;
    }
};

inline void storePair(float* out, Pair y) {
    out[0] = static_cast<float>(y[0]);
    out[1] = static_cast<float>(y[1]);
}

template <int kBand>
void runBand(const float* in, float* out, int count, double (*state)[8]) {
    BandRun<kBand> run(state);
    int i = 0;
    for (; i + 1 < count; i += 2)
        storePair(out + i, run.step(Pair{in[i], in[i + 1]}));
    if (i < count) out[i] = run.stepLeftOnly(in[i]);
}

}  // namespace

CIIRFilterBessel::CIIRFilterBessel(int band) : band_(std::clamp(band, 0, 2)) {}

void CIIRFilterBessel::process(const float* in, float* out, int count) {
    switch (band_) {
        case 0:
            runBand<0>(in, out, count, state_);
            break;
        case 1:
            runBand<1>(in, out, count, state_);
            break;
        default:
            runBand<2>(in, out, count, state_);
    }
}

void CIIRFilterBessel::processCrossover(CIIRFilterBessel& low, CIIRFilterBessel& mid, CIIRFilterBessel& high,
                                        const float* in, float* lowOut, float* midOut, float* highOut, int count) {
    if (low.band_ != 0 || mid.band_ != 1 || high.band_ != 2) {
        low.process(in, lowOut, count);
        mid.process(in, midOut, count);
        high.process(in, highOut, count);
        return;
    }
    // The three bands in one pass: their recursions overlap instead of waiting in turn.
    BandRun<0> a(low.state_);
    BandRun<1> b(mid.state_);
    BandRun<2> c(high.state_);
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const Pair x{in[i], in[i + 1]};
        storePair(lowOut + i, a.step(x));
        storePair(midOut + i, b.step(x));
        storePair(highOut + i, c.step(x));
    }
    if (i < count) {
        lowOut[i] = a.stepLeftOnly(in[i]);
        midOut[i] = b.stepLeftOnly(in[i]);
        highOut[i] = c.stepLeftOnly(in[i]);
    }
}
