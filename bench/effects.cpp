// Time per frame of each effect on 512-frame stereo blocks, and the channel strip
// (equaliser, cut-off filter, master limiter in series) as a multiple of real time.
// To add an effect, add a row to kEffects. Also the windowed-sinc converter's best
// quality as a multiple of real time.

#include "engine/effects/CEffect.h"
#include "engine/effects/CEffectAmplitudes.h"
#include "engine/effects/CEffectBeatSplice.h"
#include "engine/effects/CEffectBitCrusher.h"
#include "engine/effects/CEffectCutoffFilter.h"
#include "engine/effects/CEffectDynamics.h"
#include "engine/effects/CEffectEqualizerIIR.h"
#include "engine/effects/CEffectFlangers.h"
#include "engine/effects/CEffectPhaser.h"
#include "engine/effects/CEffectReverbs.h"
#include "engine/nrev/samplerate_f.h"
#include "engine/nreverb/CEffectPlateReverb.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int kBlockFrames = 512;
// 16 blocks of 512 frames are 8192 frames, about 0.19 seconds, which nsPerFrame repeats for as
// long as it measures.
constexpr int kSourceBlocks = 16;
constexpr double kSeconds = 0.4;  // measuring time per figure

// How the owner drives the effect: the mixer channel's two paths, or a direct call
// (the master limiter).
enum class Drive { Normal, DryWet, Direct };

// One row of the table. It holds a maker rather than an effect, so each measurement starts from a
// new instance without state left by an earlier one.
struct BenchEffect {
    const char* name;
    std::function<std::unique_ptr<CEffect>()> make;
    Drive drive;
};

template <typename T>
std::unique_ptr<CEffect> withParams(std::initializer_list<std::pair<int, int>> params) {
    // Effects are built with null for both constructor arguments, and the pairs are then set in
    // the order they are listed.
    auto effect = std::make_unique<T>(nullptr, nullptr);
    for (auto [param, value] : params)
        effect->setparam(param, value);
    return effect;
}

// The preset is parameter 0 and is chosen before start() is called.
std::unique_ptr<CEffect> dynamicsPreset(int preset) {
    auto d = withParams<CEffectDynamics>({{0, preset}});
    d->start();
    return d;
}

// The order of the first three rows matters: main() takes rows 0, 1 and 2 as equaliser, filter and
// limiter for the channel strip. Add new rows after them.
const BenchEffect kEffects[] = {
    {"equalizer",
     [] {
         return withParams<CEffectEqualizerIIR>({{1, -6}, {2, 3}, {3, -10}});
     },
     Drive::Normal},
    {"cutoff filter",
     [] {
         return withParams<CEffectCutoffFilter>({{10, 0}, {0, 300}, {1, 300}});
     },
     Drive::Normal},
    {"limiter", [] { return dynamicsPreset(CEffectDynamics::PeakLimiter); }, Drive::Direct},
    {"compressor", [] { return dynamicsPreset(CEffectDynamics::Compressor); }, Drive::Direct},
    {"automatic level", [] { return dynamicsPreset(CEffectDynamics::AutomaticLevel); }, Drive::Direct},
    {"flanger",
     [] {
         return withParams<CEffectFlangers>({{0, 0}});
     },
     Drive::DryWet},
    {"echo",
     [] {
         return withParams<CEffectReverbs>({{0, 1}});
     },
     Drive::DryWet},
    {"amplitudes",
     [] {
         return withParams<CEffectAmplitudes>({{0, 1}});
     },
     Drive::DryWet},
    {"phaser",
     [] {
         return withParams<CEffectPhaser>({{0, 500}});
     },
     Drive::DryWet},
    {"bit crusher",
     [] {
         return withParams<CEffectBitCrusher>({{0, 500}});
     },
     Drive::Normal},
    {"beat splice",
     [] {
         return withParams<CEffectBeatSplice>({{0, 500}});
     },
     Drive::Normal},
    {"plate reverb",
     [] {
         return withParams<CEffectPlateReverb>({{0, 0}});
     },
     Drive::DryWet},
};

// Music-like material peaking near -3 dBFS: tones and noise under a slow swell.
std::vector<float> sourceMaterial() {
    std::vector<float> s(2 * kBlockFrames * kSourceBlocks);
    // A fixed seed gives the same noise in each run, so figures can be compared. The unsigned
    // multiplication below wraps by design.
    uint32_t seed = 1;
    for (int i = 0; i < kBlockFrames * kSourceBlocks; i++) {
        const double t = i / 44100.0;
        // A 2 Hz swell, of which the material holds less than one period: it climbs from 0.6 to
        // 1.0 at 0.125 seconds and ends near 0.89.
        const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2 * t);
        for (int ch = 0; ch < 2; ch++) {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give 0 up to just under 1, so the noise lies
            // between -0.05 and 0.05.
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
            // Adding the channel number shifts the 440 Hz tone by one radian on the right, so the
            // two channels differ.
            s[2 * i + ch] = static_cast<float>(swell * (0.35 * std::sin(2 * std::numbers::pi * 55 * t) +
                                                        0.2 * std::sin(2 * std::numbers::pi * 440 * t + ch) +
                                                        0.1 * std::sin(2 * std::numbers::pi * 3520 * t)) +
                                               noise);
        }
    }
    return s;
}

// Runs `block` over fresh copies of the material until kSeconds pass; ns per frame.
double nsPerFrame(const std::vector<float>& source, const std::function<void(float (*)[2], int)>& block) {
    std::vector<float> buffer(2 * kBlockFrames);
    using Clock = std::chrono::steady_clock;
    long long frames = 0;
    double elapsed = 0;
    const auto start = Clock::now();
    for (int round = 0; elapsed < kSeconds; round++) {
        const float* from = source.data() + 2 * kBlockFrames * (round % kSourceBlocks);
        // The block is processed in place, so each round needs a new copy; without it an effect
        // would be fed its own output. The copying is part of the measured time.
        std::copy(from, from + 2 * kBlockFrames, buffer.begin());
        block(reinterpret_cast<float(*)[2]>(buffer.data()), kBlockFrames);
        frames += kBlockFrames;
        // The clock is read only every 64 rounds to keep its cost out of the figure, so the loop
        // can run somewhat past kSeconds.
        if (round % 64 == 0) elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Read once more after the loop, so that time and frame count cover exactly the same rounds.
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return elapsed * 1e9 / static_cast<double>(frames);
}

}  // namespace

int main() {
    const std::vector<float> source = sourceMaterial();
    for (const auto& row : kEffects) {
        auto effect = row.make();
        const double ns = nsPerFrame(source, [&](float(*b)[2], int n) {
            switch (row.drive) {
                case Drive::Normal:
                    effect->processNormal(b, n, 120.0f);
                    break;
                case Drive::DryWet:
                    effect->processDryWet(b, n, 120.0f);
                    break;
                case Drive::Direct:
                    effect->process(b, n, 0.0f);
                    break;
            }
        });
        std::printf("effect %s: %.1f ns/frame\n", row.name, ns);
    }

    // New instances, run one after the other on the same buffer: each stage gets the output of the
    // one before it.
    auto eq = kEffects[0].make();
    auto filter = kEffects[1].make();
    auto limiter = kEffects[2].make();
    const double strip = nsPerFrame(source, [&](float(*b)[2], int n) {
        eq->processNormal(b, n, 120.0f);
        filter->processNormal(b, n, 120.0f);
        limiter->process(b, n, 0.0f);
    });
    // One frame at 44100 Hz lasts about 22676 ns, so a strip costing 100 ns per frame would print
    // 227.
    std::printf("channel strip: %.0f x realtime\n", 1e9 / 44100.0 / strip);

    long error = 0;
    SRC_STATE_f* converter = src_new_f(SRC_SINC_BEST_QUALITY, 2, &error);
    // Room for 1088 stereo frames. A block of 512 becomes about 557 at this ratio, so the output
    // fits.
    std::vector<float> out(2 * (kBlockFrames * 2 + 64));
    const double convert = nsPerFrame(source, [&](float(*b)[2], int n) {
        // Lengths are in frames, hence half the vector's size. One converter serves all rounds, so
        // its state carries over as in a continuous stream. The time is counted per input frame,
        // which is why 44100 is the rate used below.
        SRC_DATA_f data{&b[0][0], out.data(), n, static_cast<long>(out.size() / 2), 0, 0, 0, 48000.0 / 44100.0};
        src_process_f(converter, &data);
    });
    src_delete_f(converter);
    std::printf("converter sinc best 44100->48000: %.1f x realtime\n", 1e9 / 44100.0 / convert);
    return 0;
}
