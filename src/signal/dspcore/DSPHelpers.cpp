/*
 * Provides independent routines for sample arithmetic, number formats, windows, tempo analysis and
 * rate conversion. They work on the caller's buffers, and the only state kept between calls is the
 * pair of CPU flags. Most of the array routines with a null or size check return early, leaving
 * the data as it was or giving 0, while the simple vector loops rely on valid pointers.
 */
#include "signal/dspcore/DSPHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> gVectorUnits{false};
std::atomic<bool> gDetected{false};
}  // namespace

void ACC_DetectCPU() {
    bool expected = false;
    // The exchange succeeds for a single caller, so the detection below runs once even if several
    // threads arrive together.
    if (!gDetected.compare_exchange_strong(expected, true)) return;
    __builtin_cpu_init();
    gVectorUnits = __builtin_cpu_supports("sse2") != 0;
}

// Gives false until ACC_DetectCPU has stored its result.
bool ACC_IsEnabled() {
    return gVectorUnits.load(std::memory_order_relaxed);
}

// Plain loops: GCC vectorises them at -O2/-O3, so the flag does not change the code path.
void multiply_float_vector(float* v, float factor, int n) {
    for (int i = 0; i < n; i++)
        v[i] *= factor;
}

void multiply_float_vector(float* v, float* w, int n) {
    for (int i = 0; i < n; i++)
        v[i] *= w[i];
}

void normalize_float_vector(float* v, int n, float peak) {
    // The floor keeps silence from dividing by zero and limits the boost. With peak 1, a maximum
    // of 0.5 doubles the vector, while a maximum of 0.001 is multiplied by 100 and reaches only
    // 0.1. Signed values are compared, so negative swings do not count.
    float m = 0.01f;
    for (int i = 0; i < n; i++)
        m = std::max(m, v[i]);
    multiply_float_vector(v, peak / m, n);
}

void* malloc_a(unsigned long bytes, bool zero) {
    void* p = nullptr;
    // A request for 0 bytes still allocates 16, so null means failure and nothing else.
    if (posix_memalign(&p, 16, bytes == 0 ? 16 : bytes) != 0) return nullptr;
    if (zero) std::memset(p, 0, bytes);
    return p;
}

void free_a(void* p) {
    std::free(p);
}

float Int24ToFloat(myInt24 sample) {
    int32_t value = sample.b[0] | (sample.b[1] << 8) | (sample.b[2] << 16);
    // Extends the sign from bit 23: bytes FF FF FF make 16777215, and subtracting 16777216 gives
    // -1. Results run from -1.0 to just below 1.0, each exact in a float.
    if (value & 0x800000) value -= 0x1000000;
    return static_cast<float>(value) * (1.0f / 8388608.0f);
}

void ReverseEndian(myInt24& v) {
    std::swap(v.b[0], v.b[2]);
}
void ReverseEndian(short& v) {
    v = static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(v)));
}
void ReverseEndian(unsigned& v) {
    v = __builtin_bswap32(v);
}
void ReverseEndian(int& v) {
    v = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v)));
}

void ReverseEndianInplace(char* data, int count, int bits) {
    if (!data || count <= 0) return;
    int width = bits / 8;
    if (bits != 16 && bits != 24 && bits != 32) return;
    for (int i = 0; i < count; i++) {
        // Works byte by byte, so data needs no alignment; the index is widened before the
        // multiplication to keep long buffers from overflowing an int.
        char* s = data + static_cast<long>(i) * width;
        std::reverse(s, s + width);
    }
}

double ieee_80_to_double(const unsigned char* p) {
    int exponent = ((p[0] & 0x7f) << 8) | p[1];
    uint32_t hi = (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | p[5];
    uint32_t lo = (uint32_t(p[6]) << 24) | (uint32_t(p[7]) << 16) | (uint32_t(p[8]) << 8) | p[9];
    if (exponent == 0 && hi == 0 && lo == 0) return 0.0;
    // The 64-bit mantissa has an explicit integer bit, and each half fits a double exactly. For
    // 44100 the exponent is 16398 and hi is 0xAC440000, scaled by 2^-16 to 0xAC44 = 44100.
    double value = std::ldexp(static_cast<double>(hi), exponent - 16383 - 31) +
                   std::ldexp(static_cast<double>(lo), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

void double_to_ieee_80(double v, unsigned char* p) {
    std::memset(p, 0, 10);
    // Zero, infinities and NaN are all written as ten zero bytes.
    if (v == 0.0 || !std::isfinite(v)) return;
    int sign = v < 0 ? 0x80 : 0;
    double magnitude = std::fabs(v);
    int binaryExponent = 0;
    std::frexp(magnitude, &binaryExponent);  // magnitude = f × 2^binaryExponent, f in [0.5, 1)
    int exponent = binaryExponent - 1 + 16383;
    // Scales the magnitude into [2^31, 2^32), so its whole part fills hi with the top bit set and
    // the fraction goes to lo. 44100 has binaryExponent 16 and exponent 16398, so m is 44100 ×
    // 2^16.
    double m = std::ldexp(magnitude, 16414 - exponent);
    double whole = std::floor(m);
    uint32_t hi = static_cast<uint32_t>(whole);
    uint32_t lo = static_cast<uint32_t>(std::ldexp(m - whole, 32));
    p[0] = static_cast<unsigned char>(sign | ((exponent >> 8) & 0x7f));
    p[1] = static_cast<unsigned char>(exponent & 0xff);
    for (int i = 0; i < 4; i++) {
        p[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
        p[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
    }
}

void DoWindowFunc(TWindowFunctions kind, int n, float* data) {
    if (!data || n <= 0) return;
    const double pi = M_PI;
    switch (kind) {
        case kWindowTriangle: {
            if (n < 2) return;
            // Rises over the first half and falls over the second: 8 samples get 0, 0.25, 0.5,
            // 0.75, 1, 0.75, 0.5, 0.25.
            int h = n / 2;
            for (int i = 0; i < h; i++) {
                data[i] *= static_cast<float>(i) / h;
                data[h + i] *= 1.0f - static_cast<float>(i) / h;
            }
            return;
        }
        case kWindowHamming:
            // One sample has no width to shape; the cosine forms would divide by zero.
            if (n < 2) return;
            for (int i = 0; i < n; i++)
                data[i] *= static_cast<float>(0.54 - 0.46 * std::cos(2 * pi * i / (n - 1)));
            return;
        case kWindowHann:
            if (n < 2) return;
            for (int i = 0; i < n; i++)
                data[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2 * pi * i / (n - 1)));
            return;
        case kWindowBlackman:
            // Dividing by n instead of n - 1 needs no guard for a single sample. The first factor
            // is 0.42 - 0.5 + 0.08 = 0, and the last sample does not return to it.
            for (int i = 0; i < n; i++)
                data[i] *= static_cast<float>(0.42 - 0.5 * std::cos(2 * pi * i / n) + 0.08 * std::cos(4 * pi * i / n));
            return;
    }
}

// bpm must not be 0. At 44100 frames per second, 120 beats per minute give 22050 frames per beat.
float BPMToBeatSize(float bpm, float rate) {
    return rate * 60.0f / bpm;
}
float BeatSizeToBPM(float beatSize, float rate) {
    return rate * 60.0f / beatSize;
}

void FindMaxElement(const float* v, int from, int to, float& value, int& index) {
    // Starting at 0 means that a range without positive values returns 0 and from. For 3, 60, 7, 7
    // the result is 7 at the third element.
    value = 0;
    index = from;
    if (!v) return;
    for (int i = from; i < to; i++) {
        if (v[i] >= 50.0f) continue;
        if (v[i] > value) {
            value = v[i];
            index = i;
        }
    }
}

double AutoCorrelation(const float* v, int n, int lag) {
    if (!v || lag < 0 || n < 2) return 0;
    double sum = 0;
    // With n = 4 and lag = 2 the last term reads v[5 - 1], so five elements are needed.
    for (int i = 0; i < n - 1; i++)
        sum += static_cast<double>(v[i]) * v[i + lag];
    return sum;
}

double ResonateAndGetEnergy(const float* in, float* out, int n, int period) {
    // The first block feeds back from the end of the input, which needs period ≤ n.
    if (!in || !out || n <= 0 || period <= 0 || period > n) return 0;
    // Shorter periods feed back less: period 386 gives d = 0.5, period 193 gives 0.25.
    const double d = std::pow(0.5, 386.0 / period);
    double energy = 0;
    for (int i = 0; i < n; i++) {
        // The first period has no output to feed back yet, so it takes the last period of the
        // input, as if the block repeated. Nothing is carried over between calls.
        double feedback = i >= period ? out[i - period] : in[i + n - period];
        out[i] = static_cast<float>((1 - d) * in[i] + d * feedback);
        energy += static_cast<double>(out[i]) * out[i];
    }
    return energy;
}

int CalculateDestinationSamples(double sourceRate, double frames, double destinationRate) {
    if (sourceRate <= 0 || frames <= 0 || destinationRate <= 0) return 0;
    // 1000 frames from 44100 to 48000 come to 1088.4 and give 1088.
    return static_cast<int>(std::lrint(frames * destinationRate / sourceRate));
}

void ResampleFloatSamples(const float* source, int sourceFrames, float* destination, int destinationFrames,
                          int channels) {
    if (!source || !destination || sourceFrames <= 0 || destinationFrames <= 0 || channels <= 0) return;
    // Every frame, the last one too, at its own place i × step: a block read after this one
    // starts where this one's step leads, so consecutive blocks join without a seam.
    const double step = static_cast<double>(sourceFrames) / destinationFrames;
    const int last = sourceFrames - 1;
    for (int i = 0; i < destinationFrames; i++) {
        double p = i * step;
        int j = std::min(static_cast<int>(p), last);
        // At the end both neighbours are the last frame, which is then held. For 4 frames into 8
        // the step is 0.5: output 1 lies halfway between frames 0 and 1, and output 7 at 3.5
        // repeats frame 3.
        int k = std::min(j + 1, last);
        float f = static_cast<float>(p - j);
        const float* a = source + static_cast<long>(j) * channels;
        const float* b = source + static_cast<long>(k) * channels;
        float* out = destination + static_cast<long>(i) * channels;
        for (int c = 0; c < channels; c++)
            out[c] = (1 - f) * a[c] + f * b[c];
    }
}

void resample_mono_floats(int sourceLength, int destinationLength, int count, const float* source, float* destination) {
    if (!source || !destination || sourceLength <= 0 || destinationLength <= 0 || count <= 0) return;
    const double step = static_cast<double>(sourceLength) / destinationLength;
    const int last = sourceLength - 1;
    // The ratio comes from the two lengths, while count sets how many samples are written.
    // Positions past the source hold its last sample: f may then exceed 1, but both neighbours are
    // equal.
    for (int i = 0; i < count - 1; i++) {
        double p = i * step;
        int j = std::min(static_cast<int>(p), last);
        int k = std::min(j + 1, last);
        float f = static_cast<float>(p - j);
        destination[i] = (1 - f) * source[j] + f * source[k];
    }
    // The final sample is copied without interpolation: 4 into 8 with count 8 gives 4 - 1 = 3. The
    // clamp covers a product below 1, which would give -1.
    long tail = std::lrint(std::floor(count * step)) - 1;
    destination[count - 1] = source[std::clamp<long>(tail, 0, last)];
}
