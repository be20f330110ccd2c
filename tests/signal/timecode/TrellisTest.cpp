/*
 * Round-trips random words through six trellis codecs, checks how a table decoder settles ties,
 * and drives a peak finder that reports once per cycle of slots. configs() pairs each codec with a
 * bound decode call, because encoding goes through the shared base class while the decode methods
 * differ in name. The round-trip test runs one loop over these pairs: encode from state 0, decode
 * the exact points, disturb the same points with noise and decode them again.
 */
#include "base/common/ZURealtime.h"
#include "signal/timecode/C16QAMTCM.h"
#include "signal/timecode/C8PSKTCM.h"
#include "signal/timecode/CBinPhaseBump.h"
#include "signal/timecode/CTable_TCM.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

using Decode = std::function<uint64_t(const double*, const double*, int, int, double*, uint64_t*)>;

// The bound decode call holds a raw pointer to the codec, so decoder has to travel with it to keep
// the object alive.
struct Config {
    const char* name;
    std::shared_ptr<CTCMBase> decoder;
    Decode decode;
    int length, tail, wordBits;
};

std::vector<Config> configs() {
    auto psk3 = std::make_shared<C8PSKTCM>(3), psk4 = std::make_shared<C8PSKTCM>(4);
    auto qam3 = std::make_shared<C16QAMTCM>(3), qam4 = std::make_shared<C16QAMTCM>(4);
    std::shared_ptr<CTable_TCM> t8 = CTable_TCM::Make8PSK16State(), t16 = CTable_TCM::Make16QAM64State();
    using namespace std::placeholders;
    return {
        {"8psk-8", psk3, std::bind(&C8PSKTCM::DecodePSKSequence, psk3.get(), _1, _2, _3, _4, _5, _6), 10, 3, 17},
        {"8psk-16", psk4, std::bind(&C8PSKTCM::DecodePSKSequence, psk4.get(), _1, _2, _3, _4, _5, _6), 11, 2, 18},
        {"16qam-8", qam3, std::bind(&C16QAMTCM::DecodeQAMSequence, qam3.get(), _1, _2, _3, _4, _5, _6), 8, 2, 20},
        {"16qam-16", qam4, std::bind(&C16QAMTCM::DecodeQAMSequence, qam4.get(), _1, _2, _3, _4, _5, _6), 8, 2, 20},
        {"table-8psk", t8, std::bind(&CTable_TCM::DecodeSequence, t8.get(), _1, _2, _3, _4, _5, _6), 11, 2, 18},
        {"table-16qam", t16, std::bind(&CTable_TCM::DecodeSequence, t16.get(), _1, _2, _3, _4, _5, _6), 8, 2, 18},
    };
}

TEST(Trellis, EncodedWordsDecodeBackWithZeroMetric) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (auto& c : configs()) {
        ASSERT_TRUE(c.decoder->GetStatus()) << c.name;
        const auto S = size_t(c.decoder->GetNumStates());
        std::vector<double> metrics(S);
        std::vector<uint64_t> survivors(S);
        for (int trial = 0; trial < 200; ++trial) {
            // Keeps the low wordBits bits: a 17-bit word lies between 0 and 131071.
            const uint64_t word = rng() & ((uint64_t(1) << c.wordBits) - 1);
            double I[16], Q[16];
            uint64_t state = 0;
            c.decoder->EncodeSequence(word, I, Q, state, c.wordBits, c.tail);
            ASSERT_EQ(state, 0u) << c.name << ": the tail terminates the trellis";
            uint64_t decoded = 0;
            {
                ZURealtime::AudioThreadScope audio;
                decoded = c.decode(I, Q, c.length, c.tail, metrics.data(), survivors.data());
            }
            ASSERT_EQ(decoded, word) << c.name;
            ASSERT_EQ(metrics[0], 0.0) << c.name;
            // The tail ends the path in state 0, so that state alone may finish with a real
            // metric; the others must hold exactly 1e20.
            for (size_t s = 1; s < S; ++s)
                ASSERT_EQ(metrics[s], 1e20) << c.name << " state " << s;

            // Small noise changes the metric but not the word.
            for (int k = 0; k < c.length; ++k) {
                I[k] += noise(rng);
                Q[k] += noise(rng);
            }
            // The buffers still hold the results of the first decode, so a decoder has to set them
            // up itself.
            ASSERT_EQ(c.decode(I, Q, c.length, c.tail, metrics.data(), survivors.data()), word) << c.name;
            ASSERT_GT(metrics[0], 0.0);
        }
    }
}

TEST(Trellis, UnsupportedStateCountAndTies) {
    // The argument is the base-2 logarithm of the state count: 5 gives 2^5 = 32, reported even
    // though the status is false.
    C8PSKTCM bad(5);
    EXPECT_FALSE(bad.GetStatus());
    EXPECT_EQ(bad.GetNumStates(), 32);
    C16QAMTCM bad2(2);
    EXPECT_FALSE(bad2.GetStatus());

    // Two states, two points equally far from every received point: every comparison ties
    // and the lowest-numbered transition keeps each state.
    const double i[2] = {1, -1}, q[2] = {0, 0};
    const uint64_t points[4] = {0, 1, 1, 0}, next[4] = {0, 1, 0, 1};
    CTable_TCM table(2, 2, 2, i, q, points, next);
    // The origin is at squared distance 1 from both points, so five symbols add up to exactly 5.0
    // on any path, and the tie rule alone decides that the word is 0.
    const double rI[5] = {0, 0, 0, 0, 0}, rQ[5] = {0, 0, 0, 0, 0};
    double metrics[2];
    uint64_t survivors[2];
    EXPECT_EQ(table.DecodeSequence(rI, rQ, 5, 1, metrics, survivors), 0u);
    EXPECT_EQ(metrics[0], 5.0);
}

TEST(BinPhaseBump, ReportsStrongestSlotPerCycle) {
    CBinPhaseBump bump(8);
    long index[2] = {-1, -1};
    double power[2] = {0, 0}, fraction[2] = {0, 0};
    const double cycle1[8] = {1, 2, 9, 3, 9, 0, 0, 0};
    for (int k = 0; k < 7; ++k)
        EXPECT_FALSE(bump.BumpBinPhase(cycle1[k], index, power, fraction));
    EXPECT_TRUE(bump.BumpBinPhase(cycle1[7], index, power, fraction));
    EXPECT_EQ(index[0], 2);  // first of equal maxima
    EXPECT_EQ(power[0], 9.0);
    // The fraction is the part of the cycle left after the peak slot: (8 - 1 - 2) / 8 = 5/8, and 0
    // for a peak in slot 7.
    EXPECT_DOUBLE_EQ(fraction[0], 5.0 / 8);
    for (int k = 0; k < 8; ++k)
        bump.BumpBinPhase(k == 7 ? 4.0 : 0.5, index, power, fraction);
    // Entry 0 holds the newest cycle; the previous result has moved to entry 1.
    EXPECT_EQ(index[0], 7);
    EXPECT_EQ(fraction[0], 0.0);
    EXPECT_EQ(index[1], 2);
    EXPECT_DOUBLE_EQ(fraction[1], 5.0 / 8);

    double slots[8];
    long fill = -1;
    bump.BumpBinPhase(3.0, index, power, fraction);
    bump.GetPowerSamps(slots, fill);
    EXPECT_EQ(fill, 1);
    EXPECT_EQ(slots[0], 3.0);
    bump.ClearState();
    bump.GetPowerSamps(slots, fill);
    EXPECT_EQ(fill, 0);
    EXPECT_EQ(slots[0], 0.0);
}

}  // namespace
