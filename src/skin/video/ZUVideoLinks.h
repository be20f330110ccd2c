#pragma once
// What the video library takes from the program, its one set of links: the overlays drawn into
// the mix, the maker of the live input the output shows, and the user's "Overlays" folder an
// overlay list's media are also looked up in. Start-up installs it before the render thread
// starts; tests install what they draw. Without it: no overlays, no live input, no folder.

#include "base/common/ZULink.h"
#include "base/common/ZUString.h"

class ZUVideoOverlayPass;
class ZULiveVideoInput;

using ZULiveVideoFactory = ZULiveVideoInput* (*)(int opengl);

struct ZUVideoLinks {
    ZULink<ZUVideoOverlayPass*> overlays;
    ZULink<ZULiveVideoFactory> liveVideo;
    ZULink<ZUString (*)()> overlaysFolder;
};
// Main thread, before the render thread starts / after it ended.
void installVideoLinks(const ZUVideoLinks& links);
void uninstallVideoLinks();

// Each null while none is installed; read on the render thread and the main thread.
ZUVideoOverlayPass* installedOverlayPass();
ZULiveVideoFactory installedLiveVideoFactory();
ZUString (*installedOverlaysFolder())();
