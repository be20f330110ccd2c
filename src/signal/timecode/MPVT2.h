#pragma once
// Timecode decoder: turns stereo audio from a timecode record into speed, quality and
// absolute position, one value each per 32 input frames. Create and configure off the audio
// thread; MPVT2_ProcessBuffer runs on the audio device's callback thread and takes no lock,
// allocates nothing, never waits. All calls on one handle come from one thread at a time.
#include <cstdint>

struct MPVT2Handle;

MPVT2Handle* MPVT2_CreateNew(int maximumFrames, double sampleRate);
void MPVT2_Destruct(MPVT2Handle* h);
// On entry *count is the capacity of the three output arrays; on return the values written.
void MPVT2_ProcessBuffer(MPVT2Handle* h, float* left, float* right, int64_t frames, double* speed, double* quality,
                         double* position, int64_t* count);
void MPVT2_SetCutoffSharpness(MPVT2Handle* h, double value);
// Lowest bit 0: no positions are decoded (every position is -1).
void MPVT2_SetAbsoluteMode(MPVT2Handle* h, int value);
// Generations 0..9; any other value changes nothing.
void MPVT2_SetVinylGeneration(MPVT2Handle* h, int64_t generation);

// Read-only views for diagnostics and tests.
int64_t MPVT2_GetVinylGeneration(const MPVT2Handle* h);
class CVinylDemodDecode;
const CVinylDemodDecode* MPVT2_GetDemodulator(const MPVT2Handle* h);
bool MPVT2_IsFixedSpeed(const MPVT2Handle* h);
