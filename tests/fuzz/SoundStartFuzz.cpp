// A sound file as the library's quick look and the audio print read it: the first input byte
// picks the name's extension (and so the demuxer the look takes), the rest is the file; the print
// reads it to its end to measure its length.
#include "FuzzSupport.h"
#include "media/codecs/ZUAudioPrint.h"
#include "media/codecs/ZUSoundStart.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    dravik::fuzz::silenceLog();
    static const char* const kExtensions[] = {"mp3", "m4a", "aac", "ogg", "wma", "flac", "wav", "aiff", "au"};
    const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string path = dravik::fuzz::writeInput(data + 1, size - 1, std::string("fuzz.") + ext);
    soundStartsQuickly(ZUString(path.c_str()));
    int64_t lengthMs = 0;
    audioPrintOf(ZUString(path.c_str()), &lengthMs);
    return 0;
}
