/*
 * Plays a synthetic timecode medium through the whole decoder and compares the speed, quality and
 * position it reports with the known truth. play moves a read point over the medium, hands blocks
 * to MPVT2_ProcessBuffer and stores, for each step of 32 frames, the results beside the true
 * position at the end of that step. check skips the start-up and sums up the positions found.
 * Positions are counted in symbols of the medium, and -1 means that the step reported none. Tests
 * that pass their own handle to play keep the decoder's history between calls and must destroy the
 * handle themselves.
 */
#include "TimecodeSignal.h"
#include "base/common/ZURealtime.h"
#include "signal/timecode/CVinylDemodDecode.h"
#include "signal/timecode/MPVT2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct StepOut {
    double speed, quality, position, truth;
};

// Plays the medium from tau0 at a constant speed through a generation-4 decoder in blocks.
std::vector<StepOut> play(const tcsig::Medium& medium, double tau0, double speed, long frames, double noise = 0.0,
                          long block = 512, MPVT2Handle* given = nullptr) {
    // A handle from the caller is used with the settings it already has; otherwise play makes,
    // sets up and destroys one of its own.
    MPVT2Handle* h = given ? given : MPVT2_CreateNew(4410, 44100);
    if (!given) {
        MPVT2_SetVinylGeneration(h, 4);
        MPVT2_SetCutoffSharpness(h, 1.0);
        MPVT2_SetAbsoluteMode(h, 1);
    }
    std::mt19937 rng(99);
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    std::vector<StepOut> out;
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    double sp[512], q[512], pos[512];
    // Only whole blocks are played, so 44100 frames become 86 blocks or 44032 frames. A block must
    // be a multiple of 32, or the step times computed below would drift from the input.
    for (long start = 0; start + block <= frames; start += block) {
        for (long i = 0; i < block; ++i) {
            // A negative speed moves the read point backwards from tau0, which is how reverse play
            // is made.
            medium.sample(tau0 + speed * double(start + i), l[size_t(i)], r[size_t(i)]);
            if (noise > 0) {
                l[size_t(i)] += float(g(rng));
                r[size_t(i)] += float(g(rng));
            }
        }
        // On entry count is the room in the result arrays, 16 steps for a block of 512; on return
        // it is the number of steps written.
        int64_t count = block / 32;
        {
            ZURealtime::AudioThreadScope audio;
            MPVT2_ProcessBuffer(h, l.data(), r.data(), block, sp, q, pos, &count);
        }
        for (int64_t i = 0; i < count; ++i) {
            const double tEnd = double(start + (i + 1) * 32);
            out.push_back({sp[i], q[i], pos[i], (tau0 + speed * tEnd) / tcsig::kSymbol});
        }
    }
    if (!given) MPVT2_Destruct(h);
    return out;
}

struct Summary {
    long positions = 0;
    double worstError = 0;
};

Summary check(const std::vector<StepOut>& steps, double speed, double speedTolerance) {
    Summary s;
    // The first 40 steps, 1280 frames, are left for the decoder to lock on. After that speed and
    // quality must hold at each step, while a missing position is merely not counted.
    for (size_t i = 40; i < steps.size(); ++i) {
        EXPECT_NEAR(steps[i].speed, speed, speedTolerance) << "step " << i;
        EXPECT_GT(steps[i].quality, 0.9) << "step " << i;
        if (steps[i].position >= 0) {
            ++s.positions;
            s.worstError = std::max(s.worstError, std::fabs(steps[i].position - steps[i].truth));
        }
    }
    return s;
}

TEST(TimecodeDecoder, DecodesSpeedDirectionAndPosition) {
    const tcsig::Medium medium(700);
    struct Case {
        double speed;
        double noise;
    } cases[] = {{1.0, 0.0}, {0.8, 0.0}, {1.3, 0.0}, {-1.0, 0.0}, {-0.7, 0.0}, {1.0, 0.02}};
    for (const auto& c : cases) {
        // Reverse play starts near the far end, since two seconds at full speed cross about 172
        // symbols and must stay on the medium.
        const double tau0 = c.speed > 0 ? 100 * 512.0 : 600 * 512.0;
        const auto steps = play(medium, tau0, c.speed, 44100 * 2, c.noise);
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " noise " << c.noise);
        const Summary s = check(steps, c.speed, 0.03 * std::fabs(c.speed) + 0.01);
        // A position is reported in the step that completes a symbol (512 frames of medium).
        const double symbols = double(steps.size() - 40) * 32 * std::fabs(c.speed) / tcsig::kSymbol;
        // At speed 1.0 there are 2752 steps, so 2712 count here, or 169.5 symbols; more than 101
        // of them must give a position.
        EXPECT_GT(double(s.positions), 0.6 * symbols);
        EXPECT_LT(s.worstError, 1.5);
    }
}

TEST(TimecodeDecoder, ReversalRestartsDecodingAfterThreeCycles) {
    const tcsig::Medium medium(400);
    MPVT2Handle* h = MPVT2_CreateNew(4410, 44100);
    MPVT2_SetVinylGeneration(h, 4);
    const double tau0 = 150 * 512.0;
    play(medium, tau0, 1.0, 44100, 0.0, 512, h);
    // The same handle goes on, so the decoder meets the change of direction with its forward
    // history still in place.
    const auto back = play(medium, tau0 + 44100, -1.0, 44100, 0.0, 512, h);
    // The size of the list stands for "none found", which the ASSERT_LT below turns into a failure
    // before the index is used.
    size_t first = back.size();
    for (size_t i = 0; i < back.size() && first == back.size(); ++i)
        if (back[i].position >= 0) first = i;
    // The reversal counts as the first cycle in the new direction; two more timing cycles of
    // 512 frames (16 steps each) pass before the first reverse position.
    EXPECT_GE(first, 2u * 16u);
    ASSERT_LT(first, back.size());
    for (size_t i = first; i < back.size(); ++i) {
        if (back[i].position >= 0) {
            ASSERT_NEAR(back[i].position, back[i].truth, 1.5) << i;
        }
    }
    MPVT2_Destruct(h);
}

// The decoded positions of a fixed input, as first recorded (steps of 32 frames).
TEST(TimecodeDecoder, GoldenPositionsOfAFixedInput) {
    const tcsig::Medium medium(200);
    const auto steps = play(medium, 20 * 512.0, 1.0, 16384, 0.01);
    std::vector<std::pair<size_t, double>> got;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].position >= 0) got.emplace_back(i, steps[i].position);
    // Steps are 16 apart when successive symbols each give a position; a gap of 32, as from 54 to
    // 86, skips one. Step 54 ends at frame 55 · 32 = 1760, where the truth is (10240 + 1760) / 512
    // = 23.44, against the recorded 23.25.
    const std::vector<std::pair<size_t, double>> golden = {
        {54, 23.250000},  {86, 25.250000},  {102, 26.250000}, {118, 27.500000}, {134, 28.125000}, {150, 29.000000},
        {166, 29.875000}, {198, 32.375000}, {230, 33.875000}, {246, 35.250000}, {262, 36.125000}, {310, 39.375000},
        {326, 40.500000}, {342, 41.500000}, {358, 42.000000}, {374, 43.125000}, {390, 44.000000}, {422, 46.000000},
        {470, 49.125000}, {486, 50.125000}, {502, 51.125000},
    };
    ASSERT_EQ(got.size(), golden.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, golden[i].first);
        EXPECT_NEAR(got[i].second, golden[i].second, 1e-6);
    }
}

TEST(TimecodeDecoder, OddParityWordsAreNeverAccepted) {
    // The flag is the only change to the medium besides its length, so the missing positions come
    // from its words and not from a lost carrier.
    const tcsig::Medium medium(400, true);
    const auto steps = play(medium, 100 * 512.0, 1.0, 44100);
    for (const auto& s : steps)
        ASSERT_EQ(s.position, -1.0);
}

TEST(TimecodeDecoder, AbsoluteModeOffGivesNoPositions) {
    const tcsig::Medium medium(300);
    MPVT2Handle* h = MPVT2_CreateNew(4410, 44100);
    MPVT2_SetVinylGeneration(h, 4);
    MPVT2_SetAbsoluteMode(h, 2);  // lowest bit 0
    const auto steps = play(medium, 50 * 512.0, 1.0, 44100, 0.0, 512, h);
    ASSERT_FALSE(steps.empty());
    // Speed must still be tracked with positions switched off.
    for (size_t i = 40; i < steps.size(); ++i) {
        ASSERT_EQ(steps[i].position, -1.0);
        ASSERT_NEAR(steps[i].speed, 1.0, 0.03);
    }
    MPVT2_Destruct(h);
}

TEST(TimecodeDecoder, GenerationSettingsAndFlags) {
    MPVT2Handle* h = MPVT2_CreateNew(4410, 44100);
    MPVT2_SetVinylGeneration(h, 4);
    // The pointer is fetched once and read again after later changes of generation, so the test
    // relies on the demodulator being reconfigured in place.
    const CVinylDemodDecode* d = MPVT2_GetDemodulator(h);
    EXPECT_TRUE(d->IsBitReversed());
    EXPECT_EQ(d->GetNumSpecialBins(), 11);
    // Generations outside 0 to 9 are ignored: 4 and its settings stay.
    MPVT2_SetVinylGeneration(h, 10);
    MPVT2_SetVinylGeneration(h, -1);
    EXPECT_EQ(MPVT2_GetVinylGeneration(h), 4);
    EXPECT_TRUE(d->IsBitReversed());

    MPVT2_SetVinylGeneration(h, 5);
    EXPECT_TRUE(d->IsFixedAmplitude());
    EXPECT_DOUBLE_EQ(d->GetMinResampRatio(), 0.4);
    MPVT2_SetVinylGeneration(h, 9);
    EXPECT_TRUE(d->IsFixedAmplitude());  // kept from generation 5
    MPVT2_Destruct(h);

    h = MPVT2_CreateNew(4410, 44100);
    MPVT2_SetVinylGeneration(h, 9);
    // On a fresh handle generation 9 leaves the flag off, which shows that the true value seen
    // earlier was left over from generation 5.
    EXPECT_FALSE(MPVT2_GetDemodulator(h)->IsFixedAmplitude());
    for (int g = 0; g <= 9; ++g) {
        MPVT2_SetVinylGeneration(h, g);
        EXPECT_TRUE(MPVT2_GetDemodulator(h)->HasDecoder()) << g;
    }

    // Generation 6: fixed speed, one value per 32 frames, even for a single step.
    MPVT2_SetVinylGeneration(h, 6);
    EXPECT_TRUE(MPVT2_IsFixedSpeed(h));
    std::vector<float> l(32, 0.1f), r(32, -0.1f);
    double sp[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0}, pos[4] = {0, 0, 0, 0};
    // There is room for one step, so the second entry has to keep its 0. The input is constant and
    // has no carrier, yet speed and quality are both 1.
    int64_t count = 1;
    {
        ZURealtime::AudioThreadScope audio;
        MPVT2_ProcessBuffer(h, l.data(), r.data(), 32, sp, q, pos, &count);
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sp[0], 1.0);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(pos[0], -1.0);
    EXPECT_EQ(sp[1], 0.0);

    // Capacity 0 writes nothing.
    count = 0;
    // The 7 would be overwritten if a result were stored despite the capacity of 0.
    sp[0] = 7;
    MPVT2_ProcessBuffer(h, l.data(), r.data(), 16, sp, q, pos, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sp[0], 7.0);
    MPVT2_Destruct(h);
}

// A block longer than the handle holds is cut to what it holds instead of overrunning.
TEST(TimecodeDecoder, OversizedBlockIsCutNotOverrun) {
    const tcsig::Medium medium(100);
    MPVT2Handle* h = MPVT2_CreateNew(1024, 44100);
    MPVT2_SetVinylGeneration(h, 4);
    const long n = 12000;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        medium.sample(double(i), l[size_t(i)], r[size_t(i)]);
    std::vector<double> sp(1000, -5), q(1000, -5), pos(1000, -5);
    // Room for 1000 steps is more than the 375 that 12000 frames would need, so the limit met here
    // is the handle's own: 2048 frames, or 64 steps.
    int64_t count = 1000;
    {
        ZURealtime::AudioThreadScope audio;
        MPVT2_ProcessBuffer(h, l.data(), r.data(), n, sp.data(), q.data(), pos.data(), &count);
    }
    EXPECT_EQ(count, 2048 / 32);
    // The entry after the last result still has its fill value, so nothing was written past the
    // count.
    EXPECT_EQ(sp[size_t(count)], -5.0);
    MPVT2_Destruct(h);
}

}  // namespace
