#pragma once
// Band-limited sample-rate conversion of interleaved float frames: three windowed-sinc
// qualities, a zero-order hold and a linear interpolator, by an output/input ratio in
// [1/256, 256] that may glide across a block.
//
// Threads: src_new_f, src_delete_f and src_reset_f allocate or free and belong to a
// control thread. src_process_f allocates nothing, takes no lock and may run on the audio
// thread.

#include <cstdint>

struct SRC_DATA_f {
    const float* data_in;
    float* data_out;
    long input_frames;
    long output_frames;
    long input_frames_used;
    long output_frames_gen;
    int end_of_input;
    double src_ratio;  // output rate / input rate
};

struct SRC_STATE_tag_f;
using SRC_STATE_f = SRC_STATE_tag_f;

struct SRC_STATE_tag_f {
    double last_ratio;
    double last_position;
    int error;
    long channels;
    int mode;
    void* private_data;
    int (*vari_process)(SRC_STATE_tag_f* state, SRC_DATA_f* data);
    int (*const_process)(SRC_STATE_tag_f* state, SRC_DATA_f* data);
    void (*reset)(SRC_STATE_tag_f* state);
    // A callback mode this converter does not offer; kept zeroed.
    void* callback_func;
    void* user_callback_data;
    long saved_frames;
    const float* saved_data;
};

enum {
    SRC_SINC_BEST_QUALITY = 0,
    SRC_SINC_MEDIUM_QUALITY = 1,
    SRC_SINC_FASTEST = 2,
    SRC_ZERO_ORDER_HOLD = 3,
    SRC_LINEAR = 4,
};

enum {
    SRC_ERR_NO_ERROR = 0,
    SRC_ERR_MALLOC_FAILED,
    SRC_ERR_BAD_STATE,
    SRC_ERR_BAD_DATA,
    SRC_ERR_BAD_DATA_PTR,
    SRC_ERR_NO_PRIVATE,
    SRC_ERR_BAD_SRC_RATIO,
    SRC_ERR_BAD_PROC_PTR,
    SRC_ERR_SHIFT_BITS,
    SRC_ERR_FILTER_LEN,
    SRC_ERR_BAD_CONVERTER,
    SRC_ERR_BAD_CHANNEL_COUNT,
    SRC_ERR_SINC_BAD_BUFFER_LEN,
    SRC_ERR_SIZE_INCOMPATIBILITY,
    SRC_ERR_BAD_PRIV_PTR,
    SRC_ERR_DATA_OVERLAP = 16,
    SRC_ERR_BAD_CALLBACK,
    SRC_ERR_BAD_MODE,
    SRC_ERR_NULL_CALLBACK,
    SRC_ERR_NO_VARIABLE_RATIO,
    SRC_ERR_SINC_PREPARE_DATA_BAD_LEN,
    SRC_ERR_MAX_ERROR,
};

constexpr int SRC_MODE_PROCESS = 555;
constexpr double SRC_MAX_RATIO = 256.0;
constexpr double SRC_MIN_RATIO_DIFF = 1e-20;

SRC_STATE_f* src_new_f(long type, long channels, long* error);
SRC_STATE_f* src_delete_f(SRC_STATE_f* state);
int src_reset_f(SRC_STATE_f* state);
int src_process_f(SRC_STATE_f* state, SRC_DATA_f* data);
const char* src_strerror(long error);
bool src_is_valid_ratio(double ratio);
bool is_bad_src_ratio(double ratio);

// Converter internals, shared between the converter files.
int sinc_set_converter_f(SRC_STATE_f* state, long type);
void sinc_reset_f(SRC_STATE_f* state);
int zoh_set_converter_f(SRC_STATE_f* state, long type);
void zoh_reset_f(SRC_STATE_f* state);
int linear_set_converter_f(SRC_STATE_f* state, long type);
void linear_reset_f(SRC_STATE_f* state);
double fmod_one_f(double x);

// The positive half of a converter type's low-pass impulse response (128 entries per
// input sample, centre first); built once from its window on first use. Null for
// non-sinc types. `halfLength` receives the last usable index.
const float* src_sinc_coeffs_f(long type, long* halfLength);
