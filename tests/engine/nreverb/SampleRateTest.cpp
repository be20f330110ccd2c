/*
 * Tests the sample rate converter behind src_new_f, src_process_f and src_delete_f. Short inputs
 * with known values pin down error codes, interpolation and the state kept between calls, while
 * long sines measure noise and length. The convert helper feeds a signal in blocks and moves both
 * pointers on by the frame counts each call reports, since a call may use less input or give less
 * output than offered. A state belongs to one stream and has to be deleted by its user.
 */
#include "engine/nrev/samplerate_f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Signal-to-noise ratio of a sine of known frequency: least-squares fit of a sine and a
// cosine (any phase or delay), the residual counts as noise.
double sineSnrDb(const std::vector<float>& x, size_t from, size_t to, double cyclesPerSample) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        double s = std::sin(2 * M_PI * cyclesPerSample * i), c = std::cos(2 * M_PI * cyclesPerSample * i);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    // Solves the two equations of the fit for a and b. The determinant goes to zero when the sine
    // vanishes at the sample points, as at 0 or 0.5 cycles per sample, so such frequencies can't
    // be measured.
    double det = ss * cc - sc * sc;
    double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        double fit = a * std::sin(2 * M_PI * cyclesPerSample * i) + b * std::cos(2 * M_PI * cyclesPerSample * i);
        signal += fit * fit;
        noise += (x[i] - fit) * (x[i] - fit);
    }
    // The floor under the noise avoids a division by zero when the fit is exact.
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

// Converts a whole signal in blocks of `block` input frames, with end of input at the end.
std::vector<float> convert(long type, const std::vector<float>& in, long channels, double ratio, long block = 512) {
    long error = -1;
    SRC_STATE_f* state = src_new_f(type, channels, &error);
    EXPECT_EQ(error, 0);
    // Sizes count samples, not frames, so the spare 4096 frames are multiplied by the channel
    // count. They leave room for what the converter gives while draining.
    std::vector<float> out(static_cast<size_t>(in.size() * ratio) + 4096 * channels);
    long frames = static_cast<long>(in.size()) / channels, usedTotal = 0, genTotal = 0;
    // The limit only stops a converter that never finishes; normally the loop ends at the break
    // below.
    for (int guard = 0; guard < 100000; ++guard) {
        // Once the input is used up the chunk is 0 and end of input stays set, so further calls
        // fetch the frames still held in the converter.
        long chunk = std::min(block, frames - usedTotal);
        SRC_DATA_f data{in.data() + usedTotal * channels,
                        out.data() + genTotal * channels,
                        chunk,
                        std::min<long>(1024, static_cast<long>(out.size()) / channels - genTotal),
                        0,
                        0,
                        usedTotal + chunk >= frames,
                        ratio};
        EXPECT_EQ(src_process_f(state, &data), 0);
        usedTotal += data.input_frames_used;
        genTotal += data.output_frames_gen;
        // Input used without output, or output without input, is normal while filters fill or
        // drain. Only a call that does neither marks the end.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    }
    src_delete_f(state);
    out.resize(genTotal * channels);
    return out;
}

std::vector<float> sine(size_t n, double cyclesPerSample) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * cyclesPerSample * i));
    return x;
}

// Both limits, 1/256 and 256, are themselves valid. Creation fails with code 10 for an unknown
// type and 11 for a bad channel count, returning null, so the error has to be read from the third
// argument.
TEST(SampleRate, RatioBoundsAndErrors) {
    EXPECT_TRUE(src_is_valid_ratio(1.0 / 256));
    EXPECT_TRUE(src_is_valid_ratio(256));
    EXPECT_FALSE(src_is_valid_ratio(256.0001));
    EXPECT_FALSE(src_is_valid_ratio(1.0 / 256.01));
    EXPECT_TRUE(is_bad_src_ratio(0));

    long error = -1;
    EXPECT_EQ(src_new_f(5, 1, &error), nullptr);
    EXPECT_EQ(error, 10);
    EXPECT_EQ(src_new_f(0, 0, &error), nullptr);
    EXPECT_EQ(error, 11);
    EXPECT_EQ(src_new_f(0, 129, &error), nullptr);
    EXPECT_EQ(error, 11);

    EXPECT_STREQ(src_strerror(0), "No error.");
    EXPECT_STREQ(src_strerror(16), "Input and output data arrays overlap.");
    // Number 22 has a text of its own, but from 23 on there is none, and callers must expect a
    // null pointer.
    EXPECT_STREQ(src_strerror(22), "Placeholder. No error defined for this error number.");
    EXPECT_EQ(src_strerror(23), nullptr);

    SRC_STATE_f* state = src_new_f(SRC_LINEAR, 2, &error);
    ASSERT_NE(state, nullptr);
    float buffer[64] = {};
    float out[64] = {};
    struct Case {
        const float* in;
        float* out;
        double ratio;
        int expected;
    } cases[] = {
        {buffer, out, 257.0, 6},   {buffer, out, 1.0 / 300, 6},   {nullptr, out, 1.0, 4},
        {buffer, nullptr, 1.0, 4}, {buffer, buffer + 8, 1.0, 16}, {buffer + 8, buffer, 1.0, 16},
    };
    for (const Case& c : cases) {
        SRC_DATA_f data{c.in, c.out, 8, 8, 0, 0, 0, c.ratio};
        EXPECT_EQ(src_process_f(state, &data), c.expected) << c.ratio;
    }
    SRC_DATA_f adjacent{buffer, buffer + 16, 8, 8, 0, 0, 0, 1.0};  // 8 stereo frames end where output starts
    EXPECT_EQ(src_process_f(state, &adjacent), 0);
    EXPECT_EQ(src_process_f(nullptr, &adjacent), 2);
    EXPECT_EQ(src_process_f(state, nullptr), 3);
    EXPECT_EQ(src_reset_f(nullptr), 2);
    // Switches the state to another mode by hand: src_process_f must then refuse with 18, even
    // though the same data was accepted just before.
    state->mode = 1;
    EXPECT_EQ(src_process_f(state, &adjacent), 18);
    // Deleting returns null, so a caller can assign the result to its pointer, and deleting null
    // is allowed.
    EXPECT_EQ(src_delete_f(state), nullptr);
    EXPECT_EQ(src_delete_f(nullptr), nullptr);
}

TEST(SampleRate, LinearUsesTheFirstFrameAsThePreviousOne) {
    long error = -1;
    SRC_STATE_f* state = src_new_f(SRC_LINEAR, 1, &error);
    float in[3] = {0, 1, 2};
    float out[16] = {};
    SRC_DATA_f data{in, out, 3, 16, 0, 0, 0, 2.0};
    ASSERT_EQ(src_process_f(state, &data), 0);
    ASSERT_EQ(data.output_frames_gen, 6);
    EXPECT_EQ(data.input_frames_used, 3);
    // At ratio 2 each input frame gives two outputs. The first frame stands in for the missing one
    // before it, so the first pair runs from 0 to 0, the next from 0 to 1 (0, 0.5) and the last
    // from 1 to 2 (1, 1.5).
    const float expected[] = {0, 0, 0, 0.5f, 1, 1.5f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

    // The next call continues from the kept last frame 2.
    float more[2] = {3, 4};
    SRC_DATA_f next{more, out, 2, 16, 0, 0, 0, 2.0};
    ASSERT_EQ(src_process_f(state, &next), 0);
    ASSERT_GE(next.output_frames_gen, 2);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    EXPECT_FLOAT_EQ(out[1], 2.5f);
    src_delete_f(state);
}

// With one frame a call, the frame before it must come from the kept state. At ratio 0.7 the
// position moves by about 1.43 frames per output and so skips past whole blocks. As the input is
// constant, a value read from outside the array would most likely differ from 5.
TEST(SampleRate, LinearNeverReadsBeforeTheInputWithOneFrame) {
    long error = -1;
    SRC_STATE_f* state = src_new_f(SRC_LINEAR, 1, &error);
    float in[1] = {5};
    float out[8] = {};
    for (int call = 0; call < 4; ++call) {
        SRC_DATA_f data{in, out, 1, 8, 0, 0, 0, 0.7};
        ASSERT_EQ(src_process_f(state, &data), 0);
        for (long i = 0; i < data.output_frames_gen; ++i)
            EXPECT_FLOAT_EQ(out[i], 5.0f);
    }
    src_delete_f(state);
}

// A caller feeding one frame per call (with room for all the output) gets what one call
// over the whole input gives.
TEST(SampleRate, FrameByFrameFeedingMatchesOneCall) {
    const std::vector<float> in = sine(300, 0.031);
    for (long type : {SRC_LINEAR, SRC_ZERO_ORDER_HOLD, SRC_SINC_FASTEST}) {
        for (double ratio : {2.0, 1.0, 0.7, 0.3}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " ratio " << ratio);
            std::vector<float> whole = convert(type, in, 1, ratio, static_cast<long>(in.size()));
            std::vector<float> single = convert(type, in, 1, ratio, 1);
            // Makes sure there is something to compare, since two empty results would match as
            // well: 300 frames at ratio 2 must give more than 592.
            ASSERT_GT(whole.size(), in.size() * ratio - 8);
            ASSERT_EQ(single.size(), whole.size());
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_NEAR(single[i], whole[i], 1e-5) << i;
        }
    }
}

TEST(SampleRate, RatioChangeGlidesOverTheNextBlock) {
    long error = -1;
    SRC_STATE_f* state = src_new_f(SRC_LINEAR, 1, &error);
    // Each sample equals its own index, so an output value is the input position it was taken
    // from, and the difference of two outputs is the step.
    std::vector<float> ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    std::vector<float> out(400);
    SRC_DATA_f first{ramp.data(), out.data(), 100, 100, 0, 0, 0, 1.0};
    ASSERT_EQ(src_process_f(state, &first), 0);
    // The second call must start at the first unused frame, or the ramp would jump where the
    // blocks meet.
    long used = first.input_frames_used;
    // 200 outputs with steps between 1 and 0.5 use about 150 input frames, so the 1000 offered are
    // enough for the whole glide.
    SRC_DATA_f second{ramp.data() + used, out.data(), 1000, 200, 0, 0, 0, 2.0};
    ASSERT_EQ(src_process_f(state, &second), 0);
    ASSERT_EQ(second.output_frames_gen, 200);
    // Step between outputs is 1 / ratio: from about 1 down to about 0.5, never a jump.
    for (int i = 1; i < 200; ++i) {
        float step = out[i] - out[i - 1];
        EXPECT_LE(step, 1.0f + 1e-3f);
        EXPECT_GE(step, 0.5f - 1e-3f);
        if (i > 1) {
            // Each step may be at most the one before it, apart from rounding, so the ratio moves
            // in one direction without swinging back.
            EXPECT_LE(step, out[i - 1] - out[i - 2] + 1e-3f);
        }
    }
    EXPECT_NEAR(out[1] - out[0], 1.0f, 0.02f);
    EXPECT_NEAR(out[199] - out[198], 0.5f, 0.02f);
    src_delete_f(state);
}

TEST(SampleRate, SineQualityPerConverterType) {
    struct Case {
        long type;
        // These are lower limits in dB for a 997 Hz sine, set for each direction, because the
        // filters do worse when the rate goes down.
        double upDb;    // 44100 -> 48000
        double downDb;  // 48000 -> 44100
    } cases[] = {
        {SRC_SINC_BEST_QUALITY, 125, 90}, {SRC_SINC_MEDIUM_QUALITY, 120, 90},
        {SRC_SINC_FASTEST, 110, 90},      {SRC_LINEAR, 55, 55},
        {SRC_ZERO_ORDER_HOLD, 25, 25},
    };
    const double freq = 997.0;
    for (const Case& c : cases) {
        for (bool up : {true, false}) {
            double inRate = up ? 44100 : 48000, outRate = up ? 48000 : 44100;
            std::vector<float> out = convert(c.type, sine(40000, freq / inRate), 1, outRate / inRate);
            ASSERT_GT(out.size(), 30000u);
            // Leaves out 4000 frames at each end, where the converter starts and drains. The
            // frequency is divided by the output rate, because the fit counts cycles per output
            // sample.
            double snr = sineSnrDb(out, 4000, out.size() - 4000, freq / outRate);
            std::printf("type %ld %s: %.1f dB\n", c.type, up ? "up" : "down", snr);
            EXPECT_GE(snr, up ? c.upDb : c.downDb) << "type " << c.type << (up ? " up" : " down");
        }
    }
}

TEST(SampleRate, ChannelLayoutsMatchMonoConversion) {
    const double ratio = 48000.0 / 44100.0;
    std::vector<float> mono = sine(6000, 0.013);
    std::vector<float> reference = convert(SRC_SINC_FASTEST, mono, 1, ratio);
    for (long channels : {2L, 3L, 4L, 6L}) {
        std::vector<float> interleaved(mono.size() * channels);
        for (size_t i = 0; i < mono.size(); ++i)
            for (long c = 0; c < channels; ++c)
                interleaved[i * channels + c] = mono[i] * (c + 1);
        std::vector<float> out = convert(SRC_SINC_FASTEST, interleaved, channels, ratio);
        ASSERT_EQ(out.size(), reference.size() * channels) << channels;
        // Checks every seventh frame, which saves time and still reaches all parts of the signal.
        for (size_t i = 0; i < reference.size(); i += 7)
            for (long c = 0; c < channels; ++c)
                ASSERT_NEAR(out[i * channels + c], reference[i] * (c + 1), 1e-5) << channels;
    }
}

TEST(SampleRate, EndOfInputDrainsToTheExpectedLength) {
    for (long type : {0L, 2L, 3L, 4L}) {
        std::vector<float> out = convert(type, sine(10000, 0.01), 1, 0.5);
        // Half of 10000 frames is 5000. Three frames either way allow for how each type treats its
        // ends, while a lost filter tail or one given twice would go beyond that.
        EXPECT_NEAR(static_cast<double>(out.size()), 5000.0, 3.0) << type;
    }
}

TEST(SampleRate, CoefficientTablesFollowTheirConstruction) {
    struct Case {
        long type;
        long halfLength;
        float centre;
    } cases[] = {{0, 17087, 0.97382295f}, {1, 5285, 0.92038143f}, {2, 2463, 0.8314724f}};
    for (const Case& c : cases) {
        long half = 0;
        const float* table = src_sinc_coeffs_f(c.type, &half);
        ASSERT_EQ(half, c.halfLength);
        EXPECT_FLOAT_EQ(table[0], c.centre);
        // The table is read at index half itself, so it holds at least half + 1 entries, running
        // from the centre to a final zero.
        EXPECT_EQ(table[half], 0.0f);
        // Zero crossings every 128 / centre entries.
        long crossing = std::lrint(128.0 / c.centre);
        EXPECT_LT(std::fabs(table[crossing]), 0.01f * c.centre) << c.type;
    }
    // Type 3 is the linear converter, which has no table, and the length pointer may be null in
    // that case.
    EXPECT_EQ(src_sinc_coeffs_f(3, nullptr), nullptr);
}

}  // namespace
