// Windowed-sinc conversion: a fractional read position walks a ring buffer of input
// frames, and each output frame is the buffered input weighted by the interpolated
// half impulse response on both sides of that position.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/nrev/samplerate_f.h"

namespace {

constexpr long kSincMagicMarker = 0x026a5050;
// Table positions carry 12 fraction bits: entry 1.5 is held as 6144, entry 32 as 131072.
constexpr int kShiftBits = 12;
constexpr long kFpOne = 1L << kShiftBits;
constexpr double kInvFpOne = 1.0 / kFpOne;
constexpr long kIndexInc = 128;
constexpr int kMaxChannels = 128;

// The in_, out_ and b_ fields count samples, not frames. Loaded data ends at b_end; b_real_end
// stays -1 until the last input is in and padding follows it. The open-ended buffer means this is
// allocated with calloc, released with free and not copied.
struct SincFilter {
    long sinc_magic_marker;
    long channels;
    long in_count, in_used;
    long out_count, out_gen;
    long coeff_half_len, index_inc;
    double src_ratio, input_index;
    const float* coeffs;
    long b_current, b_end, b_real_end, b_len;
    float left_calc[128], right_calc[128];
    float buffer[];  // b_len frames' samples plus one guard float per channel
};

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0, halfX = x / 2.0;
    for (int k = 1; k < 200; ++k) {
        // Each term is the one before times (x / 2k)²: for x = 10 the first two added are 25 and
        // 156.25. The loop stops once a term is too small to change the sum.
        term *= (halfX / k) * (halfX / k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

struct CoeffTable {
    std::vector<float> values;
    long halfLength;
};

// Entry i = centre × sinc(centre × i / 128) × Kaiser(β = 10) over the table, ending in 0.
// Two trailing zeros let the interpolation read one past the last index.
CoeffTable makeTable(long halfLength, double centre) {
    constexpr double kBeta = 10.0;
    CoeffTable table{std::vector<float>(halfLength + 3, 0.0f), halfLength};
    double norm = besselI0(kBeta);
    for (long i = 0; i < halfLength; ++i) {
        double x = M_PI * centre * i / kIndexInc;
        // At i = 0 the quotient would be 0 / 0, so its limit 1 is used.
        double sinc = i == 0 ? 1.0 : std::sin(x) / x;
        double r = static_cast<double>(i) / halfLength;
        double window = besselI0(kBeta * std::sqrt(1.0 - r * r)) / norm;
        table.values[i] = static_cast<float>(centre * sinc * window);
    }
    return table;
}

inline long doubleToFp(double x) {
    return std::lrint(x * kFpOne);
}
inline long intToFp(long x) {
    return x << kShiftBits;
}
inline long fpToInt(long x) {
    return x >> kShiftBits;
}
inline double fpFraction(long x) {
    return static_cast<double>(x & (kFpOne - 1)) * kInvFpOne;
}

// Interpolates between neighbouring entries: 6144 reads entries 1 and 2 and gives their mean. The
// index must lie between 0 and halfLength, since the entry after it is read too.
inline float coeffAt(const float* coeffs, long filterIndex) {
    long indx = fpToInt(filterIndex);
    float fraction = static_cast<float>(fpFraction(filterIndex));
    return coeffs[indx] + fraction * (coeffs[indx + 1] - coeffs[indx]);
}

// Accumulates both wings of the filter for `Channels` interleaved channels (0: any count).
template <int Channels>
void calcOutput(SincFilter* filter, long increment, long startFilterIndex, float scale, float* output) {
    const long channels = Channels > 0 ? Channels : filter->channels;
    constexpr int kSlots = Channels > 0 ? Channels : kMaxChannels;
    float left[kSlots] = {};
    float right[kSlots] = {};
    long maxFilterIndex = intToFp(filter->coeff_half_len);

    long filterIndex = startFilterIndex;
    // Left wing: from the farthest frame the table covers, inward to b_current. At position 0.25
    // with an increment of 128 entries, b_current is weighted by entry 32 and the frame before it
    // by entry 160.
    long coeffCount = (maxFilterIndex - filterIndex) / increment;
    filterIndex += coeffCount * increment;
    long dataIndex = filter->b_current - channels * coeffCount;
    do {
        float icoeff = coeffAt(filter->coeffs, filterIndex);
        for (long ch = 0; ch < channels; ++ch)
            left[ch] += icoeff * filter->buffer[dataIndex + ch];
        filterIndex -= increment;
        dataIndex += channels;
    } while (filterIndex >= 0);

    // Right wing: the next frame lies at entry 96 in the same example. Index 0 is left out here:
    // if rounding makes startFilterIndex equal to increment, the left wing has already gone one
    // step further and taken that frame.
    filterIndex = increment - startFilterIndex;
    coeffCount = (maxFilterIndex - filterIndex) / increment;
    filterIndex += coeffCount * increment;
    dataIndex = filter->b_current + channels * (1 + coeffCount);
    do {
        float icoeff = coeffAt(filter->coeffs, filterIndex);
        for (long ch = 0; ch < channels; ++ch)
            right[ch] += icoeff * filter->buffer[dataIndex + ch];
        filterIndex -= increment;
        dataIndex -= channels;
    } while (filterIndex > 0);

    for (long ch = 0; ch < channels; ++ch)
        output[ch] = scale * (left[ch] + right[ch]);
}

}  // namespace

int prepare_data_f(SincFilter* filter, SRC_DATA_f* data, long halfFilter);

// Tops up the buffer when sincVariProcess has too few samples for the right wing. It also returns
// 0 when nothing could be loaded, so the caller has to measure again.
int prepare_data_f(SincFilter* filter, SRC_DATA_f* data, long halfFilter) {
    long len = 0;
    if (filter->b_real_end >= 0) return 0;

    // Keeps the halfFilter samples before b_current, which the left wing still reads, along with
    // the unread ones. Source and target can overlap, hence memmove.
    auto moveToStart = [&] {
        long unread = filter->b_end - filter->b_current;
        std::memmove(filter->buffer, filter->buffer + filter->b_current - halfFilter,
                     (halfFilter + unread) * sizeof(float));
        filter->b_current = halfFilter;
        filter->b_end = filter->b_current + unread;
    };

    // First load after a reset: data starts halfFilter samples in, so the left wing finds the
    // zeros from sinc_reset_f as silence before the first frame.
    if (filter->b_current == 0) {
        len = filter->b_len - 2 * halfFilter;
        filter->b_current = filter->b_end = halfFilter;
    } else if (filter->b_end + halfFilter + filter->channels < filter->b_len) {
        // With at most halfFilter samples unread, this limit keeps b_end + len within b_len.
        len = std::max(filter->b_len - filter->b_current - halfFilter, 0L);
    } else {
        moveToStart();
        len = std::max(filter->b_len - filter->b_current - halfFilter, 0L);
    }

    len = std::min(filter->in_count - filter->in_used, len);
    len -= len % filter->channels;
    if (len < 0 || filter->b_end + len > filter->b_len) return SRC_ERR_SINC_PREPARE_DATA_BAD_LEN;

    std::memcpy(filter->buffer + filter->b_end, data->data_in + filter->in_used, len * sizeof(float));
    filter->b_end += len;
    filter->in_used += len;

    // The last output frames reach past the end of the input. Zeros replace whatever old samples
    // lie there, and b_real_end keeps the true end so that sincVariProcess knows where to stop.
    if (filter->in_used == filter->in_count && filter->b_end - filter->b_current < 2 * halfFilter &&
        data->end_of_input) {
        if (filter->b_len - filter->b_end < halfFilter + 5) moveToStart();
        filter->b_real_end = filter->b_end;
        len = halfFilter + 5;
        if (len < 0 || filter->b_end + len > filter->b_len) len = filter->b_len - filter->b_end;
        std::memset(filter->buffer + filter->b_end, 0, len * sizeof(float));
        filter->b_end += len;
    }
    return 0;
}

namespace {

template <int Channels>
int sincVariProcess(SRC_STATE_f* state, SRC_DATA_f* data) {
    if (!state->private_data) return SRC_ERR_NO_PRIVATE;
    auto* filter = static_cast<SincFilter*>(state->private_data);
    const long channels = filter->channels;

    filter->in_count = data->input_frames * channels;
    filter->out_count = data->output_frames * channels;
    filter->in_used = filter->out_gen = 0;

    double srcRatio = state->last_ratio;
    double count = (filter->coeff_half_len + 2.0) / filter->index_inc;
    // The lower ratio decides the reach of a wing, because the ratio glides between the two within
    // the block. With 2463 entries, ratio 1 gives 20 frames and ratio 0.5 gives 40.
    double minRatio = std::min(state->last_ratio, data->src_ratio);
    if (minRatio < 1.0) count /= minRatio;
    long halfFilter = channels * (std::lrint(count) + 1);

    double inputIndex = state->last_position;
    double rem = fmod_one_f(inputIndex);
    // Whole frames move into b_current, as samples, and only the fraction stays in inputIndex.
    filter->b_current = (filter->b_current + channels * std::lrint(inputIndex - rem)) % filter->b_len;
    inputIndex = rem;
    double terminate = 1.0 / srcRatio + 1e-20;

    while (filter->out_gen < filter->out_count) {
        long inHand = (filter->b_end - filter->b_current + filter->b_len) % filter->b_len;
        if (inHand <= halfFilter) {
            int error = prepare_data_f(filter, data, halfFilter);
            if (error != 0) return error;
            inHand = (filter->b_end - filter->b_current + filter->b_len) % filter->b_len;
            // Still too few samples: the call ends with fewer output frames than asked for, and
            // the next call goes on from the stored position.
            if (inHand <= halfFilter) break;
        }
        // Position and terminate count frames; the buffer counts samples.
        if (filter->b_real_end >= 0 && filter->b_current + channels * (inputIndex + terminate) >= filter->b_real_end)
            break;

        // The ratio changes linearly over the block: from 1.0 to 0.5, the frame halfway through
        // uses 0.75.
        if (filter->out_count > 0 && std::fabs(state->last_ratio - data->src_ratio) > 1e-10)
            srcRatio = state->last_ratio + filter->out_gen * (data->src_ratio - state->last_ratio) / filter->out_count;

        // Below ratio 1 the step shrinks, so the filter spreads over more input frames and its
        // cut-off falls with the output rate. The scale shrinks alike to hold the level: at 0.5
        // the step is 64 entries and the scale 0.5.
        float floatIncrement = static_cast<float>(filter->index_inc * std::min(srcRatio, 1.0));
        long increment = doubleToFp(floatIncrement);
        long startFilterIndex = doubleToFp(inputIndex * floatIncrement);
        calcOutput<Channels>(filter, increment, startFilterIndex, floatIncrement / filter->index_inc,
                             data->data_out + filter->out_gen);
        filter->out_gen += channels;

        inputIndex += 1.0 / srcRatio;
        rem = fmod_one_f(inputIndex);
        filter->b_current = (filter->b_current + channels * std::lrint(inputIndex - rem)) % filter->b_len;
        inputIndex = rem;
    }

    state->last_position = inputIndex;
    // Stores the ratio last used, not the target, so a glide cut short goes on from there.
    state->last_ratio = srcRatio;
    data->input_frames_used = filter->in_used / channels;
    data->output_frames_gen = filter->out_gen / channels;
    return SRC_ERR_NO_ERROR;
}

}  // namespace

int sinc_mono_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return sincVariProcess<1>(state, data);
}
int sinc_stereo_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return sincVariProcess<2>(state, data);
}
int sinc_quad_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return sincVariProcess<4>(state, data);
}
int sinc_hex_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return sincVariProcess<6>(state, data);
}
int sinc_multichan_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return sincVariProcess<0>(state, data);
}

// The returned pointer belongs to the static table and must not be freed. A type outside 0 to 2
// gives null and leaves halfLength unwritten.
const float* src_sinc_coeffs_f(long type, long* halfLength) {
    // Built once, on the first converter's creation (never on the audio thread).
    static const CoeffTable tables[] = {
        makeTable(17087, 0.97382295),
        makeTable(5285, 0.92038143),
        makeTable(2463, 0.8314724),
    };
    if (type < 0 || type > 2) return nullptr;
    if (halfLength) *halfLength = tables[type].halfLength;
    return tables[type].values.data();
}

// Arguments are checked before the old filter is freed, so a bad one leaves the converter as it
// was. A later failure leaves private_data null, which the process functions answer with
// SRC_ERR_NO_PRIVATE.
int sinc_set_converter_f(SRC_STATE_f* state, long type) {
    if (state->channels > kMaxChannels) return SRC_ERR_BAD_CHANNEL_COUNT;
    if (type < SRC_SINC_BEST_QUALITY || type > SRC_SINC_FASTEST) return SRC_ERR_BAD_CONVERTER;

    std::free(state->private_data);
    state->private_data = nullptr;

    switch (state->channels) {
        case 1:
            state->vari_process = sinc_mono_vari_process_f;
            break;
        case 2:
            state->vari_process = sinc_stereo_vari_process_f;
            break;
        case 4:
            state->vari_process = sinc_quad_vari_process_f;
            break;
        case 6:
            state->vari_process = sinc_hex_vari_process_f;
            break;
        default:
            state->vari_process = sinc_multichan_vari_process_f;
            break;
    }
    state->const_process = state->vari_process;
    state->reset = sinc_reset_f;

    long halfLength = 0;
    const float* coeffs = src_sinc_coeffs_f(type, &halfLength);
    if (halfLength >= (1L << 20)) return SRC_ERR_FILTER_LEN;

    // At a ratio of 1 / SRC_MAX_RATIO one wing reaches halfLength / 128 × SRC_MAX_RATIO frames;
    // 2.5 times that holds both wings and leaves room to load into.
    long frames = std::max(4096L, std::lrint(2.5 * halfLength / kIndexInc * SRC_MAX_RATIO));
    long bLen = frames * state->channels;
    size_t bytes = sizeof(SincFilter) + sizeof(float) * (bLen + state->channels);
    auto* filter = static_cast<SincFilter*>(std::calloc(1, bytes));
    if (!filter) return SRC_ERR_MALLOC_FAILED;

    filter->sinc_magic_marker = kSincMagicMarker;
    filter->channels = state->channels;
    filter->coeff_half_len = halfLength;
    filter->index_inc = kIndexInc;
    filter->coeffs = coeffs;
    filter->b_len = bLen;
    state->private_data = filter;
    sinc_reset_f(state);
    return SRC_ERR_NO_ERROR;
}

// Zero indices send the next prepare_data_f call down its first-load path, and -1 says that no end
// of input was seen. The last_position and last_ratio of the state are not touched.
void sinc_reset_f(SRC_STATE_f* state) {
    auto* filter = static_cast<SincFilter*>(state->private_data);
    if (!filter) return;
    filter->b_current = filter->b_end = 0;
    filter->b_real_end = -1;
    filter->src_ratio = filter->input_index = 0.0;
    std::memset(filter->buffer, 0, filter->b_len * sizeof(float));
    std::memset(filter->buffer + filter->b_len, 0xAA, filter->channels * sizeof(float));
}
