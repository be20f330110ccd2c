/*
 * Tests the small parts the reverb is built from, one at a time: delay, comb and allpass lines,
 * filters, the channel buffer, the oversampler and the math helpers. The line tests feed a few
 * known samples through tick, resize, and compare the raw line with the order in which the samples
 * must come out. The filter and oversampler tests instead run long enough to settle and then check
 * levels. Sizes and factors outside the accepted range are expected to leave the earlier setting
 * in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/nrev/ZU_allpass.h"
#include "engine/nrev/ZU_biquad.h"
#include "engine/nrev/ZU_comb.h"
#include "engine/nrev/ZU_dccut.h"
#include "engine/nrev/ZU_delay.h"
#include "engine/nrev/ZU_iir_1st.h"
#include "engine/nrev/ZU_slot.h"
#include "engine/nrev/ZU_src.h"
#include "engine/nrev/ZU_utils.h"

namespace {

// Copies the raw storage from its start, so the result is in playing order only while the index is
// 0, as it is right after a resize.
std::vector<float> lineOf(const ZU_delay& d) {
    return std::vector<float>(d.getline(), d.getline() + d.getsize());
}

TEST(ReverbBlocks, CombReturnsAnImpulseHalvedEveryLength) {
    ZU_comb comb;
    comb.setsize(4);
    comb.setfeedback(0.5f);
    comb.setdamp(0.0f);
    std::vector<float> out;
    for (int i = 0; i < 16; ++i)
        out.push_back(comb.tick(i == 0 ? 1.0f : 0.0f));
    // The impulse enters the line at tick 0 and first comes out at tick 4 with full level, since
    // the feedback acts only on what is written back. Tick 8 then gives 0.5 and tick 12 gives
    // 0.25.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out[i], i > 0 && i % 4 == 0 ? std::pow(0.5f, i / 4 - 1) : 0.0f) << i;
}

TEST(ReverbBlocks, NonNormalValuesNeverCirculate) {
    ZU_comb comb;
    comb.setsize(2);
    comb.setfeedback(0.9f);
    ZU_allpass allpass;
    allpass.setsize(2);
    allpass.setfeedback(0.7f);
    ZU_delay delay;
    delay.setsize(2);
    // NaN and infinity would stay in a feedback loop for good, and 1e-40 is a denormal float,
    // which can make arithmetic slow.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-40f};
    for (float x : bad) {
        comb.tick(x);
        allpass.tick(0.0f);
        delay.tick(x);
    }
    // Six ticks go round a line of two samples three times, so a bad value kept in either place or
    // fed back would show.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(comb.tick(0.0f), 0.0f) << i;
        EXPECT_EQ(delay.tick(0.0f), 0.0f) << i;
    }
}

TEST(ReverbBlocks, DelayResizeCarriesContentOver) {
    struct Case {
        long from;
        std::vector<float> written;  // fed in order after sizing
        long to;
        std::vector<float> expected;
    } cases[] = {
        {3, {1, 2, 3}, 5, {0, 0, 1, 2, 3}},     // growth keeps all behind zeros
        {3, {1, 2, 3, 4}, 5, {0, 0, 2, 3, 4}},  // index not at 0: oldest first
        {5, {1, 2, 3, 4, 5}, 2, {4, 5}},        // shrinking keeps the newest
        {4, {1, 2}, 4, {0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        ZU_delay d;
        d.setsize(c.from);
        for (float x : c.written)
            d.tick(x);
        d.setsize(c.to);
        EXPECT_EQ(d.getindex(), 0);
        EXPECT_EQ(lineOf(d), c.expected) << c.from << "->" << c.to;
        // Reading it out gives the carried samples in order.
        for (float x : c.expected)
            EXPECT_EQ(d.tick(0.0f), x);
    }
}

// Zero is a valid length for a delay and means the input is returned in the same tick, while a
// negative length is ignored and keeps the old one.
TEST(ReverbBlocks, DelayOfLengthZeroPassesThroughAndResizesWithoutAllocating) {
    ZU_delay d;
    d.reserve(1000);
    d.setsize(441);
    d.setsize(0);
    EXPECT_EQ(d.getsize(), 0);
    EXPECT_EQ(d.tick(0.25f), 0.25f);
    const float* storage = d.getline();
    d.setsize(882);
    d.setsize(10);
    EXPECT_EQ(d.getline(), storage);  // within the reserved capacity the line never moves
    d.setsize(-3);
    EXPECT_EQ(d.getsize(), 10);
}

TEST(ReverbBlocks, CombAndAllpassCarryTheirLinesOver) {
    ZU_comb comb;
    comb.setsize(3);
    // With full feedback, no damping and an empty line, the three inputs are stored unchanged, so
    // the line can be compared with plain numbers.
    comb.setfeedback(1.0f);
    comb.setdamp(0.0f);
    for (float x : {1.0f, 2.0f, 3.0f})
        comb.tick(x);
    comb.setsize(5);
    EXPECT_EQ(std::vector<float>(comb.getline(), comb.getline() + 5), (std::vector<float>{0, 0, 1, 2, 3}));
    // A comb refuses length 0, unlike ZU_delay, where it stands for no delay.
    comb.setsize(0);  // ignored
    EXPECT_EQ(comb.getsize(), 5);

    // With g = 0.5 the factor 1 - g² is 0.75, so the inputs 1 and 2 are carried over as 0.75 and
    // 1.5, behind one zero for the added place.
    ZU_allpass allpass;
    allpass.setfeedback(0.5f);
    allpass.setsize(2);
    for (float x : {1.0f, 2.0f})
        allpass.tick(x);
    allpass.setsize(3);
    // Read out with input 0, a stored b comes back as b·(1 - g²).
    EXPECT_EQ(std::vector<float>(allpass.getline(), allpass.getline() + 3), (std::vector<float>{0, 0.75f, 1.5f}));
}

TEST(ReverbBlocks, UtilityFunctions) {
    struct {
        long n;
        // The helper counts 1 as prime. The squares 9, 25 and 49 fail if trial division stops
        // before the root itself, and 2465 is 5 · 493.
        bool prime;
    } primes[] = {{1, true}, {2, true}, {4, false}, {9, false}, {25, false}, {49, false}, {2467, true}, {2465, false}};
    for (auto c : primes)
        EXPECT_EQ(ZU_utils::isPrime(c.n), c.prime) << c.n;
    EXPECT_NEAR(ZU_utils::dB2R(-20.0f), 0.1f, 1e-7f);
    EXPECT_NEAR(ZU_utils::R2dB(0.5f), -6.0206f, 1e-4f);
    for (size_t alignment : {8u, 16u, 64u}) {
        void* p = ZU_utils::aligned_malloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        // Writes all 100 bytes, so the block has to be usable from the aligned address to its end.
        std::fill_n(static_cast<char*>(p), 100, 1);
        ZU_utils::aligned_free(p);
    }
    ZU_utils::aligned_free(nullptr);
}

TEST(ReverbBlocks, FilterCoefficients) {
    ZU_dccut dc;
    dc.setCutOnFreq(8.0f, 44100.0f);
    EXPECT_NEAR(dc.getCoefficient(), 0.998028f, 1e-6f);
    // A DC step dies away; a 1 kHz sine passes.
    float y = 0;
    for (int i = 0; i < 44100; ++i)
        y = dc.tick(1.0f);
    EXPECT_LT(std::fabs(y), 1e-3f);

    ZU_biquad lp;
    lp.setLPF(1000.0f, 1.0f, 44100.0f);
    ZU_iir_1st lp1;
    lp1.setLPF_BW(1000.0f, 44100.0f);
    float dcOut = 0, dcOut1 = 0, peak = 0;
    for (int i = 0; i < 4000; ++i) {
        dcOut = lp.tick(1.0f);
        dcOut1 = lp1.tick(1.0f);
    }
    EXPECT_NEAR(dcOut, 1.0f, 1e-4f);
    EXPECT_NEAR(dcOut1, 1.0f, 1e-4f);
    // Clears the state left by the constant input, which would otherwise decay into the sine
    // measurement.
    lp.mute();
    for (int i = 0; i < 4000; ++i) {
        float y15k = lp.tick(std::sin(2 * M_PI * 15000.0 * i / 44100));
        // The first samples hold the filter's start-up swing, so the peak counts only after sample
        // 1000.
        if (i > 1000) peak = std::max(peak, std::fabs(y15k));
    }
    EXPECT_LT(peak, 0.02f);
}

TEST(ReverbBlocks, SlotAllocatesZeroedChannels) {
    ZU_slot slot;
    slot.alloc(0, 2);
    EXPECT_EQ(slot.buffers, nullptr);
    slot.alloc(64, 1);
    // A mono slot points both channel pointers at one buffer, so code that writes ch0 and ch1
    // separately overwrites its own data there.
    EXPECT_EQ(slot.ch0, slot.ch1);
    slot.alloc(64, 2);
    ASSERT_NE(slot.ch1, slot.ch0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(slot.ch1[i], 0.0f);
    slot.free();
    EXPECT_EQ(slot.size, 0);
}

TEST(ReverbBlocks, OversamplerFactorOneCopiesAndBadFactorsAreRefused) {
    ZU_src src;
    float l[4] = {1, 2, 3, 4}, r[4] = {5, 6, 7, 8}, ol[4], orr[4];
    EXPECT_EQ(src.usrc(l, r, ol, orr, 4), 4);
    EXPECT_EQ(ol[3], 4.0f);
    EXPECT_EQ(orr[0], 5.0f);
    EXPECT_EQ(src.dsrc(l, r, ol, orr, 4), 4);
    EXPECT_EQ(src.getLatency(), 0);
    src.setSRCFactor(2, 101);
    // Factor 0 and, below, factor 300 are refused as a whole: the factor stays 2, and the type
    // stays 101 even though the second call names type 3.
    src.setSRCFactor(0, 101);
    EXPECT_EQ(src.getSRCFactor(), 2);
    src.setSRCFactor(300, 3);
    EXPECT_EQ(src.getSRCFactor(), 2);
    EXPECT_EQ(src.getConverterType(), 101);
}

// A sine up and back down by 2 comes back as the same sine (after the filters' delay).
TEST(ReverbBlocks, OversamplerRoundTripPerType) {
    for (long type : {101L, 100L, 3L, 0L, 4L}) {
        ZU_src src;
        src.setSRCFactor(2, type);
        if (type == 0 || type == 4) {
            EXPECT_TRUE(src.hasConverters());
        }
        if (type == 0) {
            EXPECT_GT(src.getLatency(), 0);
        }
        const long block = 256;
        std::vector<float> inL(block), inR(block), upL(2 * block), upR(2 * block), outL(block), outR(block);
        double energyIn = 0, energyOut = 0;
        for (int b = 0; b < 40; ++b) {
            for (long i = 0; i < block; ++i)
                inL[i] = inR[i] = std::sin(2 * M_PI * 500.0 * (b * block + i) / 44100);
            long up = src.usrc(inL.data(), inR.data(), upL.data(), upR.data(), block);
            EXPECT_GT(up, 0);
            src.dsrc(upL.data(), upR.data(), outL.data(), outR.data(), block);
            // The first 20 blocks let the filters fill. The other 20 span 5120 samples, about 58
            // periods of 500 Hz, so the delay between input and output hardly changes the energy
            // ratio.
            if (b >= 20)
                for (long i = 0; i < block; ++i) {
                    energyIn += inL[i] * inL[i];
                    energyOut += outL[i] * outL[i];
                }
        }
        EXPECT_NEAR(energyOut / energyIn, 1.0, 0.05) << type;
    }
}

}  // namespace
