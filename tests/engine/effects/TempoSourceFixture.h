#pragma once
// A test fixture for the tempo-synchronised effects: a stand-in source whose tempo the
// test sets (effects only hand the pointer to the installed tempo reader), and a way to
// let an effect take over pending settings without rendering.

#include "base/common/ZURealtime.h"
#include "engine/effects/CEffect.h"
#include "engine/effects/EffectTempo.h"

#include <gtest/gtest.h>

namespace dsptest {

inline float& fakeTempo() {
    static float bpm = 120.0f;
    return bpm;
}

inline ZUAudioSignalSource* fakeSource() {
    static int marker;
    return reinterpret_cast<ZUAudioSignalSource*>(&marker);
}

// An empty block on the audio thread: the effect takes over what setparam left pending.
inline void settle(CEffect& e) {
    float none[1][2];
    ZURealtime::AudioThreadScope audio;
    e.process(none, 0, 0.0f);
}

struct TempoSourceFixture : ::testing::Test {
    void SetUp() override {
        fakeTempo() = 120.0f;
        installEffectsLinks({.sourceTempo = [](ZUAudioSignalSource*) { return fakeTempo(); }});
    }
    void TearDown() override { uninstallEffectsLinks(); }
};

}  // namespace dsptest
