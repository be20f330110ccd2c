#include "engine/effects/EffectTempo.h"

#include <atomic>

namespace {
std::atomic<SourceTempoReader> reader{nullptr};
}

void installEffectsLinks(const ZUEffectsLinks& links) {
    reader.store(links.sourceTempo.get(), std::memory_order_release);
}

void uninstallEffectsLinks() {
    reader.store(nullptr, std::memory_order_release);
}

float effectSourceTempo(ZUAudioSignalSource* source) {
    SourceTempoReader r = reader.load(std::memory_order_acquire);
    if (!source || !r) return 120.0f;
    return r(source);
}
