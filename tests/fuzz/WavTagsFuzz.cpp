// A WAV's tags: the input is the file, read through the tag reader (its chunks walked and its
// INFO list parsed), then edited and saved when its layout allows.
#include "FuzzSupport.h"
#include "media/tags/ZUTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "fuzz.wav");
    ZUTag tag;
    if (!tag.open(ZUString(path.c_str()))) return 0;
    ZUString text;
    for (int field = 0; field < kTagFieldCount; ++field)
        tag.getField(field, &text);
    tag.setField(TagTitle, ZUString("Fuzzed"));
    tag.save();
    return 0;
}
