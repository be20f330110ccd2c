/*
 * Filters interleaved stereo floats through one of three fixed cascades of second-order sections,
 * chosen at construction. process selects the runBand instance for the band; it scales each
 * sample, sends it through the sections in turn and keeps two delay values per section and
 * channel. These persist in state_ between calls, so the blocks of one stream must go in order
 * through the same object, and separate streams need separate objects.
 */
#include "CIIRFilterBessel.h"

#include <algorithm>

namespace {

// Feedback is w = x + c1 * w1 - c2 * w2; lowPassKind picks the numerator 1, 2, 1 (zero at half the
// sample rate), otherwise 1, -2, 1 (zero at DC).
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

// inputGain cancels the gain of the sections: for band 0 at DC, 695.77 * 889.35 * 1.61607e-6 is
// about 1.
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

// Direct form II; the tiny offset keeps silence out of denormal numbers.
template <int kBand>
void runBand(const float* in, float* out, int count, double (*state)[8]) {
    constexpr const BandDesign& design = kBands[kBand];
    constexpr int kSections = design.sections;
    double w1[2][kSections], w2[2][kSections];
    for (int ch = 0; ch < 2; ch++)
        for (int s = 0; s < kSections; s++) {
            // w1 and w2 lie side by side, so the eight slots of a channel hold at most four
            // sections.
            w1[ch][s] = state[ch][2 * s];
            w2[ch][s] = state[ch][2 * s + 1];
        }
    auto step = [&](float input, int ch) {
        double x = input * design.inputGain;
        for (int s = 0; s < kSections; s++) {
            const Section& sec = design.section[s];
            const double w = x + sec.c1 * w1[ch][s] - sec.c2 * w2[ch][s];
            x = sec.lowPassKind ? w + 2.0 * w1[ch][s] + w2[ch][s] : w - 2.0 * w1[ch][s] + w2[ch][s];
            w2[ch][s] = w1[ch][s] + 1e-30;
            w1[ch][s] = w + 1e-30;
        }
        return static_cast<float>(x);
    };
    int i = 0;
    for (; i + 1 < count; i += 2) {
        // Both inputs are read before either output is written, so in and out may be the same
        // buffer.
        const float left = step(in[i], 0);
        const float right = step(in[i + 1], 1);
        out[i] = left;
        out[i + 1] = right;
    }
    if (i < count) out[i] = step(in[i], 0);
    for (int ch = 0; ch < 2; ch++)
        for (int s = 0; s < kSections; s++) {
            state[ch][2 * s] = w1[ch][s];
            state[ch][2 * s + 1] = w2[ch][s];
        }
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
