#pragma once
// The sample format a player asks for or a file holds, shared by the codecs, the
// recorder and the engine. Six signed 32-bit fields in this order.

#include <cstdint>

struct TDSPAudioFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitDepth = 0;
    // Always equal to bitDepth; sample conversion and the file writers read this one.
    int32_t bitDepth2 = 0;
    int32_t reserved = 0;
    // Length in frames, 0 when unknown.
    int32_t length = 0;
};
static_assert(sizeof(TDSPAudioFormat) == 24);
