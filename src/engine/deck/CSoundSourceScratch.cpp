// The deck's scratch, jog, bend and search gestures (queued for its scratch part), brake and
// timecode speed.

#include "engine/deck/CSoundSource.h"

// ---- the applier's share ------------------------------------------------------------

// The scratch, jog, bend and search gestures go to the deck's scratch part.
int CSoundSource::applyScratch(const Command& c) {
    // Fields a to e carry whatever the posting method put there, in that order, so each case must
    // read them as its sender filled them. On/off values travel as ints and become bools again
    // through != 0.
    switch (c.kind) {
        case kMouseBegin:
            scratch_.mouseBegin(c.a, c.b);
            break;
        case kMouseMove:
            scratch_.mouseMove(c.a);
            break;
        case kMouseEnd:
            scratch_.mouseEnd();
            break;
        case kJogBegin:
            scratch_.jogBegin();
            break;
        case kJogHold:
            scratch_.jogHold(c.a);
            break;
        case kJogMove:
            // Takes value, previous, format, forceScratch and resolution, the order
            // ScratchJogWheelMove posts them in; change both together.
            scratch_.jogMove(c.a, c.b, c.c, c.d, c.e);
            break;
        case kScratchTimer:
            scratch_.scratchTimer(c.a);
            break;
        case kBendClick:
            scratch_.bendClick(c.a != 0);
            break;
        case kBendUnClick:
            scratch_.bendUnClick(c.a != 0);
            break;
        case kHoldBend:
            scratch_.holdBend(c.a != 0, c.b);
            break;
        case kBendSearchTimer:
            scratch_.bendSearchTimer();
            break;
        case kSearch:
            scratch_.search(c.a != 0, c.b != 0);
            break;
        case kJogSearch:
            scratch_.jogSearch(c.a, c.b);
            break;
        default:
            break;
    }
    // The result is 0 for every kind, including one the switch does not know, so it cannot tell a
    // caller whether anything was applied.
    return 0;
}

// Like the other gestures here, only posts a command; scratch_ is not touched until applyScratch
// handles it, so the caller cannot expect the new state on return.
void CSoundSource::ScratchMouseBegin(int coord, int relative) {
    post({kMouseBegin, coord, relative});
}

void CSoundSource::ScratchMouseMove(int coord) {
    post({kMouseMove, coord});
}

void CSoundSource::ScratchMouseEnd() {
    post({kMouseEnd});
}

void CSoundSource::ScratchJogWheelBegin() {
    post({kJogBegin});
}

void CSoundSource::ScratchJogWheelHold(int touched) {
    post({kJogHold, touched});
}

void CSoundSource::ScratchJogWheelMove(int value, int previous, int format, int forceScratch, int resolution) {
    post({kJogMove, value, previous, format, forceScratch, resolution});
}

void CSoundSource::ScratchTimerUpdate(int releaseTicks) {
    post({kScratchTimer, releaseTicks});
}

void CSoundSource::SearchJogWheelMove(int delta, int resolution) {
    post({kJogSearch, delta, resolution});
}

// ---- brake and timecode (the deck's tempo part) ---------------------------------------------------------------

void CSoundSource::SetBrake(int on) {
    // kBrake and kTimecodeMode have no case in applyScratch, which would drop them silently; they
    // must not be routed there.
    post({kBrake, on});
}

void CSoundSource::SetTimecodedVinylMode(int on) {
    post({kTimecodeMode, on});
}
