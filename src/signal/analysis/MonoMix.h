#pragma once
// Mixing interleaved frames of 1 to 8 channels to one mono channel: the mean of each frame,
// 16-bit samples scaled to about ±1. Any other channel count gives zeros. Allocation-free.

void mixShortToMono(const short* interleaved, int frames, int channels, float* mono);
void mixFloatToMono(const float* interleaved, int frames, int channels, float* mono);
