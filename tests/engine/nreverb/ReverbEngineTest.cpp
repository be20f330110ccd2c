/*
 * Tests ZU_nrev as a whole, from the line lengths its setters produce to the sound of its tail.
 * Setting the sample rate sizes the combs and allpasses, and without it processreplace leaves the
 * buffers as they are. Most sound tests send in one impulse, process in place in blocks of 441
 * frames, and look at how the output fades. Room size sets the comb feedback, and the sign of the
 * pre-delay decides whether the wet or the dry path waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "RealtimeGuard.h"
#include "base/common/ZURealtime.h"
#include "engine/nrev/ZU_nrev.h"

namespace {

// Gives the tests an engine ready to run: oversampling factor 1, lines sized for the rate, and the
// work buffer grown to 4410 frames in advance, so blocks of 441 frames fit without growing it.
struct Engine {
    ZU_nrev rev;
    explicit Engine(float fs = 44100.0f) {
        rev.setOSFactor(1, 101);
        rev.setSampleRate(fs);
        rev.growWave(4410);
    }
};

TEST(ReverbEngine, LineLengthsAt44100) {
    Engine e;
    // Prime mode rounds each length up to a prime. The first comb works out at 2464 frames and
    // becomes 2467; the right side adds 22 before rounding, so 2486 becomes 2503.
    const long combsL[] = {2467, 2753, 3217, 3533, 3877, 4127};
    const long combsR[] = {2503, 2777, 3251, 3557, 3907, 4153};
    const long allpassL[] = {599, 197, 67, 101, 97, 73, 67, 53, 37};
    const long allpassR[] = {619, 223, 89, 127, 113, 97, 89, 71, 59};
    for (int i = 0; i < ZU_nrev::kCombs; ++i) {
        EXPECT_EQ(e.rev.comb(0, i).getsize(), combsL[i]) << i;
        EXPECT_EQ(e.rev.comb(1, i).getsize(), combsR[i]) << i;
    }
    for (int i = 0; i < ZU_nrev::kAllpasses; ++i) {
        EXPECT_EQ(e.rev.allpass(0, i).getsize(), allpassL[i]) << i;
        EXPECT_EQ(e.rev.allpass(1, i).getsize(), allpassR[i]) << i;
    }
    EXPECT_NEAR(e.rev.dcCut(0).getCoefficient(), 0.998028f, 1e-6f);
}

TEST(ReverbEngine, PrimeModeOffUsesTheTruncatedProducts) {
    ZU_nrev rev;
    // Set before the sample rate, because that call sizes the lines.
    rev.setPrimeMode(false);
    rev.setSampleRate(44100.0f);
    float k = 44100.0f / 25641.0f;
    for (int i = 0; i < ZU_nrev::kCombs; ++i) {
        long left = static_cast<long>(ZU_nrev::combCo[i] * k);
        EXPECT_EQ(rev.comb(0, i).getsize(), left);
        EXPECT_EQ(rev.comb(1, i).getsize(), left + 22);
    }
}

TEST(ReverbEngine, RoomSizeSetsTheCombDecay) {
    Engine e;
    e.rev.setroomsize(2.05f);
    // The feedback makes the comb fall 60 dB in the room size taken as seconds. 2.05 s is 90405
    // frames, and one pass through 2467 of them leaves 10^(-3 · 2467 / 90405), about 0.828.
    EXPECT_NEAR(e.rev.comb(0, 0).getfeedback(), std::pow(10.0, -3.0 * 2467 / 90405), 1e-5);
    EXPECT_NEAR(e.rev.comb(0, 0).getfeedback(), 0.8282, 1e-4);
    // Room size 0 would divide by zero in that formula, so it must give feedback 0, a single echo
    // from each comb.
    e.rev.setroomsize(0.0f);
    for (int i = 0; i < ZU_nrev::kCombs; ++i)
        EXPECT_EQ(e.rev.comb(1, i).getfeedback(), 0.0f);
}

TEST(ReverbEngine, PreDelayPicksTheWetOrTheDryLines) {
    Engine e;
    e.rev.setPreDelay(10.0f);
    EXPECT_EQ(e.rev.wetDelay(0).getsize(), 441);
    EXPECT_EQ(e.rev.wetDelay(1).getsize(), 441);
    EXPECT_EQ(e.rev.dryDelay(0).getsize(), 0);
    EXPECT_EQ(e.rev.getInitialDelay(), 441);
    // A negative delay holds the dry signal back instead and empties the wet line. Both are set
    // from one signed number of frames, so -100 reads back as about -2.27 ms.
    e.rev.setInitialDelay(-100);
    EXPECT_EQ(e.rev.dryDelay(1).getsize(), 100);
    EXPECT_EQ(e.rev.wetDelay(0).getsize(), 0);
    EXPECT_NEAR(e.rev.getPreDelay(), -100 * 1000.0f / 44100, 1e-4);
}

TEST(ReverbEngine, LevelsAndWidth) {
    ZU_nrev rev;
    // setwet and setdry take decibels, while the variants ending in r take the linear ratio: -20
    // dB is 0.1, and 0.5 is about -6.02 dB.
    rev.setwet(-20.0f);
    EXPECT_NEAR(rev.getwetr(), 0.1f, 1e-6f);
    rev.setdryr(0.5f);
    EXPECT_NEAR(rev.getdry(), -6.0206f, 1e-3f);
    rev.setwetr(0.0f);  // no level to show for silence; nothing reads it
    EXPECT_EQ(rev.getwetr(), 0.0f);
}

// Feeds one impulse, returns the left output for `seconds`.
std::vector<float> impulseResponse(ZU_nrev& rev, double seconds) {
    const long block = 441;
    // Rounds down to whole blocks, so 4 s is 400 blocks, or 176400 frames.
    long blocks = static_cast<long>(seconds * 44100 / block);
    std::vector<float> out;
    std::vector<float> l(block), r(block);
    for (long b = 0; b < blocks; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        if (b == 0) l[0] = r[0] = 1.0f;
        // The same buffers serve as input and output, so they must be cleared again before each
        // block, or the output would be fed back in.
        rev.processreplace(l.data(), r.data(), l.data(), r.data(), block);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

// Time in seconds until the output's 50 ms energy falls 40 dB below its loudest window.
double decayTime(const std::vector<float>& x) {
    const size_t window = 2205;
    std::vector<double> energy;
    for (size_t i = 0; i + window <= x.size(); i += window) {
        double e = 0;
        for (size_t j = i; j < i + window; ++j)
            e += double(x[j]) * x[j];
        energy.push_back(e);
    }
    size_t peak = std::max_element(energy.begin(), energy.end()) - energy.begin();
    // The search starts at the loudest window, so the quiet time before the reverb builds up
    // doesn't count as decay. An energy ratio of 1e-4 is 40 dB.
    for (size_t i = peak; i < energy.size(); ++i)
        if (energy[i] < energy[peak] * 1e-4) return double(i * window) / 44100;
    // A huge value stands for a tail that didn't fall far enough within the recording, so
    // comparisons with it fail.
    return 1e9;
}

TEST(ReverbEngine, ImpulseDecayFollowsTheRoomSize) {
    double times[2] = {};
    const float rooms[2] = {1.0f, 2.0f};
    for (int i = 0; i < 2; ++i) {
        Engine e;
        // Turns the direct impulse down to almost nothing, since it would otherwise be the loudest
        // window and the decay would be measured from it.
        e.rev.setdry(-200.0f);
        e.rev.setroomsize(rooms[i]);
        times[i] = decayTime(impulseResponse(e.rev, 4.0));
    }
    // 40 dB of a 60 dB decay: about two thirds of the room size.
    EXPECT_NEAR(times[0], 2.0 / 3, 0.2);
    EXPECT_NEAR(times[1] / times[0], 2.0, 0.4);
}

// The tail ends in exact zeros, not in a denormal hiss.
TEST(ReverbEngine, SilenceAfterTheTailIsExactlyZero) {
    Engine e;
    e.rev.setroomsize(0.3f);
    std::vector<float> out = impulseResponse(e.rev, 10.0);
    // Shows that the engine did sound, so the zeros checked below aren't those of a silent engine.
    EXPECT_NE(out[5000], 0.0f);
    // Covers the last of the ten seconds. At 60 dB per 0.3 s the tail is by then far below the
    // smallest float.
    for (size_t j = out.size() - 44100; j < out.size(); ++j)
        ASSERT_EQ(out[j], 0.0f) << j;
}

// Loud noise into a long room with strong diffusion: the output settles, never diverges.
TEST(ReverbEngine, OutputStaysBoundedAtHighFeedback) {
    Engine e;
    e.rev.setroomsize(5.0f);
    e.rev.setfeedback(0.9f);
    e.rev.setdamp(0.0f);
    // A fixed seed gives the same noise on each run with the same library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> l(441), r(441);
    float peaks[2] = {};
    for (int b = 0; b < 2000; ++b) {
        for (int i = 0; i < 441; ++i)
            l[i] = r[i] = noise(rng);
        e.rev.processreplace(l.data(), r.data(), l.data(), r.data(), 441);
        for (float v : l) {
            ASSERT_TRUE(std::isfinite(v));
            // The comparison serves as the index: blocks 1000 to 1499 fill peaks[0] and blocks
            // 1500 to 1999 fill peaks[1]. The first 1000 blocks, 10 s or twice the room size, only
            // build up the tail.
            if (b >= 1000) peaks[b >= 1500] = std::max(peaks[b >= 1500], std::fabs(v));
        }
    }
    EXPECT_LT(peaks[1], 1.3f * peaks[0]);
    EXPECT_LT(peaks[1], 1000.0f);
}

TEST(ReverbEngine, PreDelayChangeKeepsTheTailAndAllocatesNothingOnTheAudioThread) {
    Engine e;
    e.rev.setdry(-200.0f);
    // The longest pre-delay is set before the audio scope begins, so the later change back to 20
    // ms needs no more room than the line has already had.
    e.rev.setPreDelay(20.0f);
    std::vector<float> l(441), r(441);
    ZURealtime::AudioThreadScope audio;
    float before = 0, after = 0;
    for (int b = 0; b < 20; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        if (b == 0) l[0] = 1.0f;
        if (b == 10) e.rev.setPreDelay(1.0f);   // shrink mid-tail
        if (b == 15) e.rev.setPreDelay(20.0f);  // and grow again
        e.rev.processreplace(l.data(), r.data(), l.data(), r.data(), 441);
        // Blocks 0 to 9 add to before, and blocks 10 to 19, which contain both changes, add to
        // after.
        for (float v : l)
            (b < 10 ? before : after) += std::fabs(v);
    }
    EXPECT_GT(before, 0.0f);
    EXPECT_GT(after, 0.0f);
    EXPECT_EQ(e.rev.wetDelay(0).getsize(), 882);
}

TEST(ReverbEngine, AnUnsizedEngineLeavesTheBuffersAlone) {
    ZU_nrev rev;
    float l[4] = {1, 2, 3, 4}, r[4] = {5, 6, 7, 8};
    rev.processreplace(l, r, l, r, 4);
    EXPECT_EQ(l[3], 4.0f);
    EXPECT_EQ(r[0], 5.0f);
}

TEST(ReverbEngine, MuteSilencesTheTail) {
    Engine e;
    impulseResponse(e.rev, 0.1);
    e.rev.mute();
    std::vector<float> l(441, 0.0f), r(441, 0.0f);
    e.rev.processreplace(l.data(), r.data(), l.data(), r.data(), 441);
    for (float v : l)
        EXPECT_EQ(v, 0.0f);
}

TEST(ReverbEngine, RearOutputsAndOversampling) {
    ZU_nrev rev;
    rev.setOSFactor(2, 101);
    rev.setSampleRate(44100.0f);
    EXPECT_EQ(rev.comb(0, 0).getsize(), 4931);  // twice the rate: first prime at or above 4929
    // No growWave call comes first here, so processing has to provide the work buffer itself: 441
    // frames at factor 2 need the 882 checked at the end.
    std::vector<float> l(441), r(441), rl(441), rr(441);
    float rear = 0;
    for (int b = 0; b < 10; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        if (b == 0) l[0] = r[0] = 1.0f;
        rev.processreplace(l.data(), r.data(), l.data(), r.data(), rl.data(), rr.data(), 441);
        for (float v : rl)
            rear += std::fabs(v);
    }
    EXPECT_GT(rear, 0.0f);
    EXPECT_EQ(rev.getWaveSize(), 882);
}

}  // namespace
