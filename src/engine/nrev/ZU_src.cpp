/*
 * Changes the rate of a stereo block by one of three routes: filters around zero stuffing and
 * decimation, plain repetition, or a pair of mono converters per channel. setSRCFactor() picks the
 * route and prepares its state, and usrc() and dsrc() then follow type_ on each block. Filter and
 * converter state runs on from block to block until mute() or a new factor clears it. With a
 * factor of 1, blocks are just copied.
 */
#include "engine/nrev/ZU_src.h"

#include <algorithm>
#include <vector>

#include "engine/nrev/ZU_utils.h"

namespace {
// Type 3 is served here by repeating samples, so no converter is created for it; types other than
// these three go to src_new_f().
constexpr long kTypeHold = 3;
constexpr long kTypeFirstOrder = 100;
constexpr long kTypeSecondOrder = 101;

void flushAll(float* samples, long n) {
    for (long i = 0; i < n; ++i)
        samples[i] = ZU_utils::flush(samples[i]);
}
long copyThrough(float* const ins[2], float* const outs[2], long count) {
    for (int c = 0; c < 2; ++c)
        if (outs[c] != ins[c]) std::copy(ins[c], ins[c] + count, outs[c]);
    return count;
}
}  // namespace

ZU_src::ZU_src() {
    setSRCFactor(1, kTypeSecondOrder);
}

ZU_src::~ZU_src() {
    freeSRC();
}

void ZU_src::freeSRC() {
    for (int c = 0; c < 2; ++c) {
        // src_delete_f() accepts null and returns null, so this clears the pointers and may run
        // repeatedly.
        up_[c] = src_delete_f(up_[c]);
        down_[c] = src_delete_f(down_[c]);
    }
}

void ZU_src::setSRCFactor(long factor, long converterType) {
    latency_ = 0;
    // A refused factor leaves the previous factor, type and converters in place.
    if (!src_is_valid_ratio(static_cast<double>(factor))) {
        ZU_utils::diag("libsamplerate: Sample rate change out of valid range:%ld\n", factor);
        return;
    }
    ZU_utils::diag("libsamplerate: ratio = %f converter_type = %ld\n", static_cast<double>(factor), converterType);
    factor_ = factor;
    type_ = converterType;
    freeSRC();
    if (factor == 1) return;

    // Rates are relative: the input's half rate counts as 1, so the raised rate is twice the
    // factor, 8 for a factor of 4.
    float twiceFactor = 2.0f * factor;
    if (type_ == kTypeSecondOrder) {
        for (auto& f : lowpass2_)
            f.setLPF(1.0f, bandwidth_, twiceFactor);
    } else if (type_ == kTypeFirstOrder) {
        for (auto& f : lowpass1_)
            f.setLPF_BW(1.0f, twiceFactor);
    } else if (type_ != kTypeHold) {
        for (int c = 0; c < 2; ++c) {
            // Each converter handles one channel. The left raising converter reports into upError_
            // and the right one into downError_.
            up_[c] = src_new_f(type_, 1, c == 0 ? &upError_ : &downError_);
            down_[c] = src_new_f(type_, 1, nullptr);
        }
        if (!up_[0] || !up_[1]) {
            const char* a = src_strerror(upError_);
            const char* b = src_strerror(downError_);
            ZU_utils::diag("src_new(): %s|%s.\n\n", a ? a : "", b ? b : "");
            freeSRC();
            return;
        }
        for (int c = 0; c < 2; ++c) {
            upData_[c].src_ratio = static_cast<double>(factor_);
            downData_[c].src_ratio = 1.0 / factor_;
        }
        // Measuring pushes silence through the converters, so they are reset afterwards to start
        // the first real block from a fresh position.
        latency_ = filloutSRC();
        for (int c = 0; c < 2; ++c) {
            src_reset_f(up_[c]);
            src_reset_f(down_[c]);
        }
        return;
    }
    mute();
}

long ZU_src::process(SRC_STATE_f* state, SRC_DATA_f* data) {
    int error = src_process_f(state, data);
    if (error != 0) {
        const char* text = src_strerror(error);
        ZU_utils::diag("src_process():%s\n", text ? text : "");
    }
    return error;
}

long ZU_src::convert(int which, bool upward, float* in, long inFrames, float* out, long outRoom) {
    SRC_STATE_f* state = upward ? up_[which] : down_[which];
    SRC_DATA_f& data = upward ? upData_[which] : downData_[which];
    // Without a converter, or after an error, the caller is told that 0 samples were produced.
    if (!state) return 0;
    data.data_in = in;
    data.data_out = out;
    data.input_frames = inFrames;
    data.output_frames = outRoom;
    // Blocks belong to one continuous stream, so the end is never signalled.
    data.end_of_input = 0;
    if (process(state, &data) != 0) return 0;
    return data.output_frames_gen;
}

long ZU_src::usrc(float* inL, float* inR, float* outL, float* outR, long count) {
    const long n = factor_;
    float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    if (n == 1) return copyThrough(ins, outs, count);
    if (type_ == kTypeSecondOrder || type_ == kTypeFirstOrder) {
        for (int c = 0; c < 2; ++c) {
            // Backwards, so that an in-place call reads each input before overwriting it.
            for (long i = count - 1; i >= 0; --i) {
                // Only one in n samples is nonzero after stuffing, so scaling by n keeps the
                // average: with n = 4, 0.5 becomes 2, 0, 0, 0. The output needs room for n × count
                // samples.
                float v = ins[c][i] * n;
                for (long j = n - 1; j > 0; --j)
                    outs[c][i * n + j] = 0.0f;
                outs[c][i * n] = v;
            }
            // The filter has memory, so this pass must run forwards in time, unlike the spreading
            // above.
            for (long i = 0; i < n * count; ++i)
                outs[c][i] = type_ == kTypeSecondOrder ? lowpass2_[c].tick(outs[c][i]) : lowpass1_[c].tick(outs[c][i]);
        }
        return n * count;
    }
    if (type_ == kTypeHold) {
        for (int c = 0; c < 2; ++c)
            for (long i = count - 1; i >= 0; --i) {
                // Repetition keeps the average level by itself, so no scaling is needed here.
                float v = ins[c][i];
                for (long j = 0; j < n; ++j)
                    outs[c][i * n + j] = v;
            }
        return n * count;
    }
    long produced = 0;
    for (int c = 0; c < 2; ++c) {
        // Cleans the caller's input in place. On this route input and output must not overlap,
        // because src_process_f() refuses such buffers.
        flushAll(ins[c], count);
        long got = convert(c, true, ins[c], count, outs[c], n * count);
        flushAll(outs[c], got);
        if (c == 0) produced = got;
    }
    return produced;
}

long ZU_src::dsrc(float* inL, float* inR, float* outL, float* outR, long count) {
    const long n = factor_;
    float* ins[2] = {inL, inR};
    float* outs[2] = {outL, outR};
    if (n == 1) return copyThrough(ins, outs, count);
    if (type_ == kTypeSecondOrder || type_ == kTypeFirstOrder || type_ == kTypeHold) {
        for (int c = 0; c < 2; ++c) {
            // Filtering comes before samples are dropped, to hold back content the lower rate
            // cannot carry. It overwrites the input and uses filters 2 and 3, keeping their state
            // apart from the raising pair.
            if (type_ != kTypeHold)
                for (long i = 0; i < n * count; ++i)
                    ins[c][i] =
                        type_ == kTypeSecondOrder ? lowpass2_[2 + c].tick(ins[c][i]) : lowpass1_[2 + c].tick(ins[c][i]);
            // Reads index i × n and writes index i, so going forwards also works in place.
            for (long i = 0; i < count; ++i)
                outs[c][i] = ins[c][i * n];
        }
        return count;
    }
    long produced = 0;
    for (int c = 0; c < 2; ++c) {
        long got = convert(c, false, ins[c], n * count, outs[c], count);
        if (c == 0) produced = got;
    }
    return produced;
}

void ZU_src::mute() {
    for (auto& f : lowpass1_)
        f.mute();
    for (auto& f : lowpass2_)
        f.mute();
    if (hasConverters())
        for (int c = 0; c < 2; ++c) {
            src_reset_f(up_[c]);
            src_reset_f(down_[c]);
        }
}

long ZU_src::getLatency() const {
    // The filter and repetition routes return a full block from the first call, so they report no
    // latency.
    if (factor_ == 1 || type_ == kTypeHold || type_ == kTypeFirstOrder || type_ == kTypeSecondOrder) return 0;
    return latency_;
}

// Feeds one silent sample per step until both directions have produced output, and adds up what
// each step fell short of: n raised samples and 1 lowered sample.
long ZU_src::filloutSRC() {
    if (factor_ == 1 || type_ == kTypeHold) return 0;
    ZU_utils::diag("filling SRC:");
    const long n = factor_;
    std::vector<float> zeros(2, 0.0f), upL(n), upR(n), downL(n), downR(n);
    long upShort = 0, downShort = 0;
    for (long step = 0; step < 1000000; ++step) {
        zeros[0] = zeros[1] = 0.0f;
        long up = usrc(&zeros[0], &zeros[1], upL.data(), upR.data(), 1);
        ZU_utils::diag("%ld>", up);
        upShort += n - up;
        long down = 0;
        if (hasConverters()) {
            down = convert(0, false, upL.data(), up, downL.data(), n);
            convert(1, false, upR.data(), up, downR.data(), n);
        } else if (up > 0) {
            down = up / n;
        }
        ZU_utils::diag("%ld,", down);
        downShort += 1 - down;
        if (up > 0 && down > 0) break;
    }
    // The raised shortfall is brought back to the base rate by whole division. With n = 4, steps
    // raising 1 then 4 and lowering 0 then 1 give 3 / 4 + 1 = 1.
    long latency = upShort / n + downShort;
    ZU_utils::diag("latency: %ld/%ld,%ld\n", upShort, n, downShort);
    return latency;
}
