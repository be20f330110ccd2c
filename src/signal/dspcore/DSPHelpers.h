#pragma once
// Small DSP routines shared by the engine, the codecs and the analysis: float vector
// arithmetic, aligned memory, sample-format and AIFF 80-bit float conversions, window
// functions, tempo conversions, analysis primitives and linear rate conversion.
// Everything here except malloc_a is allocation- and lock-free, so the audio thread may
// call it.

#include <cstdint>

// Detects the CPU's vector units once; later calls do nothing. Start-up calls it first.
void ACC_DetectCPU();
// Whether ACC_DetectCPU found the vector units (the helpers give the same results either way).
bool ACC_IsEnabled();

void multiply_float_vector(float* v, float factor, int n);
void multiply_float_vector(float* v, float* w, int n);
// Scales v so that its largest element becomes peak; the largest counts as at least 0.01.
void normalize_float_vector(float* v, int n, float peak);

// 16-byte-aligned memory, zeroed on request; null on failure. Freed with free_a.
void* malloc_a(unsigned long bytes, bool zero);
void free_a(void* p);

// A packed little-endian 3-byte sample.
struct myInt24 {
    unsigned char b[3];
};
static_assert(sizeof(myInt24) == 3);

float Int24ToFloat(myInt24 sample);
void ReverseEndian(myInt24& v);
void ReverseEndian(short& v);
void ReverseEndian(unsigned& v);
void ReverseEndian(int& v);
// Byte-swaps count samples of 16, 24 or 32 bits; other widths are left alone.
void ReverseEndianInplace(char* data, int count, int bits);

// The 10-byte big-endian IEEE 754 extended format of AIFF sample rates.
double ieee_80_to_double(const unsigned char* p);
void double_to_ieee_80(double v, unsigned char* p);

enum TWindowFunctions {
    kWindowTriangle = 1,
    kWindowHamming = 2,
    kWindowHann = 3,
    kWindowBlackman = 4,
};
// Applies the window in place; unknown kinds change nothing.
void DoWindowFunc(TWindowFunctions kind, int n, float* data);

// Frames per beat, and back.
float BPMToBeatSize(float bpm, float rate);
float BeatSizeToBPM(float beatSize, float rate);

// Largest element of v[from, to) below 50 (elements of 50 or more are skipped); value
// starts at 0 and index at from, and the first of equal maxima wins.
void FindMaxElement(const float* v, int from, int to, float& value, int& index);
// Sum of v[i] * v[i + lag] over i = 0 … n - 2; the caller provides n - 1 + lag elements.
double AutoCorrelation(const float* v, int n, int lag);
// Comb resonator over one block with feedback 0.5^(386 / period); returns the output energy.
double ResonateAndGetEnergy(const float* in, float* out, int n, int period);

// lrint(frames × destinationRate / sourceRate); 0 when any argument is not positive.
int CalculateDestinationSamples(double sourceRate, double frames, double destinationRate);
// Linear interpolation of interleaved frames; the last output frame is the last source frame.
void ResampleFloatSamples(const float* source, int sourceFrames, float* destination, int destinationFrames,
                          int channels);
void resample_mono_floats(int sourceLength, int destinationLength, int count, const float* source, float* destination);
