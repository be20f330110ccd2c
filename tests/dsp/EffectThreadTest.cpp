// Parameters change from a control thread while the audio thread processes: the
// effects must stay race-free (this test also runs under ThreadSanitizer) and keep
// producing finite sound.

#include "CEffectCutoffFilter.h"
#include "CEffectDynamics.h"
#include "CEffectEqualizerIIR.h"
#include "DspTestUtil.h"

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
    limiter.start();
    eq.start();
    std::atomic<bool> done{false};
    std::thread control([&] {
        // Runs until the audio loop sets done, so the number of parameter changes depends on
        // scheduling.
        for (int i = 0; !done.load(); i++) {
            // Cycles parameters 1 to 3 through values from -40 to 9: at i = 8, parameter 3 gets 56
            // % 50 - 40 = -34.
            eq.setparam(1 + i % 3, (i * 7) % 50 - 40);
            filter.setparam(CEffectCutoffFilter::Position, (i * 37) % 1001);
            filter.setparam(CEffectCutoffFilter::Resonance, (i * 13) % 1001);
            limiter.setparam(0, i % 3);
            // Every fifth pass, clear and start also run while process may be inside a block.
            if (i % 5 == 0) {
                limiter.clear();
                limiter.start();
            }
            std::this_thread::yield();
        }
    });
    Frames s = sine(220, 0.9, 512);
    bool finite = true;
    for (int block = 0; block < 400; block++) {
        // A fresh copy each time, so no block starts from the previous block's processed output.
        Frames b = s;
        runBlocks(b, 512, [&](float(*f)[2], int n) {
            eq.processNormal(f, n, 0.0f);
            filter.processNormal(f, n, 0.0f);
            limiter.process(f, n, 0.0f);
        });
        for (float v : b)
            finite = finite && std::isfinite(v);
    }
    // The control loop ends only on this flag; without it, join would wait forever.
    done = true;
    control.join();
    EXPECT_TRUE(finite);
}

}  // namespace
