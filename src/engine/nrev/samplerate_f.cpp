/*
 * Front end of the converters: it creates, resets, runs and deletes a state whose function
 * pointers lead to the chosen converter. src_new_f() tries the converter families in turn, and the
 * one that accepts the type installs its pointers and private data. src_process_f() checks each
 * request before handing it on, and picks the constant or the gliding routine by comparing the
 * ratio with the one last reached. Errors travel as codes that src_strerror() turns into text.
 */
#include "engine/nrev/samplerate_f.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

double fmod_one_f(double x) {
    // lrint rounds to nearest, so the difference may be negative: 2.75 gives 2.75 - 3 = -0.25,
    // which is lifted to 0.75.
    double res = x - std::lrint(x);
    if (res < 0.0) return res + 1.0;
    return res;
}

bool src_is_valid_ratio(double ratio) {
    return !(ratio < 1.0 / SRC_MAX_RATIO || ratio > SRC_MAX_RATIO);
}

bool is_bad_src_ratio(double ratio) {
    return !src_is_valid_ratio(ratio);
}

static int setConverter(SRC_STATE_f* state, long type) {
    int error = sinc_set_converter_f(state, type);
    // BAD_CONVERTER means the type belongs to another family; any other result, success or
    // failure, ends the search.
    if (error != SRC_ERR_BAD_CONVERTER) return error;
    error = zoh_set_converter_f(state, type);
    if (error != SRC_ERR_BAD_CONVERTER) return error;
    return linear_set_converter_f(state, type);
}

SRC_STATE_f* src_new_f(long type, long channels, long* error) {
    if (error) *error = SRC_ERR_NO_ERROR;
    if (channels < 1) {
        if (error) *error = SRC_ERR_BAD_CHANNEL_COUNT;
        return nullptr;
    }
    auto* state = static_cast<SRC_STATE_f*>(std::calloc(1, sizeof(SRC_STATE_f)));
    if (!state) {
        if (error) *error = SRC_ERR_MALLOC_FAILED;
        return nullptr;
    }
    // Must be set before setConverter(), since the hold and linear setup sizes its storage by the
    // channel count.
    state->channels = channels;
    state->mode = SRC_MODE_PROCESS;
    int result = setConverter(state, type);
    if (result != SRC_ERR_NO_ERROR) {
        if (error) *error = result;
        // May still be null here; the state was zeroed on allocation and free() accepts null.
        std::free(state->private_data);
        std::free(state);
        return nullptr;
    }
    src_reset_f(state);
    return state;
}

// Returns null so that a caller can clear its pointer in the same statement. Private data must be
// a single malloc-style block.
SRC_STATE_f* src_delete_f(SRC_STATE_f* state) {
    if (state) {
        std::free(state->private_data);
        std::memset(state, 0, sizeof(*state));
        std::free(state);
    }
    return nullptr;
}

int src_reset_f(SRC_STATE_f* state) {
    if (!state) return SRC_ERR_BAD_STATE;
    if (state->reset) state->reset(state);
    state->last_position = 0.0;
    // Zero marks that no ratio has been used yet; src_process_f() then adopts the first one it
    // gets instead of gliding towards it.
    state->last_ratio = 0.0;
    state->error = SRC_ERR_NO_ERROR;
    state->callback_func = nullptr;
    state->user_callback_data = nullptr;
    state->saved_frames = 0;
    state->saved_data = nullptr;
    return SRC_ERR_NO_ERROR;
}

int src_process_f(SRC_STATE_f* state, SRC_DATA_f* data) {
    if (!state) return SRC_ERR_BAD_STATE;
    if (!state->vari_process || !state->const_process) return SRC_ERR_BAD_PROC_PTR;
    if (state->mode != SRC_MODE_PROCESS) return SRC_ERR_BAD_MODE;
    if (!data) return SRC_ERR_BAD_DATA;
    if (!data->data_in || !data->data_out) return SRC_ERR_BAD_DATA_PTR;
    if (is_bad_src_ratio(data->src_ratio)) return SRC_ERR_BAD_SRC_RATIO;
    if (data->input_frames < 0) data->input_frames = 0;
    if (data->output_frames < 0) data->output_frames = 0;

    auto inStart = reinterpret_cast<std::uintptr_t>(data->data_in);
    auto outStart = reinterpret_cast<std::uintptr_t>(data->data_out);
    std::uintptr_t inEnd = inStart + sizeof(float) * data->input_frames * state->channels;
    std::uintptr_t outEnd = outStart + sizeof(float) * data->output_frames * state->channels;
    // Half-open ranges, so buffers that merely touch are accepted.
    if (inStart < outEnd && outStart < inEnd) return SRC_ERR_DATA_OVERLAP;

    // Cleared before the converter runs, because one that returns early for empty input leaves
    // them untouched.
    data->input_frames_used = 0;
    data->output_frames_gen = 0;
    // Valid ratios are at least 1/256, so a smaller value can only be the mark left by a reset.
    if (state->last_ratio < 1.0 / SRC_MAX_RATIO) state->last_ratio = data->src_ratio;

    int error = std::fabs(state->last_ratio - data->src_ratio) < 1e-15 ? state->const_process(state, data)
                                                                       : state->vari_process(state, data);
    state->error = error;
    return error;
}

const char* src_strerror(long error) {
    static const char* const texts[] = {
        "No error.",
        "Malloc failed.",
        "SR2_(SRC_STATE) pointer is NULL.",
        "SR2_(SRC_DATA) pointer is NULL.",
        "SR2_(SRC_DATA)->data_out is NULL.",
        "Internal error. No private data.",
        "SRC ratio outside [1/256, 256] range.",
        "Internal error. No process pointer.",
        "Internal error. SHIFT_BITS too large.",
        "Internal error. Filter length too large.",
        "Bad converter number.",
        "Channel count must be >= 1.",
        "Internal error. Bad buffer length. Please report this.",
        "Internal error. Input data / internal buffer size difference. Please report this.",
        "Internal error. Private pointer is NULL. Please report this.",
        "src_process() called without reset after end_of_input.",
        "Input and output data arrays overlap.",
        "Supplied callback function pointer is NULL.",
        "Calling mode differs from initialisation mode (ie process v callback).",
        "Callback function pointer is NULL in src_callback_read ().",
        "This converter only allows constant conversion ratios.",
        "Internal error : Bad length in prepare_data ().",
        "Placeholder. No error defined for this error number.",
    };
    // Texts are indexed by code, so their order must match the enum, including the entry for the
    // unnamed code 15. Other codes give null, which callers must handle before printing.
    if (error < 0 || error > SRC_ERR_MAX_ERROR) return nullptr;
    return texts[error];
}
