// What loading and closing a track do to a deck's controls, on its streaming thread.

#include "engine/deck/ZUDeckLoading.h"

#include "engine/deck/CSoundSource.h"
#include "library/database/TZUDatabaseTrack.h"
#include "signal/dspcore/PitchKeys.h"

void ZUDeckLoading::resetForTrack() {
    CSoundSource& d = deck_;
    d.holdApplier();
    d.lockedBpm_ = -1.0f;
    d.detectedBpm_.store(0.0f);
    d.analysisDone_.store(false);
    d.analysisStarted_ = false;
    d.lossReported_ = false;
    d.beatMarks_.clear();
    // The mix-out starts at the length known now. If decoding later corrects the length, setLength
    // moves it along.
    d.cues_.resetForTrack(d.lengthFrames_.load());
    d.loops_.clearSaved();
    const int count = d.blockCount_.load();
    for (int i = 0; i < count; i++)
        d.blockLoaded_[i].store(0);

    // Reported only when the deck was really playing, and before the flag falls.
    if (d.playing_.load()) d.PlayStatusChanged(0);
    d.playing_.store(0);
    d.position_.store(0.0);
    d.splicerActive_ = false;
    d.loops_.resetForTrack();
    d.scratch_.resetForTrack();
    d.tempo_.resetForTrack();
    d.releaseApplier();
}

// Runs after resetForTrack, because mix points missing from the record keep the values set there.
// The applier is held throughout, so a gesture sees either none or all of the stored controls.
void ZUDeckLoading::loadStored(TZUDatabaseTrack& r) {
    CSoundSource& d = deck_;
    d.holdApplier();
    for (int i = 0; i < ZUDeckLoops::kSavedLoops; i++)
        d.loops_.setSaved(i, {r.savedLoops[i][0], r.savedLoops[i][1]});
    d.cues_.loadStored(r);
    // A record from before keys were taken from tags has the key in its text only.
    if (r.keyIndex < 1 || r.keyIndex > 24) r.keyIndex = getPitchKeyIndex(r.tags[TagKey].toStdString().c_str());
    // Taken after the check above, so an index outside 1 to 24 has already been replaced by what
    // the key text gives.
    d.trackKeyIndex_.store(r.keyIndex);
    for (int i = 0; i < 3; i++)
        d.eqValues_[i].store(r.equaliser[i]);
    d.trackGain_.store(r.gain);
    d.trackGainValid_.store(r.gainValid);
    d.releaseApplier();
}

void ZUDeckLoading::store(TZUDatabaseTrack& r) const {
    const CSoundSource& d = deck_;
    for (int i = 0; i < ZUDeckLoops::kSavedLoops; i++) {
        const ZUDeckLoops::LoopRange saved = d.loops_.saved(i);
        r.savedLoops[i][0] = saved.start;
        r.savedLoops[i][1] = saved.end;
    }
    d.cues_.store(r);
    for (int i = 0; i < 3; i++)
        r.equaliser[i] = d.eqValues_[i].load();
    r.gain = d.trackGain_.load();
    r.gainValid = d.trackGainValid_.load();
}

int ZUDeckLoading::setLength(int frames) {
    // The exchange yields the old end that the mix-out is compared with. Going from 1000 to 980
    // moves a mix-out at 1000 to 980, while one at 900 stays.
    const int old = deck_.lengthFrames_.exchange(frames);
    deck_.cues_.mixOutFollowsEnd(old, frames);
    return old;
}
