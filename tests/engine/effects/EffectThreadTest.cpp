// Parameters change from a control thread while the audio thread processes: the
// effects must stay race-free (this test also runs under ThreadSanitizer) and keep
// producing finite sound.

#include "engine/effects/CEffectAmplitudes.h"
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

#include <atomic>
#include <thread>

using namespace dsptest;

namespace {

TEST(EffectThreads, ParametersChangeWhileTheAudioThreadProcesses) {
    CEffectEqualizerIIR eq(nullptr, nullptr);
    CEffectCutoffFilter filter(nullptr, nullptr);
    CEffectDynamics limiter(nullptr, nullptr);
    limiter.setparam(0, CEffectDynamics::PeakLimiter);
    // processNormal starts an effect by its main parameter. The limiter goes through process()
    // below, so it is started by hand, before the control thread exists.
    limiter.start();
    eq.start();
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); i++) {
            // Walks through bands 1 to 3 with levels from -40 to 9 dB, so the bands keep crossing
            // the -34 dB limit between a plain level and a kill.
            eq.setparam(1 + i % 3, (i * 7) % 50 - 40);
            filter.setparam(CEffectCutoffFilter::Position, (i * 37) % 1001);
            filter.setparam(CEffectCutoffFilter::Resonance, (i * 13) % 1001);
            limiter.setparam(0, i % 3);
            if (i % 5 == 0) {
                // Clearing and restarting in the middle of processing makes the reset itself
                // compete with the audio thread, not just the parameter writes.
                limiter.clear();
                limiter.start();
            }
            std::this_thread::yield();
        }
    });
    Frames s = sine(220, 0.9, 512);
    bool finite = true;
    for (int block = 0; block < 400; block++) {
        // A fresh copy for each block keeps the input level constant; feeding the output back in
        // would let gains above 0 dB build up.
        Frames b = s;
        runBlocks(b, 512, [&](float(*f)[2], int n) {
            eq.processNormal(f, n, 0.0f);
            filter.processNormal(f, n, 0.0f);
            limiter.process(f, n, 0.0f);
        });
        // Only finiteness is checked, as the exact samples depend on how the threads interleave.
        // The result is collected and not asserted here, since leaving the test early would
        // destroy a thread that is still joinable and end the program.
        for (float v : b)
            finite = finite && std::isfinite(v);
    }
    done = true;
    control.join();
    EXPECT_TRUE(finite);
}

// Presets, knobs, starts and clears of the delay-based effects arrive from a control
// thread; the audio thread takes them over at block starts.
TEST(EffectThreads, DelayEffectSettingsChangeWhileTheAudioThreadProcesses) {
    CEffectFlangers flanger(nullptr, nullptr);
    CEffectReverbs echo(nullptr, nullptr);
    CEffectAmplitudes amplitudes(nullptr, nullptr);
    CEffectPhaser phaser(nullptr, nullptr);
    CEffectBitCrusher crusher(nullptr, nullptr);
    CEffectPlateReverb plate(nullptr, nullptr);
    CEffect* all[] = {&flanger, &echo, &amplitudes, &phaser, &crusher, &plate};
    for (CEffect* e : all)
        e->start();
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); i++) {
            // Parameter 0 is written when i is a multiple of 3, so i % 6 gives just 0 or 3: the
            // flanger switches between those two modes, and the echo likewise between presets 0
            // and 1.
            flanger.setparam(i % 3, i % 3 == 0 ? i % 6 : (i * 37) % 1001);
            echo.setparam(i % 3, i % 3 == 0 ? i % 2 : (i * 13) % 1001);
            amplitudes.setparam(1, (i * 29) % 1001);
            phaser.setparam(0, (i * 17) % 1001);
            crusher.setparam(0, (i * 7) % 1001);
            plate.setparam(0, i % 6);
            if (i % 7 == 0) {
                // Restarts all six in a row while the audio thread may be inside any of them.
                for (CEffect* e : all) {
                    e->clear();
                    e->start();
                }
            }
            std::this_thread::yield();
        }
    });
    Frames s = sine(220, 0.9, 512);
    bool finite = true;
    for (int block = 0; block < 200; block++) {
        Frames b = s;
        runBlocks(b, 512, [&](float(*f)[2], int n) {
            // The effects run in series on one buffer, so a NaN or infinity from one is carried
            // into those after it.
            for (CEffect* e : all)
                e->processDryWet(f, n, 120.0f);
        });
        for (float v : b)
            finite = finite && std::isfinite(v);
    }
    // The loop in the control thread ends on this flag alone, so it must be set before join(),
    // which would otherwise wait for ever.
    done = true;
    control.join();
    EXPECT_TRUE(finite);
}

}  // namespace
