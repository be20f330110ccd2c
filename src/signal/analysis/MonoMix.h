#pragma once
// Mixing interleaved frames of 1 to 8 channels to one mono channel: the mean of each frame,
// 16-bit samples scaled to about ±1. Any other channel count gives zeros. Allocation-free.

void mixShortToMono(const short* interleaved, int frames, int channels, float* mono);
void mixFloatToMono(const float* interleaved, int frames, int channels, float* mono);

// The mix the analysis hears: the mono mix, unless the front pair's channels cancel in it
// (a recording in anti-phase, whose mix is near silence while each channel is loud); the
// block is then the side signal (left - right) / 2, which holds what either channel holds.
// Decided block by block. Allocation-free.
void mixShortForAnalysis(const short* interleaved, int frames, int channels, float* mono);
void mixFloatForAnalysis(const float* interleaved, int frames, int channels, float* mono);
