#pragma once
// One second-order IIR section with the usual cookbook designs at 44100 Hz.
// process runs on the audio thread (no allocation, no lock); the owner designs and
// runs a section from one thread at a time.

class Biquad {
public:
    enum Type {
        LowPass = 1,
        HighPass = 2,
        BandPassSkirt = 3,
        BandPassPeak = 4,
        Notch = 5,
        AllPass = 6,
        Peaking = 7,
        LowShelf = 8,
        HighShelf = 9,
    };

    Biquad();

    // Designs the section; any other type keeps the previous coefficients. The stored
    // type, frequency, gain and Q fields are left as they are.
    void calcCoeffs(float frequency, float gainDb, float Q, int type);
    // Filters `count` samples in place from samples[offset], moving `step` floats each
    // time (step 2 with offset 0 or 1 runs one channel of interleaved stereo).
    void process(float* samples, int count, int offset, int step);
    void resetState();
    // Runs left through l1 then l2 and right through r1 then r2 over `frames`
    // interleaved stereo frames, all four in one pass (the same results as four
    // process calls, without waiting on one recursion at a time).
    static void processStereoCascade(Biquad& l1, Biquad& l2, Biquad& r1, Biquad& r2, float* samples, int frames);

    // Coefficients as designed: b0, b1, b2 over a0, a1, a2 (not normalised).
    float coefficient(int index) const;

private:
    int type_ = BandPassPeak;
    float frequency_ = 1700.0f;
    float gain_ = 6.0f;
    float Q_ = 1.0f;
    float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
    float a0_ = 1, a1_ = 0, a2_ = 0, b0_ = 1, b1_ = 0, b2_ = 0;
};
