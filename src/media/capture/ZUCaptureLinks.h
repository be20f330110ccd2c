#pragma once
// What the capture library takes from the program, its one set of links: the backend live
// inputs are made with from then on, and the sound the program's mixer plays, which live inputs
// fill instead of a sound of their own. Start-up installs it before the render thread starts,
// shut-down removes it after the render thread and its live inputs are gone; tests install
// their fake backend.

#include "base/common/ZULink.h"

class ZUCaptureBackend;
class ZUCaptureSound;

struct ZUCaptureLinks {
    ZULink<ZUCaptureBackend*> backend;
    ZULink<ZUCaptureSound*> sound;
};
void installCaptureLinks(const ZUCaptureLinks& links);
// Back to the backend without cards and no shared sound.
void uninstallCaptureLinks();

// The installed backend, or the one that has no card.
ZUCaptureBackend* getCaptureBackend();
// The installed sound, null while none is.
ZUCaptureSound* getCaptureSound();
