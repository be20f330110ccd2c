/*
 * Scales every frame by a raised cosine that stays between 0 and 1, its phase taken from a running
 * frame counter. process derives the phase step from tempo and speed, while setparam just stores
 * atomics that the next block reads. clear raises a flag and process does the reset, so the
 * counter and phase offset are written by one thread.
 */
#include "engine/effects/CEffectAmplitudes.h"

#include "base/common/ZUEngineRate.h"

#include <cmath>
#include <numbers>

CEffectAmplitudes::CEffectAmplitudes(void* host, ZUAudioSignalSource* source) : CEffect(host, source) {}

void CEffectAmplitudes::setparam(int param, int value) {
    if (param == 0 && (value == 0 || value == 1)) mode_.store(value, std::memory_order_relaxed);
    if (param == 1) speed_.store(value, std::memory_order_relaxed);
}

int CEffectAmplitudes::getparam(int param) {
    return param == 1 ? speed_.load(std::memory_order_relaxed) : 0;
}

void CEffectAmplitudes::start() {
    clear();
    CEffect::start();
}

void CEffectAmplitudes::clear() {
    clearPending_.store(true, std::memory_order_release);
}

void CEffectAmplitudes::process(float (*buffer)[2], int frames, float tempo) {
    if (clearPending_.exchange(false, std::memory_order_acquire)) {
        counter_ = -1;
        phaseOffset_ = 0.0;
    }
    if (!isRunning()) return;
    const int mode = mode_.load(std::memory_order_relaxed);
    const float beats = mapParamToBeats1__16(speed_.load(std::memory_order_relaxed) / 1000.0f);
    // With 4 beats, mode 0 runs four cycles per beat and mode 1 a quarter of a cycle per beat.
    const double rate = mode == 0 ? beats : 1.0 / beats;
    const float bpm = tempo == 0.0f ? 120.0f : tempo;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // lastTempo_ starts at 0, so the first running block adds nothing to the offset and just
    // adopts the tempo.
    if (bpm != lastTempo_) {
        // Keep the phase continuous across the tempo change.
        phaseOffset_ += rate * (lastTempo_ * static_cast<double>(counter_) * kTwoPi / kEngineRateHz / 60.0);
        lastTempo_ = bpm;
        counter_ = 0;
    }
    const double perFrame = kTwoPi / kEngineRateHz * bpm / 60.0 * rate;
    for (int i = 0; i < frames; ++i) {
        float v =
            static_cast<float>(0.5 * std::cos((static_cast<double>(counter_) + i) * perFrame + phaseOffset_) + 0.5);
        buffer[i][0] *= v;
        buffer[i][1] *= mode == 0 ? v : 1.0f - v;
    }
    counter_ += frames;
}
