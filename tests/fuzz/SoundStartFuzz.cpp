// A sound file as the library's quick look, the audio print and a player's decoder read it: the
// first input byte picks the name's extension (the demuxer the look takes where the bytes show no
// kind), the rest is the file; its kind is told from its bytes and an ADTS stream walked; the print reads it to its end
// to measure its length; the decoder plays a stretch of it, seeks back into it and plays on (damaged packets become
// silence of their length).
#include "FuzzSupport.h"
#include "base/common/ZUAudioKind.h"
#include "media/codecs/ZUAudioPrint.h"
#include "media/codecs/ZUFFMpegAudio.h"
#include "media/codecs/ZUSoundStart.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Plays up to a minute from the start, then a block from the middle of what played.
void decode(const std::string& path) {
    ZUFFMpegAudio decoder;
    TDSPAudioFormat format;
    if (!decoder.openAudioStream(ZUString(path.c_str()), nullptr, &format)) return;
    constexpr int kBlock = 4096;
    std::vector<char> block(static_cast<size_t>(kBlock) * 2 * format.channels);
    int played = 0;
    while (played < 60 * format.sampleRate && decoder.getSamples(block.data(), kBlock, -1) == kBlock)
        played += kBlock;
    decoder.getSamples(block.data(), kBlock, played / 2);
    decoder.getSamples(block.data(), kBlock, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    dravik::fuzz::silenceLog();
    static const char* const kExtensions[] = {"mp3", "m4a", "aac", "ogg", "wma", "flac", "wav", "aiff", "au"};
    const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string path = dravik::fuzz::writeInput(data + 1, size - 1, std::string("fuzz.") + ext);
    audioKindOf(ZUString(path.c_str()));
    adtsLengthOf(ZUString(path.c_str()));
    mpegFramesChain(ZUString(path.c_str()));
    soundStartOf(ZUString(path.c_str()));
    int64_t lengthMs = 0;
    audioPrintOf(ZUString(path.c_str()), &lengthMs);
    decode(path);
    return 0;
}
