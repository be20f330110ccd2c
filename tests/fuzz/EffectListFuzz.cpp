// The list of external effects (fx_scanned.xml).
#include "FuzzSupport.h"
#include "engine/effects/ExternalEffects.h"

// Writes the input to disk because the list is loaded by path; each input gets a list object of
// its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "fx_scanned.xml");
    ZUExternalEffectsList list;
    list.load(ZUString(path.c_str()));
    return 0;
}
