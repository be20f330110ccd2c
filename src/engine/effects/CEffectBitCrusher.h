#pragma once
// Bit crusher: keeps 10 down to 2 bits of a 24-bit sample (parameter 0, 0 is off).
// Threads as CEffectBitReduction.

#include "engine/effects/CEffectBitReduction.h"

class CEffectBitCrusher : public CEffectBitReduction {
public:
    CEffectBitCrusher(void* host, ZUAudioSignalSource* source) : CEffectBitReduction(host, source, 8.0f, 22, 1000) {}
};
