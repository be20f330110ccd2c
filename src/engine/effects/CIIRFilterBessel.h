#pragma once
// One band (0 low, 1 mid, 2 high) of the equaliser's fixed three-way crossover at
// 44100 Hz: cascaded second-order sections with hard-wired coefficients, run in double
// with separate state for left and right. Runs on the audio thread: no allocation, no
// lock; one thread at a time.

class CIIRFilterBessel {
public:
    explicit CIIRFilterBessel(int band);

    // `count` floats of interleaved stereo (2 per frame): the band's signal of every
    // sample of `in` goes to the same place in `out` (in and out may be the same).
    void process(const float* in, float* out, int count);
    // Runs the three bands of one crossover over the same input in a single pass, with
    // the same results as three process calls.
    static void processCrossover(CIIRFilterBessel& low, CIIRFilterBessel& mid, CIIRFilterBessel& high, const float* in,
                                 float* lowOut, float* midOut, float* highOut, int count);

private:
    int band_;
    double state_[2][8] = {};
};
