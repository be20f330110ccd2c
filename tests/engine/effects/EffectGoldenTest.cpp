// Golden outputs: each effect renders a fixed input, and the result is compared with the
// reference stored in tests/engine/golden/ within kTolerance. To make the references again
// (after a change that is meant to alter the sound, and only after looking at the
// difference): DRAVIK_UPDATE_GOLDEN=1 build/asan/tests/engine/effects/test_effect_golden

#include "GoldenReference.h"
#include "engine/effects/CEffectAmplitudes.h"
#include "engine/effects/CEffectBeatSplice.h"
#include "engine/effects/CEffectBitCrusher.h"
#include "engine/effects/CEffectCutoffFilter.h"
#include "engine/effects/CEffectDynamics.h"
#include "engine/effects/CEffectEqualizerIIR.h"
#include "engine/effects/CEffectFlangers.h"
#include "engine/effects/CEffectPhaser.h"
#include "engine/effects/CEffectReverbs.h"
#include "engine/effects/DspTestUtil.h"
#include "engine/nreverb/CEffectPlateReverb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using namespace dsptest;

namespace {

// A tenth of a second at 44.1 kHz. The references depend on this length and on the input below, so
// changing either means making all of them again.
constexpr int kFrames = 4410;
constexpr int kEvery = 8;  // frames kept in the reference
constexpr double kTolerance = 1e-5;

// Three tones and noise under a swelling envelope, so that the dynamics presets move.
Frames goldenInput() {
    Frames s(2 * kFrames);
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same noise on every
    // platform; the standard distributions do not promise that.
    uint32_t seed = 12345;
    for (int i = 0; i < kFrames; i++) {
        const double t = i / kRate;
        // Rises from 0.2 to almost 1.5. The product 1.3 * i is a double, so the division by
        // kFrames keeps its fraction.
        const double envelope = 0.2 + 1.3 * i / kFrames;
        for (int ch = 0; ch < 2; ch++) {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 lie in [0, 1), which makes the noise run from -0.1
            // up to just under 0.1.
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2;
            // The ch term shifts the 440 Hz tone by one radian on the right, so an effect that
            // swaps or merges the channels changes the result.
            const double tones = 0.5 * std::sin(2 * std::numbers::pi * 60 * t) +
                                 0.3 * std::sin(2 * std::numbers::pi * 440 * t + ch) +
                                 0.2 * std::sin(2 * std::numbers::pi * 5000 * t);
            // The tones add up to at most 1.0, so the peak stays within 1.5 * 0.6 + 0.1 = 1.0,
            // full scale.
            s[2 * i + ch] = static_cast<float>(envelope * 0.6 * tones + noise);
        }
    }
    return s;
}

struct GoldenCase {
    const char* name;
    // A factory and not a finished effect: each one is built when its case runs, with no state
    // left from another case.
    std::function<std::unique_ptr<CEffect>()> make;
};

std::unique_ptr<CEffect> dynamics(int preset) {
    auto d = std::make_unique<CEffectDynamics>(nullptr, nullptr);
    d->setparam(0, preset);
    d->start();
    return d;
}

std::unique_ptr<CEffect> cutoff(int mode, int position, int resonance) {
    auto f = std::make_unique<CEffectCutoffFilter>(nullptr, nullptr);
    f->setparam(CEffectCutoffFilter::Mode, mode);
    f->setparam(CEffectCutoffFilter::Position, position);
    f->setparam(CEffectCutoffFilter::Resonance, resonance);
    f->start();
    return f;
}

// An effect with its parameters set (in order), started as the mixer channel would.
template <typename T>
std::unique_ptr<CEffect> started(std::initializer_list<std::pair<int, int>> params) {
    auto effect = std::make_unique<T>(nullptr, nullptr);
    // The order of the pairs is part of a case. The flanger_mode0 and echo_ambience cases set
    // their knobs before the preset in parameter 0, the amplitudes cases after it.
    for (auto [param, value] : params)
        effect->setparam(param, value);
    effect->start();
    return effect;
}

const GoldenCase kCases[] = {
    {"equalizer",
     [] {
         auto eq = std::make_unique<CEffectEqualizerIIR>(nullptr, nullptr);
         eq->setparam(1, -6);
         eq->setparam(2, 3);
         // Levels below -34 dB count as a kill, so the high band drops to a gain of 1e-5 and not
         // to -40 dB.
         eq->setparam(3, -40);
         // A new equaliser fades in from silence over its first 110 frames, and the reference
         // includes that fade.
         eq->start();
         return std::unique_ptr<CEffect>(std::move(eq));
     }},
    {"cutoff_lowpass", [] { return cutoff(0, 300, 400); }},
    {"cutoff_highpass", [] { return cutoff(2, 600, 100); }},
    {"dynamics_automatic_level", [] { return dynamics(CEffectDynamics::AutomaticLevel); }},
    {"dynamics_compressor", [] { return dynamics(CEffectDynamics::Compressor); }},
    {"dynamics_limiter", [] { return dynamics(CEffectDynamics::PeakLimiter); }},
    {"flanger_mode0",
     [] {
         return started<CEffectFlangers>({{1, 0}, {0, 0}});
     }},
    {"flanger_mode4",
     [] {
         return started<CEffectFlangers>({{0, 4}});
     }},
    {"echo_ambience",
     [] {
         return started<CEffectReverbs>({{1, 0}, {2, 800}, {0, 0}});
     }},
    {"amplitudes_pulse",
     [] {
         return started<CEffectAmplitudes>({{0, 0}, {1, 1000}});
     }},
    {"amplitudes_pan",
     [] {
         return started<CEffectAmplitudes>({{0, 1}, {1, 0}});
     }},
    {"phaser",
     [] {
         return started<CEffectPhaser>({{0, 0}});
     }},
    {"bit_crusher",
     [] {
         return started<CEffectBitCrusher>({{0, 500}});
     }},
    {"beat_splice",
     [] {
         return started<CEffectBeatSplice>({{0, 1000}});
     }},
    {"plate_reverb_preset0",
     [] {
         return started<CEffectPlateReverb>({{0, 0}});
     }},
    {"plate_reverb_preset2",
     [] {
         return started<CEffectPlateReverb>({{0, 2}});
     }},
};

TEST(EffectGolden, OutputsMatchTheirReferences) {
    for (const auto& c : kCases) {
        auto effect = c.make();
        // Made anew for each case because processBlocks overwrites it with the output.
        Frames s = goldenInput();
        // 4410 is no multiple of 512: eight full blocks are followed by one of 314 frames, so a
        // short last block is covered too.
        processBlocks(*effect, s, 512);
        checkGolden(c.name, c.name, s, kFrames, kEvery, kTolerance);
    }
}

}  // namespace
