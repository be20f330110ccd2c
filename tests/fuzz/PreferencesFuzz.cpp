// The preferences file, with the recovery read of a damaged one.
#include "FuzzSupport.h"
#include "gui/ZUPreferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "preferences.xml");
    ZUPreferences preferences(path.c_str(), nullptr);
    preferences.loadAll();
    return 0;
}
