// Overlay list files (the user's Overlays folder, files shared between users): read, written
// back and read again.
#include "FuzzSupport.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "overlays.xml");
    ZUSimpleOverlays list;
    if (!list.load(ZUString(path.c_str()), ZUString(dravik::fuzz::workFolder().c_str()))) return 0;
    const std::string copy = dravik::fuzz::workFolder() + "/copy.xml";
    if (list.save(ZUString(copy.c_str()))) {
        ZUSimpleOverlays again;
        // Whatever was read is written so that it reads back as the same list.
        if (!again.load(ZUString(copy.c_str()), ZUString()) || again.getTotalItems() != list.getTotalItems())
            std::abort();
    }
    return 0;
}
