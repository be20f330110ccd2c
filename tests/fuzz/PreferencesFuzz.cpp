// The preferences file, with the recovery read of a damaged one, under the program's ranges:
// every integer key that has a range comes out inside it.
#include "FuzzSupport.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/settings/ZUPreferenceKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "preferences.xml");
    ZUPreferences preferences(path.c_str(), nullptr);
    preferences.setRanges(kPreferenceRanges, kPreferenceRangeCount);
    preferences.loadAll();
    for (int i = 0; i < kPreferenceRangeCount; ++i) {
        const TPreferenceRange& range = kPreferenceRanges[i];
        int value = 0;
        if (preferences.getValue(range.key, value) && (value < range.minimum || value > range.maximum))
            __builtin_trap();
    }
    return 0;
}
