#pragma once
// The tempo of the signal an effect sits on, for the tempo-synchronised effects. The
// source interface lives above the effects, so start-up installs the reader with the
// effects' links (tests install fakes). The reader must be safe to call from the audio thread: it is
// called where an effect takes over new timing settings at the start of a block.

#include "base/common/ZULink.h"

class ZUAudioSignalSource;

using SourceTempoReader = float (*)(ZUAudioSignalSource* source);

// What the effects need from above, their one set of links; start-up installs it whole.
struct ZUEffectsLinks {
    ZULink<SourceTempoReader> sourceTempo;
};
void installEffectsLinks(const ZUEffectsLinks& links);
void uninstallEffectsLinks();

// The source's tempo in BPM; 120 without a source or before a reader is installed.
float effectSourceTempo(ZUAudioSignalSource* source);
