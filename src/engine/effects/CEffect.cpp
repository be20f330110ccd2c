/*
 * Gives effects their default behaviour and the two wrappers that switch them on and off around
 * the derived class's process. processDryWet goes by the mix amount, processNormal by parameter 0;
 * both call start before the first processed block, and stop then clear once on the way out. The
 * running flag and the mix are relaxed atomics, each read on its own. The free functions at the
 * end turn a knob position into a beat length.
 */
#include "engine/effects/CEffect.h"

#include <algorithm>

// The scratch buffer is allocated here so that blending needs no allocation on the audio thread.
CEffect::CEffect(void* host, ZUAudioSignalSource* source)
    : host_(host), scratch_(std::make_unique<float[][2]>(kEngineMaxBlockFrames)), source_(source) {}

CEffect::~CEffect() = default;

void CEffect::geteffectname(char*) {}
int CEffect::haseditor() {
    return 0;
}
int CEffect::geteditorvisible() {
    return 0;
}
void CEffect::geteditorposition(int& x, int& y) {
    x = 0;
    y = 0;
}
void CEffect::seteditorposition(int, int) {}
void CEffect::edit() {}
void CEffect::start() {
    running_.store(1, std::memory_order_relaxed);
}
void CEffect::stop() {
    running_.store(0, std::memory_order_relaxed);
}
void CEffect::clear() {}
void CEffect::setdrywetmix(float amount) {
    dryWet_.store(amount, std::memory_order_relaxed);
}
float CEffect::getdrywetmix() {
    return dryWet_.load(std::memory_order_relaxed);
}
bool CEffect::allowdrywetmix() {
    return true;
}

void CEffect::processDryWet(float (*buffer)[2], int frames, float tempo) {
    // Read once, so a setdrywetmix during the call cannot change the mix halfway through.
    const float amount = dryWet_.load(std::memory_order_relaxed);
    // Written as a negation so that a NaN amount also counts as off.
    if (!(amount > 0.0f)) {
        if (isRunning()) {
            stop();
            clear();
        }
        return;
    }
    if (!isRunning()) start();
    if (amount > 0.975f) {
        process(buffer, frames, tempo);
        return;
    }
    // The scratch buffer holds one block at most; a longer block is blended in parts
    // (effects keep their state across calls, so the parts join seamlessly).
    for (int offset = 0; offset < frames; offset += kEngineMaxBlockFrames) {
        const int n = std::min(kEngineMaxBlockFrames, frames - offset);
        float(*dry)[2] = buffer + offset;
        // The input stays in buffer as the dry signal while process overwrites the copy.
        std::copy(&dry[0][0], &dry[0][0] + 2 * n, &scratch_[0][0]);
        process(scratch_.get(), n, tempo);
        for (int i = 0; i < n; i++) {
            // At amount 0.25, a wet 0.8 and a dry 0.4 give 0.2 + 0.3 = 0.5.
            dry[i][0] = amount * scratch_[i][0] + (1.0f - amount) * dry[i][0];
            dry[i][1] = amount * scratch_[i][1] + (1.0f - amount) * dry[i][1];
        }
    }
}

// The base getparam returns 0, so an effect must override it to run through here.
void CEffect::processNormal(float (*buffer)[2], int frames, float tempo) {
    if (getparam(0) > 0) {
        if (!isRunning()) start();
        process(buffer, frames, tempo);
    } else if (isRunning()) {
        stop();
        clear();
    }
}

int CEffect::getparams() {
    return 0;
}
int CEffect::getparamdetails(int, char*, char*, char*) {
    return 0;
}
int CEffect::getparam(int) {
    return 0;
}
void CEffect::setparam(int, int) {}
void CEffect::callEditorRefreshFromIdle() {}
void CEffect::callEditorSendMouse(int, int) {}
void CEffect::callEditorRefreshRedrawAll() {}

float mapParamToBeats1_2__2(float x) {
    if (x > 0.666f) return 2.0f;
    if (x > 0.333f) return 1.0f;
    return 0.5f;
}

float mapParamToBeats1__16(float x) {
    if (x > 0.8f) return 16.0f;
    if (x > 0.6f) return 8.0f;
    if (x > 0.4f) return 4.0f;
    if (x > 0.2f) return 2.0f;
    return 1.0f;
}

float mapParamToBeats1_4__16(float x) {
    if (x > 0.857f) return 16.0f;
    if (x > 0.714f) return 8.0f;
    if (x > 0.571f) return 4.0f;
    if (x > 0.428f) return 2.0f;
    if (x > 0.285f) return 1.0f;
    if (x > 0.142f) return 0.5f;
    return 0.25f;
}
