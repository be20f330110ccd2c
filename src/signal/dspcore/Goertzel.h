#pragma once
// Magnitude and phase of one frequency bin of a block (the key detection's probe).
// Allocation-free; callable on any thread.

// `bin` cycles per `count` samples; with `normalise` a sine of that frequency gives
// about its amplitude. `phase` receives the bin's phase in radians.
double goertzel_mag_new(float* samples, int count, double bin, double& phase, bool normalise);
