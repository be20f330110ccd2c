#pragma once
// What loading and closing a track do to a deck's controls, on the deck's streaming thread: a new
// track's transport, cues, loops, tempo, key and scratch start from nothing; the track's record
// brings its stored loops, cues, key, equaliser and gain and takes them back on close; a length
// that decoding finds other than the one announced moves the track's end, and a mix-out left at
// the old end with it. What the gestures write is written as the deck's commands' applier
// (holdApplier), so no gesture meets it half done; the render path reads nothing of the deck
// while no track is open.

class CSoundSource;
struct TZUDatabaseTrack;

class ZUDeckLoading {
public:
    explicit ZUDeckLoading(CSoundSource& deck) : deck_(deck) {}
    ZUDeckLoading(const ZUDeckLoading&) = delete;
    ZUDeckLoading& operator=(const ZUDeckLoading&) = delete;

    // A track opens (nothing renders it yet): everything it brings starts from nothing.
    void resetForTrack();
    // The record's stored controls; a key the record keeps in its text only is taken into it.
    void loadStored(TZUDatabaseTrack& record);
    // The controls the record keeps, on close.
    void store(TZUDatabaseTrack& record) const;

    // ---- the track's end (streaming thread) ----
    // The length is frames from now on; a mix-out at the old end follows (one set meanwhile
    // stays). Returns the old length.
    int setLength(int frames);
    // Until decoding finds the end, the length is the container's estimate.
    bool endFound() const { return endFound_; }
    void setEndFound(bool found) { endFound_ = found; }

private:
    CSoundSource& deck_;
    bool endFound_ = false;
};
