// Zero-order-hold and linear conversion: cheap converters that read between the last
// frame of the previous call and the frames of this one.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/nrev/samplerate_f.h"

namespace {

constexpr long kZohMarker = 0x0787c4fc;
constexpr long kLinearMarker = 0x0787c4fd;

// Private data of both converters, allocated in one block with last_value. The counts are in
// samples, that is frames times channels.
struct HoldData {
    long marker;
    long channels;
    int reset;
    long in_count, in_used;
    long out_count, out_gen;
    float last_value[];  // one per channel
};

enum class Interp { Hold, Linear };

// Hold ignores the position and the later frame. Linear blends them: 1 and 3 at position 0.25 give
// 1.5.
template <Interp Kind>
inline float interpolate(float before, float after, double position) {
    if constexpr (Kind == Interp::Hold) {
        return before;
    } else {
        return static_cast<float>(before + position * (after - before));
    }
}

// Positions are in frames, where 0 is the last frame kept from the previous call and 1 is the
// first frame of this one. The first loop covers positions below 1, the second reads entirely from
// this block, and the remaining position is stored for the next call.
template <Interp Kind>
int holdVariProcess(SRC_STATE_f* state, SRC_DATA_f* data) {
    if (data->input_frames <= 0) return SRC_ERR_NO_ERROR;
    if (!state->private_data) return SRC_ERR_NO_PRIVATE;
    auto* priv = static_cast<HoldData*>(state->private_data);
    const long channels = priv->channels;
    const float* in = data->data_in;
    float* out = data->data_out;

    // After a reset there is no earlier frame, so the first input frame stands in for it and the
    // output does not ramp up from zero.
    if (priv->reset) {
        for (long ch = 0; ch < channels; ++ch)
            priv->last_value[ch] = in[ch];
        priv->reset = 0;
    }
    priv->in_count = data->input_frames * channels;
    priv->out_count = data->output_frames * channels;
    priv->in_used = priv->out_gen = 0;

    double srcRatio = state->last_ratio;
    double inputIndex = state->last_position;
    auto glide = [&] {
        // Moves the ratio in a straight line over the output block: from 1 to 2 with 100 samples
        // of room, sample 50 uses 1.5.
        if (priv->out_count > 0 && std::fabs(state->last_ratio - data->src_ratio) > SRC_MIN_RATIO_DIFF)
            srcRatio = state->last_ratio + priv->out_gen * (data->src_ratio - state->last_ratio) / priv->out_count;
    };
    // Before the first input frame both readers need only that frame (the linear one reads
    // between it and the kept last frame), so a call of a single frame consumes it.
    while (inputIndex < 1.0 && priv->out_gen < priv->out_count) {
        if (priv->in_used + channels * inputIndex >= priv->in_count) break;
        glide();
        for (long ch = 0; ch < channels; ++ch)
            out[priv->out_gen++] = interpolate<Kind>(priv->last_value[ch], in[ch], inputIndex);
        // One output frame advances the input by the inverse ratio, so a ratio of 2 moves half a
        // frame.
        inputIndex += 1.0 / srcRatio;
    }

    // Splits the position into whole frames, added to in_used, and a fraction: 1.25 becomes one
    // frame and 0.25.
    double rem = fmod_one_f(inputIndex);
    priv->in_used += channels * std::lrint(inputIndex - rem);
    inputIndex = rem;

    // A linear read needs the frame before the index; until the position has passed the
    // first input frame there is none in this call.
    auto inside = [&] {
        if (Kind == Interp::Linear && priv->in_used < channels) return false;
        double reach = priv->in_used + channels * inputIndex;
        // Hold reads only the frame before in_used and may stand exactly at the end; linear also
        // reads the frame at in_used, so it must stay short of it.
        return Kind == Interp::Hold ? reach <= priv->in_count : reach < priv->in_count;
    };
    while (priv->out_gen < priv->out_count && inside()) {
        glide();
        for (long ch = 0; ch < channels; ++ch) {
            float before = in[priv->in_used - channels + ch];
            float after = Kind == Interp::Linear ? in[priv->in_used + ch] : before;
            out[priv->out_gen++] = interpolate<Kind>(before, after, inputIndex);
        }
        inputIndex += 1.0 / srcRatio;
        rem = fmod_one_f(inputIndex);
        priv->in_used += channels * std::lrint(inputIndex - rem);
        inputIndex = rem;
    }

    // Lowering the rate can step past the block. The excess goes into the position: with 2 frames
    // given and 4 reached, the next call starts at 2.
    if (priv->in_used > priv->in_count) {
        inputIndex += static_cast<double>(priv->in_used - priv->in_count) / channels;
        priv->in_used = priv->in_count;
    }
    state->last_position = inputIndex;
    // If nothing was consumed, the frame kept earlier is still the one before the next input.
    if (priv->in_used > 0)
        for (long ch = 0; ch < channels; ++ch)
            priv->last_value[ch] = in[priv->in_used - channels + ch];
    // Stores the ratio actually reached, not the target, so the next call goes on from there
    // without a jump.
    state->last_ratio = srcRatio;
    data->input_frames_used = priv->in_used / channels;
    data->output_frames_gen = priv->out_gen / channels;
    return SRC_ERR_NO_ERROR;
}

int setHold(SRC_STATE_f* state, long marker, int (*process)(SRC_STATE_f*, SRC_DATA_f*), void (*reset)(SRC_STATE_f*)) {
    std::free(state->private_data);
    state->private_data = nullptr;
    // Room for the header plus one kept value per channel, which is why state->channels must
    // already be set.
    auto* priv = static_cast<HoldData*>(std::calloc(1, sizeof(HoldData) + sizeof(float) * state->channels));
    if (!priv) return SRC_ERR_MALLOC_FAILED;
    priv->marker = marker;
    priv->channels = state->channels;
    state->private_data = priv;
    // One routine serves both pointers, since with an unchanged ratio the glide does nothing.
    state->vari_process = process;
    state->const_process = process;
    state->reset = reset;
    // Comes last because the reset works on the private data attached above.
    reset(state);
    return SRC_ERR_NO_ERROR;
}

void resetHold(SRC_STATE_f* state) {
    auto* priv = static_cast<HoldData*>(state->private_data);
    if (!priv) return;
    // Makes the next call seed last_value from its first frame. The position and ratio are cleared
    // by src_reset_f(), not here.
    priv->reset = 1;
    std::memset(priv->last_value, 0, sizeof(float) * priv->channels);
}

}  // namespace

int zoh_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return holdVariProcess<Interp::Hold>(state, data);
}
int linear_vari_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    return holdVariProcess<Interp::Linear>(state, data);
}

void zoh_reset_f(SRC_STATE_f* state) {
    resetHold(state);
}
void linear_reset_f(SRC_STATE_f* state) {
    resetHold(state);
}

int zoh_set_converter_f(SRC_STATE_f* state, long type) {
    // This code tells setConverter() to try the next family, and it must be returned before the
    // state is changed.
    if (type != SRC_ZERO_ORDER_HOLD) return SRC_ERR_BAD_CONVERTER;
    return setHold(state, kZohMarker, zoh_vari_process_f, zoh_reset_f);
}

int linear_set_converter_f(SRC_STATE_f* state, long type) {
    if (type != SRC_LINEAR) return SRC_ERR_BAD_CONVERTER;
    return setHold(state, kLinearMarker, linear_vari_process_f, linear_reset_f);
}
