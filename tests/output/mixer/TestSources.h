/*
 * Supplies signals whose every sample is known in advance, so a test can compute what a mixer
 * should give. Both sources fill interleaved stereo, two floats a frame; their 16-bit calls leave
 * the buffer as it was.
 */
#pragma once
// Sources and helpers shared by the mixer and output tests.

#include "signal/dspcore/ZUAudioSignalSource.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace soundiotest {

// Constant left and right values; notes its preparation phases into a shared log.
class ConstantSource : public ZUAudioSignalSource {
public:
    ConstantSource(float left, float right, int id = 0, std::vector<int>* log = nullptr)
        : left_(left), right_(right), id_(id), log_(log) {}
    // The log entry is 100 plus the id, while BeforeGetSamples writes ten times the phase plus the
    // id: id 2 logs 12 for phase 1, then 102 when rendered. The capacity check keeps push_back
    // from allocating, so a log without reserved room records nothing.
    void GetSamples(float* buffer, int frames) override {
        for (int i = 0; i < frames; i++) {
            buffer[2 * i] = left_;
            buffer[2 * i + 1] = right_;
        }
        if (log_ && log_->size() < log_->capacity()) log_->push_back(100 + id_);
    }
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return bpm; }
    int GetCurrentPos() override { return 7; }
    int GetLength() override { return 1000; }
    void BeforeGetSamples(int phase) override {
        if (log_ && log_->size() < log_->capacity()) log_->push_back(10 * phase + id_);
    }
    void set(float left, float right) {
        left_ = left;
        right_ = right;
    }
    float bpm = 120.0f;

private:
    float left_, right_;
    int id_;
    std::vector<int>* log_;
};

class SineSource : public ZUAudioSignalSource {
public:
    SineSource(double hz, float amplitude) : hz_(hz), amplitude_(amplitude) {}
    // frame_ runs on across calls, so consecutive blocks join without a phase jump; the rate is
    // fixed at 44100.
    void GetSamples(float* buffer, int frames) override {
        for (int i = 0; i < frames; i++, frame_++) {
            const float v = amplitude_ * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz_ * frame_ / 44100.0));
            buffer[2 * i] = buffer[2 * i + 1] = v;
        }
    }
    void GetSamplesShort(short*, int) override {}
    float GetCurrentBPM() override { return 0.0f; }
    int GetCurrentPos() override { return static_cast<int>(frame_); }
    int GetLength() override { return -1; }
    void BeforeGetSamples(int) override {}

private:
    double hz_;
    float amplitude_;
    long frame_ = 0;
};

// An amplitude of 0.5 gives about -6.02 dB; zero gives minus infinity.
inline double ampToDb(double amp) {
    return 20.0 * std::log10(amp);
}

}  // namespace soundiotest
