// A deck's cues and its cue button, on the deck's commands' applier. Jumps that must land on the
// frame of a stopped deck go through the render path as a cue return.

#include "engine/deck/ZUDeckCues.h"

#include "engine/deck/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Clamped so that the result can always index pos_.
int ZUDeckCues::currentIndex() const {
    return std::clamp(current_.load(), 0, kCues - 1);
}

bool ZUDeckCues::isSet(int i) const {
    const int frame = pos_[i].load();
    return i < kNumberedCues ? frame >= 0 : frame > 0;
}

// An unset cue and a cue at frame 0 both give 0 here; callers that must tell them apart ask isSet
// first.
int ZUDeckCues::frame(int i) const {
    return std::max(0, pos_[i].load());
}

// With a length of 1000, a cue at 499 counts and one at 500 gives 0.
int ZUDeckCues::mixIn(int length) const {
    const int cue = frame(kMixIn);
    return cue < length / 2 ? cue : 0;
}

int ZUDeckCues::mixOut(int length) const {
    const int cue = pos_[kMixOut].load();
    return cue > length / 2 && cue < length ? cue : length;
}

// A mix-out on the last frame or beyond counts as the track's end, not as a point to keep.
bool ZUDeckCues::mixOutKept(int length) const {
    const int out = pos_[kMixOut].load();
    return mixOutByHand_.load() && out > 0 && out < length - 1;
}

const char* ZUDeckCues::color(int i) {
    static const char* const kColors[12] = {"#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF",
                                            "#FF3F3F", "#3FFF3F", "#3F3FFF", "#FFFF3F", "#FF3FFF", "#3FFFFF"};
    if (i >= 0 && i < 12) return kColors[i];
    return i >= 12 && i < kCues ? "#FFFFFF" : "#000000";
}

// ---- the cue button -------------------------------------------------------------------

void ZUDeckCues::jumpPlaying(int frame) {
    // The exit is forced: a loop still active would wrap the new position back into itself on the
    // next frame.
    deck_.loops_.exit(1);
    deck_.announceSeek(frame);
    deck_.position_.store(frame);
    deck_.tempo_.endAlwaysInSync();
    // A return requested earlier would otherwise stop the deck at the next block and undo this
    // jump.
    cancelReturn();
}

// Mode 0 jumps to a set cue, or stores the position in an unset one. Mode 1 requests a return. In
// mode 2 the result depends on where the deck stands: stopped on the cue it plays while held,
// stopped elsewhere and armed it moves the cue there, and otherwise it returns to the cue.
void ZUDeckCues::cue() {
    const int mode = mode_.load();
    const int index = currentIndex();
    const int target = frame(index);
    if (mode == 0) {
        if (isSet(index)) {
            if (deck_.scratch_.scratching()) return;
            if (deck_.playing_.load())
                jumpPlaying(target);
            else if (deck_.ready_.load())
                requestReturn(target);
        } else {
            pos_[index].store(deck_.GetCurrentPos());
        }
        return;
    }
    if (!deck_.ready_.load()) return;
    if (mode == 1) {
        requestReturn(target);
        return;
    }
    const bool playing = deck_.playing_.load() != 0;
    // The match is to the exact frame. A deck already playing on that frame is left alone.
    if (deck_.GetCurrentPos() == target) {
        if (!playing) {
            deck_.playPause(-1);
            heldPlay_.store(1);
        }
        return;
    }
    // Armed means the stopped deck was scratched since the cue was last set, so the press takes
    // the new place instead of going back.
    if (!playing && armed_.load()) {
        pos_[index].store(deck_.GetCurrentPos());
        armed_.store(0);
        return;
    }
    armed_.store(0);
    requestReturn(target);
    heldPlay_.store(0);
}

// In mode 0 a press on a set cue only records itself, and unClick does the jump. Every other case
// acts on the press.
void ZUDeckCues::click() {
    if (mode_.load() == 0 && deck_.opened_.load() && isSet(currentIndex())) {
        releaseArmed_.store(0);
        return;
    }
    cue();
}

void ZUDeckCues::unClick() {
    const int mode = mode_.load();
    if (mode == 0) {
        if (releaseArmed_.load() == 0) cue();
        // Back to -1, so a release without a new press does nothing.
        releaseArmed_.store(-1);
    } else if (mode == 2) {
        // Within 3 frames of the cue the release is ignored: with the cue at 1000, 1003 keeps
        // playing and 1004 returns. A hold already ended by takeHeldPlay is ignored too.
        if (std::abs(frame(currentIndex()) - deck_.GetCurrentPos()) >= 4 && heldPlay_.load()) cue();
    }
}

void ZUDeckCues::play() {
    // The exchange reports the change only when the deck was stopped.
    if (!deck_.playing_.exchange(1)) deck_.PlayStatusChanged(1);
    armed_.store(0);
    jumpPlaying(deck_.opened_.load() ? frame(currentIndex()) : 0);
}

void ZUDeckCues::backToTop() {
    if (deck_.playing_.exchange(0)) deck_.PlayStatusChanged(0);
    deck_.scratch_.endJogModes();
    deck_.loops_.exit(1);
    deck_.announceSeek(0);
    deck_.position_.store(0.0);
    cancelReturn();
    armed_.store(0);
}

// ---- cue points -----------------------------------------------------------------------

void ZUDeckCues::set(int frame, int i) {
    if (i == -1) i = current_.load();
    if (i < 0 || i >= kCues) return;
    pos_[i].store(frame);
    // A frame of 0 or less also drops the hand-set mark, which is how clear releases a mix point
    // for automatic placing.
    if (i == kMixIn) mixInByHand_.store(frame > 0);
    if (i == kMixOut) mixOutByHand_.store(frame > 0);
}

void ZUDeckCues::clear(int i) {
    if (i == -1) i = current_.load();
    if (i >= 0 && i < kCues) set(i < kNumberedCues ? kNoCue : 0, i);
}

void ZUDeckCues::setHere(int frame) {
    armed_.store(0);
    set(frame, -1);
}

// ---- the render path ------------------------------------------------------------------

void ZUDeckCues::applyReturn() {
    // Taken in one step, so each request is performed once and one made after this waits for a
    // later block.
    const int target = returnTo_.exchange(kNoReturn);
    if (target == kNoReturn) return;
    if (deck_.playing_.load()) {
        deck_.PlayStatusChanged(0);
        deck_.playing_.store(0);
    }
    deck_.scratch_.endJogModes();
    deck_.loops_.exit(1);
    // A target at or past the end leaves the position where it is, but the deck has still been
    // stopped.
    if (target < deck_.lengthFrames_.load(std::memory_order_relaxed)) {
        deck_.announceSeek(target);
        deck_.position_.store(target);
    }
    deck_.ready_.store(1);
}

void ZUDeckCues::followScratch(double position) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const int index = std::clamp(current_.load(relaxed), 0, kCues - 1);
    if (mode_.load(relaxed) == 2)
        armed_.store(1, relaxed);
    else if (isSet(index) && std::fabs(position - pos_[index].load(relaxed)) < CSoundSource::kBlockFrames)
        pos_[index].store(static_cast<int>(std::floor(position)), relaxed);
}

// ---- loading --------------------------------------------------------------------------

void ZUDeckCues::resetForTrack(int length) {
    current_.store(0);
    for (int i = 0; i < kNumberedCues; i++)
        pos_[i].store(kNoCue);
    pos_[kMixIn].store(0);
    // The length stands for no mix-out of its own, and mixOutFollowsEnd recognises it by that
    // value.
    pos_[kMixOut].store(length);
    heldPlay_.store(0);
    cancelReturn();
    releaseArmed_.store(-1);
    armed_.store(0);
}

void ZUDeckCues::loadStored(const TZUDatabaseTrack& r) {
    for (int i = 0; i < kNumberedCues; i++)
        pos_[i].store(r.cuePoints[i]);
    // Mix points stored as 0 leave the defaults from resetForTrack in place, so that call has to
    // come first.
    if (r.cuePoints[TZUDatabaseTrack::kCueIn] > 0) pos_[kMixIn].store(r.cuePoints[TZUDatabaseTrack::kCueIn]);
    if (r.cuePoints[TZUDatabaseTrack::kCueOut] > 0) pos_[kMixOut].store(r.cuePoints[TZUDatabaseTrack::kCueOut]);
    mixInByHand_.store(r.cueInSetByUser);
    mixOutByHand_.store(r.cueOutSetByUser);
    current_.store(r.currentCue >= 0 && r.currentCue < kNumberedCues ? r.currentCue : 0);
}

void ZUDeckCues::store(TZUDatabaseTrack& r) const {
    for (int i = 0; i < kCues; i++)
        r.cuePoints[i] = pos_[i].load();
    r.cueInSetByUser = mixInByHand_.load();
    r.cueOutSetByUser = mixOutByHand_.load();
    const int cue = current_.load();
    // Only a numbered cue is kept as current; a selected mix point is stored as cue 0.
    r.currentCue = cue < kNumberedCues ? cue : 0;
}
