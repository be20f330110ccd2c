#include "engine/effects/EffectTempo.h"

#include <atomic>

namespace {
std::atomic<SourceTempoReader> reader{nullptr};
}

void setSourceTempoReader(SourceTempoReader r) {
    reader.store(r, std::memory_order_release);
}

SourceTempoReader getSourceTempoReader() {
    return reader.load(std::memory_order_acquire);
}

float effectSourceTempo(ZUAudioSignalSource* source) {
    SourceTempoReader r = reader.load(std::memory_order_acquire);
    if (!source || !r) return 120.0f;
    return r(source);
}
