#pragma once
// A player with a tempo and a beat grid that another player can follow: the sampler follows
// the master deck through this, so it needs nothing else of the deck. A deck implements it;
// tests implement stand-ins at a known tempo and phase.
//
// GetNearestBeatsInfo is called on the audio thread in phase 1 of a block (the source works
// its beats out in phase 0): no lock, no allocation, no waiting.

class ZUSyncSource {
public:
    virtual ~ZUSyncSource() = default;
    // The track's tempo before the pitch, 0 when unknown.
    virtual float GetCurrentBPM() = 0;
    // Hundredths of a percent.
    virtual int GetPitch() const = 0;
    // The beat nearest the play position: its frame, its length in frames, the position's
    // phase in it (0..1) and its place in the bar.
    virtual void GetNearestBeatsInfo(int& beatFrame, int& beatLength, float& phase, int& beatInBar) const = 0;
};
