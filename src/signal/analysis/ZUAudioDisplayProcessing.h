#pragma once
// Turns decoded audio into the waveform display curves: one value per 100 frames (441 per
// second at 44100 Hz) for the full band, a low band (4th-order Butterworth low-pass at
// 200 Hz) and a high band (4th-order Butterworth high-pass at 6400 Hz), each the RMS of its
// 100 samples, optionally smoothed. The low-band curve doubles as the tempo detector's
// beat-mark array. Filter and smoothing state carry over from block to block until reset().
// Used by the thread that decodes its owner's track; takes no lock, allocates only when
// constructed.

#include <memory>

class ZUAudioDisplayProcessing {
public:
    // maxFrames > 0: the largest block process() accepts.
    ZUAudioDisplayProcessing(int maxFrames, bool smoothFull, bool smoothLow, bool smoothHigh);
    ~ZUAudioDisplayProcessing();
    ZUAudioDisplayProcessing(const ZUAudioDisplayProcessing&) = delete;
    ZUAudioDisplayProcessing& operator=(const ZUAudioDisplayProcessing&) = delete;

    // Mixes interleaved 16-bit frames (at most maxFrames, at most 8 channels) to mono and runs
    // processForDisplay. Any output may be null: it is then neither filtered nor written.
    void process(const short* interleaved, int frames, int channels, float* full, float* low, float* high);
    // Writes count / 100 values into each output that is not null.
    void processForDisplay(const float* mono, int count, float* full, float* low, float* high);
    void reset();
    // The largest value written since the last reset.
    float getMaxValue() const { return maxValue_; }

private:
    struct Section {
        float w1 = 0, w2 = 0;
    };
    template <int Sign>
    static float section(Section& s, double x, double a1, double a2);
    static float groupValue(double sum, bool smooth, float weight, float& memory);
    template <bool Full, bool Low, bool High>
    void curves(const float* mono, int count, float* full, float* low, float* high);
    template <bool Full, bool Low, bool High>
    static void curvesOf(ZUAudioDisplayProcessing& self, const float* mono, int count, float* full, float* low,
                         float* high) {
        self.curves<Full, Low, High>(mono, count, full, low, high);
    }

    int maxFrames_;
    bool smoothFull_, smoothLow_, smoothHigh_;
    std::unique_ptr<float[]> mono_;
    Section low1_, low2_, high1_, high2_;
    float fullMemory_ = 0, lowMemory_ = 0, highMemory_ = 0;
    float maxValue_ = 0;
};
