/*
 * Turns samples into 24-bit integers, clears their low bits and scales them back. setparam
 * converts the amount into a shift count, which process loads once per block to build its mask. No
 * sample depends on an earlier one, so clear has nothing to reset.
 */
#include "engine/effects/CEffectBitReduction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

CEffectBitReduction::CEffectBitReduction(void* host, ZUAudioSignalSource* source, float steps, int maxShift,
                                         int initial)
    : CEffect(host, source), steps_(steps), maxShift_(maxShift) {
    setparam(0, initial);
}

void CEffectBitReduction::setparam(int param, int value) {
    if (param != 0) return;
    param0_.store(value, std::memory_order_relaxed);
    int n = static_cast<int>(std::lround(value / 1000.0f * steps_));
    // With steps_ 8 and maxShift_ 22, a value of 500 gives 4 + 14 = 18, which leaves 6 of 24 bits.
    shift_.store(std::clamp(n + 14, 14, maxShift_), std::memory_order_relaxed);
}

int CEffectBitReduction::getparam(int param) {
    return param == 0 ? param0_.load(std::memory_order_relaxed) : 0;
}

bool CEffectBitReduction::allowdrywetmix() {
    return false;
}

void CEffectBitReduction::start() {
    clear();
    CEffect::start();
}

void CEffectBitReduction::clear() {}

void CEffectBitReduction::process(float (*buffer)[2], int frames, float) {
    if (!isRunning()) return;
    // 64-bit arithmetic: loud or broken samples cannot overflow the rounding.
    const int64_t mask = static_cast<int64_t>(-1) << shift_.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            float x = std::clamp(buffer[i][ch], -1024.0f, 1024.0f);
            // The mask rounds downwards: with shift 22, 0.3 becomes 0 but -0.1 becomes -0.5.
            buffer[i][ch] = static_cast<float>(std::llrint(x * scale_) & mask) / scale_;
        }
}
