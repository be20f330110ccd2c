/*
 * Splits the interleaved signal into three bands, weights each by a ramped gain and adds them back
 * into the same buffer. setparam prepares a target and a per-sample factor for one band, and
 * process advances the ramp from the gain reached so far. That gain is published after each part,
 * so both the next part and the next setparam continue from it.
 */
#include "engine/effects/CEffectEqualizerIIR.h"

#include "base/common/ZUUtils.h"

#include <algorithm>
#include <cmath>

CEffectEqualizerIIR::CEffectEqualizerIIR(void* host, ZUAudioSignalSource* source) : CEffect(host, source) {
    for (auto& band : bands_)
        band = std::make_unique<float[]>(2 * kEngineMaxBlockFrames);
    // current_ starts at 1, which means a gain of 0, so setting 0 dB here makes the first running
    // block fade in from silence.
    setparam(1, 0);
    setparam(2, 0);
    setparam(3, 0);
}

void CEffectEqualizerIIR::setparam(int band, int dB) {
    float value = static_cast<float>(dB);
    // Stored as -100 dB, so level() reports -100 for a kill, and the target becomes 1.00001, a
    // gain of 0.00001.
    if (value < -34.0f) value = -100.0f;  // a kill
    const bool known = band >= 1 && band <= 3;
    // An unknown band moves the low band's gain but not its stored level.
    const int index = known ? band - 1 : 0;
    if (known) levels_[index].store(value, std::memory_order_relaxed);
    // The added 1 is the offset of the stored gains: 0 dB gives 2.0, and about 1.5 stands for -6
    // dB.
    const double target = value < -318.0f ? 1.0 : static_cast<double>(std::pow(10.0f, value * 0.05f) + 1.0f);
    const double current = current_[index].load(std::memory_order_relaxed);
    target_[index].store(target, std::memory_order_relaxed);
    multiplier_[index].store(calculate_mul_coefficient(current, target, kRampSamples), std::memory_order_relaxed);
}

int CEffectEqualizerIIR::getparam(int param) {
    return param == 0 ? 1000 : 0;
}
bool CEffectEqualizerIIR::allowdrywetmix() {
    return false;
}

void CEffectEqualizerIIR::start() {
    clear();
    CEffect::start();
}

void CEffectEqualizerIIR::stop() {
    CEffect::stop();
}

// The crossover runs continuously and the gains hold: nothing to reset.
void CEffectEqualizerIIR::clear() {}

float CEffectEqualizerIIR::level(int band) const {
    return band >= 1 && band <= 3 ? levels_[band - 1].load(std::memory_order_relaxed) : 0.0f;
}

void CEffectEqualizerIIR::process(float (*buffer)[2], int frames, float) {
    if (!isRunning()) return;
    // The band buffers hold one block of the largest size; longer blocks go in parts.
    for (int offset = 0; offset < frames; offset += kEngineMaxBlockFrames)
        processPart(buffer + offset, std::min(kEngineMaxBlockFrames, frames - offset));
}

void CEffectEqualizerIIR::processPart(float (*buffer)[2], int frames) {
    const int count = 2 * frames;
    float* samples = &buffer[0][0];
    // All three bands are filtered before anything is written back, because each crossover reads
    // the original samples.
    for (int b = 0; b < 3; b++)
        crossover_[b].process(samples, bands_[b].get(), count);

    double target[3], current[3], multiplier[3];
    for (int b = 0; b < 3; b++) {
        target[b] = target_[b].load(std::memory_order_relaxed);
        current[b] = current_[b].load(std::memory_order_relaxed);
        multiplier[b] = multiplier_[b].load(std::memory_order_relaxed);
    }
    const float* low = bands_[0].get();
    const float* mid = bands_[1].get();
    const float* high = bands_[2].get();
    int i = 0;
    // Ramps advance per sample, so left and right alternate; once no band moves, the
    // rest of the block is a plain weighted sum.
    for (; i < count && (target[0] != current[0] || target[1] != current[1] || target[2] != current[2]); i++) {
        for (int b = 0; b < 3; b++) {
            if (target[b] == current[b]) continue;
            current[b] *= multiplier[b];
            // Landing exactly on the target lets the equality test end the ramp. The direction
            // comes from the multiplier, so if a concurrent setparam pairs a rising factor with a
            // lower target, or a falling one with a higher target, the gain jumps to the target at
            // once.
            if ((multiplier[b] > 1.0 && current[b] > target[b]) || (multiplier[b] <= 1.0 && current[b] < target[b]))
                current[b] = target[b];
            applied_[b] = static_cast<float>(current[b] - 1.0);
        }
        samples[i] = applied_[0] * low[i] + applied_[1] * mid[i] + applied_[2] * high[i];
    }
    // applied_ persists between blocks, so a band that did not move keeps the weight its last ramp
    // ended on.
    const float g0 = applied_[0], g1 = applied_[1], g2 = applied_[2];
    for (; i < count; i++)
        samples[i] = g0 * low[i] + g1 * mid[i] + g2 * high[i];
    // Saves an unfinished ramp as well, which then resumes in the next part.
    for (int b = 0; b < 3; b++)
        current_[b].store(current[b], std::memory_order_relaxed);
}
