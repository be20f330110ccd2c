// Cues, beat skips and search: the deck's buttons. The cues themselves are the deck's
// ZUDeckCues; a beat skip moves the position on the applier.

#include "engine/deck/CSoundSource.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- cue points (the deck's ZUDeckCues) -------------------------------------------------

int CSoundSource::getCuePos(int i) {
    if (!opened_.load()) return 0;
    // Replaced before the range check, because the current cue may itself lie outside the range.
    // The 0 returned then looks the same as a cue at frame 0; hasCuePoint tells them apart.
    if (i == -1) i = cues_.current();
    return i >= 0 && i < ZUDeckCues::kCues ? cues_.frame(i) : 0;
}

bool CSoundSource::hasCuePoint(int i) {
    if (!opened_.load()) return false;
    if (i == -1) i = cues_.current();
    return i >= 0 && i < ZUDeckCues::kCues && cues_.isSet(i);
}

int CSoundSource::GetMixInCue() {
    return opened_.load() ? cues_.mixIn(lengthFrames_.load()) : 0;
}

int CSoundSource::GetMixOutCue() {
    const int length = lengthFrames_.load();
    // Without an open track the answer is the stored length, not 0 as for the mix-in.
    return opened_.load() ? cues_.mixOut(length) : length;
}

void CSoundSource::getCueColor(int i, char* out) {
    // Copies exactly 8 bytes, so out needs room for 8 whatever the index.
    std::memcpy(out, opened_.load() ? ZUDeckCues::color(i) : ZUDeckCues::color(-1), 8);
}

bool CSoundSource::GetCanSetCuePointNow() {
    return cues_.canSetNow(playing_.load() != 0, scratch_.scratching());
}

// ---- beat and bar skips ---------------------------------------------------------------

void CSoundSource::skipBeat(bool forward) {
    if (loadRequested_.load() || shuttingDown_.load() || !ready_.load() || !opened_.load() || loops_.inPending() ||
        scratch_.scratching())
        return;
    const int beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    beatSizeFrames_.store(beat);
    // Forward means onward in the direction of play: on a deck running backwards it lowers the
    // frame number.
    if (tempo_.heading() < 0) forward = !forward;
    const double position = position_.load();
    if (loops_.active()) {
        const ZUDeckLoops::LoopRange loop = loops_.range();
        const int start = loop.start;
        const int end = loop.end;
        // A loop no longer than one beat leaves the position alone; in a longer one a single wrap
        // brings a position inside the loop back inside.
        if (loop.length() <= beat) return;
        double p = forward ? position + beat : position - beat;
        // The overshoot carries on from the other edge. With a loop from 100000 to 188200 and a
        // beat of 22050, forward from 180000 gives 202050, which becomes 113850; back from 110000
        // gives 87950, which becomes 176150.
        if (forward && p >= end) p = p - end + start;
        if (!forward && p < start) p = end - (start - p);
        position_.store(p);
        return;
    }
    const double p = forward ? position + beat : position - beat;
    // A skip beyond either end is refused, not cut short. Frame 0 is allowed, the length itself is
    // not.
    if (forward ? p < lengthFrames_.load() : p >= 0) position_.store(p);
}

// ---- search and bend ------------------------------------------------------------------

void CSoundSource::SearchLeft_Click() {
    post({kSearch, 0, 1});
}

void CSoundSource::SearchLeft_UnClick() {
    post({kSearch, 0, 0});
}

void CSoundSource::SearchRight_Click() {
    post({kSearch, 1, 1});
}

void CSoundSource::SearchRight_UnClick() {
    post({kSearch, 1, 0});
}

void CSoundSource::BendDown_Click() {
    post({kBendClick, 0});
}

void CSoundSource::BendUp_Click() {
    post({kBendClick, 1});
}

void CSoundSource::BendDown_UnClick() {
    post({kBendUnClick, 0});
}

void CSoundSource::BendUp_UnClick() {
    post({kBendUnClick, 1});
}

void CSoundSource::HoldBend(bool up, int passes) {
    post({kHoldBend, up ? 1 : 0, passes});
}

void CSoundSource::BendAndSearch_TimerFunction() {
    // Queued like a button press, so the timer's work cannot overlap another command.
    post({kBendSearchTimer});
}
