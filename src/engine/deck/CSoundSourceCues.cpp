// Transport, cues and search: the deck's buttons. Jumps that must land on the frame go
// through the render path (positionAsync or the cue-return request).

#include "engine/deck/CSoundSource.h"

#include "base/common/ZUEngineRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void CSoundSource::cue() {
    const int mode = cueMode_.load();
    const int index = std::clamp(currentCue_.load(), 0, kCues - 1);
    const int frame = cueFrame(index);
    if (mode == 0) {
        if (cueSet(index)) {
            if (scratch_.scratching()) return;
            if (playing_.load()) {
                loops_.exit(1);
                announceSeek(frame);
                position_.store(frame);
                alwaysInSync_.store(false);
                cancelCueReturn();
            } else if (ready_.load()) {
                requestCueReturn(frame);
            }
        } else {
            cuePos_[index].store(GetCurrentPos());
        }
        return;
    }
    if (!ready_.load()) return;
    if (mode == 1) {
        requestCueReturn(frame);
        return;
    }
    const bool playing = playing_.load() != 0;
    if (GetCurrentPos() == frame) {
        if (!playing) {
            playPause(-1);
            cueHeldPlay_.store(1);
        }
        return;
    }
    if (!playing && cueArmed_.load()) {
        cuePos_[index].store(GetCurrentPos());
        cueArmed_.store(0);
        return;
    }
    cueArmed_.store(0);
    requestCueReturn(frame);
    cueHeldPlay_.store(0);
}

void CSoundSource::requestCueReturn(int frame) {
    cueReturnTo_.store(frame);
}

void CSoundSource::cancelCueReturn() {
    cueReturnTo_.store(kNoCueReturn);
}

bool CSoundSource::cueSet(int index) const {
    const int frame = cuePos_[index].load();
    return index < kNumberedCues ? frame >= 0 : frame > 0;
}

int CSoundSource::cueFrame(int index) const {
    return std::max(0, cuePos_[index].load());
}

void CSoundSource::cueClick() {
    if (cueMode_.load() == 0 && opened_.load() && cueSet(std::clamp(currentCue_.load(), 0, kCues - 1))) {
        cueReleaseArmed_.store(0);
        return;
    }
    cue();
}

void CSoundSource::cueUnClick() {
    const int mode = cueMode_.load();
    if (mode == 0) {
        if (cueReleaseArmed_.load() == 0) cue();
        cueReleaseArmed_.store(-1);
    } else if (mode == 2) {
        const int frame = cueFrame(std::clamp(currentCue_.load(), 0, kCues - 1));
        if (std::abs(frame - GetCurrentPos()) >= 4 && cueHeldPlay_.load()) cue();
    }
}

void CSoundSource::cuePlay() {
    if (!playing_.exchange(1)) PlayStatusChanged(1);
    cueArmed_.store(0);
    loops_.exit(1);
    const int cue = opened_.load() ? cueFrame(std::clamp(currentCue_.load(), 0, kCues - 1)) : 0;
    announceSeek(cue);
    position_.store(cue);
    alwaysInSync_.store(false);
    cancelCueReturn();
}

void CSoundSource::backToTop() {
    if (playing_.exchange(0)) PlayStatusChanged(0);
    scratch_.endJogModes();
    loops_.exit(1);
    announceSeek(0);
    position_.store(0.0);
    cancelCueReturn();
    cueArmed_.store(0);
}

// ---- cue points -----------------------------------------------------------------------

void CSoundSource::setCue(int frame, int i) {
    if (i == -1) i = currentCue_.load();
    if (i < 0 || i >= kCues) return;
    cuePos_[i].store(frame);
    if (i == 16) mixInByHand_.store(frame > 0);
    if (i == 17) mixOutByHand_.store(frame > 0);
}

int CSoundSource::getCuePos(int i) {
    if (!opened_.load()) return 0;
    if (i == -1) i = currentCue_.load();
    return i >= 0 && i < kCues ? cueFrame(i) : 0;
}

bool CSoundSource::hasCuePoint(int i) {
    if (!opened_.load()) return false;
    if (i == -1) i = currentCue_.load();
    return i >= 0 && i < kCues && cueSet(i);
}

int CSoundSource::GetMixInCue() {
    if (!opened_.load()) return 0;
    const int cue = cueFrame(16);
    return cue < lengthFrames_.load() / 2 ? cue : 0;
}

int CSoundSource::GetMixOutCue() {
    const int length = lengthFrames_.load();
    if (!opened_.load()) return length;
    const int cue = cuePos_[17].load();
    return cue > length / 2 && cue < length ? cue : length;
}

void CSoundSource::getCueColor(int i, char* out) {
    static const char* const kColors[12] = {"#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF",
                                            "#FF3F3F", "#3FFF3F", "#3F3FFF", "#FFFF3F", "#FF3FFF", "#3FFFFF"};
    const char* color = "#000000";
    if (opened_.load()) {
        if (i >= 0 && i < 12)
            color = kColors[i];
        else if (i >= 12 && i < kCues)
            color = "#FFFFFF";
    }
    std::memcpy(out, color, 8);
}

bool CSoundSource::GetCanSetCuePointNow() {
    return cueMode_.load() == 2 && (!playing_.load() || scratch_.scratching()) && cueArmed_.load();
}

// ---- beat and bar skips ---------------------------------------------------------------

void CSoundSource::skipBeat(bool forward) {
    if (loadRequested_.load() || shuttingDown_.load() || !ready_.load() || !opened_.load() || loops_.inPending() ||
        scratch_.scratching())
        return;
    const int beat = static_cast<int>(std::lround(GetCurrentBeatSize()));
    beatSizeFrames_.store(beat);
    if (targetSpeed_.load() < 0) forward = !forward;
    const double position = position_.load();
    if (loops_.active()) {
        const ZUDeckLoops::LoopRange loop = loops_.range();
        const int start = loop.start;
        const int end = loop.end;
        if (loop.length() <= beat) return;
        double p = forward ? position + beat : position - beat;
        if (forward && p >= end) p = p - end + start;
        if (!forward && p < start) p = end - (start - p);
        position_.store(p);
        return;
    }
    const double p = forward ? position + beat : position - beat;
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
    post({kBendSearchTimer});
}
