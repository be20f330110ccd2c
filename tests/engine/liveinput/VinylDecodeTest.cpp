#include "base/common/ZURealtime.h"
#include "engine/liveinput/CVinylDecode.h"
#include "engine/liveinput/VinylSignal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vinylsig::Medium;

struct Played {
    std::vector<double> speeds;
    std::vector<int> positions;  // every new (position, previous) pair's position, in order
};

Played play(CVinylDecode& d, const Medium& m, double tau, double speed, int blocks, int block = 1024,
            double noise = 0.0) {
    std::mt19937 rng(7);
    std::vector<float> buf(2 * size_t(block));
    Played run;
    int lastPos = d.position(), lastPrev = d.previousPosition();
    for (int b = 0; b < blocks; b++) {
        tau = vinylsig::fill(m, tau, speed, buf.data(), block, noise, &rng);
        double speed;
        {
            ZURealtime::AudioThreadScope audio;
            speed = d.process(buf.data(), block);
        }
        run.speeds.push_back(speed);
        if (d.position() != lastPos || d.previousPosition() != lastPrev) run.positions.push_back(d.position());
        lastPos = d.position();
        lastPrev = d.previousPosition();
    }
    return run;
}

// Frame numbers a run of the medium must read, in order, give or take the partial ones at the ends.
void expectConsecutive(const std::vector<int>& positions, int step, const char* what) {
    ASSERT_GE(positions.size(), 5u) << what;
    for (size_t i = 1; i < positions.size(); i++)
        EXPECT_EQ(positions[i], positions[i - 1] + step) << what << " at " << i;
}

TEST(VinylDecode, SpeedDirectionAndPositionAgainstTruth) {
    struct Case {
        double speed;
        const char* what;
    } cases[] = {{1.0, "nominal"}, {2.0, "double"}, {0.8, "slow"}, {-1.0, "reverse"}, {-0.8, "slow reverse"}};
    for (const auto& c : cases) {
        CVinylDecode d;
        const Medium m;
        const double tau0 = Medium::frameStart(80);
        // Blocks shorter than a frame, so that every frame read is seen.
        const Played run = play(d, m, tau0, c.speed, 120, 200);
        for (size_t i = 1; i < run.speeds.size(); i++)
            EXPECT_NEAR(run.speeds[i], c.speed, 0.02 * std::fabs(c.speed)) << c.what << " block " << i;
        expectConsecutive(run.positions, c.speed > 0 ? 1 : -1, c.what);
        // A frame is read once all of it has passed: the last one lies just behind the medium's end.
        const double end = (tau0 + c.speed * 120 * 200) / vinylsig::kFrameLength;
        EXPECT_NEAR(run.positions.back(), end, 2.5) << c.what;
        EXPECT_EQ(d.forward(), c.speed > 0) << c.what;
    }
}

TEST(VinylDecode, FirstFrameReadIsBitOneAfterPartialFrame) {
    // Playing from inside frame 0 loses its first half-wave, so frame 1 (bit 0 set, parity 1) comes first.
    CVinylDecode d;
    const Medium m;
    const Played run = play(d, m, Medium::frameStart(0), 1.0, 3, 441);
    ASSERT_FALSE(run.positions.empty());
    EXPECT_EQ(run.positions.front(), 1);
}

TEST(VinylDecode, FrameWaitsForAllItsHalfWaves) {
    CVinylDecode d;
    const Medium m;
    std::vector<float> buf(2 * 4410);
    // From just before frame 5's sync to the middle of its bits: no position yet.
    double tau = Medium::frameStart(5) - 30.0;
    const int part = 300;
    tau = vinylsig::fill(m, tau, 1.0, buf.data(), part);
    d.process(buf.data(), part);
    EXPECT_EQ(d.position(), -1);
    vinylsig::fill(m, tau, 1.0, buf.data(), 300);
    d.process(buf.data(), 300);
    EXPECT_EQ(d.position(), 5);
}

TEST(VinylDecode, BadParityGivesMinusOneAndNoiseIsTolerated) {
    CVinylDecode d;
    Medium m;
    m.badParity = {45};
    const Played run = play(d, m, Medium::frameStart(40), 1.0, 100, 200, 0.003);
    bool sawInvalid = false;
    for (size_t i = 0; i < run.positions.size(); i++) {
        if (run.positions[i] == -1) {
            sawInvalid = true;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(run.positions[i - 1], 44);
        } else {
            EXPECT_GE(run.positions[i], 41);
            EXPECT_LE(run.positions[i], 86);
        }
    }
    EXPECT_TRUE(sawInvalid);
    for (size_t i = 1; i < run.speeds.size(); i++)
        EXPECT_NEAR(run.speeds[i], 1.0, 0.05) << i;
}

TEST(VinylDecode, SilenceHalvesSpeedAndIrregularBlocksGiveZero) {
    CVinylDecode d;
    const Medium m;
    play(d, m, Medium::frameStart(10), 1.0, 4);
    std::vector<float> buf(2 * 1024, 0.0f);
    EXPECT_DOUBLE_EQ(d.process(buf.data(), 1024), 0.5);
    EXPECT_DOUBLE_EQ(d.process(buf.data(), 1024), 0.25);
    EXPECT_DOUBLE_EQ(d.process(buf.data(), 0), 0.125);
    // Below -36 dB counts as silence as well.
    for (int i = 0; i < 1024; i++)
        buf[2 * i] = buf[2 * i + 1] = (i % 28 < 14 ? 0.005f : -0.005f);
    EXPECT_DOUBLE_EQ(d.process(buf.data(), 1024), 0.0625);

    // Crossings with wildly uneven spacing: no speed for this block.
    CVinylDecode e;
    play(e, m, Medium::frameStart(10), 1.0, 2);
    for (int i = 0; i < 1024; i++) {
        const int gap = (i / 200) % 2 ? 3 : 40;
        buf[2 * i] = buf[2 * i + 1] = (i / gap) % 2 ? 0.4f : -0.4f;
    }
    EXPECT_EQ(e.process(buf.data(), 1024), 0.0);
}

TEST(VinylDecode, CrossCorrelationLagBeyondBlockIsZero) {
    float frames[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_DOUBLE_EQ(LeftRightCrossCorrelation(frames, 3, 3), 0.0);
    EXPECT_DOUBLE_EQ(LeftRightCrossCorrelation(frames, 3, 1), 1.0 * 4 + 3.0 * 6);
}

}  // namespace
