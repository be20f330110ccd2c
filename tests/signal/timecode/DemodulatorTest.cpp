/*
 * Checks parts of the timecode demodulator that need no decoded symbol: its bit helpers, the
 * limits on speed and spread that set the direction state, and the cap on its list of special
 * bins. The window and tables are all zero, which is enough for these checks. State outlives a
 * processing call, so the speed test resets it before each case.
 */
#include "base/common/ZURealtime.h"
#include "signal/timecode/CVinylDemodDecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TimecodeDemodulator, BitOperations) {
    const float win[256] = {}, tab[128] = {};
    const long bins[1] = {20};
    CVinylDemodDecode d(256, win, tab, tab, 768, 0.25, 2.5, 8, 4, 2, 18, 8, 1, bins, 44100);
    const uint64_t in = 0b1011001;  // bits 0,3,4,6
    uint64_t out = 0;
    d.bit_deinterleave(&in, &out, 1, 7);  // even 0,2,4,6 -> 0..3; odd 1,3,5 -> 4..6
    EXPECT_EQ(out, 0b0101101u);
    // Reversing seven bits moves bit b to 6 - b, so 0, 3, 4, 6 become 6, 3, 2, 0. A length of zero
    // or less gives 0 in the checks that follow.
    d.bit_reverse(&in, &out, 1, 7);
    EXPECT_EQ(out, 0b1001101u);
    d.bit_reverse(&in, &out, 1, 0);
    EXPECT_EQ(out, 0u);
    d.bit_deinterleave(&in, &out, 1, -1);
    EXPECT_EQ(out, 0u);
    // The result is 1 for an odd number of set bits among the lowest ones: all seven hold four,
    // the lowest five hold three.
    d.bit_parity_check(&in, &out, 1, 7);
    EXPECT_EQ(out, 0u);
    d.bit_parity_check(&in, &out, 1, 4);  // bits 0 and 3
    EXPECT_EQ(out, 0u);
    d.bit_parity_check(&in, &out, 1, 5);
    EXPECT_EQ(out, 1u);
    d.bit_parity_check(&in, &out, 1, 1);
    EXPECT_EQ(out, 1u);
}

TEST(TimecodeDemodulator, SpeedRangeEdgesAndSpread) {
    const float win[256] = {}, tab[128] = {};
    const long bins[1] = {20};
    CVinylDemodDecode d(256, win, tab, tab, 768, 0.25, 2.5, 8, 4, 2, 18, 8, 1, bins, 44100);
    std::vector<float> silence(32, 0.0f);
    double symI[64], symQ[64], error[2], position[2];
    int64_t code[2];
    // Both speed limits, 0.25 and 2.5, are inclusive, and the sign of the speed gives the
    // direction. Just outside them the state stays 0, as it does for a spread of 3 at a valid
    // speed, while 2 is accepted.
    struct Case {
        double speed;
        int64_t spread;
        int64_t direction;
    } cases[] = {{0.25, 0, 1}, {2.5, 0, 1}, {-2.5, 0, -1}, {0.2499, 0, 0}, {2.5001, 0, 0}, {1.0, 3, 0}, {1.0, 2, 1}};
    for (const auto& c : cases) {
        d.SetDemodState(0);
        const double speed[1] = {c.speed};
        const int64_t spread[1] = {c.spread};
        long symbols = 0, steps = 0;
        {
            ZURealtime::AudioThreadScope audio;
            EXPECT_EQ(d.DemodSignalAndDecode(silence.data(), silence.data(), 32, speed, spread, 1, 32, 32, 0, symI,
                                             symQ, 0, 0, symbols, code, error, position, steps, 44100),
                      0);
        }
        EXPECT_EQ(d.GetDemodState(), c.direction) << c.speed << " spread " << c.spread;
        // These three values mark a step in which no symbol was decoded.
        EXPECT_EQ(position[0], -1.0);
        EXPECT_EQ(code[0], -32767);
        EXPECT_EQ(error[0], 10000.0);
        EXPECT_EQ(steps, 1);
    }
    const double speed[1] = {1.0};
    const int64_t spread[1] = {0};
    long symbols = 0, steps = 0;
    // Speed and spread are valid here; the seventh argument, 16 where the loop passed 32, makes
    // the call return -1.
    EXPECT_EQ(d.DemodSignalAndDecode(silence.data(), silence.data(), 32, speed, spread, 1, 16, 32, 0, symI, symQ, 0, 0,
                                     symbols, code, error, position, steps, 44100),
              -1);
}

TEST(TimecodeDemodulator, SpecialBinListIsBounded) {
    const float win[256] = {}, tab[128] = {};
    std::vector<long> many(40, 20);
    CVinylDemodDecode d(256, win, tab, tab, 768, 0.25, 2.5, 8, 4, 2, 18, 8, 40, many.data(), 44100);
    EXPECT_EQ(d.GetNumSpecialBins(), CVinylDemodDecode::kMaxSpecialBins);
    // A negative count empties the list, while the 40 bins above were cut to the maximum.
    d.SetSpecialBins(-3, many.data());
    EXPECT_EQ(d.GetNumSpecialBins(), 0);
    d.SetTCMConstellationAndStateSize(8, 7);
    EXPECT_FALSE(d.HasDecoder());
}

}  // namespace
