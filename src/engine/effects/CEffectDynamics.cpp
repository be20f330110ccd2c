/*
 * Measures the level of each frame, derives a target gain from it and moves one shared gain
 * towards that target along a geometric ramp. Presets and setparam write atomics, which process
 * copies into a Params snapshot at the top of the block. The automatic level control steers
 * towards a fixed output level, while the other two presets reduce what exceeds a threshold and
 * add make-up gain. Detector and gain state carry over from block to block until a pending clear
 * resets them.
 */
#include "engine/effects/CEffectDynamics.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kHoldFrames = 4 * kEngineRate;  // 4 s of quiet before the level control lets go

// A cheap log2 from the float's exponent and a parabola over its mantissa, in dB.
float fastLevelDb(float level) {
    // Written as a negated test so that NaN takes this exit along with zero and negative levels.
    if (!(level > 0.0f)) return -318.7f;
    const uint32_t bits = std::bit_cast<uint32_t>(level);
    const int exponent = static_cast<int>((bits >> 23) & 0xff);
    // Replacing the exponent bits with those of 1.0 puts the mantissa in the range 1 to 2.
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
    // The parabola yields 1 at m = 1 and 2 at m = 2, so the curve joins up at each power of two.
    // Level 0.5 has exponent 126 and m = 1, which gives -2 + 1 = -1, or about -6.04 dB.
    const float log2 = static_cast<float>(exponent - 128) + (-m / 3.0f + 2.0f) * m - 2.0f / 3.0f;
    return log2 / 3.3125f * 20.0f;
}

float lin(float dB) {
    // The limit lies just under the -318.7 floor of fastLevelDb, so that floor still converts to a
    // tiny non-zero gain.
    return dB > -318.8f ? std::pow(10.0f, dB * 0.05f) : 0.0f;
}

}  // namespace

// One block's copy of the parameters. Each atomic is loaded once, so a change made during a block
// cannot alter the gain law between two of its frames.
struct CEffectDynamics::Params {
    float inputGain, makeup, threshold, ratio, attack, release, levelTarget;
    bool autoLevel, lookAhead;
};

CEffectDynamics::CEffectDynamics(void* host, ZUAudioSignalSource* source) : CEffect(host, source) {
    selectPreset(AutomaticLevel);
}

// Fields a preset does not set keep their former values: the automatic level control leaves
// makeup_ and ratio_ alone, which process does not use in that mode. An unknown preset changes
// nothing.
void CEffectDynamics::selectPreset(int preset) {
    auto set = [](std::atomic<float>& field, float value) { field.store(value, std::memory_order_relaxed); };
    switch (preset) {
        case AutomaticLevel:
            autoLevel_.store(1, std::memory_order_relaxed);
            lookAhead_.store(0, std::memory_order_relaxed);
            set(inputGainDb_, 6.0f);
            set(inputGain_, 1.9952624f);
            set(threshold_, -42.0f);
            set(levelTarget_, -12.0f);
            set(param7_, 15.0f);
            set(attack_, 5000.0f);
            set(release_, 35000.0f);
            break;
        // The stored make-up matches recomputeMakeup: a 0 dB input leaves at -9 + 9 / 9 = -8 dB,
        // and 8 dB is a factor of 2.5118864.
        case Compressor:
            autoLevel_.store(0, std::memory_order_relaxed);
            lookAhead_.store(0, std::memory_order_relaxed);
            set(inputGainDb_, 0.0f);
            set(inputGain_, 1.0f);
            set(makeup_, 2.5118864f);
            set(threshold_, -9.0f);
            set(ratio_, 9.0f);
            set(attack_, 1.0f);
            set(release_, 300.0f);
            break;
        // Make-up is fixed at 1 here, so peaks settle near the -1.5 dB threshold. A later change
        // of threshold or ratio replaces it with a computed value.
        case PeakLimiter:
            autoLevel_.store(0, std::memory_order_relaxed);
            lookAhead_.store(1, std::memory_order_relaxed);
            set(inputGainDb_, 0.0f);
            set(inputGain_, 1.0f);
            set(makeup_, 1.0f);
            set(threshold_, -1.5f);
            set(ratio_, 500.0f);
            set(attack_, 0.3f);
            set(release_, 100.0f);
            break;
        default:
            break;
    }
}

void CEffectDynamics::recomputeMakeup() {
    const float threshold = threshold_.load(std::memory_order_relaxed);
    const float ratio = ratio_.load(std::memory_order_relaxed);
    // The output level of a 0 dB input; make-up brings it back to 0 dB.
    const float outputDb = threshold + (0.0f - threshold) / ratio;
    // Beyond the dB range (or a ratio of 0) there is no finite make-up: keep the old one.
    if (!(outputDb > -318.8f) || !std::isfinite(outputDb)) return;
    makeup_.store(1.0f / std::pow(10.0f, outputDb * 0.05f), std::memory_order_relaxed);
}

void CEffectDynamics::setparam(int param, int value) {
    // Values arrive as whole numbers, so fractional settings such as the 0.3 ms attack come from
    // the presets.
    const float v = static_cast<float>(value);
    switch (param) {
        case 0:
            selectPreset(value);
            break;
        case 1:
            attack_.store(v, std::memory_order_relaxed);
            break;
        case 2:
            release_.store(v, std::memory_order_relaxed);
            break;
        case 3:
            inputGainDb_.store(v, std::memory_order_relaxed);
            inputGain_.store(v < -318.0f ? 0.0f : std::pow(10.0f, v * 0.05f), std::memory_order_relaxed);
            break;
        case 4:
        case 5:
            (param == 4 ? threshold_ : ratio_).store(v, std::memory_order_relaxed);
            // Make-up depends on both threshold and ratio, so a change of either recomputes it.
            // The automatic level control does not apply make-up.
            if (!autoLevel_.load(std::memory_order_relaxed)) recomputeMakeup();
            break;
        case 6:
            levelTarget_.store(v, std::memory_order_relaxed);
            break;
        case 7:
            param7_.store(v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void CEffectDynamics::clear() {
    clearPending_.store(true, std::memory_order_release);
}

void CEffectDynamics::resetState() {
    targetGain_ = lastTarget_ = currentGain_ = step_ = 1.0;
    level_ = 0.0f;
    previousLeft_ = 0.0f;
    holdCounter_ = 0;
}

void CEffectDynamics::start() {
    clear();
    CEffect::start();
}

void CEffectDynamics::stop() {
    CEffect::stop();
}

void CEffectDynamics::process(float (*buffer)[2], int frames, float) {
    if (!isRunning() || frames <= 0) return;
    // Tested after the running check, so a clear requested while stopped stays pending until the
    // first block that runs.
    if (clearPending_.exchange(false, std::memory_order_acquire)) resetState();
    const Params p{inputGain_.load(std::memory_order_relaxed),     makeup_.load(std::memory_order_relaxed),
                   threshold_.load(std::memory_order_relaxed),     ratio_.load(std::memory_order_relaxed),
                   attack_.load(std::memory_order_relaxed),        release_.load(std::memory_order_relaxed),
                   levelTarget_.load(std::memory_order_relaxed),   autoLevel_.load(std::memory_order_relaxed) != 0,
                   lookAhead_.load(std::memory_order_relaxed) != 0};
    const float levelTargetGain = lin(p.levelTarget);

    for (int j = 0; j < frames; j++) {
        // Look-ahead reads frame k before this frame is scaled, so frame k counts the
        // input gain once also when k is this frame (the last of the block).
        if (p.lookAhead) {
            // Looks up to 12 frames ahead, close to the 13.2 frames that a 0.3 ms attack lasts.
            // Near the end of the block the index stops at the last frame.
            const int k = std::min(j + 12, frames - 1);
            level_ = std::fabs(buffer[k][0] + buffer[k][1]) * p.inputGain * 0.5f;
        }
        float left = buffer[j][0] * p.inputGain;
        float right = buffer[j][1] * p.inputGain;
        // Averages the previous level and the magnitude of the channel mean in equal parts; a
        // steady 0.8 in both channels settles at 0.8.
        if (!p.lookAhead) level_ = 0.5f * level_ + 0.25f * std::fabs(left + right);
        levelDb_ = fastLevelDb(level_);

        if (p.autoLevel) {
            // Between brief quiet passages the last target is held; only an unbroken quiet stretch
            // of kHoldFrames returns it to 1. With a target of -12 dB, a level of -26 dB asks for
            // 14 dB of gain, a factor of about 5.
            if (levelDb_ > p.threshold) {
                holdCounter_ = 0;
                targetGain_ = levelTargetGain / level_;
            } else if (holdCounter_++ >= kHoldFrames) {
                targetGain_ = 1.0;
                holdCounter_ = 0;
            }
            // Matters when the threshold is set above the target level: a signal between the two
            // is still turned down.
            if (levelDb_ > p.levelTarget) targetGain_ = levelTargetGain / level_;
        } else if (levelDb_ > p.threshold) {
            // With threshold -9 and ratio 9, a 0 dB level maps to -8 dB, a gain of 0.398 before
            // make-up.
            targetGain_ = lin((levelDb_ - p.threshold) / p.ratio + p.threshold) / level_;
        } else {
            targetGain_ = 1.0;
        }

        // The factor is worked out so that the gain would cover the whole distance in time
        // milliseconds at 44.1 frames each. A moving target restarts that time at every change.
        // Rising gain uses the release time and falling gain the attack time.
        if (targetGain_ != lastTarget_) {
            lastTarget_ = targetGain_;
            const double time = targetGain_ > currentGain_ ? p.release : p.attack;
            step_ = std::pow(targetGain_ / currentGain_, 1.0 / (time * 44.1));
        }
        if (targetGain_ != currentGain_) {
            currentGain_ *= step_;
            // Clamping on either side makes the gain equal the target exactly, which ends the
            // ramp.
            if (step_ > 1.0) {
                if (currentGain_ > targetGain_) currentGain_ = targetGain_;
            } else {
                // A fast attack lands on a zero crossing of the left channel.
                const bool crossing =
                    left == 0.0f || (left < 0.0f && previousLeft_ > 0.0f) || (left > 0.0f && previousLeft_ < 0.0f);
                if (p.attack < 5.0f && crossing) currentGain_ = targetGain_;
                if (currentGain_ < targetGain_) currentGain_ = targetGain_;
            }
        }
        previousLeft_ = left;

        const float g = static_cast<float>(currentGain_);
        const float gain = p.autoLevel ? g : g * p.makeup;
        buffer[j][0] = left * gain;
        buffer[j][1] = right * gain;
    }
    currentGainOut_.store(currentGain_, std::memory_order_relaxed);
}
