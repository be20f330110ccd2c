/*
 * Checks the free functions of DSPHelpers: vector scaling, aligned memory, sample format and byte
 * order conversion, window functions, tempo and correlation primitives, a resonator and rate
 * conversion. Results are compared with values worked out by hand or with a second, plain form of
 * the same formula. Many cases sit at the edges, such as empty ranges, a null pointer, zero rates
 * or silence, where the functions must return a defined result.
 */
#include "base/common/ZURealtime.h"
#include "signal/dspcore/DSPHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

TEST(DSPHelpers, VectorHelpersGiveTheSameResultsWithAndWithoutDetection) {
    ACC_DetectCPU();
    ACC_DetectCPU();  // a second call changes nothing
    EXPECT_TRUE(ACC_IsEnabled());
    std::vector<float> v = {1, -2, 3, 0.5f}, w = {2, 2, -1, 4};
    multiply_float_vector(v.data(), 2.0f, 4);
    EXPECT_EQ(v, (std::vector<float>{2, -4, 6, 1}));
    multiply_float_vector(v.data(), w.data(), 4);
    EXPECT_EQ(v, (std::vector<float>{4, -8, -6, 4}));
    // The divisor is the largest signed value, here 4, and not the largest magnitude, 8. So -8
    // becomes -2 and lies outside the target of 1.
    normalize_float_vector(v.data(), 4, 1.0f);
    EXPECT_EQ(v, (std::vector<float>{1, -2, -1.5f, 1}));

    std::vector<float> zeros(8, 0.0f), negatives = {-1.0f, -0.5f};
    normalize_float_vector(zeros.data(), 8, 1.0f);
    EXPECT_EQ(zeros, std::vector<float>(8, 0.0f));
    // With no positive value to divide by, the floor of 0.01 steps in: 0.5 / 0.01 = 50, and -1
    // becomes -50.
    normalize_float_vector(negatives.data(), 2, 0.5f);  // the largest counts as 0.01
    EXPECT_FLOAT_EQ(negatives[0], -50.0f);
}

TEST(DSPHelpers, AlignedMemory) {
    // Sizes 1 and 17 are not multiples of 16, yet the start address must be. The flag asks for
    // zeroed memory, and memory from malloc_a goes back through free_a.
    for (unsigned long size : {1ul, 17ul, 4096ul}) {
        auto* p = static_cast<unsigned char*>(malloc_a(size, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (unsigned long i = 0; i < size; i++)
            ASSERT_EQ(p[i], 0);
        free_a(p);
    }
}

TEST(DSPHelpers, SampleFormats) {
    // The bytes run from lowest to highest, and the top bit of the third is the sign. 0xffffff is
    // -1, 0x800000 is -8388608 and so exactly -1.0, and the largest positive value stays one step
    // below 1.0.
    EXPECT_FLOAT_EQ(Int24ToFloat({{0xff, 0xff, 0xff}}), -1.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(Int24ToFloat({{0x00, 0x00, 0x80}}), -1.0f);
    EXPECT_FLOAT_EQ(Int24ToFloat({{0xff, 0xff, 0x7f}}), 8388607.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(Int24ToFloat({{0x00, 0x00, 0x40}}), 0.5f);

    myInt24 s{{1, 2, 3}};
    ReverseEndian(s);
    EXPECT_EQ(s.b[0], 3);
    EXPECT_EQ(s.b[2], 1);
    short sh = 0x0102;
    ReverseEndian(sh);
    EXPECT_EQ(sh, 0x0201);
    unsigned u = 0x01020304u;
    ReverseEndian(u);
    EXPECT_EQ(u, 0x04030201u);
    // The set sign bit must move like any other bit. A right shift that copies the sign would fill
    // the upper bytes with ones instead of giving 0x01000080.
    int i = static_cast<int>(0x80000001u);
    ReverseEndian(i);
    EXPECT_EQ(static_cast<unsigned>(i), 0x01000080u);

    struct Case {
        int bits, count;
        // The count is in samples, not bytes: one 32-bit sample reverses the first four bytes and
        // leaves 5 and 6 alone. Single-byte samples have no byte order, so 8 bits change nothing.
        std::vector<unsigned char> after;
    } cases[] = {{16, 3, {2, 1, 4, 3, 6, 5}},
                 {24, 2, {3, 2, 1, 6, 5, 4}},
                 {32, 1, {4, 3, 2, 1, 5, 6}},
                 {8, 6, {1, 2, 3, 4, 5, 6}}};
    for (const Case& c : cases) {
        std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6};
        ReverseEndianInplace(reinterpret_cast<char*>(data.data()), c.count, c.bits);
        EXPECT_EQ(data, c.after) << c.bits;
    }
}

TEST(DSPHelpers, Ieee80RoundTripsAndMatchesTheAiffBytes) {
    unsigned char bytes[10];
    double_to_ieee_80(44100.0, bytes);
    // 44100 is 0xAC44, whose top bit is worth 2^15. The exponent field is therefore 16383 + 15 =
    // 0x400E, and the mantissa starts with AC 44 because this format stores its leading 1.
    const unsigned char expected[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(bytes[i], expected[i]) << i;
    // The 64-bit mantissa has room for all 53 bits of a double, so the round trip loses nothing.
    // The list also covers a sign, fractions and a very large exponent.
    for (double v : {0.0, 1.0, 44100.0, 48000.0, 96000.0, 11025.0, 22050.5, -3.25, 0.001, 1e300, 8000.0}) {
        double_to_ieee_80(v, bytes);
        EXPECT_DOUBLE_EQ(ieee_80_to_double(bytes), v) << v;
    }
    double_to_ieee_80(0.0, bytes);
    for (unsigned char b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(DSPHelpers, WindowFunctions) {
    std::vector<float> data(5, 1.0f);
    DoWindowFunc(kWindowTriangle, 5, data.data());
    EXPECT_EQ(data, (std::vector<float>{0, 0.5f, 1, 0.5f, 1}));

    const int n = 16;
    struct Case {
        TWindowFunctions kind;
        double (*expected)(int i);
    } cases[] = {
        {kWindowHamming, [](int i) { return 0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1)); }},
        {kWindowHann, [](int i) { return 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)); }},
        {kWindowBlackman,
         [](int i) { return 0.42 - 0.5 * std::cos(2 * M_PI * i / n) + 0.08 * std::cos(4 * M_PI * i / n); }},
    };
    for (const Case& c : cases) {
        // Starting from 2 and expecting twice the window shows that the function multiplies the
        // data in place and does not overwrite it with the window.
        std::vector<float> w(n, 2.0f);
        DoWindowFunc(c.kind, n, w.data());
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(w[i], 2 * c.expected(i), 1e-6) << c.kind << " " << i;
    }
    // Symmetric forms end at the edges; the periodic Blackman does not reach the last sample's zero.
    std::vector<float> hann(n, 1.0f);
    DoWindowFunc(kWindowHann, n, hann.data());
    EXPECT_NEAR(hann[n - 1], 0.0f, 1e-6);

    std::vector<float> one = {3.0f}, untouched = {1, 2, 3};
    DoWindowFunc(kWindowHamming, 1, one.data());  // no division by zero
    EXPECT_EQ(one[0], 3.0f);
    // Kind 7 selects no window, so the data must come back unchanged.
    DoWindowFunc(static_cast<TWindowFunctions>(7), 3, untouched.data());
    EXPECT_EQ(untouched, (std::vector<float>{1, 2, 3}));
}

TEST(DSPHelpers, TempoAndAnalysisPrimitives) {
    // One beat at 120 BPM lasts 60 / 120 = 0.5 seconds, which is 22050 samples at 44100 Hz.
    EXPECT_FLOAT_EQ(BPMToBeatSize(120, 44100), 22050);
    EXPECT_FLOAT_EQ(BeatSizeToBPM(22050, 44100), 120);

    std::vector<float> v = {1, 7, 60, 7, 3, 50, 2};
    float value;
    int index;
    FindMaxElement(v.data(), 0, 7, value, index);
    EXPECT_EQ(value, 7);  // 60 and 50 are skipped, the first 7 wins
    EXPECT_EQ(index, 1);
    // An empty range gives the value 0 and the start as its index, so both outputs are set even
    // when nothing was searched.
    FindMaxElement(v.data(), 4, 4, value, index);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(index, 4);

    std::vector<float> a = {1, 2, 3, 4, 5};
    // Only the first four values count: 2 + 6 + 12 = 20. A fourth product, 4 * 5, would read past
    // the given length. A length of 1, a negative lag and a null pointer give 0.
    EXPECT_DOUBLE_EQ(AutoCorrelation(a.data(), 4, 1), 1 * 2 + 2 * 3 + 3 * 4);  // n - 1 products
    EXPECT_DOUBLE_EQ(AutoCorrelation(a.data(), 1, 0), 0);
    EXPECT_DOUBLE_EQ(AutoCorrelation(a.data(), 4, -1), 0);
    EXPECT_DOUBLE_EQ(AutoCorrelation(nullptr, 4, 0), 0);
}

TEST(DSPHelpers, ResonatorFollowsItsRecurrence) {
    const int n = 8, period = 3;
    std::vector<float> in = {1, 0, 2, 0, 1, 0, 3, 1}, out(n);
    double d = std::pow(0.5, 386.0 / period);
    std::vector<double> expected(n);
    double energy = 0;
    for (int i = 0; i < n; i++) {
        // The first period samples have no earlier output to feed back, so they take the tail of
        // the input: with n = 8 and period = 3, sample 0 uses in[5]. From sample 3 on the feedback
        // is the output one period earlier.
        double f = i >= period ? expected[i - period] : in[i + n - period];
        // Rounded to float because the output array holds floats, and later samples feed on the
        // rounded value.
        expected[i] = static_cast<float>((1 - d) * in[i] + d * f);
        energy += expected[i] * expected[i];
    }
    EXPECT_NEAR(ResonateAndGetEnergy(in.data(), out.data(), n, period), energy, 1e-9);
    for (int i = 0; i < n; i++)
        EXPECT_FLOAT_EQ(out[i], static_cast<float>(expected[i]));
    EXPECT_EQ(ResonateAndGetEnergy(in.data(), out.data(), n, n + 1), 0);  // would read before the block
    EXPECT_EQ(ResonateAndGetEnergy(in.data(), out.data(), n, 0), 0);
}

TEST(DSPHelpers, RateConversion) {
    // 512 * 44100 / 48000 is 470.4, and the result is a whole number of frames.
    EXPECT_EQ(CalculateDestinationSamples(48000, 512, 44100), 470);
    EXPECT_EQ(CalculateDestinationSamples(44100, 88200, 48000), 96000);
    EXPECT_EQ(CalculateDestinationSamples(0, 512, 44100), 0);
    EXPECT_EQ(CalculateDestinationSamples(48000, -1, 44100), 0);

    // Two channels, 470 source frames to 512: the ends are exact, the middle interpolates.
    std::vector<float> source(470 * 2), out(512 * 2);
    // One channel rises while the other falls, so swapped or blended channels would show. On a
    // ramp the interpolated value equals the source position, which makes the expected value easy
    // to state.
    for (int i = 0; i < 470; i++) {
        source[2 * i] = static_cast<float>(i);
        source[2 * i + 1] = static_cast<float>(-i);
    }
    {
        ZURealtime::AudioThreadScope audio;
        ResampleFloatSamples(source.data(), 470, out.data(), 512, 2);
    }
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[511 * 2], 469.0f);
    EXPECT_EQ(out[511 * 2 + 1], -469.0f);
    // The last frame is left out: its position, 511 * 470 / 512 = 469.08, lies beyond source frame
    // 469, so it takes that frame's value.
    for (int i = 0; i < 511; i++) {
        float p = static_cast<float>(i * 470.0 / 512.0);
        ASSERT_NEAR(out[2 * i], p, 1e-3) << i;
        ASSERT_NEAR(out[2 * i + 1], -p, 1e-3) << i;
    }
    // Few source frames: the neighbour index stays on the last source frame.
    std::vector<float> two = {4, 8}, three(3);
    ResampleFloatSamples(two.data(), 2, three.data(), 3, 1);
    EXPECT_EQ(three[0], 4.0f);
    // Output frame 1 sits at 1 * 2 / 3 = 0.667, giving 4 + 0.667 * 4 = 6.667. Frame 2 sits at
    // 1.333, past the last source frame, and holds 8.
    EXPECT_NEAR(three[1], 4 + 8.0f / 3, 1e-5);
    EXPECT_EQ(three[2], 8.0f);

    std::vector<float> mono = {0, 10, 20, 30}, mout(8);
    resample_mono_floats(4, 8, 8, mono.data(), mout.data());
    // Each step moves half a source sample. The last position, 3.5, has no right-hand neighbour,
    // so 30 is repeated.
    EXPECT_EQ(mout, (std::vector<float>{0, 5, 10, 15, 20, 25, 30, 30}));
}

}  // namespace
