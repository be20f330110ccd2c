#include "engine/effects/CEffectPhaser.h"

#include <algorithm>

CEffectPhaser::CEffectPhaser(void* host, ZUAudioSignalSource* source)
    : CEffect(host, source), line_(std::make_unique<float[]>(kLineLength)) {
    applyDelay();
}

void CEffectPhaser::setparam(int param, int value) {
    if (param != 0) return;
    param0_.store(value, std::memory_order_relaxed);
    pending_.store(true, std::memory_order_release);
}

int CEffectPhaser::getparam(int param) {
    return param == 0 ? param0_.load(std::memory_order_relaxed) : 0;
}

void CEffectPhaser::applyDelay() {
    const int v = param0_.load(std::memory_order_relaxed);
    delay_ = std::min(maxDelay_, static_cast<int>(v / 1000.0f * 90 + 10));
    channel_ = 1;
    // Negative knob values would ask for a delay below 0: the channel then passes through.
    read_ = lineLength_ - std::clamp(delay_ * sampleRate_ / 1000, 0, lineLength_ - 1) - 1;
    write_ = -1;
    filling_ = 1;
}

void CEffectPhaser::start() {
    clear();
    CEffect::start();
}

void CEffectPhaser::clear() {}

void CEffectPhaser::process(float (*buffer)[2], int frames, float) {
    if (pending_.exchange(false, std::memory_order_acquire)) applyDelay();
    if (!isRunning() || channel_ < 0 || delay_ <= 0 || frames <= 0) return;
    float* line = line_.get();
    for (int i = 0; i < frames; ++i) {
        float& sample = buffer[i][channel_];
        write_ = (write_ + 1) % lineLength_;
        line[write_] = sample;
        read_ = (read_ + 1) % lineLength_;
        if (!filling_)
            sample = line[read_];
        else if (read_ == 0)
            filling_ = 0;
    }
}
