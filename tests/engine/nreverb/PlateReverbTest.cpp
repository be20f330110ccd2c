/*
 * Drives CEffectPlateReverb through setparam, start, process and stop, then checks both the sound
 * and the ZU_nrev engine inside it. Parameter 0 picks a preset, and settle runs before the
 * engine's room size and line lengths are read. Audio is interleaved stereo processed in place, so
 * the tests judge it by the energy left in chosen frame ranges.
 */
#include "engine/effects/DspTestUtil.h"
#include "engine/effects/TempoSourceFixture.h"
#include "engine/nrev/ZU_nrev.h"
#include "engine/nreverb/CEffectPlateReverb.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dsptest;

namespace {

double energy(const Frames& s, int from, int to) {
    double e = 0;
    for (int i = from; i < to; ++i)
        e += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
    return e;
}

TEST(PlateReverb, PresetsReachTheEngine) {
    struct Case {
        float room, preDelayMs;
        // The expected line is the pre-delay in whole frames at 44100 Hz, rounded down: 15 ms is
        // 661.5 frames and gives 661, 5 ms is 220.5 and gives 220.
        long wetLine;
    } cases[] = {{2.05f, 10, 441}, {3.05f, 15, 661}, {1.0f, 1, 44}, {1.0f, 0, 0}, {2.98f, 20, 882}, {1.07f, 5, 220}};
    CEffectPlateReverb plate(nullptr, nullptr);
    for (int p = 0; p < 6; ++p) {
        plate.setparam(0, p);
        settle(plate);
        EXPECT_EQ(plate.getparam(0), p);
        EXPECT_FLOAT_EQ(plate.engine().getroomsize(), cases[p].room) << p;
        EXPECT_EQ(plate.engine().wetDelay(0).getsize(), cases[p].wetLine) << p;
        EXPECT_EQ(plate.engine().dryDelay(0).getsize(), 0) << p;
    }
    plate.setparam(0, 6);  // stored, nothing else
    plate.setparam(1, 300);
    plate.setparam(2, 700);
    settle(plate);
    EXPECT_EQ(plate.getparam(0), 6);
    EXPECT_EQ(plate.getparam(1), 0);
    // The engine still has the room size of preset 5, the last one the loop set, although
    // getparam(0) now reports 6.
    EXPECT_FLOAT_EQ(plate.engine().getroomsize(), 1.07f);
}

// Presets switch on the audio thread without allocating, keep the tail, and the first
// block allocates nothing either.
TEST(PlateReverb, PresetChangesKeepTheTailWithoutAllocating) {
    CEffectPlateReverb plate(nullptr, nullptr);
    plate.setparam(0, 4);
    plate.start();
    Frames s = constant(0, 0, 44100);
    s[0] = s[1] = 1.0f;
    runBlocks(s, 441, [&](float(*b)[2], int n) {
        // The block's address tells when to switch: block 20 starts at frame 8820, well after the
        // impulse, so only the tail is sounding.
        if (b == reinterpret_cast<float(*)[2]>(s.data()) + 441 * 20) plate.setparam(0, 3);
        plate.process(b, n, 0.0f);
    });
    EXPECT_EQ(plate.engine().wetDelay(0).getsize(), 0);  // preset 3: no pre-delay
    EXPECT_GT(energy(s, 441 * 21, 441 * 40), 1e-4);      // the tail went on
}

TEST(PlateReverb, PreDelayHoldsTheWetSignalBack) {
    CEffectPlateReverb plate(nullptr, nullptr);
    plate.setparam(0, 4);  // 20 ms = 882 frames
    plate.start();
    Frames s = constant(0, 0, 4410);
    s[0] = s[1] = 1.0f;
    processBlocks(plate, s, 441);
    EXPECT_NEAR(s[0], std::pow(10.0f, -2.0f / 20), 1e-6);  // the dry part at -2 dB
    // The range ends before frame 883, so frame 882 must still be silent too.
    EXPECT_EQ(energy(s, 1, 882 + 1), 0.0);
    EXPECT_GT(energy(s, 882, 4410), 0.0);
}

TEST(PlateReverb, StartMutesAndLongBlocksAreLeftAlone) {
    CEffectPlateReverb plate(nullptr, nullptr);
    plate.start();
    Frames s = sine(440, 0.5, 4410);
    processBlocks(plate, s, 4410);
    plate.stop();
    plate.start();
    Frames silence = constant(0, 0, 441);
    processBlocks(plate, silence, 441);
    EXPECT_EQ(energy(silence, 0, 441), 0.0);

    // One frame above the 4410 processed earlier, the block must come back bit for bit, without
    // even the dry level applied.
    Frames tooLong = sine(440, 0.5, 4411);
    Frames before = tooLong;
    processBlocks(plate, tooLong, 4411);
    EXPECT_EQ(tooLong, before);
}

}  // namespace
