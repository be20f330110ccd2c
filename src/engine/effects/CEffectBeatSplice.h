#pragma once
// Beat splice: keeps 10 bits down to 1 bit of a 24-bit sample (parameter 0, 0 is off), so
// that its strongest setting leaves only the sign. Threads as CEffectBitReduction.

#include "engine/effects/CEffectBitReduction.h"

class CEffectBeatSplice : public CEffectBitReduction {
public:
    CEffectBeatSplice(void* host, ZUAudioSignalSource* source) : CEffectBitReduction(host, source, 9.0f, 23, 0) {}
};
