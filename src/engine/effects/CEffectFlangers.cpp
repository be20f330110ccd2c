/*
 * Mixes the input with a delayed copy whose delay sweeps back and forth, feeding part of that copy
 * back into the delay lines. setparam, start and clear leave atomic flags behind; applyPending
 * turns them into gains, sweep limits and step size at the top of process. The sweep is a
 * fractional position relative to the write index that moves by step_ per frame and turns round at
 * lower_ and upper_.
 */
#include "engine/effects/CEffectFlangers.h"

#include <algorithm>
#include <cmath>

#include "base/common/ZUEngineRate.h"
#include "engine/effects/EffectTempo.h"

namespace {

struct Preset {
    int dry, wet, feedback, delayMs;
    float depthMs, rate;
};

// Indexed by mode. In modes 0 to 3 feedbackFor replaces the feedback column with a value from the
// knob.
constexpr Preset kPresets[6] = {
    {60, 50, 30, 2, 3.0f, 0.2f}, {60, 50, 60, 1, 3.0f, 0.3f},   {0, 100, 80, 2, 3.0f, 0.3f},
    {90, 90, 20, 3, 0.5f, 6.1f}, {0, 100, 0, 1, 18.0f, 100.0f}, {60, 60, 0, 20, 20.0f, 11.0f},
};

int wrap(long index, int length) {
    // The remainder takes the sign of the index, so a negative one is shifted up: -1 with length
    // 100 becomes 99.
    long r = index % length;
    return static_cast<int>(r < 0 ? r + length : r);
}

}  // namespace

CEffectFlangers::CEffectFlangers(void* host, ZUAudioSignalSource* source)
    : CEffect(host, source),
      lineL_(std::make_unique<float[]>(kLineLength)),
      lineR_(std::make_unique<float[]>(kLineLength)) {
    // Loading a preset directly gives the sweep valid limits and a step before the first block.
    // The lines must already be allocated, since this call zeroes them.
    const Preset& p = kPresets[0];
    SetEffectParams(p.dry, p.wet, p.feedback, p.delayMs, p.depthMs, p.rate);
}

// For modes 0 to 3 the second knob spans a range: mode 0 runs from 20 to 40 percent, so 500 gives
// 0.3. Mode 2 reaches 95 percent at 1000, still below 1, so the echoes die away.
float CEffectFlangers::feedbackFor(int mode, int feedbackPercent) const {
    float p2 = param2_.load(std::memory_order_relaxed) / 1000.0f;
    switch (mode) {
        case 0:
            return (20 * p2 + 20) / 100;
        case 1:
            return (60 * p2 + 30) / 100;
        case 2:
            return (30 * p2 + 65) / 100;
        case 3:
            return (20 * p2 + 10) / 100;
        default:
            return feedbackPercent / 100.0f;
    }
}

// One full sweep up and down lasts 0.25 to 16 beats (the speed knob).
double CEffectFlangers::beatStep(float tempo) const {
    float beats = mapParamToBeats1_4__16(param1_.load(std::memory_order_relaxed) / 1000.0f);
    // Divides the distance up and back by the frames in a beat, then by the beats. A span of 133
    // at 120 bpm and 44100 Hz over 4 beats gives 266 / 22050 / 4, about 0.003 per frame. Tempos
    // below 60, including 0, count as 60, which keeps the division finite.
    return (upper_ - lower_) * 2.0 / (60.0 * kEngineRateHz / std::max(60.0f, tempo)) / beats;
}

void CEffectFlangers::SetEffectParams(int dryPercent, int wetPercent, int feedbackPercent, int delayMs, float depthMs,
                                      float rate) {
    const int mode = mode_.load(std::memory_order_relaxed);
    float tempo = effectSourceTempo(source_);
    dryGain_ = dryPercent / 100.0f;
    wetGain_ = wetPercent / 100.0f;
    baseDelay_ = std::min(delayMs, maxDelay_);
    depth_ = depthMs;
    rate_ = rate;
    feedback_ = feedbackFor(mode, feedbackPercent);

    int d = baseDelay_ * sampleRate_ / 1000;
    // A higher position means a shorter delay, so upper_ marks the base delay and lower_ the base
    // delay plus the depth. At 44100 Hz, 2 ms and 3 ms give d = 88 and a span of 133 positions.
    upper_ = lineLength_ - d - 2;
    lower_ = std::max(0, static_cast<int>(std::lrint(upper_ - sampleRate_ * depth_ / 1000.0 - 0.5)));
    // Needs the new limits, because it places the position midway between them; beatStep below
    // needs them too.
    clearLines();

    float p1 = param1_.load(std::memory_order_relaxed) / 1000.0f;
    float p2 = param2_.load(std::memory_order_relaxed) / 1000.0f;
    if (mode <= 2)
        step_ = beatStep(tempo);
    else if (mode == 4)
        step_ = (p1 * 120 + 30) * 0.001;
    else
        step_ = (p2 * 120 + 30) * 0.001;
}

void CEffectFlangers::setparam(int param, int value) {
    switch (param) {
        case 0:
            mode_.store(value, std::memory_order_relaxed);
            // A mode outside the preset table is stored but loads no preset.
            if (value >= 0 && value <= 5) presetPending_.store(true, std::memory_order_release);
            break;
        case 1:
            param1_.store(value, std::memory_order_relaxed);
            speedPending_.store(true, std::memory_order_release);
            break;
        case 2:
            param2_.store(value, std::memory_order_relaxed);
            feedbackPending_.store(true, std::memory_order_release);
            break;
        default:
            break;
    }
}

int CEffectFlangers::getparam(int param) {
    if (param == 1) return param1_.load(std::memory_order_relaxed);
    if (param == 2) return param2_.load(std::memory_order_relaxed);
    return 0;
}

void CEffectFlangers::start() {
    // Posting the current mode again reloads its preset, which also empties the lines, so no
    // separate clear is needed.
    setparam(0, mode_.load(std::memory_order_relaxed));
    CEffect::start();
}

void CEffectFlangers::clear() {
    clearPending_.store(true, std::memory_order_release);
}

void CEffectFlangers::clearLines() {
    std::fill_n(lineL_.get(), lineLength_, 0.0f);
    std::fill_n(lineR_.get(), lineLength_, 0.0f);
    write_ = readA_ = readB_ = 0;
    position_ = (lower_ + upper_) / 2;
}

void CEffectFlangers::applyPending() {
    const int mode = mode_.load(std::memory_order_relaxed);
    if (presetPending_.exchange(false, std::memory_order_acquire) && mode >= 0 && mode <= 5) {
        // The preset load reads both knobs and clears the lines itself, so it covers these
        // requests. They are lowered before the knobs are read, so a change that arrives later
        // stays pending.
        speedPending_.store(false, std::memory_order_relaxed);
        feedbackPending_.store(false, std::memory_order_relaxed);
        clearPending_.store(false, std::memory_order_relaxed);
        const Preset& p = kPresets[mode];
        SetEffectParams(p.dry, p.wet, p.feedback, p.delayMs, p.depthMs, p.rate);
        return;
    }
    if (speedPending_.exchange(false, std::memory_order_acquire)) {
        // A speed change keeps the line and the position; the sweep direction persists.
        double magnitude = mode <= 2 ? beatStep(effectSourceTempo(source_))
                                     : (param1_.load(std::memory_order_relaxed) / 1000.0 * 120 + 30) * 0.001;
        // The sign of step_ is the sweep direction; keeping it avoids a sudden turn when the speed
        // changes.
        step_ = step_ < 0 ? -magnitude : magnitude;
    }
    if (feedbackPending_.exchange(false, std::memory_order_acquire) && mode >= 0 && mode <= 3)
        feedback_ = feedbackFor(mode, 0);
    if (clearPending_.exchange(false, std::memory_order_acquire)) clearLines();
}

void CEffectFlangers::process(float (*buffer)[2], int frames, float) {
    // Comes before the running check, so requests are also carried out while the effect is
    // stopped.
    applyPending();
    if (!isRunning()) return;
    float* lineL = lineL_.get();
    float* lineR = lineR_.get();
    for (int i = 0; i < frames; ++i) {
        // The fraction blends two neighbouring samples, so the delay glides instead of jumping by
        // whole frames.
        double f = position_ - std::floor(position_);
        float delayedL = static_cast<float>((1 - f) * lineL[readB_] + f * lineL[readA_]);
        float delayedR = static_cast<float>((1 - f) * lineR[readB_] + f * lineR[readA_]);
        float sL = feedback_ * delayedL + buffer[i][0];
        float sR = feedback_ * delayedR + buffer[i][1];
        // The line stores input plus feedback, and the dry part of the output is taken from that
        // same sum.
        lineL[write_] = sL;
        lineR[write_] = sR;
        buffer[i][0] = sL * dryGain_ + delayedL * wetGain_;
        buffer[i][1] = sR * dryGain_ + delayedR * wetGain_;

        write_ = (write_ + 1) % lineLength_;
        position_ += step_;
        // The position is relative to the write index, so both read indices are rebuilt once that
        // index has moved on.
        readA_ = wrap(static_cast<long>(std::floor(position_)) + write_, lineLength_);
        readB_ = readA_ == 0 ? 0 : readA_ - 1;
        // The position may pass a limit by up to one step before the direction flips.
        if (position_ > upper_ || position_ < lower_) step_ = -step_;
    }
}
