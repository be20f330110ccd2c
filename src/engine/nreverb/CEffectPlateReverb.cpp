/*
 * Runs the reverb engine as a stereo effect whose controls reach it through atomics. Callers post
 * a preset number or a mute request, and process takes each with an exchange before it renders, so
 * a request is served once and the newest preset wins. The preset is applied before the mute. Each
 * block is then split into the two halves of the work buffer, rendered in place and interleaved
 * again.
 */
#include "engine/nreverb/CEffectPlateReverb.h"

#include "base/common/ZUEngineRate.h"
#include "engine/nrev/ZU_nrev.h"

namespace {

// The table below fills these fields by position, so their order must match its rows.
struct Preset {
    float roomSize, wetDb, dryDb, feedback, damp, damp2, damp3, width, preDelayMs;
};

constexpr Preset kPresets[6] = {
    {2.05f, -10, -2, 0.65f, 0.3f, 0.7f, 0.43f, 0.9f, 10}, {3.05f, -15, -2, 0.6f, 0.85f, 0.85f, 0.1f, 1.0f, 15},
    {1.0f, -10, -2, 0.7f, 0.4f, 0.2f, 0.25f, 0.9f, 1},    {1.0f, -10, -2, 0.6f, 0.9f, 0.9f, 0.1f, 1.0f, 0},
    {2.98f, -15, -2, 0.6f, 0.21f, 0.6f, 0.05f, 1.0f, 20}, {1.07f, -10, -2, 0.56f, 0.9f, 0.9f, 0.2f, 1.0f, 5},
};

}  // namespace

CEffectPlateReverb::CEffectPlateReverb(void* host, ZUAudioSignalSource* source)
    : CEffect(host, source),
      engine_(std::make_unique<ZU_nrev>()),
      work_(std::make_unique<float[]>(2 * kEngineMaxBlockFrames)) {
    engine_->setOSFactor(1, 101);
    engine_->setSampleRate(static_cast<float>(kEngineRate));
    engine_->growWave(kEngineMaxBlockFrames);
    // Matches the initial 0 in preset_, so getparam agrees with the sound from the start.
    applyPreset(0);
}

CEffectPlateReverb::~CEffectPlateReverb() = default;

void CEffectPlateReverb::setReverb(float roomSize, float wetDb, float dryDb, float feedback, float damp, float damp2,
                                   float damp3, float width, float preDelayMs) {
    engine_->setroomsize(roomSize);
    engine_->setwet(wetDb);
    engine_->setdry(dryDb);
    engine_->setfeedback(feedback);
    engine_->setdamp(damp);
    engine_->setdamp2(damp2);
    engine_->setdamp3(damp3);
    engine_->setwidth(width);
    engine_->setPreDelay(preDelayMs);
}

void CEffectPlateReverb::applyPreset(int preset) {
    const Preset& p = kPresets[preset];
    setReverb(p.roomSize, p.wetDb, p.dryDb, p.feedback, p.damp, p.damp2, p.damp3, p.width, p.preDelayMs);
}

// A value outside 0 to 5 is still reported by getparam but never reaches applyPreset, which
// indexes the table unchecked.
void CEffectPlateReverb::setparam(int param, int value) {
    if (param != 0) return;
    preset_.store(value, std::memory_order_relaxed);
    if (value >= 0 && value <= 5) pendingPreset_.store(value, std::memory_order_release);
}

int CEffectPlateReverb::getparam(int param) {
    return param == 0 ? preset_.load(std::memory_order_relaxed) : 0;
}

void CEffectPlateReverb::start() {
    clear();
    CEffect::start();
}

void CEffectPlateReverb::clear() {
    mutePending_.store(true, std::memory_order_release);
}

void CEffectPlateReverb::process(float (*buffer)[2], int frames, float) {
    // Presets switch without clearing the tail; the pre-delay lines keep their content.
    int preset = pendingPreset_.exchange(-1, std::memory_order_acquire);
    if (preset >= 0) applyPreset(preset);
    if (mutePending_.exchange(false, std::memory_order_acquire)) engine_->mute();
    // Requests are taken even while stopped; the block itself is then left as it came, as is one
    // larger than the work buffer.
    if (!isRunning() || frames > kEngineMaxBlockFrames || frames < 0) return;

    float* left = work_.get();
    float* right = work_.get() + kEngineMaxBlockFrames;
    for (int i = 0; i < frames; ++i) {
        left[i] = buffer[i][0];
        right[i] = buffer[i][1];
    }
    engine_->processreplace(left, right, left, right, frames);
    for (int i = 0; i < frames; ++i) {
        buffer[i][0] = left[i];
        buffer[i][1] = right[i];
    }
}
