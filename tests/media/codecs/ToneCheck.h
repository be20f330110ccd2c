#pragma once
// Test signals: a stereo sine and the measurement of the tone found in decoded audio.

#include <cmath>
#include <vector>

namespace dravik::test {

// Interleaved stereo frames of a sine of the given frequency, starting at frame `first`.
inline std::vector<float> stereoSine(double frequency, int frames, double amplitude = 0.5, long first = 0,
                                     int rate = 44100) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * double(first + i) / rate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

struct ToneMeasure {
    double frequency = 0;  // from the rising zero crossings
    double rms = 0;
};

// Measures one channel of interleaved audio.
inline ToneMeasure measureTone(const std::vector<float>& samples, int channels, int rate, int channel = 0) {
    ToneMeasure m;
    size_t frames = samples.size() / static_cast<size_t>(channels);
    if (frames < 2) return m;
    double sum = 0;
    long firstCrossing = -1, lastCrossing = -1, crossings = 0;
    for (size_t i = 0; i < frames; ++i) {
        double v = samples[i * channels + channel];
        sum += v * v;
        if (i > 0 && samples[(i - 1) * channels + channel] < 0 && v >= 0) {
            if (firstCrossing < 0)
                firstCrossing = static_cast<long>(i);
            else
                ++crossings;
            lastCrossing = static_cast<long>(i);
        }
    }
    m.rms = std::sqrt(sum / double(frames));
    if (crossings > 0) m.frequency = double(crossings) * rate / double(lastCrossing - firstCrossing);
    return m;
}

}  // namespace dravik::test
