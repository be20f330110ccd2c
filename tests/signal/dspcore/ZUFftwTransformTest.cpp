/*
 * Checks a real-input FFT of power-of-two size against a directly summed transform, then its
 * inverse, its in-place route and repeated set-up. A forward call turns n samples into n/2 + 1
 * bins without scaling, and ifft applies the 1/n that brings the samples back. init has to succeed
 * before a transform does anything; where an audio thread scope is used, init and the buffers come
 * before it.
 */
#include "base/common/ZURealtime.h"
#include "signal/dspcore/ZUFftwTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

TEST(ZUFftwTransform, ForwardMatchesADirectDftUnscaled) {
    for (int n : {2, 8, 64, 256}) {
        ZUFftwTransform fft;
        ASSERT_TRUE(fft.init(n));
        EXPECT_EQ(1 << fft.log2Size(), n);
        std::vector<float> in = noise(n, n);
        // The 99 is there so that a bin the transform fails to write can't pass for a zero.
        std::vector<float> re(n / 2 + 1, 99.0f), im(n / 2 + 1, 99.0f);
        {
            ZURealtime::AudioThreadScope audio;
            fft.fft(in.data(), re.data(), im.data());
        }
        for (int k = 0; k <= n / 2; k++) {
            std::complex<double> x = 0;
            for (int t = 0; t < n; t++)
                x += static_cast<double>(in[t]) * std::polar(1.0, -2 * M_PI * k * t / n);
            EXPECT_NEAR(re[k], x.real(), 1e-4 * n) << n << " bin " << k;
            // The first and last bins of a real signal have no imaginary part. The direct sum
            // leaves a rounding residue there, so 0 is expected instead, and the checks below the
            // loop ask for exactly 0.
            EXPECT_NEAR(im[k], (k == 0 || k == n / 2) ? 0.0 : x.imag(), 1e-4 * n) << n << " bin " << k;
        }
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[n / 2], 0.0f);
    }
}

TEST(ZUFftwTransform, InverseReturnsTheBlockOnTheAudioThread) {
    ZUFftwTransform fft;
    ASSERT_TRUE(fft.init(1024));
    std::vector<float> in = noise(1024, 7), re(513), im(513), out(1024);
    {
        ZURealtime::AudioThreadScope audio;
        fft.fft(in.data(), re.data(), im.data());
        fft.ifft(out.data(), re.data(), im.data());
    }
    for (int i = 0; i < 1024; i++)
        ASSERT_NEAR(out[i], in[i], 1e-5) << i;
}

// The in-place route gives what fft and ifft give, bit for bit, without their copies.
TEST(ZUFftwTransform, InPlaceGivesTheSameBitsAsTheCopies) {
    for (int n : {2, 64, 2048}) {
        ZUFftwTransform fft;
        ASSERT_TRUE(fft.init(n));
        const std::vector<float> in = noise(n, 7 * n);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), out(n);
        fft.fft(in.data(), re.data(), im.data());
        // forward and inverse work on buffers the object owns, so the input is copied in here and
        // the result is read from bins, where bin k has its real part at 2k and its imaginary part
        // at 2k + 1.
        std::copy(in.begin(), in.end(), fft.samples());
        {
            ZURealtime::AudioThreadScope audio;
            fft.forward();
        }
        for (int k = 0; k <= n / 2; k++) {
            EXPECT_EQ(fft.bins()[2 * k], re[k]) << n << " bin " << k;
            EXPECT_EQ(fft.bins()[2 * k + 1], im[k]) << n << " bin " << k;
        }
        fft.ifft(out.data(), re.data(), im.data());
        // The spectrum is written again so that inverse doesn't depend on what the ifft call left
        // in the bins.
        for (int k = 0; k <= n / 2; k++) {
            fft.bins()[2 * k] = re[k];
            fft.bins()[2 * k + 1] = im[k];
        }
        fft.inverse();
        // inverse leaves out the 1/n that ifft applies. For a power of two this factor is exact,
        // so the bits can be compared.
        const float scale = 1.0f / static_cast<float>(n);
        for (int t = 0; t < n; t++)
            EXPECT_EQ(fft.samples()[t] * scale, out[t]) << n << " sample " << t;
    }
}

TEST(ZUFftwTransform, SizesAndReinit) {
    ZUFftwTransform fft;
    EXPECT_EQ(fft.size(), 0u);
    // 1000 isn't a power of two: init refuses it and the size stays 0.
    EXPECT_FALSE(fft.init(1000));
    EXPECT_EQ(fft.size(), 0u);
    std::vector<float> in(16, 1.0f), re(9, 5.0f), im(9, 5.0f);
    fft.fft(in.data(), re.data(), im.data());  // unprepared: nothing
    EXPECT_EQ(re[0], 5.0f);
    ASSERT_TRUE(fft.init(16));
    ASSERT_TRUE(fft.init(8));  // re-init releases the previous set-up
    EXPECT_EQ(fft.size(), 8u);
    EXPECT_EQ(fft.log2Size(), 3);
    fft.fft(in.data(), re.data(), im.data());
    EXPECT_FLOAT_EQ(re[0], 8.0f);  // DC of eight ones, unscaled
    // Bin 4 is the top bin at size 8, where eight ones with alternating signs cancel.
    EXPECT_FLOAT_EQ(re[4], 0.0f);
    // Size 0 is a valid request that leaves the object unprepared again.
    EXPECT_TRUE(fft.init(0));
    EXPECT_EQ(fft.size(), 0u);
}

}  // namespace
