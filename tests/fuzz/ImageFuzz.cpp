// Pictures from outside (skin sprite sheets, cover art in tags): the first byte chooses the file
// path with every GIF frame, or the in-memory path with or without a rescale.
#include "FuzzSupport.h"
#include "skin/gui/ZUImageRawData.h"

#include <wx/image.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        dravik::fuzz::silenceLog();
        wxInitAllImageHandlers();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);
    bool hasAlpha = false;
    int width = 0, height = 0;
    if (mode == 0) {
        // The .gif name takes the animation path; anything else falls back to the still reader.
        const std::string path = dravik::fuzz::writeInput(data + 1, size - 1, "picture.gif");
        unsigned char** frames = nullptr;
        int frameCount = 0;
        if (getImageRawData(path.c_str(), true, false, frames, frameCount, hasAlpha, width, height, false)) {
            for (int i = 0; i < frameCount; i++)
                delete[] frames[i];
            delete[] frames;
        }
        return 0;
    }
    unsigned char* pixels = nullptr;
    int byteSize = 0;
    const int side = mode == 2 ? 48 : -1;
    if (getImageRawData(bytes, length, false, true, pixels, hasAlpha, width, height, byteSize, side, side, true))
        delete[] pixels;
    return 0;
}
