#include "engine/effects/CEffectReverbs.h"

#include <algorithm>
#include <cmath>

#include "engine/effects/EffectTempo.h"

CEffectReverbs::CEffectReverbs(void* host, ZUAudioSignalSource* source)
    : CEffect(host, source),
      lineL_(std::make_unique<float[]>(kLineLength)),
      lineR_(std::make_unique<float[]>(kLineLength)) {
    applyMode();
}

void CEffectReverbs::SetEffectParams(int dryPercent, int crossPercent, int wetPercent, int feedbackPercent, int count,
                                     TEcho* taps) {
    if (count > kMaxTaps) return;
    count = std::max(count, 0);
    clearLines();
    for (int t = 0; t < count; ++t) {
        if (taps[t].delay > maxDelay_) taps[t].delay = maxDelay_;
        int product = taps[t].delay * sampleRate_;
        int offset = product < 1000 ? 1 : product / 1000;
        taps_[t].index = lineLength_ - offset;
        taps_[t].gain = taps[t].gain / 100.0f;
    }
    tapCount_ = count;
    dry_ = dryPercent / 100.0f;
    cross_ = crossPercent / 100.0f;
    wet_ = wetPercent / 100.0f;
    feedback_ = feedbackPercent / 100.0f;
}

void CEffectReverbs::applyMode() {
    const int mode = mode_.load(std::memory_order_relaxed);
    const float t = param1_.load(std::memory_order_relaxed) / 1000.0f;
    const float f = param2_.load(std::memory_order_relaxed) / 1000.0f;
    if (mode == 0) {
        TEcho taps[3] = {{static_cast<int>(120 * t + 30), 60},
                         {static_cast<int>(160 * t + 40), 40},
                         {static_cast<int>(196 * t + 50), 20}};
        SetEffectParams(85, 20, 35, static_cast<int>(60 * f + 15), 3, taps);
    } else if (mode == 1) {
        float tempo = std::max(60.0f, effectSourceTempo(source_));
        TEcho tap{static_cast<int>(std::lround(mapParamToBeats1_2__2(t) * 60000.0 / tempo)), 70};
        SetEffectParams(75, 20, 80, static_cast<int>(60 * f + 30), 1, &tap);
    }
}

void CEffectReverbs::setparam(int param, int value) {
    switch (param) {
        case 0:
            mode_.store(value, std::memory_order_relaxed);
            break;
        case 1:
            param1_.store(value, std::memory_order_relaxed);
            break;
        case 2:
            param2_.store(value, std::memory_order_relaxed);
            break;
        default:
            return;
    }
    settingsPending_.store(true, std::memory_order_release);
}

int CEffectReverbs::getparam(int param) {
    if (param == 1) return param1_.load(std::memory_order_relaxed);
    if (param == 2) return param2_.load(std::memory_order_relaxed);
    return 0;
}

void CEffectReverbs::start() {
    // The echo time follows the tempo at the moment the effect starts.
    if (mode_.load(std::memory_order_relaxed) == 1) setparam(0, 1);
    CEffect::start();
}

void CEffectReverbs::clear() {
    clearPending_.store(true, std::memory_order_release);
}

void CEffectReverbs::clearLines() {
    std::fill_n(lineL_.get(), lineLength_, 0.0f);
    std::fill_n(lineR_.get(), lineLength_, 0.0f);
    // The taps keep their distance behind the write index, so the echo time survives.
    for (Tap& tap : taps_)
        tap.index = ((tap.index - write_) % lineLength_ + lineLength_) % lineLength_;
    write_ = 0;
    smoothL_ = smoothR_ = 0.0f;
}

void CEffectReverbs::applyPending() {
    if (settingsPending_.exchange(false, std::memory_order_acquire)) {
        clearPending_.store(false, std::memory_order_relaxed);
        applyMode();
    }
    if (clearPending_.exchange(false, std::memory_order_acquire)) clearLines();
}

void CEffectReverbs::process(float (*buffer)[2], int frames, float) {
    applyPending();
    if (!isRunning() || tapCount_ < 1 || frames <= 0) return;
    float* lineL = lineL_.get();
    float* lineR = lineR_.get();
    for (int i = 0; i < frames; ++i) {
        const float dryL = dry_ * buffer[i][0];
        const float dryR = dry_ * buffer[i][1];

        float sumL = 0.0f;
        for (int t = 0; t < tapCount_; ++t)
            sumL += taps_[t].gain * lineL[taps_[t].index];
        const float sL = (sumL + smoothL_) * 0.5f;
        smoothL_ = sL;
        buffer[i][0] = std::clamp(wet_ * sL + dryL, -1.0f, 1.0f);
        lineL[write_] = std::clamp(feedback_ * sL + cross_ * dryR + dryL, -1.0f, 1.0f);

        float sumR = 0.0f;
        for (int t = 0; t < tapCount_; ++t) {
            sumR += taps_[t].gain * lineR[taps_[t].index];
            if (++taps_[t].index >= lineLength_) taps_[t].index = 0;
        }
        const float sR = (sumR + smoothR_) * 0.5f;
        smoothR_ = sR;
        buffer[i][1] = std::clamp(wet_ * sR + dryR, -1.0f, 1.0f);
        lineR[write_] = std::clamp(feedback_ * sR + cross_ * dryL + dryR, -1.0f, 1.0f);

        if (++write_ >= lineLength_) write_ = 0;
    }
}
