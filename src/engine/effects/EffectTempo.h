#pragma once
// The tempo of the signal an effect sits on, for the tempo-synchronised effects. The
// source interface lives above the effects, so start-up installs the reader here
// (tests install fakes). The reader must be safe to call from the audio thread: it is
// called where an effect takes over new timing settings at the start of a block.

class ZUAudioSignalSource;

using SourceTempoReader = float (*)(ZUAudioSignalSource* source);

void setSourceTempoReader(SourceTempoReader reader);
SourceTempoReader getSourceTempoReader();

// The source's tempo in BPM; 120 without a source or before a reader is installed.
float effectSourceTempo(ZUAudioSignalSource* source);
